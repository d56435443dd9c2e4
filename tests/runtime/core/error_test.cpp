/*
 * Checks how runtime error objects are built, thrown, turned into text and released. Most tests
 * throw, move the pending exception into a caught record, and read the object's fields and
 * reference counts directly to pin down who owns what. The pending cell is shared by the tests in
 * a process, so a test has to leave it empty for the next one. Cases that end the process, or
 * change it for good, run as death tests in a child, where the expected result is a pattern on
 * standard error or an exit code.
 */
#include "runtime/core/error.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/core/box.h"
#include "runtime/core/cyc.h"
#include "runtime/core/exc.h"
#include "runtime/core/lib.h"
#include "tests/runtime/trap_sink.h"

namespace {

// Measures with strlen, so it suits only text without zero bytes. The caller owns the single
// reference returned.
vdr_str* str(const char* text) { return vdr_str_new(text, std::strlen(text)); }

// Borrows s. A null string reads as "<null>", so an absent code can be compared like any other
// text.
std::string text_of(const vdr_str* s) { return s ? std::string(s->text, s->len) : "<null>"; }

// Uses up the caller's reference. The text is copied first, since the release may free it; a null
// s is passed on to vdr_str_release as well, which the rows without a code depend on.
std::string take(vdr_str* s) {
  std::string out = text_of(s);
  vdr_str_release(s);
  return out;
}

// The pending exception: its object (a new reference, through the caught
// record) after checking it is one; the cell is left empty.
vdr_error* take_error() {
  EXPECT_TRUE(vdr_exc_pending());
  vdr_caught* c = vdr_exc_take();
  EXPECT_EQ(c->kind, (uint32_t)VDR_EXC_OBJECT);
  // The new reference has to be taken before the record is released, because until then the
  // record's reference may be the only one keeping the object alive.
  auto* e = static_cast<vdr_error*>(c->retain(c->value));
  vdr_caught_release(c);
  return e;
}

// Leaves the cell empty, like take_error, but accepts any kind of thrown value and does not check
// that one was pending.
std::string pending_text() {
  vdr_caught* c = vdr_exc_take();
  std::string out = take(vdr_caught_to_string(c));
  vdr_caught_release(c);
  return out;
}

TEST(Errors, TextFormsWithAndWithoutCodes) {
  // The rows fix when a code is shown: "ERR_OUT_OF_RANGE" appears in brackets, while "ENOENT" and
  // the bare "ERR" do not. A shown code also keeps the ": " after it when the message is empty;
  // without one, an empty message leaves just the name.
  struct Row {
    uint32_t kind;
    const char* message;
    const char* code;
    const char* want;
  } rows[] = {
      {VDR_ERR_RANGE, "x", "ERR_OUT_OF_RANGE", "RangeError [ERR_OUT_OF_RANGE]: x"},
      {VDR_ERR_RANGE, "x", "ENOENT", "RangeError: x"},
      {VDR_ERR_RANGE, "", nullptr, "RangeError"},
      {VDR_ERR_TYPE, "", "ERR_INVALID_ARG_VALUE", "TypeError [ERR_INVALID_ARG_VALUE]: "},
      {VDR_ERR_TYPE, "", "ERR", "TypeError"},
      {VDR_ERR_ERROR, "boom", nullptr, "Error: boom"},
      {VDR_ERR_SYNTAX, "bad token", nullptr, "SyntaxError: bad token"},
      {VDR_ERR_DOMEX, "m", nullptr, "Error: m"},
  };
  for (const Row& r : rows) {
    vdr_str* m = str(r.message);
    vdr_error* e = vdr_error_new(r.kind, m);
    EXPECT_EQ(m->rc, 2);  // retained: the caller keeps its reference
    vdr_str_release(m);
    if (r.code) vdr_error_set_code(e, r.code);
    EXPECT_EQ(take(vdr_error_to_string(e)), r.want);
    // The code is stored and readable even in the rows where the text form leaves it out.
    EXPECT_EQ(take(vdr_error_code(e)), r.code ? r.code : "<null>");
    vdr_error_release(e);
  }

  // Without a name the text is the message alone.
  vdr_error* e = vdr_error_new(VDR_ERR_ERROR, nullptr);
  EXPECT_EQ(take(vdr_error_to_string(e)), "Error");
  // The error owns its name and message, so the old string is released before the field is
  // overwritten.
  vdr_str_release(e->name);
  e->name = vdr_lit_empty;
  EXPECT_EQ(take(vdr_error_to_string(e)), "");
  vdr_str_release(e->message);
  e->message = str("only");
  EXPECT_EQ(take(vdr_error_to_string(e)), "only");
  // With an empty name even a code of the ERR_ form stays out of the text.
  vdr_error_set_code(e, "ERR_X");
  EXPECT_EQ(take(vdr_error_to_string(e)), "only");
  vdr_error_release(e);
}

TEST(Errors, NamesClassesAndTheErrorRange) {
  // One kind number indexes both vdr_error_vts and vdr_error_names, so the two tables must keep
  // the same order.
  for (uint32_t kind = 0; kind < VDR_ERR_KINDS; kind++) {
    vdr_error* e = vdr_error_new(kind, nullptr);
    EXPECT_EQ(e->vt, &vdr_error_vts[kind]);
    EXPECT_EQ(text_of(e->name), vdr_error_names[kind]);
    EXPECT_EQ(text_of(e->message), "");
    EXPECT_EQ(e->code, nullptr);
    EXPECT_TRUE(vdr_error_is(e));
    vdr_error_release(e);
  }
  EXPECT_EQ(vdr_error_vts[VDR_ERR_ERROR].last_id, 4u);
  EXPECT_EQ(vdr_error_vts[VDR_ERR_DOMEX].drop, vdr_domex_reld);

  // Instances of compiled classes: inside Error's id range or not.
  vdr_class_desc subclass = {3};
  // Error's range ends at id 4, as checked above, so class id 3 counts as an error and 7 does not.
  vdr_class_desc unrelated = {7};
  vdr_instance in_range = {1, &subclass};
  vdr_instance outside = {1, &unrelated};
  EXPECT_TRUE(vdr_error_is(&in_range));
  EXPECT_FALSE(vdr_error_is(&outside));
  EXPECT_FALSE(vdr_error_is(nullptr));

  vdr_error* d = vdr_error_new(VDR_ERR_DOMEX, nullptr);
  EXPECT_EQ(vdr_domex_code(reinterpret_cast<vdr_domex*>(d)), 0);
  vdr_error_release(d);
}

TEST(Errors, DomExceptionLegacyCodes) {
  for (const vdr_domex_code_row& row : vdr_domex_codes) {
    vdr_throw_domex(row.name, "m");
    // The casts between vdr_error and vdr_domex rely on both structs starting with the same
    // fields; the release below goes through the vdr_error view of the same object.
    auto* d = reinterpret_cast<vdr_domex*>(take_error());
    EXPECT_EQ(vdr_domex_code(d), row.code) << row.name;
    EXPECT_EQ(text_of(d->name), row.name);
    EXPECT_EQ(d->vt, &vdr_error_vts[VDR_ERR_DOMEX]);
    EXPECT_FALSE(vdr_domex_has_cause(d));
    vdr_error_release(reinterpret_cast<vdr_error*>(d));
  }
  // The table is ordered by code, with code n at index n - 1: index 7 holds 8 and index 24 holds
  // 25.
  EXPECT_EQ(vdr_domex_codes[7].code, 8);
  EXPECT_STREQ(vdr_domex_codes[7].name, "NotFoundError");
  EXPECT_EQ(vdr_domex_codes[24].code, 25);

  // The legacy codes, written out here rather than read from the table.
  const struct {
    const char* name;
    double code;
  } legacy[] = {
      {"IndexSizeError", 1},         {"DOMStringSizeError", 2},       {"HierarchyRequestError", 3},
      {"WrongDocumentError", 4},     {"InvalidCharacterError", 5},    {"NoDataAllowedError", 6},
      {"NoModificationAllowedError", 7}, {"NotFoundError", 8},        {"NotSupportedError", 9},
      {"InUseAttributeError", 10},   {"InvalidStateError", 11},       {"SyntaxError", 12},
      {"InvalidModificationError", 13}, {"NamespaceError", 14},       {"InvalidAccessError", 15},
      {"ValidationError", 16},       {"TypeMismatchError", 17},       {"SecurityError", 18},
      {"NetworkError", 19},          {"AbortError", 20},              {"URLMismatchError", 21},
      {"QuotaExceededError", 22},    {"TimeoutError", 23},            {"InvalidNodeTypeError", 24},
      {"DataCloneError", 25},        {"OperationError", 0},           {"notfounderror", 0},
      {"", 0},
  };
  // Each name is looked up twice, directly and through a thrown exception, so the two routes
  // cannot drift apart. The last three rows expect 0: a name with no legacy code, a known name in
  // the wrong case, and an empty name.
  for (const auto& row : legacy) {
    vdr_str* name = str(row.name);
    EXPECT_EQ(vdr_domex_code_of(name), row.code) << row.name;
    vdr_str_release(name);
    vdr_throw_domex(row.name, "m");
    auto* d = reinterpret_cast<vdr_domex*>(take_error());
    EXPECT_EQ(vdr_domex_code(d), row.code) << row.name;
    vdr_error_release(reinterpret_cast<vdr_error*>(d));
  }

  // The lookup has to compare whole names. A comparison limited to the shorter length would give 8
  // for "NotFound" and "NotFoundErrors" too.
  vdr_str* nf = str("NotFoundError");
  vdr_str* prefix = str("NotFound");
  vdr_str* longer = str("NotFoundErrors");
  EXPECT_EQ(vdr_domex_code_of(nf), 8);
  EXPECT_EQ(vdr_domex_code_of(prefix), 0);
  EXPECT_EQ(vdr_domex_code_of(longer), 0);
  vdr_str_release(nf);
  vdr_str_release(prefix);
  vdr_str_release(longer);

  vdr_str* m = str("it is gone");
  vdr_throw_domex_str("NotFoundError", m);
  // m can still be read here only because the pending exception holds the reference. Once
  // pending_text has emptied the cell, m must not be touched.
  EXPECT_EQ(m->rc, 1);  // taken over
  EXPECT_EQ(pending_text(), "NotFoundError: it is gone");
  vdr_throw_domex("QuirkError", "odd");
  auto* d = reinterpret_cast<vdr_domex*>(take_error());
  EXPECT_EQ(vdr_domex_code(d), 0);
  vdr_error_release(reinterpret_cast<vdr_error*>(d));
}

// Shared by two tests, so each sets it to zero before installing the hook.
int causes_dropped;
// Frees nothing, as the causes used here are static ints. Clearing the pointer marks the cause as
// gone.
void drop_cause(vdr_domex* d) {
  causes_dropped++;
  d->cause = nullptr;
}

TEST(Errors, ADomExceptionCauseIsDroppedOnceBeforeTheLastRelease) {
  // vdr_domex_alloc leaves the name null, so the test fills in the fields itself. The strings
  // stored there belong to the object from then on.
  vdr_domex* d = vdr_domex_alloc();
  EXPECT_EQ(d->rc, 1);
  EXPECT_EQ(d->name, nullptr);
  d->name = str("AbortError");
  d->message = str("stop");
  d->has_cause = 1;
  static int cause;
  d->cause = &cause;
  EXPECT_TRUE(vdr_domex_has_cause(d));
  causes_dropped = 0;
  vdr_domex_install_cause_drop(drop_cause);
  // This pair takes the count from 1 to 2 and back to 1. The cause must survive it, since only the
  // release that reaches 0 may drop it.
  vdr_error_retain(reinterpret_cast<vdr_error*>(d));
  vdr_error_release(reinterpret_cast<vdr_error*>(d));
  EXPECT_EQ(causes_dropped, 0);
  vdr_error_release(reinterpret_cast<vdr_error*>(d));
  EXPECT_EQ(causes_dropped, 1);
  // The hook is global to the process, so it is set back to null to keep later DOMExceptions away
  // from drop_cause.
  vdr_domex_install_cause_drop(nullptr);
}

TEST(Errors, ThrowFunctionsFollowTheirOwnershipRules) {
  // vdr_throw_error takes over the message.
  vdr_str* m = str("taken");
  // The extra reference keeps m alive after the error is gone, so its count can be followed from 2
  // down to 1.
  vdr_str_retain_v(m);
  vdr_throw_error(VDR_ERR_TYPE, m);
  EXPECT_EQ(m->rc, 2);  // ours and the error's
  vdr_exc_clear();
  EXPECT_EQ(m->rc, 1);
  vdr_str_release(m);

  // vdr_throw_node_coded borrows both and truncates the kind.
  vdr_str* code = str("ERR_OUT_OF_RANGE");
  vdr_str* msg = str("The value is out of range.");
  // 2.7 becomes kind 2, which the class check below shows to be VDR_ERR_RANGE. The counts of 2 are
  // the test's reference plus the one the error took for itself.
  vdr_throw_node_coded(code, msg, 2.7);
  EXPECT_EQ(code->rc, 2);
  EXPECT_EQ(msg->rc, 2);
  vdr_error* e = take_error();
  EXPECT_EQ(e->vt, &vdr_error_vts[VDR_ERR_RANGE]);
  EXPECT_EQ(take(vdr_error_to_string(e)), "RangeError [ERR_OUT_OF_RANGE]: The value is out of range.");
  vdr_error_release(e);
  EXPECT_EQ(code->rc, 1);
  EXPECT_EQ(msg->rc, 1);
  vdr_throw_node_coded(vdr_lit_empty, msg, 1);
  e = take_error();
  // An empty code is treated as no code: the field stays null instead of pointing to an empty
  // string.
  EXPECT_EQ(e->code, nullptr);
  vdr_error_release(e);
  vdr_str_release(code);
  vdr_str_release(msg);

  // vdr_throw_error_named takes over both; the name picks the class.
  vdr_str* name = str("TypeError");
  vdr_throw_error_named(name, str("t"));
  e = take_error();
  EXPECT_EQ(e->vt, &vdr_error_vts[VDR_ERR_TYPE]);
  // Comparing pointers shows that the string passed in is stored itself. The name is not released
  // here because the throw took over that reference.
  EXPECT_EQ(e->name, name);
  vdr_error_release(e);
  vdr_throw_error_named(str("ReferenceError"), str("r"));
  e = take_error();
  // A name without a class of its own falls back to the plain Error class, yet the text still
  // shows the given name.
  EXPECT_EQ(e->vt, &vdr_error_vts[VDR_ERR_ERROR]);
  EXPECT_EQ(take(vdr_error_to_string(e)), "ReferenceError: r");
  vdr_error_release(e);
  vdr_throw_error_named(str("NotFoundError"), str("n"));  // never a DOMException
  e = take_error();
  EXPECT_EQ(e->vt, &vdr_error_vts[VDR_ERR_ERROR]);
  vdr_error_release(e);

  // The byte forms copy.
  vdr_throw_error_msg_code(VDR_ERR_RANGE, "abcdef", 3, "ERR_BUFFER_OUT_OF_BOUNDS");
  // The length argument decides how much is copied, so "abcdef" with length 3 gives "abc".
  EXPECT_EQ(pending_text(), "RangeError [ERR_BUFFER_OUT_OF_BOUNDS]: abc");
  vdr_throw_error_msg(VDR_ERR_SYNTAX, "xyz", 2);
  EXPECT_EQ(pending_text(), "SyntaxError: xy");

  vdr_str* id = str("missing");
  vdr_undef_global_read(id);
  // The count is back at 1 while the error is still pending, so the message does not hold on to
  // the caller's string.
  EXPECT_EQ(id->rc, 1);
  EXPECT_EQ(pending_text(), "ReferenceError: missing is not defined");
  vdr_str_release(id);
  vdr_str* key = str("extra");
  vdr_record_key_miss(key);
  EXPECT_EQ(pending_text(), "TypeError: Cannot add property 'extra' to a fixed-shape object");
  vdr_str_release(key);
}

TEST(Errors, ALaterThrowReleasesTheEarlierError) {
  vdr_throw_error_msg(VDR_ERR_ERROR, "first", 5);
  // This second reference keeps the first error readable after the next throw has replaced it; its
  // count then falls from 2 to 1, which shows that the cell let go of its own.
  vdr_error* first = static_cast<vdr_error*>(vdr_error_retain_v(vdr_cur->value));
  EXPECT_EQ(first->rc, 2);
  vdr_throw_error_msg(VDR_ERR_ERROR, "second", 6);
  EXPECT_EQ(first->rc, 1);
  vdr_error_release(first);
  vdr_caught* c = vdr_exc_take();
  EXPECT_EQ(take(vdr_caught_to_string(c)), "Error: second");
  // A plain Error lies inside the id range 0 to 4 but outside 1 to 1; both ends of the range are
  // inclusive.
  EXPECT_TRUE(vdr_caught_instanceof(c, 0, 4));
  EXPECT_FALSE(vdr_caught_instanceof(c, 1, 1));
  vdr_caught_release(c);
  // The trace argument is null while traced mode is off. Switching that mode on in this process
  // would break this check.
  EXPECT_EQ(vdr_error_trace_arg(), nullptr);

  vdr_error_retain(nullptr);
  vdr_error_release(nullptr);
  vdr_error_release_v(nullptr);
}

TEST(Errors, PrintedUncaughtErrorsUseTheirTextForms) {
  vdr_throw_error_msg_code(VDR_ERR_RANGE, "x", 1, "ERR_OUT_OF_RANGE");
  ::testing::internal::CaptureStderr();
  vdr_exc_print_uncaught();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Uncaught RangeError [ERR_OUT_OF_RANGE]: x\n");
  EXPECT_FALSE(vdr_exc_pending());
  // Printing writes all 3000 bytes of the message, unlike the trap path below, which cuts the text
  // to 1013 bytes.
  std::string long_message(3000, 'q');
  vdr_throw_error_msg(VDR_ERR_ERROR, long_message.data(), long_message.size());
  ::testing::internal::CaptureStderr();
  vdr_exc_print_uncaught();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Uncaught Error: " + long_message + "\n");
}

// Meant to run only inside EXPECT_EXIT. The sink is installed before anything can trap,
// vdr_library_entry supplies the name that ends the record, and vdr_library_check_exc turns the
// pending exception into a trap that ends the process with SIGABRT. If raise left nothing pending,
// this would return and the death test would fail.
void uncaught(void (*raise)()) {
  trap_test::install();
  vdr_library_entry(1, "vdpr_test_process");
  raise();
  vdr_library_check_exc();
}

TEST(ErrorsDeathTest, UncaughtErrorsShowTheirTextForms) {
  // The patterns are regular expressions, hence the escaped brackets, and the sink shows control
  // bytes as <01>, <0A> and <1F>. In the first row len=68 is 1 + 9 for "Uncaught " + 32 of error
  // text + 1 + 1 + 6 + 1 + 17 for the name.
  const struct {
    void (*raise)();
    const char* want;
  } rows[] = {
      {[] { vdr_throw_error_msg_code(VDR_ERR_RANGE, "x", 1, "ERR_OUT_OF_RANGE"); },
       "sink\\[<01>Uncaught RangeError \\[ERR_OUT_OF_RANGE\\]: x<0A><1F>VD4013<1F>vdpr_test_process\\] len=68 "},
      {[] { vdr_throw_error_msg_code(VDR_ERR_ERROR, "no such file", 12, "ENOENT"); },
       "sink\\[<01>Uncaught Error: no such file<0A><1F>VD4013<1F>vdpr_test_process\\]"},
      {[] { vdr_throw_error_msg(VDR_ERR_TYPE, "", 0); },
       "sink\\[<01>Uncaught TypeError<0A><1F>VD4013<1F>vdpr_test_process\\]"},
      {[] { vdr_throw_error_msg_code(VDR_ERR_TYPE, "", 0, "ERR_INVALID_ARG_VALUE"); },
       "sink\\[<01>Uncaught TypeError \\[ERR_INVALID_ARG_VALUE\\]: <0A><1F>VD4013<1F>"},
      {[] { vdr_throw_domex("NotFoundError", "gone"); },
       "sink\\[<01>Uncaught NotFoundError: gone<0A><1F>VD4013<1F>vdpr_test_process\\]"},
  };
  for (const auto& r : rows) EXPECT_EXIT(uncaught(r.raise), testing::KilledBySignal(SIGABRT), r.want);
}

TEST(ErrorsDeathTest, UncaughtErrorTextIsCutTo1013Bytes) {
  // "RangeError: " (12) + 1001 of the message = 1013; the record is
  // 1 + 9 + 1013 + 1 + 1 + 6 + 1 + 17 = 1049 bytes.
  EXPECT_EXIT(uncaught([] {
                // The m+ in the pattern matches a run of any length, so it is len=1049 that pins
                // the cut.
                std::string m(5000, 'm');
                vdr_throw_error_msg(VDR_ERR_RANGE, m.data(), m.size());
              }),
              testing::KilledBySignal(SIGABRT),
              "sink\\[<01>Uncaught RangeError: m+<0A><1F>VD4013<1F>vdpr_test_process\\] len=1049 ");
}

TEST(ErrorsDeathTest, AnErrorCarryingATrapRecordPassesItOnUnchanged) {
  EXPECT_EXIT(uncaught([] {
                // The message starts with byte 1, like a finished record, so no "Uncaught Error: "
                // is put in front. Its length is 1 + 23 + 1 + 6 + 1 + 14 = 46, and sizeof record -
                // 1 leaves out the terminating zero.
                const char record[] = "\x01" "vandric: out of memory\n\x1F" "VD4017\x1F" "vdpr_elsewhere";
                vdr_throw_error_msg(VDR_ERR_ERROR, record, sizeof record - 1);
              }),
              testing::KilledBySignal(SIGABRT),
              "sink\\[<01>vandric: out of memory<0A><1F>VD4017<1F>vdpr_elsewhere\\] len=46 ");
}

// Traced mode is switched on for good, so it runs in a child process of its
// own, before any error exists there.
TEST(ErrorsDeathTest, TracedErrorsAreCollectorValues) {
  // Results are gathered in ok and reported by exit code, since a failed EXPECT inside the child
  // would not fail the parent. The first collection settles the live count used as the baseline. A
  // release that leaves references turns the error purple, and a retain turns it black again. In
  // the cycle, closure c holds boxes b and cb, cb refers back to c, and b owns the DOMException;
  // after vdr_closure_release(c) only the cycle keeps them alive, so the collector has to free
  // them all.
  EXPECT_EXIT(
      {
        vdr_collect_cycles();
        vdr_error_set_traced();
        uint64_t live = vdr_cyc_live;
        vdr_error* e = vdr_error_new(VDR_ERR_TYPE, nullptr);
        bool ok = vdr_cyc_live == live + 1 && vdr_error_trace_arg() == vdr_error_trace;
        vdr_error_retain(e);
        vdr_error_release(e);
        ok = ok && vdr_cyc_hdr(e)->colour == VDR_PURPLE;
        vdr_error_retain(e);
        ok = ok && vdr_cyc_hdr(e)->colour == VDR_BLACK;
        vdr_error_release(e);
        vdr_error_release(e);
        vdr_collect_cycles();
        ok = ok && vdr_cyc_live == live;

        // A DOMException held in a cycle is freed by the collector, cause
        // first.
        causes_dropped = 0;
        vdr_domex_install_cause_drop(drop_cause);
        vdr_domex* d = vdr_domex_alloc();
        static int cause;
        d->cause = &cause;
        vdr_box* b = vdr_box_new_obj(vdr_error_retain_v, vdr_error_release_v, true);
        vdr_box_set_ref(b, d);
        vdr_box* cb = vdr_box_new(VDR_BOX_CLOSURE);
        vdr_closure* c = vdr_closure_new(nullptr, 2);
        c->boxes[0] = b;
        c->boxes[1] = cb;
        vdr_box_set_ref(cb, vdr_closure_retain_v(c));
        vdr_closure_release(c);
        vdr_collect_cycles();
        ok = ok && vdr_cyc_live == live && causes_dropped == 1;

        vdr_throw_error_msg(VDR_ERR_RANGE, "r", 1);
        ok = ok && vdr_cur->trace == vdr_error_trace;
        vdr_exc_clear();
        vdr_collect_cycles();
        ok = ok && vdr_cyc_live == live;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
