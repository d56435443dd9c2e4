/*
 * Tests the translation between UTF-16 unit indexes and byte offsets in UTF-8 strings. What is
 * learned about a string is cached in an entry that belongs to it: shorter strings use a small
 * cursor table, longer ones a table whose entries can hold checkpoints. The tests query strings in
 * order, at random and after appends, and compare the answers with worked-out values or a plain
 * count. Both tables are global, so the fixture empties them around each test, and the tests on
 * slots depend on the order of first use.
 */
#include "runtime/core/sidx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kAstral = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
constexpr const char* kTwoByte = "\xC3\xA9";         // U+00E9

vdr_str* make(const std::string& text) { return vdr_str_new(text.data(), text.size()); }

// A uniquely owned string of the given text with room for cap bytes.
vdr_str* with_room(const std::string& text, uint64_t cap) {
  vdr_str* s = vdr_str_alloc_raw(text.size(), cap);
  std::memcpy(s->text, text.data(), text.size());
  // The raw allocation leaves the text to the caller, terminator included. Spare capacity is what
  // later lets a concatenation extend this string where it stands.
  s->text[text.size()] = 0;
  return s;
}

// Each test starts and ends with empty tables.
class Utf16Index : public ::testing::Test {
 protected:
  void SetUp() override { vdr_sidx_reset_all(); }
  void TearDown() override { vdr_sidx_reset_all(); }
};

// For an index in the middle of a surrogate pair, byte is the start of the whole character and
// in_pair is 1.
struct Mapped {
  uint64_t byte;
  uint8_t in_pair;
};

Mapped to_byte(const vdr_str* s, uint64_t u) {
  // 9 is not a valid answer, so a call that failed to write the flag would show up.
  uint8_t flag = 9;
  const uint64_t b = vdr_u16_to_byte_c(s, vdr_sidx(s), u, &flag);
  return {b, flag};
}

TEST_F(Utf16Index, AstralCharacterCountsTwoUnitsAndItsSecondUnitIsFlagged) {
  vdr_str* s = make(std::string("a") + kAstral + "b");
  EXPECT_EQ(vdr_str_utf16_len(s), 4.0);
  // The text is a at byte 0, the four-byte character at 1 to 4 and b at 5. Indexes 1 and 2 both
  // give byte 1, the second with the flag set, and an index past the end gives the byte length, 6.
  const struct {
    uint64_t u;
    uint64_t byte;
    uint8_t flag;
  } rows[] = {{0, 0, 0}, {1, 1, 0}, {2, 1, 1}, {3, 5, 0}, {4, 6, 0}, {5, 6, 0}, {1000, 6, 0}};
  for (const auto& r : rows) {
    const Mapped m = to_byte(s, r.u);
    EXPECT_EQ(m.byte, r.byte) << "index " << r.u;
    EXPECT_EQ(m.in_pair, r.flag) << "index " << r.u;
  }
  EXPECT_EQ(vdr_byte_to_u16_c(s, vdr_sidx(s), 5), 3u);
  EXPECT_EQ(vdr_byte_to_u16_c(s, vdr_sidx(s), 1), 1u);
  EXPECT_EQ(vdr_byte_to_u16_c(s, vdr_sidx(s), 6), 4u);
  vdr_str_release(s);
}

TEST_F(Utf16Index, AsciiStringIsRecognisedOnceAndTranslatesAsIdentity) {
  vdr_str* s = make(std::string(100000, 'x'));
  EXPECT_EQ(vdr_str_utf16_len(s), 100000.0);
  vdr_sidx_entry* e = vdr_sidx(s);
  EXPECT_EQ(e, &vdr_sidx_sparse_tab[0]);
  // An all-ASCII text needs no checkpoints, since each index equals its byte offset.
  EXPECT_EQ(e->npoints, 0u);
  EXPECT_EQ(e->points, nullptr);
  for (uint64_t i : {0ull, 1ull, 4095ull, 4096ull, 77777ull, 99999ull}) {
    EXPECT_EQ(to_byte(s, i).byte, i);
    EXPECT_EQ(vdr_byte_to_u16_c(s, e, i), i);
  }
  EXPECT_EQ(to_byte(s, 200000).byte, 100000u);
  vdr_str_release(s);
}

TEST_F(Utf16Index, LongStringWithLateTwoByteCharacterShiftsLaterIndexes) {
  std::string text(70000, 'q');
  // Two q's give way to one two-byte character, so the text keeps its 70000 bytes but has 69999
  // units.
  text.replace(69000, 2, kTwoByte);
  vdr_str* s = make(text);
  // Random access first, before any length query, then the length.
  for (uint64_t u : {68999ull, 12345ull, 69000ull, 69001ull, 69500ull, 0ull, 69998ull}) {
    // The character starts at byte 69000, which is also its index, so the shift begins one later:
    // index 69001 is byte 69002.
    const uint64_t expect = u <= 69000 ? u : u + 1;
    EXPECT_EQ(to_byte(s, u).byte, expect) << "index " << u;
    EXPECT_EQ(vdr_byte_to_u16_c(s, vdr_sidx(s), expect), u) << "index " << u;
  }
  EXPECT_EQ(vdr_str_utf16_len(s), 69999.0);
  vdr_sidx_entry* e = vdr_sidx(s);
  ASSERT_GT(e->npoints, 0u);
  EXPECT_EQ(e->dense, 1);
  // A checkpoint can't split a character, so a step of 4096 bytes may run up to 3 bytes longer.
  for (uint64_t i = 1; i < e->npoints; ++i) EXPECT_LE(e->points[i].byte - e->points[i - 1].byte, 4096u + 3);
  EXPECT_EQ(e->points[e->npoints - 1].byte, 70000u);
  vdr_str_release(s);
}

// A string whose characters all have two units: index u is at byte 2u.
TEST_F(Utf16Index, LongNonAsciiStringHasCheckpointsWithinOneStep) {
  std::string text;
  for (int i = 0; i < 40000; ++i) text += kAstral;  // 160000 bytes, 80000 units
  vdr_str* s = make(text);
  EXPECT_EQ(vdr_str_utf16_len(s), 80000.0);
  vdr_sidx_entry* e = vdr_sidx(s);
  EXPECT_EQ(e->dense, 1);
  EXPECT_EQ(e->points[0].byte, 0u);
  for (uint64_t i = 1; i < e->npoints; ++i) EXPECT_LE(e->points[i].byte - e->points[i - 1].byte, 4096u + 3);
  // Index 40001 is the second half of character 20000, so it gives byte 80000 and flag 1. Index
  // 80000 is the end of the text and gives 160000 with flag 0.
  for (uint64_t u : {79999ull, 3ull, 40000ull, 40001ull, 2048ull, 65535ull, 80000ull}) {
    const Mapped m = to_byte(s, u);
    EXPECT_EQ(m.byte, (u / 2) * 4) << "index " << u;
    EXPECT_EQ(m.in_pair, u % 2) << "index " << u;
  }
  for (uint64_t b : {0ull, 4ull, 81924ull, 159996ull, 160000ull}) EXPECT_EQ(vdr_byte_to_u16_c(s, e, b), b / 2);
  vdr_str_release(s);
}

TEST_F(Utf16Index, FifthStringEvictsTheEarliestAndIsRescannedCorrectly) {
  vdr_str* s[5];
  // The strings have 3 to 7 units, so an answer taken from another string's entry would be wrong
  // and noticed.
  for (int i = 0; i < 5; ++i) s[i] = make(std::string(static_cast<size_t>(i + 1), 'a') + kAstral);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(vdr_str_utf16_len(s[i]), i + 3.0);
  EXPECT_EQ(vdr_str_utf16_len(s[4]), 7.0);
  // The table has four slots, and the fifth string takes over the first one filled. The other
  // three entries are untouched.
  EXPECT_EQ(vdr_sidx_cursor_tab[0].owner, s[4]);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(vdr_sidx_cursor_tab[i].owner, s[i]);
  // s[0] lost its entry; its next use takes the slot of s[1].
  EXPECT_EQ(vdr_str_utf16_len(s[0]), 3.0);
  EXPECT_EQ(vdr_sidx_cursor_tab[1].owner, s[0]);
  EXPECT_EQ(to_byte(s[0], 2).in_pair, 1);
  for (vdr_str* x : s) vdr_str_release(x);
  // Releasing a string clears its entry. A later string could get the same address and would
  // otherwise be given stale counts.
  for (const vdr_sidx_entry& e : vdr_sidx_cursor_tab) EXPECT_EQ(e.owner, nullptr);
}

TEST_F(Utf16Index, InPlaceAppendCountsOnlyTheAppendedBytes) {
  vdr_str* a = with_room(std::string("ab") + kAstral, 64);
  EXPECT_EQ(vdr_str_utf16_len(a), 4.0);
  vdr_str* tail = make(std::string(kTwoByte) + kAstral);
  vdr_str* joined = vdr_str_concat(a, tail);
  // Same pointer means the bytes were added in place, so the cached entry still belongs to this
  // string. The concatenation returned a reference of its own, and the one held through a is
  // released next.
  ASSERT_EQ(joined, a);
  vdr_str_release(a);
  vdr_sidx_entry* e = vdr_sidx(joined);
  // -1 marks the total as unknown after the append, while the 6 bytes counted before are kept. The
  // next query adds the tail's 3 units to the earlier 4.
  EXPECT_EQ(e->u16_len, -1);
  EXPECT_EQ(e->scanned, 6u);
  EXPECT_EQ(vdr_str_utf16_len(joined), 7.0);
  // The last character starts at byte 8, after 2 + 4 + 2 bytes, and covers indexes 5 and 6.
  EXPECT_EQ(to_byte(joined, 6).byte, 8u);
  EXPECT_EQ(to_byte(joined, 6).in_pair, 1);
  vdr_str_release(tail);
  vdr_str_release(joined);
}

TEST_F(Utf16Index, GrowingPastTheCursorTableMovesTheEntryWithItsCounts) {
  std::string head(60000, 'h');
  // Four h's become one character of two units, which leaves 60000 bytes but 59998 units.
  head.replace(100, 4, kAstral);
  vdr_str* a = with_room(head, 80000);
  EXPECT_EQ(vdr_str_utf16_len(a), 59998.0);
  ASSERT_EQ(vdr_sidx_cursor_tab[0].owner, a);
  vdr_str* tail = make(std::string(10000, 't') + kAstral);
  vdr_str* joined = vdr_str_concat(a, tail);
  ASSERT_EQ(joined, a);
  vdr_str_release(a);
  vdr_sidx_entry* e = vdr_sidx(joined);
  // At 70004 bytes the string no longer belongs in the cursor table. Its entry moves and the old
  // slot is freed, but the units and bytes already counted go with it.
  EXPECT_EQ(e, &vdr_sidx_sparse_tab[0]);
  EXPECT_EQ(vdr_sidx_cursor_tab[0].owner, nullptr);
  EXPECT_EQ(e->units, 59998u);
  EXPECT_EQ(e->scanned, 60000u);
  // 59998 + 10000 + 2 = 70000. Indexes after the early character lie two bytes further on, so
  // 65000 is byte 65002.
  EXPECT_EQ(vdr_str_utf16_len(joined), 70000.0);
  EXPECT_EQ(to_byte(joined, 65000).byte, 65002u);
  EXPECT_EQ(to_byte(joined, 101).in_pair, 1);
  EXPECT_EQ(vdr_byte_to_u16_c(joined, e, 70004), 70000u);
  vdr_str_release(tail);
  vdr_str_release(joined);
}

TEST_F(Utf16Index, SequentialWalksBothWaysMatchAFreshTranslation) {
  std::string text;
  for (int i = 0; i < 30000; ++i) text += i % 3 == 0 ? kAstral : i % 3 == 1 ? kTwoByte : "z";
  vdr_str* s = make(text);
  const uint64_t len = static_cast<uint64_t>(vdr_str_utf16_len(s));
  ASSERT_EQ(len, 40000u);
  std::vector<uint64_t> forward(len + 1);
  for (uint64_t u = 0; u <= len; ++u) forward[u] = to_byte(s, u).byte;
  // The test comes before the decrement, so the loop covers len down to 0 without wrapping the
  // unsigned index. Walking backwards must give the same offsets as walking forwards.
  for (uint64_t u = len + 1; u-- > 0;) ASSERT_EQ(to_byte(s, u).byte, forward[u]) << u;
  // Each group of three characters is 4 units and 7 bytes.
  for (uint64_t u = 0; u < len; u += 4) EXPECT_EQ(forward[u], u / 4 * 7);
  vdr_str_release(s);
}

// Random jumps both ways, near and far, in a short string (start, cursor
// and end only) and a long one (checkpoints), against a plain count.
TEST_F(Utf16Index, RandomAccessBothWaysMatchesAPlainCount) {
  const char* pieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", kAstral, "z", "y"};
  for (size_t bytes : {20000u, 150000u}) {
    std::string text;
    // A fixed seed repeats the same text and jumps on every run. It must not be zero, because the
    // shifts and xors would then yield zero forever.
    uint32_t x = 2463534242u;
    while (text.size() < bytes) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      text += pieces[x % 6];
    }
    // ~0 marks bytes inside a character. The reverse queries take their offsets from byte_of_unit,
    // so they ask about character starts.
    std::vector<uint64_t> byte_of_unit, unit_of_byte(text.size() + 1, ~0ull);
    std::vector<uint8_t> second;
    for (size_t b = 0; b < text.size();) {
      const unsigned char lead = static_cast<unsigned char>(text[b]);
      const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      unit_of_byte[b] = byte_of_unit.size();
      byte_of_unit.push_back(b);
      second.push_back(0);
      // A four-byte character fills two unit indexes with the same start byte; the second is
      // marked as the later half.
      if (n == 4) {
        byte_of_unit.push_back(b);
        second.push_back(1);
      }
      b += n;
    }
    unit_of_byte[text.size()] = byte_of_unit.size();
    vdr_str* s = make(text);
    for (int k = 0; k < 4000; ++k) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      const uint64_t u = x % byte_of_unit.size();
      const Mapped m = to_byte(s, u);
      ASSERT_EQ(m.byte, byte_of_unit[u]) << bytes << " index " << u;
      ASSERT_EQ(m.in_pair, second[u]) << bytes << " index " << u;
      // Shifting x picks another position for the reverse query, so the two directions pull the
      // shared cursor to different places.
      const uint64_t b = byte_of_unit[(x >> 7) % byte_of_unit.size()];
      ASSERT_EQ(vdr_byte_to_u16_c(s, vdr_sidx(s), b), unit_of_byte[b]) << bytes << " byte " << b;
    }
    EXPECT_EQ(vdr_str_utf16_len(s), static_cast<double>(byte_of_unit.size()));
    vdr_str_release(s);
  }
}

TEST_F(Utf16Index, LeadByteCutAtTheEndNeverWalksPastTheText) {
  // Not a well-formed string: a walker must still stop at the byte length.
  for (const std::string& text : {std::string("ab\xF0\x9F", 4), std::string(40, 'a') + "\xF0\x9F"}) {
    vdr_str* s = make(text);
    EXPECT_EQ(to_byte(s, 100).byte, text.size());
    // The cut character counts as two units, so the unit count happens to equal the byte length: 2
    // + 2 = 4 and 40 + 2 = 42.
    EXPECT_EQ(vdr_byte_to_u16_c(s, vdr_sidx(s), text.size()), text.size());
    vdr_str_release(s);
  }
}

TEST_F(Utf16Index, ResetIsRegisteredWithTheLibraryOnceCheckpointsExist) {
  std::string text(70000, 'x');
  // One two-byte character makes the text non-ASCII, so that checkpoints are built; a pure ASCII
  // text of this size would have none.
  text.replace(0, 2, kTwoByte);
  vdr_str* s = make(text);
  vdr_str_utf16_len(s);
  EXPECT_EQ(vdr_sidx_cleanup_registered, 1);
  vdr_str_release(s);
}

}  // namespace
