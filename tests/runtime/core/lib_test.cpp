/*
 * Drives the runtime's library layer: the trap path, the entry and callback bookkeeping, the arena
 * that holds returned values, and the reset registry. A death test runs in a child process that
 * installs the sink, enters under a symbol and traps; the parent then matches what the sink
 * printed and expects SIGABRT. A record is byte 01, the message, byte 1F, a code picked by the
 * message's prefix, byte 1F and the entry symbol. The remaining tests run in the test process
 * itself and share the library's globals, so they empty the slot, arena or registry they use.
 */
#include "runtime/core/lib.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "runtime/core/bytes.h"
#include "runtime/core/exc.h"
#include "tests/runtime/trap_sink.h"

namespace {

using ::testing::KilledBySignal;

// Its 15 characters are part of the record lengths expected below (47, 535 and the sum that gives
// 2048), so a longer or shorter name changes those numbers.
const char kSymbol[] = "vdpr_test_entry";

// A trap in a child process that has entered the library as kSymbol.
void trap_in_entry(const std::string& message) {
  // The sink must be installed before the trap, because without one the child aborts and prints
  // nothing to match.
  trap_test::install();
  vdr_library_entry(1, kSymbol);
  // The length goes along with the pointer, so an empty message and one with control bytes inside
  // are both passed exactly.
  vdr_trap_len(message.data(), message.size());
}

TEST(LibraryTrapDeathTest, RecordIsFramedByteForByte) {
  // The newline stays in the message and is printed as <0A>. The length is 1 + 23 + 1 + 6 + 1 + 15
  // = 47.
  EXPECT_EXIT(trap_in_entry("vandric: out of memory\n"), KilledBySignal(SIGABRT),
              "sink\\[<01>vandric: out of memory<0A><1F>VD4017<1F>vdpr_test_entry\\] len=47 site=set");
}

TEST(LibraryTrapDeathTest, SeparatorBytesInTheMessageBecomeSpaces) {
  // The count 30 is 25 bytes of prefix plus a, 01, b, 1F and c. The literal is split after each
  // escape because b and c are hex digits and would otherwise be read as part of it. The two
  // framing bytes must not survive inside the message, or a reader would split the record in the
  // wrong place.
  EXPECT_EXIT(trap_in_entry(std::string("vandric: internal error: a\x01" "b\x1F" "c", 30)), KilledBySignal(SIGABRT),
              "sink\\[<01>vandric: internal error: a b c<1F>VD4018<1F>vdpr_test_entry\\]");
}

TEST(LibraryTrapDeathTest, MessagePrefixGivesTheCode) {
  // The rows probe the edges of the prefixes: "Uncaught " matches with nothing after it, while
  // "vandric: TypeError" without its second colon falls back to VD4019, as do the empty message
  // and unknown text.
  struct Row {
    std::string message;
    const char* code;
  } rows[] = {
      {"Uncaught x\n", "VD4013"},
      {"Uncaught ", "VD4013"},
      {"vandric: RangeError: r", "VD4014"},
      {"vandric: TypeError: t", "VD4015"},
      {"vandric: TypeError", "VD4019"},
      {"vandric: SyntaxError: s", "VD4016"},
      {"vandric: out of memory", "VD4017"},
      {"vandric: internal error: i", "VD4018"},
      {"vandric: library callback 3 missing", "VD4025"},
      {"vandric: library entry x", "VD4026"},
      {"", "VD4019"},
      {"vandric", "VD4019"},
      {"something else entirely", "VD4019"},
  };
  // Each row needs its own child, since a trap ends the process.
  for (const Row& r : rows) {
    EXPECT_EXIT(trap_in_entry(r.message), KilledBySignal(SIGABRT),
                std::string("<1F>") + r.code + "<1F>vdpr_test_entry\\]")
        << "message: " << r.message;
  }
}

TEST(LibraryTrapDeathTest, LongMessageIsCutToFillExactly2048Bytes) {
  // The message has 25 + 3000 bytes. The frame takes 24, so 2024 bytes of it fit: the prefix and
  // 1999 of the x's. The code and symbol are kept whole and the message gives way.
  const std::string message = "vandric: internal error: " + std::string(3000, 'x');
  // 1 + m + 1 + 6 + 1 + 15 = 2048
  EXPECT_EXIT(trap_in_entry(message), KilledBySignal(SIGABRT),
              "error: x+<1F>VD4018<1F>vdpr_test_entry\\] len=2048 ");
}

TEST(LibraryTrapDeathTest, WithoutAnEntryTheRecordEndsAfterTheCode) {
  // The separator after the code is written even when no symbol follows, so the length is 1 + 23 +
  // 1 + 6 + 1 = 32.
  EXPECT_EXIT(
      {
        trap_test::install();
        vdr_library_entry_symbol = nullptr;
        vdr_trap("vandric: out of memory\n");
      },
      KilledBySignal(SIGABRT), "sink\\[<01>vandric: out of memory<0A><1F>VD4017<1F>\\] len=32 ");
}

TEST(LibraryTrapDeathTest, ReadyRecordPassesUnchanged) {
  // A message that already has the frame is not framed again, and its own symbol wins over
  // kSymbol. The 34 bytes are 1 + 13 + 1 + 6 + 1 + 12.
  const std::string record("\x01" "Uncaught boom\x1F" "VD4013\x1F" "other_symbol", 34);
  EXPECT_EXIT(trap_in_entry(record), KilledBySignal(SIGABRT),
              "sink\\[<01>Uncaught boom<1F>VD4013<1F>other_symbol\\] len=34 ");
}

TEST(LibraryTrapDeathTest, FormattedMessage) {
  EXPECT_EXIT(
      {
        trap_test::install();
        vdr_library_entry(1, kSymbol);
        vdr_trap_fmt("vandric: RangeError: index %d of %s\n", 7, "array");
      },
      KilledBySignal(SIGABRT), "sink\\[<01>vandric: RangeError: index 7 of array<0A><1F>VD4014<1F>vdpr_test_entry\\]");
}

TEST(LibraryTrapDeathTest, FormattedMessageIsCutTo511Bytes) {
  // The format buffer holds 511 bytes of text: 1 + 511 + 1 + 6 + 1 + 15 = 535.
  EXPECT_EXIT(
      {
        trap_test::install();
        vdr_library_entry(1, kSymbol);
        vdr_trap_fmt("vandric: internal error: %s\n", std::string(600, 'f').c_str());
      },
      KilledBySignal(SIGABRT), "sink\\[<01>vandric: internal error: f{486}<1F>VD4018<1F>vdpr_test_entry\\] len=535 ");
}

TEST(LibraryTrapDeathTest, EntryFromAHostCallbackTraps) {
  // The record names vdpr_inner in its last field too, so the refused entry's symbol has to
  // replace vdpr_outer before the trap is raised.
  EXPECT_EXIT(
      {
        trap_test::install();
        vdr_library_entry(1, "vdpr_outer");
        vdr_library_callback_begin();
        vdr_library_entry(1, "vdpr_inner");
      },
      KilledBySignal(SIGABRT),
      "sink\\[<01>vandric: library entry 'vdpr_inner' invoked from a host callback<0A><1F>VD4026<1F>vdpr_inner\\]");
}

TEST(LibraryTrapDeathTest, NoSinkStillEndsTheProcess) {
  // The pattern accepts only empty output: with no sink the trap has nowhere to write, but it must
  // still abort.
  EXPECT_EXIT(
      {
        vdr_library_set_sink(nullptr, nullptr);
        vdr_trap("vandric: out of memory\n");
      },
      KilledBySignal(SIGABRT), "^$");
}

TEST(LibraryTrapDeathTest, AfterATrapEntriesAbortButTheSinkCanBeInstalled) {
  // Setting the flag by hand stands for an earlier trap. The guard lets the sink setter through,
  // so the marker line is printed; the next entry then aborts without a record, and the pattern
  // allows nothing after the marker.
  EXPECT_EXIT(
      {
        vdr_library_poisoned = 1;
        vdr_library_callback_entry_guard("vdpr_set_panic_sink");
        trap_test::install();
        std::fprintf(stderr, "sink installed\n");
        vdr_library_entry(1, kSymbol);
        vdr_trap("vandric: out of memory\n");
      },
      KilledBySignal(SIGABRT), "^sink installed\n$");
}

TEST(LibraryTrapDeathTest, EmptyCallbackSlotTrapsWithTheCallersMessage) {
  // The slot is emptied first, so the require call fails. The wording comes from the caller, and
  // its prefix selects VD4025.
  EXPECT_EXIT(
      {
        trap_test::install();
        vdr_library_cb_set(5, nullptr, nullptr);
        vdr_library_cb_require(5, "vandric: library callback 5 is not installed\n");
      },
      KilledBySignal(SIGABRT), "library callback 5 is not installed<0A><1F>VD4025<1F>");
}

TEST(LibraryTrapDeathTest, IntegerArgumentsBeyondTwoTo53Trap) {
  // 9007199254740992 is 2^53, the first value refused. From there on a double can't tell
  // neighbouring integers apart: 2^53 + 1 rounds to 2^53.
  EXPECT_EXIT(
      {
        trap_test::install();
        vdr_library_i64_in(9007199254740992, "vandric: RangeError: too big\n");
      },
      KilledBySignal(SIGABRT), "too big<0A><1F>VD4014");
  // The unsigned conversion has the same limit and needs a second child, as the first one has
  // ended.
  EXPECT_EXIT(
      {
        trap_test::install();
        vdr_library_u64_in(uint64_t{1} << 53, "vandric: RangeError: too big\n");
      },
      KilledBySignal(SIGABRT), "too big<0A><1F>VD4014");
}

TEST(Library, IntegerArgumentsUpToTwoTo53MinusOnePass) {
  // 2^53 - 1 is the largest value accepted, with either sign, and comes back as the same number in
  // a double. The message goes unused when nothing traps.
  EXPECT_EQ(vdr_library_i64_in(9007199254740991, "x"), 9007199254740991.0);
  EXPECT_EQ(vdr_library_i64_in(-9007199254740991, "x"), -9007199254740991.0);
  EXPECT_EQ(vdr_library_u64_in(9007199254740991u, "x"), 9007199254740991.0);
}

TEST(Library, CallbackSlotsAndDepth) {
  static int calls = 0;
  // The plus sign turns the lambda into a plain function pointer, the form in which the slot
  // returns it for the comparison below. That works only without captures, so the counter is
  // static.
  auto fn = +[] { ++calls; };
  int ctx = 0;
  vdr_library_cb_set(31, fn, &ctx);
  EXPECT_EQ(vdr_library_cb_require(31, "unused"), fn);
  EXPECT_EQ(vdr_library_cb_ctx(31), &ctx);
  // An end without a begin leaves the depth at 0. The depth is unsigned, so a plain decrement
  // would wrap to a huge value and later entries would look as if they came from a callback.
  vdr_library_callback_end();
  EXPECT_EQ(vdr_library_callback_depth, 0u);
  vdr_library_callback_begin();
  vdr_library_callback_end();
  EXPECT_EQ(vdr_library_callback_depth, 0u);
  // Empties the slot, which would otherwise keep a pointer to the local ctx after this test
  // returns.
  vdr_library_cb_set(31, nullptr, nullptr);
}

TEST(Library, ArenaKeepsResultsUntilTheNextEntry) {
  // Entering with 1 drops results left by earlier calls, so the arena counts below start at zero.
  vdr_library_entry(1, kSymbol);
  vdr_str* s = vdr_str_new("result", 6);
  ++s->rc;  // our own reference, to watch the arena's
  const char* data = nullptr;
  uint64_t len = 0;
  // Hands one of the two references to the arena without adding another: the count stays 2, one
  // for the test and one for the arena.
  vdr_library_str_out(s, &data, &len);
  EXPECT_EQ(std::string(data, len), "result");
  EXPECT_EQ(s->rc, 2);

  vdr_library_entry(0, kSymbol);  // the collect export keeps the arena
  EXPECT_EQ(s->rc, 2);
  EXPECT_EQ(vdr_library_arena_n, 1u);
  vdr_library_entry(1, kSymbol);
  EXPECT_EQ(s->rc, 1);
  EXPECT_EQ(vdr_library_arena_n, 0u);

  // Many results grow the arena; collect empties it.
  for (int i = 0; i < 40; ++i) {
    // Each round adds the reference that the next call gives away. The arena holds the same string
    // 40 times, once per call, so the count reaches 1 + 40 = 41.
    ++s->rc;
    vdr_library_str_out(s, &data, &len);
  }
  EXPECT_EQ(s->rc, 41);
  vdr_library_collect();
  EXPECT_EQ(s->rc, 1);
  ++s->rc;
  vdr_library_str_out(s, &data, &len);
  vdr_library_arena_reset();
  EXPECT_EQ(s->rc, 1);
  vdr_str_release(s);
}

TEST(Library, ArenaHoldsByteViewsToo) {
  vdr_library_entry(1, kSymbol);
  vdr_bytes* view = vdr_bytes_new(VDR_BYTES_F32, 4);
  ++view->rc;
  float* data = nullptr;
  uint64_t count = 0;
  // The count is in elements: 4 floats, not their 16 bytes.
  vdr_library_f32_out(view, &data, &count);
  vdr_str* s = vdr_str_new("x", 1);
  ++s->rc;
  const char* text;
  uint64_t len;
  vdr_library_str_out(s, &text, &len);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(view->rc, 2);
  // A single entry releases both kinds of result, leaving the test's own reference on each.
  vdr_library_entry(1, kSymbol);
  EXPECT_EQ(view->rc, 1);
  EXPECT_EQ(s->rc, 1);
  vdr_bytes_release(view);
  vdr_str_release(s);
}

std::vector<int> reset_calls;
double reset_a() {
  reset_calls.push_back(1);
  return 0;
}
double reset_b() {
  reset_calls.push_back(2);
  return 0;
}

TEST(Library, ResetClearsTheExceptionAndArenaAndRunsResetsInOrder) {
  // Starts from an empty registry so that the count of 2 and the order of calls don't depend on
  // what was registered before.
  vdr_library_nresets = 0;
  vdr_library_register_reset(reset_a);
  vdr_library_register_reset(reset_b);
  // A function already in the registry is not added again, so reset_a runs once, in its first
  // place.
  vdr_library_register_reset(reset_a);
  EXPECT_EQ(vdr_library_nresets, 2u);

  vdr_str* s = vdr_str_new("kept", 4);
  ++s->rc;
  const char* data;
  uint64_t len;
  vdr_library_str_out(s, &data, &len);
  vdr_throw_f64(1);
  reset_calls.clear();
  vdr_library_reset();
  EXPECT_FALSE(vdr_exc_pending());
  EXPECT_EQ(s->rc, 1);
  EXPECT_EQ(reset_calls, (std::vector<int>{1, 2}));
  vdr_str_release(s);
  vdr_library_nresets = 0;
}

// Each N makes a separate function with its own address. The registry compares addresses, so these
// count as different entries.
template <int N>
double reset_fn() {
  return N;
}

void fill_registry_and_one_more() {
  trap_test::install();
  vdr_library_nresets = 0;
  // 32 different functions, N from 0 to 31, which fill the registry exactly.
  vdr_library_reset_fn fns[] = {
      reset_fn<0>,  reset_fn<1>,  reset_fn<2>,  reset_fn<3>,  reset_fn<4>,  reset_fn<5>,  reset_fn<6>,
      reset_fn<7>,  reset_fn<8>,  reset_fn<9>,  reset_fn<10>, reset_fn<11>, reset_fn<12>, reset_fn<13>,
      reset_fn<14>, reset_fn<15>, reset_fn<16>, reset_fn<17>, reset_fn<18>, reset_fn<19>, reset_fn<20>,
      reset_fn<21>, reset_fn<22>, reset_fn<23>, reset_fn<24>, reset_fn<25>, reset_fn<26>, reset_fn<27>,
      reset_fn<28>, reset_fn<29>, reset_fn<30>, reset_fn<31>};
  for (auto fn : fns) vdr_library_register_reset(fn);
  vdr_library_register_reset(reset_fn<5>);  // already there: fine
  // The marker shows that the 32 registrations and the repeated one went through; the expected
  // pattern wants it ahead of the trap.
  std::fprintf(stderr, "32 registered\n");
  vdr_library_register_reset(reset_fn<32>);
}

TEST(LibraryTrapDeathTest, ThirtyThirdResetFunctionTraps) {
  EXPECT_EXIT(fill_registry_and_one_more(), KilledBySignal(SIGABRT),
              "32 registered\nsink\\[<01>vandric: internal error: library reset registry overflow<0A><1F>VD4018<1F>");
}

}  // namespace
