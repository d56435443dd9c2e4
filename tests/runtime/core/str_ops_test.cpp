/*
 * Checks string operations at their edges: cut surrogate pairs, odd numeric arguments, empty
 * operands and requests too large to serve. Text is built with make, passed to an operation and
 * read back through take, which also gives up the result's reference. Where the identity of the
 * result matters, pointers are compared instead, and literals among them are not released.
 * Operations may leave entries in the shared index tables, so the fixture clears these after each
 * test. Cases that trap run in a child process and leave the parent's strings untouched.
 */
#include "runtime/core/str_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/arr.h"
#include "runtime/core/bytes.h"
#include "runtime/core/sidx.h"
#include "tests/runtime/trap_sink.h"

// Runs statement in a child process and expects it to trap with a record
// matching regex (as the test sink writes it).
#define EXPECT_TRAP(statement, regex) \
  EXPECT_EXIT({ trap_test::install(); statement; }, testing::KilledBySignal(SIGABRT), regex)

namespace {

const std::string kAstral = "\xF0\x9F\x98\x80";  // U+1F600
const std::string kFffd = "\xEF\xBF\xBD";

vdr_str* make(const std::string& text) { return vdr_str_new(text.data(), text.size()); }

// Consumes the caller's reference. The bytes are copied first because the release may free them.
std::string take(vdr_str* s) {
  std::string out(s->text, s->len);
  vdr_str_release(s);
  return out;
}

// The pieces are copied while the array still holds them; only the array is released, not each
// piece.
std::vector<std::string> take(vdr_arr* a) {
  std::vector<std::string> out;
  for (uint64_t i = 0; i < a->len; ++i) {
    const auto* s = static_cast<const vdr_str*>(a->data[i].ref);
    out.emplace_back(s->text, s->len);
  }
  vdr_arr_release(a);
  return out;
}

class StringOps : public ::testing::Test {
 protected:
  void TearDown() override { vdr_sidx_reset_all(); }
};

// In "ab😀cd" the pair takes units 2 and 3, so a start of -3 means 6 - 3 = 3, the low half, and an
// end of 3 keeps only the high half. Either half alone becomes U+FFFD. For substring(3, -1) the -1
// clamps to 0 and the bounds swap, giving units 0 to 2.
TEST_F(StringOps, SlicesThatCutASurrogatePairHoldReplacementCharacters) {
  vdr_str* one = make(kAstral);
  vdr_str* text = make("ab" + kAstral + "cd");  // 6 units
  const struct {
    vdr_str* s;
    double start, end;
    std::string expect;
  } rows[] = {
      {one, 0, 1, kFffd},
      {one, 1, 2, kFffd},
      {one, 0, 2, kAstral},
      {text, -3, 6, kFffd + "cd"},
      {text, 1, 3, "b" + kFffd},
      {text, 3, 3, ""},
      {text, 5, 2, ""},
      {text, NAN, INFINITY, "ab" + kAstral + "cd"},
      {text, -INFINITY, 1, "a"},
  };
  for (const auto& r : rows) EXPECT_EQ(take(vdr_str_slice(r.s, r.start, r.end)), r.expect) << r.start << " " << r.end;
  // substring swaps and clamps instead of counting from the end.
  EXPECT_EQ(take(vdr_str_substring(text, 3, -1)), "ab" + kFffd);
  vdr_str_release(one);
  vdr_str_release(text);
}

// Pointer comparison shows that these results are shared literals and not new blocks, so nothing
// has to be released for them.
TEST_F(StringOps, EmptyAndOneAsciiCharacterResultsAreLiterals) {
  vdr_str* s = make("  x  ");
  EXPECT_EQ(vdr_str_trim(s), vdr_ascii1['x']);
  EXPECT_EQ(vdr_str_slice(s, 2, 3), vdr_ascii1['x']);
  EXPECT_EQ(vdr_str_char_at(s, 2), vdr_ascii1['x']);
  EXPECT_EQ(vdr_str_char_at(s, 5), vdr_lit_empty);
  EXPECT_EQ(vdr_str_slice(s, 4, 1), vdr_lit_empty);
  // Space, tab, U+3000, U+FEFF and newline: trimming has to recognise white space of several bytes
  // as well.
  vdr_str* blank = make(" \t\xE3\x80\x80\xEF\xBB\xBF\n");
  EXPECT_EQ(vdr_str_trim(blank), vdr_lit_empty);
  vdr_str* pair = make(kAstral);
  // Index 1 is the low half. char_at answers for that single unit, while cp_at gives the whole
  // character around it.
  EXPECT_EQ(vdr_str_char_at(pair, 1), vdr_lit_fffd);
  EXPECT_EQ(take(vdr_str_cp_at(pair, 1)), kAstral);
  // A trim that removes nothing still answers with a copy.
  vdr_str* word = make("word");
  vdr_str* same = vdr_str_trim(word);
  EXPECT_NE(same, word);
  EXPECT_EQ(take(same), "word");
  for (vdr_str* x : {s, blank, pair, word}) vdr_str_release(x);
}

// Fractions are cut toward zero and NaN counts as 0, so -0.5 still reads the first unit while -1
// is out of range. The string has 3 units, which makes 3 the first index past the end.
TEST_F(StringOps, CharCodeAtGivesEachHalfOfAPairAndNaNOutOfRange) {
  vdr_str* s = make("a" + kAstral);
  const struct {
    double index;
    double code;
  } rows[] = {{0, 'a'}, {1, 0xD83D}, {2, 0xDE00}, {0.9, 'a'}, {NAN, 'a'}, {-0.5, 'a'}};
  for (const auto& r : rows) EXPECT_EQ(vdr_str_char_code_at(s, r.index), r.code) << r.index;
  // Infinity and 1e300 fit no integer type, so the range has to be settled before any conversion.
  for (double out : {3.0, 4.0, -1.0, double(INFINITY), 1e300}) EXPECT_TRUE(std::isnan(vdr_str_char_code_at(s, out))) << out;
  vdr_str_release(s);
}

// A separator at the end leaves an empty last piece, and a limit drops the pieces beyond it. Empty
// text gives one empty piece for a real separator but none for an empty one.
TEST_F(StringOps, SplitPiecesAndLimits) {
  vdr_str* comma = make(",");
  vdr_str* empty = make("");
  vdr_str* csv = make("a,b,");
  EXPECT_EQ(take(vdr_str_split(csv, comma)), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(take(vdr_str_split_limit(csv, comma, 2)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(take(vdr_str_split_limit(csv, comma, 0)), std::vector<std::string>{});
  EXPECT_EQ(take(vdr_str_split(empty, comma)), std::vector<std::string>{""});
  EXPECT_EQ(take(vdr_str_split(empty, empty)), std::vector<std::string>{});
  vdr_str* pair = make(kAstral);
  // An empty separator cuts between units, not characters, so each half of the pair becomes its
  // own U+FFFD.
  EXPECT_EQ(take(vdr_str_split(pair, empty)), (std::vector<std::string>{kFffd, kFffd}));
  EXPECT_EQ(take(vdr_str_split_limit(pair, empty, 1)), std::vector<std::string>{kFffd});
  for (vdr_str* x : {comma, empty, csv, pair}) vdr_str_release(x);
}

// Lengths count units: padding 3 to 6 needs 3 units of a 2-unit filler, one whole character and
// one cut half. Padding to 7 needs 4, which is two whole characters.
TEST_F(StringOps, PadCutsTheFillerAtAPairWithAReplacementCharacter) {
  vdr_str* abc = make("abc");
  vdr_str* filler = make(kAstral);
  EXPECT_EQ(take(vdr_str_pad_start(abc, filler, 6)), kAstral + kFffd + "abc");
  EXPECT_EQ(take(vdr_str_pad_end(abc, filler, 7)), "abc" + kAstral + kAstral);
  // Not longer than the string, or an empty filler: the same object.
  vdr_str* empty = make("");
  for (double target : {3.0, -1.0, double(NAN)}) {
    vdr_str* same = vdr_str_pad_start(abc, filler, target);
    EXPECT_EQ(same, abc);
    // The same object comes back with a reference added, so the caller releases the result just as
    // it would a new string.
    EXPECT_EQ(abc->rc, 2);
    vdr_str_release(same);
  }
  vdr_str* same = vdr_str_pad_end(abc, empty, 10);
  EXPECT_EQ(same, abc);
  vdr_str_release(same);
  EXPECT_TRAP(vdr_str_pad_start(abc, filler, INFINITY), "<01>vandric: out of memory<0A><1F>VD4017");
  for (vdr_str* x : {abc, filler, empty}) vdr_str_release(x);
}

// The count is cut toward zero before its sign is tested: 2.9 repeats twice and -0.5 repeats zero
// times.
TEST_F(StringOps, RepeatTruncatesItsCountAndTrapsOnNegativeOrInfinite) {
  vdr_str* ab = make("ab");
  EXPECT_EQ(take(vdr_str_repeat(ab, 2.9)), "abab");
  EXPECT_EQ(vdr_str_repeat(ab, -0.5), vdr_lit_empty);
  EXPECT_EQ(vdr_str_repeat(ab, NAN), vdr_lit_empty);
  EXPECT_EQ(take(vdr_str_repeat(ab, 5)), "ababababab");
  vdr_str* empty = make("");
  // A huge finite count is fine for empty text, as the result needs no bytes. Infinity is refused
  // even then, so the count is tested before the text.
  EXPECT_EQ(vdr_str_repeat(empty, 1e300), vdr_lit_empty);
  EXPECT_TRAP(vdr_str_repeat(ab, -1), "<01>vandric: RangeError: Invalid count value<0A><1F>VD4014");
  EXPECT_TRAP(vdr_str_repeat(empty, INFINITY), "<01>vandric: RangeError: Invalid count value<0A><1F>VD4014");
  // The count is in range, but 2 * 1e19 bytes exceeds 64 bits (about 1.8e19); the size must not
  // wrap to a small one.
  EXPECT_TRAP(vdr_str_repeat(ab, 1e19), "<01>vandric: out of memory<0A><1F>VD4017");
  vdr_str_release(ab);
  vdr_str_release(empty);
}

// The text has 12 bytes. "xy" lies at bytes 4 and 10, which are units 2 and 6.
TEST_F(StringOps, SearchesTranslateByteMatchesToUtf16Indexes) {
  vdr_str* s = make(kAstral + "xy" + kAstral + "xy");  // units: 2 + 2 + 2 + 2
  vdr_str* xy = make("xy");
  vdr_str* empty = make("");
  EXPECT_EQ(vdr_str_index_of(s, xy, 0), 2);
  EXPECT_EQ(vdr_str_index_of(s, xy, 3), 6);
  EXPECT_EQ(vdr_str_index_of(s, xy, 1), 2);  // inside the first pair: search from after it
  // Only "y" remains from unit 7.
  EXPECT_EQ(vdr_str_index_of(s, xy, 7), -1);
  EXPECT_EQ(vdr_str_last_index_of(s, xy), 6);
  // A start past the end clamps to the length, where the empty needle matches.
  EXPECT_EQ(vdr_str_index_of(s, empty, 99), 8);
  EXPECT_EQ(vdr_str_last_index_of(s, empty), 8);
  EXPECT_TRUE(vdr_str_includes(s, empty));
  EXPECT_TRUE(vdr_str_ends_with(s, xy));
  EXPECT_FALSE(vdr_str_starts_with(xy, s));
  for (vdr_str* x : {s, xy, empty}) vdr_str_release(x);
}

// A high half followed by "A" is replaced without swallowing the "A". In the view the two halves
// are neighbours and join into one character.
TEST_F(StringOps, FromCharCodeReplacesLoneSurrogatesAndReadsByteViews) {
  vdr_arr* a = vdr_arr_new(VDR_ARR_F64, 0);
  for (double u : {0xD83D, 0x41}) vdr_arr_push_f64(a, u);
  EXPECT_EQ(take(vdr_str_from_char_code(a)), kFffd + "A");
  vdr_arr_release(a);
  vdr_bytes* view = vdr_bytes_new(VDR_BYTES_F64, 3);
  vdr_bytes_set(view, 0, 0xD83D);
  vdr_bytes_set(view, 1, 0xDE00);
  // Codes are taken modulo 65536, which leaves 'z'.
  vdr_bytes_set(view, 2, 65536 + 'z');
  EXPECT_EQ(take(vdr_str_from_char_code_bytes(view)), kAstral + "z");
  vdr_bytes_release(view);
}

// Not a well-formed string: decoding stops at the end of the text.
TEST_F(StringOps, CharacterCutAtTheEndIsReadOnlyUpToTheEnd) {
  // The last two bytes open a four-byte sequence, so a decoder that trusts the lead byte would
  // read past the text.
  vdr_str* s = make(std::string(20, 'a') + "\xF0\x9F");
  EXPECT_EQ(take(vdr_str_cp_at(s, 20)), "\xF0\x9F");
  EXPECT_EQ(vdr_str_char_at(s, 20), vdr_lit_fffd);
  // Only the presence of a number is checked here, not its value.
  EXPECT_FALSE(std::isnan(vdr_str_char_code_at(s, 20)));
  vdr_str* t = vdr_str_trim_end(s);
  // All 20 + 2 bytes stay: the cut sequence is not taken for white space.
  EXPECT_EQ(t->len, 22u);
  vdr_str_release(t);
  vdr_str_release(s);
}

// The answer is s itself with a second reference, hence two releases.
TEST_F(StringOps, WellFormedQueriesAnswerWithTheStringItself) {
  vdr_str* s = make("a" + kAstral);
  EXPECT_TRUE(vdr_str_is_well_formed(s));
  vdr_str* same = vdr_str_to_well_formed(s);
  EXPECT_EQ(same, s);
  EXPECT_EQ(s->rc, 2);
  vdr_str_release(same);
  vdr_str_release(s);
}

}  // namespace
