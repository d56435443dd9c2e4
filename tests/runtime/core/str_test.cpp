/*
 * Checks the string block itself: reference counts, capacity, in-place append, the one-slot spare
 * and the index entries tied to a string. vdr_str_concat returns a reference of its own whether it
 * extends its left operand or builds a new block, so callers release the old one in both cases.
 * Released blocks of 512 bytes or more land in the global vdr_str_spare, and later allocations may
 * take them from there. Expected capacities therefore depend on that slot, which the fixture
 * empties around each test. Several tests change rc or the index tables by hand to reach a state
 * directly.
 */
#include "runtime/core/str.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/core/sidx.h"

namespace {

vdr_str* make(const std::string& text) { return vdr_str_new(text.data(), text.size()); }

std::string text_of(const vdr_str* s) { return std::string(s->text, s->len); }

// A uniquely owned string of the given length and capacity.
vdr_str* with_room(const std::string& text, uint64_t cap) {
  vdr_str* s = vdr_str_alloc_raw(text.size(), cap);
  std::memcpy(s->text, text.data(), text.size());
  // The terminator sits just past the text and is not counted in the capacity, so this holds even
  // when cap equals the length.
  s->text[text.size()] = 0;
  return s;
}

// Empties the spare slot so that each test starts from a known state.
class Strings : public ::testing::Test {
 protected:
  void SetUp() override { drop_spare(); }
  void TearDown() override { drop_spare(); }
  // Frees directly, because vdr_str_release would put a large block back into the slot. The slot
  // is then nulled so that no later allocation is served from freed memory.
  static void drop_spare() {
    std::free(vdr_str_spare);
    vdr_str_spare = nullptr;
  }
};

// Releasing more often than retaining must leave the count of a literal at VDR_RC_IMMORTAL.
TEST_F(Strings, LiteralsAreImmortal) {
  vdr_str* lits[] = {vdr_lit_true, vdr_lit_false, vdr_lit_empty, vdr_lit_fffd, vdr_ascii1[0], vdr_ascii1['a']};
  for (vdr_str* s : lits) {
    for (int i = 0; i < 3; ++i) vdr_str_release(s);
    vdr_str_retain_v(s);
    EXPECT_EQ(s->rc, VDR_RC_IMMORTAL);
    // Length equals capacity, so a literal has no room for an append in place.
    EXPECT_EQ(s->len, s->cap);
    EXPECT_EQ(s->text[s->len], 0);
  }
  EXPECT_EQ(text_of(vdr_lit_true), "true");
  EXPECT_EQ(text_of(vdr_lit_false), "false");
  EXPECT_EQ(vdr_lit_empty->len, 0u);
  EXPECT_EQ(text_of(vdr_lit_fffd), "\xEF\xBF\xBD");
  // The literal for character 0 has length 1 and is not the empty string; the length decides, not
  // the terminator.
  EXPECT_EQ(vdr_ascii1[0]->len, 1u);
  EXPECT_EQ(vdr_ascii1[0]->text[0], 0);
  EXPECT_EQ(text_of(vdr_ascii1[127]), "\x7F");
  EXPECT_EQ(vdr_bool_to_vdrstr(true), vdr_lit_true);
  EXPECT_EQ(vdr_bool_to_vdrstr(false), vdr_lit_false);
  // Releasing null does nothing.
  vdr_str_release(nullptr);
  vdr_str_release_v(nullptr);
}

// The given length rules, so a NUL inside the text is copied like any other byte.
TEST_F(Strings, NewCopiesWithoutSlack) {
  vdr_str* s = vdr_str_new("a\0b", 3);
  EXPECT_EQ(s->rc, 1);
  EXPECT_EQ(s->len, 3u);
  EXPECT_EQ(s->cap, 3u);
  EXPECT_EQ(s->text[1], 0);
  EXPECT_EQ(s->text[3], 0);
  // Null is accepted with length 0. The result is a new block and not the shared literal.
  vdr_str* empty = vdr_str_new(nullptr, 0);
  EXPECT_NE(empty, vdr_lit_empty);
  EXPECT_EQ(empty->len, 0u);
  vdr_str_release(s);
  vdr_str_release(empty);
}

// Even with nothing to copy the result is a fresh block with one reference, which leaves the
// literal untouched.
TEST_F(Strings, EmptyPlusEmptyIsANewEmptyString) {
  vdr_str* joined = vdr_str_concat(vdr_lit_empty, vdr_lit_empty);
  EXPECT_NE(joined, vdr_lit_empty);
  EXPECT_EQ(joined->len, 0u);
  EXPECT_EQ(joined->rc, 1);
  EXPECT_EQ(vdr_lit_empty->rc, VDR_RC_IMMORTAL);
  vdr_str_release(joined);
}

TEST_F(Strings, UniqueStringWithRoomIsAppendedInPlace) {
  vdr_str* a = with_room("abc", 10);
  vdr_str* b = make("def");
  vdr_str* joined = vdr_str_concat(a, b);
  EXPECT_EQ(joined, a);
  // One reference is the caller's old one and one is the result. Releasing the old one brings the
  // count back to 1, so the next append can again work in place.
  EXPECT_EQ(a->rc, 2);
  vdr_str_release(a);  // the caller's old reference
  EXPECT_EQ(joined->rc, 1);
  EXPECT_EQ(text_of(joined), "abcdef");
  EXPECT_EQ(joined->text[6], 0);
  EXPECT_EQ(b->rc, 1);
  vdr_str_release(joined);
  vdr_str_release(b);
}

// A count of 1 and room for 100 would allow an append in place, but here the source is also the
// target. The new block gets max(4, 100 + 50 + 16) = 166.
TEST_F(Strings, ConcatWithItselfNeverAppendsInPlace) {
  vdr_str* a = with_room("ab", 100);
  vdr_str* joined = vdr_str_concat(a, a);
  EXPECT_NE(joined, a);
  EXPECT_EQ(text_of(joined), "abab");
  EXPECT_EQ(a->rc, 1);
  // a unique a: the larger of N and cap + cap/2 + 16
  EXPECT_EQ(joined->cap, 166u);
  vdr_str_release(joined);
  vdr_str_release(a);
}

// N is the joined length. The last two rows sit on either side of the limit: 300 + 211 = 511 stays
// exact, while 300 + 212 = 512 grows to 512 + 256 = 768.
TEST_F(Strings, GrowthOfTheNewBlock) {
  struct Row {
    uint64_t a_len, a_cap;
    bool shared;
    uint64_t b_len, want_cap;
  } rows[] = {
      {10, 10, false, 5, 31},        // unique without room: 10 + 5 + 16
      {10, 10, false, 100, 110},     // ... or N when larger
      {10, 10, true, 5, 15},         // shared, N below 512: N
      {300, 300, true, 300, 900},    // shared, N of 512 or more: N + N/2
      {300, 300, true, 211, 511},
      {300, 300, true, 212, 768},
  };
  for (const Row& r : rows) {
    vdr_str* a = make(std::string(r.a_len, 'a'));
    // Stands in for a second owner; it is taken back below so that the release really frees the
    // string.
    if (r.shared) ++a->rc;
    vdr_str* b = make(std::string(r.b_len, 'b'));
    vdr_str* joined = vdr_str_concat(a, b);
    EXPECT_NE(joined, a);
    EXPECT_EQ(joined->cap, r.want_cap) << r.a_len << "+" << r.b_len;
    EXPECT_EQ(joined->len, r.a_len + r.b_len);
    EXPECT_EQ(text_of(joined), std::string(r.a_len, 'a') + std::string(r.b_len, 'b'));
    EXPECT_EQ(a->rc, r.shared ? 2 : 1);
    if (r.shared) --a->rc;
    vdr_str_release(a);
    vdr_str_release(b);
    vdr_str_release(joined);
    // Without this a large result, such as the 900 block, would serve the next row's request and
    // show its own capacity instead of the computed one.
    drop_spare();
  }
}

// Capacity grows by half plus 16 each time: 16, 40, 76, 130 and so on up to 13954, about fifteen
// moves for 1000 appends. Exact growth would move on nearly every step.
TEST_F(Strings, AppendLoopIsAmortised) {
  vdr_str* s = vdr_str_new("", 0);
  vdr_str* piece = make("0123456789");
  int moves = 0;
  for (int i = 0; i < 1000; ++i) {
    vdr_str* joined = vdr_str_concat(s, piece);
    if (joined != s) ++moves;
    // Needed on both paths: it frees the old block after a move, and after an append in place it
    // returns the count to 1. Otherwise the next round would see a shared string and copy it.
    vdr_str_release(s);
    s = joined;
  }
  EXPECT_EQ(s->len, 10000u);
  EXPECT_EQ(s->rc, 1);
  EXPECT_LT(moves, 20);
  vdr_str_release(s);
  vdr_str_release(piece);
}

// The limit is the capacity, not the length: 511 is freed at once and 512 is kept, although both
// strings are empty.
TEST_F(Strings, LargeBlocksBecomeTheSpare) {
  vdr_str* small = vdr_str_alloc_raw(0, 511);
  vdr_str_release(small);
  EXPECT_EQ(vdr_str_spare, nullptr);

  vdr_str* first = vdr_str_alloc_raw(0, 512);
  vdr_str_release(first);
  EXPECT_EQ(vdr_str_spare, first);
  vdr_str* second = vdr_str_alloc_raw(0, 600);  // 512 < 600: not taken
  EXPECT_NE(second, first);
  vdr_str_release(second);  // replaces (and frees) the previous spare
  EXPECT_EQ(vdr_str_spare, second);
}

// A request is served when it lies between a quarter of the spare's capacity and all of it, here
// 1024 to 4096. The lower bound keeps small strings from tying up large blocks. The row that takes
// the spare comes last because it empties the slot.
TEST_F(Strings, SpareServesRequestsFromAQuarterOfItsCapacity) {
  vdr_str* big = vdr_str_alloc_raw(0, 4096);
  vdr_str_release(big);
  struct Row {
    uint64_t need;
    bool taken;
  } rows[] = {{1023, false}, {4097, false}, {1024, true}};
  for (const Row& r : rows) {
    vdr_str* s = vdr_str_alloc_raw(3, r.need);
    EXPECT_EQ(s == big, r.taken) << r.need;
    EXPECT_EQ(s->rc, 1);
    EXPECT_EQ(s->len, 3u);
    if (r.taken) {
      // A taken block keeps its full capacity, not the requested one.
      EXPECT_EQ(s->cap, 4096u);
      EXPECT_EQ(vdr_str_spare, nullptr);
    } else {
      EXPECT_EQ(s->cap, r.need);
      EXPECT_EQ(vdr_str_spare, big);
    }
    // Releasing it would make this block the spare and free big, since both refused sizes are
    // above 512.
    if (!r.taken) std::free(s);  // keep the spare in place for the next row
    else vdr_str_release(s);
  }
}

TEST_F(Strings, ConcatTakesTheSpareWhenItFits) {
  vdr_str* big = vdr_str_alloc_raw(0, 2048);
  vdr_str_release(big);
  vdr_str* a = make(std::string(400, 'a'));
  // Being shared rules out the append in place, so concat has to allocate. The joined length is
  // 600, above a quarter of 2048 (512), so the spare fits.
  ++a->rc;  // shared
  vdr_str* b = make(std::string(200, 'b'));
  vdr_str* joined = vdr_str_concat(a, b);
  EXPECT_EQ(joined, big);
  EXPECT_EQ(joined->cap, 2048u);
  EXPECT_EQ(text_of(joined), std::string(400, 'a') + std::string(200, 'b'));
  --a->rc;
  vdr_str_release(a);
  vdr_str_release(b);
  vdr_str_release(joined);
}

// The texts differ only after a NUL, so a comparison that stopped there would call a and c equal.
TEST_F(Strings, EqualityByBytes) {
  vdr_str* a;
  vdr_str* b = make(std::string("x\0y", 3));
  vdr_str* c = make(std::string("x\0z", 3));
  a = make(std::string("x\0y", 3));
  EXPECT_TRUE(vdr_str_eq(a, a));
  EXPECT_TRUE(vdr_str_eq(a, b));
  EXPECT_FALSE(vdr_str_eq(a, c));
  EXPECT_FALSE(vdr_str_eq(a, vdr_lit_empty));
  vdr_str* t = make("t");
  // A literal and a separate block with the same byte are equal: contents count, not addresses.
  EXPECT_TRUE(vdr_str_eq(vdr_ascii1['t'], t));
  vdr_str_release(t);
  vdr_str_release(a);
  vdr_str_release(b);
  vdr_str_release(c);
}

TEST_F(Strings, RegrowKeepsTheText) {
  vdr_str* s = make("hello");
  // The result takes the place of the old pointer, which must not be used afterwards because the
  // block may have moved.
  s = vdr_str_regrow(s, 1000);
  EXPECT_EQ(s->cap, 1000u);
  EXPECT_EQ(text_of(s), "hello");
  vdr_str_release(s);
}

// Index entries are claimed by the string operations; here they are planted
// by hand to see that release, regrowth and in-place append keep them true.
vdr_sidx_entry* plant_entry(const vdr_str* s, int slot) {
  vdr_sidx_entry* e = &vdr_sidx_cursor_tab[slot];
  *e = {};
  e->owner = s;
  // One unit per byte holds only for ASCII, so the planted strings must be ASCII. The cursor at 2
  // also needs at least two characters.
  e->u16_len = static_cast<int64_t>(s->len);
  e->units = s->len;
  e->scanned = s->len;
  e->cursor = {2, 2};
  return e;
}

TEST_F(Strings, InPlaceAppendMarksTheIndexEntryUncounted) {
  vdr_str* a = with_room("abcd", 64);
  vdr_str* other = make("zz");
  vdr_sidx_entry* mine = plant_entry(a, 0);
  vdr_sidx_entry* theirs = plant_entry(other, 1);
  vdr_str* joined = vdr_str_concat(a, other);
  ASSERT_EQ(joined, a);
  EXPECT_EQ(mine->owner, a);
  // The appended text makes the old total wrong, so it is marked unknown. The scanned part and the
  // cursor describe the first 4 bytes, which did not change, and so they stay usable.
  EXPECT_EQ(mine->u16_len, -1);
  EXPECT_EQ(mine->scanned, 4u);
  EXPECT_EQ(mine->cursor.byte, 2u);
  // The right operand is only read, so its entry keeps its count.
  EXPECT_EQ(theirs->u16_len, 2);
  // One reference remains, so the entry has to survive this release.
  vdr_str_release(a);

  vdr_str_release(joined);  // last reference: its entry goes
  // An entry finds its string by address. If it outlived the block, a new string at the same
  // address would inherit its positions.
  EXPECT_EQ(mine->owner, nullptr);
  EXPECT_EQ(theirs->owner, other);

  // A sparse entry also owns an array of points, so dropping it has to free that array and not
  // just clear the owner.
  vdr_sidx_entry* sparse = &vdr_sidx_sparse_tab[2];
  *sparse = {};
  sparse->owner = other;
  sparse->points = static_cast<vdr_sidx_pos*>(std::calloc(16, sizeof(vdr_sidx_pos)));
  sparse->points_cap = 16;
  other = vdr_str_regrow(other, 100);  // regrowth drops both entries
  EXPECT_EQ(theirs->owner, nullptr);
  EXPECT_EQ(sparse->owner, nullptr);
  EXPECT_EQ(sparse->points, nullptr);
  vdr_str_release(other);
}

// The reset clears both tables, frees the points array and sets the clocks back to zero. The
// string itself stays alive and is released afterwards.
TEST_F(Strings, IndexResetClearsEverything) {
  vdr_str* s = make("abc");
  plant_entry(s, 3);
  vdr_sidx_sparse_tab[0].owner = s;
  vdr_sidx_sparse_tab[0].points = static_cast<vdr_sidx_pos*>(std::calloc(16, sizeof(vdr_sidx_pos)));
  vdr_sidx_cursor_clock = 7;
  vdr_sidx_sparse_clock = 3;
  EXPECT_EQ(vdr_sidx_reset_all(), 0.0);
  for (const vdr_sidx_entry& e : vdr_sidx_cursor_tab) EXPECT_EQ(e.owner, nullptr);
  for (const vdr_sidx_entry& e : vdr_sidx_sparse_tab) EXPECT_EQ(e.points, nullptr);
  EXPECT_EQ(vdr_sidx_cursor_clock, 0u);
  EXPECT_EQ(vdr_sidx_sparse_clock, 0u);
  vdr_str_release(s);
}

}  // namespace
