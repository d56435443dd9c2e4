/*
 * Checks the life of a thrown value, from the pending cell vdr_cur to a caught record and on to
 * the library boundary. A throw fills the cell and releases what was there, a take moves the value
 * into a record and empties the cell, and a rethrow puts it back with a reference of its own. What
 * is never caught is either printed to standard error or turned into a trap that aborts, which the
 * death tests run in a child process. The fixture empties the cell after each of its tests, so
 * none starts with another's exception.
 */
#include "runtime/core/exc.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <string>

#include "runtime/core/error.h"
#include "runtime/core/lib.h"
#include "tests/runtime/trap_sink.h"

namespace {

using ::testing::KilledBySignal;

vdr_str* make(const std::string& text) { return vdr_str_new(text.data(), text.size()); }

// Takes over s.
std::string take(vdr_str* s) {
  // Copies by length, so zero bytes inside the text survive. s must not be null here.
  std::string out(s->text, s->len);
  vdr_str_release(s);
  return out;
}

// A thrown reference that counts its retains and releases.
struct counted {
  // Starts at 1 for the reference the test hands over when it throws the object.
  int64_t rc = 1;
  int retains = 0;
  int releases = 0;
};
// The result is v itself, since callers use what the callback returns as the new reference.
void* counted_retain(void* v) {
  auto* c = static_cast<counted*>(v);
  ++c->rc;
  ++c->retains;
  return v;
}
// Only counts: the objects live on the test's stack, so reaching 0 frees nothing.
void counted_release(void* v) {
  auto* c = static_cast<counted*>(v);
  --c->rc;
  ++c->releases;
}

class Exceptions : public ::testing::Test {
 protected:
  // The clear acts on whichever cell is current. Swapping in null then makes vdr_main_exc current
  // again, in case a test stopped early with a cell of its own installed.
  void TearDown() override {
    vdr_exc_clear();
    vdr_exc_swap_cell(nullptr);
  }
};

TEST_F(Exceptions, ThrowReplacesAndReleasesThePendingValue) {
  vdr_str* first = make("first");
  // Without this extra count the second throw would free the string, and reading first->rc
  // afterwards would touch freed memory.
  ++first->rc;  // watch it
  vdr_throw_str(first);
  EXPECT_TRUE(vdr_exc_pending());
  vdr_throw_f64(2);
  EXPECT_EQ(first->rc, 1);
  EXPECT_EQ(vdr_cur->kind, static_cast<uint32_t>(VDR_EXC_NUMBER));
  EXPECT_EQ(vdr_cur->number, 2);
  vdr_str_release(first);

  counted obj;
  vdr_throw_obj(&obj, counted_retain, counted_release, nullptr);
  EXPECT_EQ(obj.rc, 1);  // the cell took over our reference
  // vdr_exc_reset empties the cell and releases its value just as a clear does, and returns 0.0.
  EXPECT_EQ(vdr_exc_reset(), 0.0);
  EXPECT_EQ(obj.releases, 1);
  EXPECT_FALSE(vdr_exc_pending());
  EXPECT_EQ(vdr_cur->value, nullptr);
}

TEST_F(Exceptions, TakeMovesTheReferenceIntoTheRecord) {
  vdr_str* s = make("boom");
  vdr_throw_str(s);
  vdr_caught* c = vdr_exc_take();
  EXPECT_FALSE(vdr_exc_pending());
  EXPECT_EQ(c->rc, 1);
  EXPECT_EQ(c->kind, static_cast<uint32_t>(VDR_EXC_STRING));
  EXPECT_EQ(c->value, s);
  // Still 1: the reference moved from the cell to the record without a new one being taken.
  EXPECT_EQ(s->rc, 1);
  EXPECT_EQ(take(vdr_caught_to_string(c)), "boom");
  EXPECT_EQ(s->rc, 1);

  vdr_rethrow(c);
  vdr_rethrow(c);  // twice: the cell's first reference is dropped
  // One reference belongs to the record and one to the cell; the second rethrow added one and
  // dropped the one it replaced.
  EXPECT_EQ(s->rc, 2);
  vdr_caught_retain(c);
  vdr_caught_release(c);
  // The record has a count of its own, separate from that of the string it holds.
  EXPECT_EQ(c->rc, 1);
  vdr_caught_release(c);
  EXPECT_EQ(s->rc, 1);  // the cell's
  vdr_exc_clear();
  vdr_caught_retain(nullptr);
  vdr_caught_release(nullptr);
}

TEST_F(Exceptions, RethrowOfReferencesUsesTheRecordsCallbacks) {
  counted obj;
  vdr_throw_ref(&obj, counted_retain, counted_release, nullptr);
  vdr_caught* c = vdr_exc_take();
  vdr_rethrow(c);
  vdr_rethrow(c);
  EXPECT_EQ(obj.retains, 2);
  EXPECT_EQ(obj.releases, 1);
  // The count runs 1 + 2 retains - 1 release = 2. Releasing the record and clearing the cell then
  // bring it to 0.
  EXPECT_EQ(obj.rc, 2);  // the record's and the cell's
  EXPECT_EQ(vdr_cur->kind, static_cast<uint32_t>(VDR_EXC_REF));
  vdr_caught_release(c);
  vdr_exc_clear();
  EXPECT_EQ(obj.rc, 0);
}

TEST_F(Exceptions, RethrowOfScalarsAndOfNothing) {
  vdr_throw_bool(true);
  vdr_caught* b = vdr_exc_take();
  vdr_throw_f64(-0.0);
  vdr_caught* n = vdr_exc_take();
  // Taking from an empty cell still yields a record, not null, and that record has to be released
  // like the others.
  vdr_caught* none = vdr_exc_take();
  // The kind is written straight into the cell, as this test has no throw function for it.
  vdr_cur->kind = VDR_EXC_NOVALUE;
  vdr_caught* novalue = vdr_exc_take();

  vdr_rethrow(b);
  EXPECT_EQ(vdr_cur->boolean, 1);
  vdr_rethrow(none);  // nothing changes
  EXPECT_EQ(vdr_cur->kind, static_cast<uint32_t>(VDR_EXC_BOOL));
  vdr_rethrow(n);
  // -0.0 == 0 is true, so only signbit shows that the sign survived the take and the rethrow. The
  // text form below drops it and reads "0".
  EXPECT_TRUE(std::signbit(vdr_cur->number));
  vdr_rethrow(novalue);
  EXPECT_EQ(vdr_cur->kind, static_cast<uint32_t>(VDR_EXC_NOVALUE));

  EXPECT_EQ(take(vdr_caught_to_string(b)), "true");
  EXPECT_EQ(take(vdr_caught_to_string(n)), "0");
  // The shared empty literal itself comes back, so the pointers are compared and no reference is
  // released.
  EXPECT_EQ(vdr_caught_to_string(none), vdr_lit_empty);
  EXPECT_EQ(vdr_caught_to_string(novalue), vdr_lit_empty);
  for (vdr_caught* c : {b, n, none, novalue}) vdr_caught_release(c);
}

TEST_F(Exceptions, CaughtObjectsAreTestedByClassIdRange) {
  // Mirrors the layout the class test reads: a count, then a pointer to a descriptor that begins
  // with the class id.
  struct instance {
    int64_t rc;
    const uint64_t* descriptor;
  };
  static const uint64_t class_id = 7;
  instance obj{1, &class_id};
  vdr_throw_obj(&obj, [](void* v) { ++static_cast<instance*>(v)->rc; return v; },
                [](void* v) { --static_cast<instance*>(v)->rc; }, nullptr);
  vdr_caught* c = vdr_exc_take();
  EXPECT_TRUE(vdr_caught_instanceof(c, 7, 7));
  EXPECT_TRUE(vdr_caught_instanceof(c, 0, 9));
  EXPECT_FALSE(vdr_caught_instanceof(c, 8, 12));
  // On a match the object comes back with a new reference for the caller, which makes 2 with the
  // record's. The test gives its own back by hand further down.
  EXPECT_EQ(vdr_caught_check_obj(c, 5, 8, "Node"), &obj);
  EXPECT_EQ(obj.rc, 2);
  EXPECT_FALSE(vdr_exc_pending());
  EXPECT_EQ(take(vdr_caught_to_string(c)), "[object Object]");
  --obj.rc;
  vdr_caught_release(c);
  EXPECT_EQ(obj.rc, 0);
}

TEST_F(Exceptions, CheckedCastOfANumberThrowsATypeError) {
  vdr_throw_f64(3);
  vdr_caught* c = vdr_exc_take();
  // A number has no class id, so even the widest possible range does not match.
  EXPECT_FALSE(vdr_caught_instanceof(c, 0, UINT64_MAX));
  EXPECT_EQ(vdr_caught_check_obj(c, 0, 10, "Widget"), nullptr);
  ASSERT_TRUE(vdr_exc_pending());
  vdr_caught* type_error = vdr_exc_take();
  EXPECT_EQ(take(vdr_caught_to_string(type_error)),
            "TypeError: caught value is not an instance of Widget (checked cast)");
  vdr_caught_release(type_error);

  // The message is cut to 159 bytes.
  const std::string long_name(300, 'N');
  vdr_caught_check_obj(c, 0, 10, long_name.c_str());
  vdr_caught* cut = vdr_exc_take();
  const std::string text = take(vdr_caught_to_string(cut));
  // Skips "TypeError: " by going two past the first colon, so only the message is measured.
  EXPECT_EQ(text.substr(text.find(':') + 2).size(), 159u);
  vdr_caught_release(cut);
  vdr_caught_release(c);
}

TEST_F(Exceptions, CellsAreSwappedWithoutTouchingTheirContent) {
  // The braces zero the cell, which is what makes it count as empty once it is swapped in.
  vdr_exc_cell other{};
  vdr_throw_f64(1);
  EXPECT_EQ(vdr_exc_swap_cell(&other), &vdr_main_exc);
  EXPECT_EQ(vdr_exc_current_cell(), &other);
  EXPECT_FALSE(vdr_exc_pending());
  vdr_throw_bool(false);
  // Null selects vdr_main_exc, which still holds the number thrown before the first swap.
  EXPECT_EQ(vdr_exc_swap_cell(nullptr), &other);
  EXPECT_EQ(vdr_main_exc.kind, static_cast<uint32_t>(VDR_EXC_NUMBER));
  EXPECT_EQ(other.kind, static_cast<uint32_t>(VDR_EXC_BOOL));
}

TEST_F(Exceptions, PrintUncaughtWritesToStandardErrorAndClears) {
  const struct {
    // Lambdas without captures convert to plain function pointers, so each row can carry its own
    // throw.
    void (*raise)();
    const char* want;
  } rows[] = {
      {[] { vdr_throw_f64(std::nan("")); }, "Uncaught NaN\n"},
      {[] { vdr_throw_f64(-0.0); }, "Uncaught 0\n"},
      {[] { vdr_throw_bool(false); }, "Uncaught false\n"},
      {[] { vdr_throw_str(vdr_str_new("text", 4)); }, "Uncaught text\n"},
      {[] { vdr_cur->kind = VDR_EXC_NOVALUE; }, "Uncaught (no exception)\n"},
      {[] {}, "Uncaught (no exception)\n"},
  };
  for (const auto& r : rows) {
    r.raise();
    ::testing::internal::CaptureStderr();
    vdr_exc_print_uncaught();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), r.want);
    EXPECT_FALSE(vdr_exc_pending());
  }
  EXPECT_EQ(vdr_exit_code_hint_get(), 1);
  vdr_exit_code_note(3);
  EXPECT_EQ(vdr_exit_code_hint_get(), 3);
}

TEST_F(Exceptions, CaughtErrorsReadAsTheirText) {
  const char m[] = "bad value";
  vdr_throw_error_msg(VDR_ERR_TYPE, m, sizeof m - 1);
  vdr_caught* c = vdr_exc_take();
  EXPECT_EQ(c->kind, static_cast<uint32_t>(VDR_EXC_OBJECT));
  EXPECT_EQ(take(vdr_caught_to_string(c)), "TypeError: bad value");
  // Uses the id range from the class's own table entry; the RangeError range must not overlap it.
  EXPECT_TRUE(vdr_caught_instanceof(c, vdr_error_vts[VDR_ERR_TYPE].class_id, vdr_error_vts[VDR_ERR_TYPE].last_id));
  EXPECT_FALSE(vdr_caught_instanceof(c, vdr_error_vts[VDR_ERR_RANGE].class_id, vdr_error_vts[VDR_ERR_RANGE].last_id));
  ::testing::internal::CaptureStderr();
  vdr_rethrow(c);
  // Printing empties the cell, but the rethrow gave the cell its own reference, so c stays valid
  // until its release.
  vdr_exc_print_uncaught();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Uncaught TypeError: bad value\n");
  vdr_caught_release(c);
}

TEST_F(Exceptions, BoundaryReturnsWhenNothingIsPending) {
  // Coming back at all is the check, since a pending exception would abort the process here.
  vdr_library_check_exc();
  SUCCEED();
}

// For use inside EXPECT_EXIT only: with a value pending, the last call does not return.
void uncaught(void (*raise)()) {
  trap_test::install();
  vdr_library_entry(1, "vdpr_test_process");
  raise();
  vdr_library_check_exc();
}

TEST(ExceptionBoundaryDeathTest, UncaughtValuesBecomeTraps) {
  const struct {
    void (*raise)();
    const char* want;
  } rows[] = {
      {[] { vdr_throw_f64(-0.0); }, "sink\\[<01>Uncaught 0<0A><1F>VD4013<1F>vdpr_test_process\\]"},
      {[] { vdr_throw_f64(-1.5e-7); }, "sink\\[<01>Uncaught -1.5e-7<0A><1F>VD4013<1F>vdpr_test_process\\]"},
      {[] { vdr_throw_bool(true); }, "sink\\[<01>Uncaught true<0A><1F>VD4013<1F>"},
      {[] { vdr_throw_str(vdr_str_new("bad\0tail", 8)); }, "sink\\[<01>Uncaught bad<1F>VD4013<1F>"},
      {[] {
         // The object is static because it must outlive this lambda: the boundary check runs after
         // raise has returned. With null callbacks its references are not counted.
         static int64_t obj = 1;
         vdr_throw_ref(&obj, nullptr, nullptr, nullptr);
       },
       "sink\\[<01>Uncaught \\[object\\]<0A><1F>VD4013<1F>"},
      {[] { vdr_cur->kind = VDR_EXC_NOVALUE; }, "sink\\[<01>Uncaught \\(no exception\\)<0A><1F>VD4013<1F>"},
  };
  // The "bad\0tail" row is 8 bytes long but shows only "bad", as the text stops at the zero byte,
  // with no line feed after it.
  for (const auto& r : rows) EXPECT_EXIT(uncaught(r.raise), KilledBySignal(SIGABRT), r.want);
}

TEST(ExceptionBoundaryDeathTest, ThrownErrorsShowTheirText) {
  EXPECT_EXIT(uncaught([] {
                const char m[] = "index out of range";
                vdr_throw_error_msg_code(VDR_ERR_RANGE, m, sizeof m - 1, "ERR_OUT_OF_RANGE");
              }),
              KilledBySignal(SIGABRT),
              "sink\\[<01>Uncaught RangeError \\[ERR_OUT_OF_RANGE\\]: index out of range<0A><1F>VD4013<1F>vdpr_test_process\\]");
  // An Error whose message is a ready record passes that message alone.
  EXPECT_EXIT(uncaught([] {
                // The expected length is 1 + 14 + 1 + 6 + 1 + 10 = 33, so neither a prefix nor a
                // line feed was added.
                const char m[] = "\x01" "vandric: inner\x1F" "VD4018\x1F" "vdpr_inner";
                vdr_throw_error_msg(VDR_ERR_ERROR, m, sizeof m - 1);
              }),
              KilledBySignal(SIGABRT), "sink\\[<01>vandric: inner<1F>VD4018<1F>vdpr_inner\\] len=33 ");
}

// The limit applies to the text of the value alone; "Uncaught " is counted separately as the 9.
TEST(ExceptionBoundaryDeathTest, LongStringIsCutTo1013Bytes) {
  // 1 + 9 + 1013 + 1 (line feed) + 1 + 6 + 1 + 17 = 1049
  EXPECT_EXIT(uncaught([] { vdr_throw_str(vdr_str_new(std::string(5000, 'y').data(), 5000)); }),
              KilledBySignal(SIGABRT), "Uncaught y+<0A><1F>VD4013<1F>vdpr_test_process\\] len=1049 ");
}

TEST(ExceptionBoundaryDeathTest, ThrownRecordReachesTheSinkUnchanged) {
  EXPECT_EXIT(uncaught([] {
                // A string that starts with byte 1 is taken as a finished record: 1 + 15 + 1 + 6 +
                // 1 + 14 = 38 bytes pass through.
                const char record[] = "\x01" "vandric: custom\x1F" "VD4018\x1F" "vdpr_elsewhere";
                vdr_throw_str(vdr_str_new(record, sizeof record - 1));
              }),
              KilledBySignal(SIGABRT), "sink\\[<01>vandric: custom<1F>VD4018<1F>vdpr_elsewhere\\] len=38 ");
  // At most 1024 bytes of it.
  EXPECT_EXIT(uncaught([] {
                // The record is 3001 bytes long, so the sink gets the leading marker and 1023 of
                // the letters, with nothing appended.
                std::string record = "\x01" + std::string(3000, 'r');
                vdr_throw_str(vdr_str_new(record.data(), record.size()));
              }),
              KilledBySignal(SIGABRT), "sink\\[<01>r+\\] len=1024 ");
}

}  // namespace
