/*
 * Tests typed arrays and DataViews, both held in vdr_bytes records: element conversion, view
 * ranges, shared blocks, reference counts and errors. Golden rows drive the conversion and error
 * cases, the first word of a row choosing the operation and its end giving the wanted value or
 * message. Failures come in two kinds: range errors leave a pending exception, which pending_text
 * takes so that the next check starts with none, while bad element indexes trap and are run in a
 * child process. A view holds a reference to the root that owns the block, so views and root are
 * each released.
 */
#include "runtime/core/bytes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

#include "runtime/core/arr.h"
#include "runtime/core/error.h"
#include "runtime/core/exc.h"
#include "tests/runtime/golden_lines.h"
#include "tests/runtime/trap_sink.h"

// Runs statement in a child process and expects it to trap with a record
// matching regex (as the test sink writes it).
#define EXPECT_TRAP(statement, regex) \
  EXPECT_EXIT({ trap_test::install(); statement; }, testing::KilledBySignal(SIGABRT), regex)

namespace {

using golden::bits_of;

// The pending exception's text ("RangeError: ..."), or "ok" when nothing is
// pending; the exception is taken and dropped.
std::string pending_text() {
  if (!vdr_exc_pending()) return "ok";
  vdr_caught* c = vdr_exc_take();
  vdr_str* s = vdr_caught_to_string(c);
  std::string text(s->text, s->len);
  vdr_str_release(s);
  vdr_caught_release(c);
  return text;
}

// Equality for golden numbers. Two NaNs match whatever their bits; other values are compared by
// bits, so 0 and -0 differ although == calls them equal.
bool same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return bits_of(a) == bits_of(b);
}

// Two lower-case digits for each byte, high half first, in memory order. This is what makes byte
// order visible in the expected strings.
std::string hex_bytes(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; i++) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

// The rest of the line after n space-separated fields.
std::string rest(const std::string& line, int n) {
  // Each turn moves just past the next space, so two fields skipped in a lenerr row leave the
  // message with its own spaces intact. When no space is left, find gives npos, and adding 1 wraps
  // back to 0, the start of the line.
  size_t at = 0;
  for (int i = 0; i < n; i++) at = line.find(' ', at) + 1;
  return line.substr(at);
}

// The dvget rows give only an offset into these bytes, so changing one changes what the golden
// table must say. DataViewCountsOffsetsFromTheRoot relies on them too.
const uint8_t PATTERN[16] = {0x01, 0x02, 0x80, 0xff, 0x7f, 0x00, 0x3f, 0xf0,
                             0x00, 0x00, 0x00, 0xc0, 0x7f, 0x80, 0x00, 0x01};

TEST(ByteViewsGolden, ConversionsAndRangeErrorsMatchNode) {
  auto rows = golden::lines("bytes_golden.txt");
  ASSERT_FALSE(rows.empty()) << "golden table missing";
  int checked = 0;
  for (const std::string& line : rows) {
    std::istringstream f(line);
    std::string what;
    f >> what;
    if (what == "store") {
      uint32_t kind;
      // Read as text, because stream extraction into a double does not take NaN or Infinity;
      // golden::number makes the double.
      std::string v, want;
      f >> kind >> v >> want;
      vdr_bytes* b = vdr_bytes_new(kind, 1);
      // The store converts to the element kind and the read widens back to a double, so the wanted
      // value is what the kind keeps: 0.1 in an F32 array comes back as 0.10000000149011612.
      vdr_bytes_set(b, 0, golden::number(v));
      EXPECT_TRUE(same(vdr_bytes_get(b, 0), golden::number(want))) << line;
      vdr_bytes_release(b);
      // Building from an array converts the same way.
      vdr_arr* a = vdr_arr_new(VDR_ARR_F64, 1);
      vdr_arr_push_f64(a, golden::number(v));
      vdr_bytes* c = vdr_bytes_from_arr(kind, a);
      EXPECT_TRUE(same(vdr_bytes_get(c, 0), golden::number(want))) << "from array: " << line;
      vdr_bytes_release(c);
      vdr_arr_release(a);
    } else if (what == "dvget") {
      uint32_t type, le;
      double off;
      std::string want;
      f >> type >> le >> off >> want;
      vdr_bytes* buf = vdr_bytes_from_data(PATTERN, sizeof PATTERN);
      // With the flag false the length argument is ignored and the view runs to the end of the
      // buffer, so this 0 does not mean an empty view.
      vdr_bytes* dv = vdr_dataview_new(buf, false, 0, 0);
      EXPECT_TRUE(same(vdr_dataview_get(dv, type, le != 0, off), golden::number(want))) << line;
      EXPECT_FALSE(vdr_exc_pending());
      vdr_bytes_release(dv);
      vdr_bytes_release(buf);
    } else if (what == "dvset") {
      uint32_t type, le;
      std::string v, want;
      f >> type >> le >> v >> want;
      vdr_bytes* buf = vdr_bytes_new(VDR_BYTES_U8, 8);
      vdr_bytes* dv = vdr_dataview_new(buf, false, 0, 0);
      vdr_dataview_set(dv, type, le != 0, 0, golden::number(v));
      // Looks at the buffer's bytes and not through the view; a wrong byte order in both the write
      // and a read would cancel out.
      EXPECT_EQ(hex_bytes(buf->data, 8), want) << line;
      vdr_bytes_release(dv);
      vdr_bytes_release(buf);
    } else if (what == "lenerr") {
      std::string n;
      f >> n;
      // A rejected length gives null and a pending exception, so there is nothing to release.
      EXPECT_EQ(vdr_bytes_new(VDR_BYTES_U8, golden::number(n)), nullptr) << line;
      EXPECT_EQ(pending_text(), rest(line, 2)) << line;
    } else if (what == "dverr") {
      std::string off, len;
      int has_len;
      f >> off >> has_len >> len;
      vdr_bytes* buf = vdr_bytes_new(VDR_BYTES_U8, 8);
      vdr_bytes* dv = vdr_dataview_new(buf, has_len != 0, golden::number(off), golden::number(len));
      EXPECT_EQ(pending_text(), rest(line, 4)) << line;
      // The row's last part serves twice: ok means that a view must exist, and any message means
      // that the result must be null.
      EXPECT_EQ(dv == nullptr, rest(line, 4) != "ok") << line;
      // Null after a rejected range, which vdr_bytes_release accepts.
      vdr_bytes_release(dv);
      vdr_bytes_release(buf);
    } else if (what == "dvaccess") {
      uint32_t type;
      std::string off;
      f >> type >> off;
      vdr_bytes* buf = vdr_bytes_new(VDR_BYTES_U8, 8);
      vdr_bytes* dv = vdr_dataview_new(buf, false, 0, 0);
      // A bad offset still returns, with 0, and the error is left pending. That exception has to
      // be taken before the setter runs, so that the second message checked is the setter's own.
      double got = vdr_dataview_get(dv, type, true, golden::number(off));
      std::string want = rest(line, 3);
      EXPECT_EQ(pending_text(), want) << line;
      vdr_dataview_set(dv, type, true, golden::number(off), 1);
      EXPECT_EQ(pending_text(), want) << "set: " << line;
      if (want != "ok") {
        EXPECT_EQ(got, 0) << line;
      }
      vdr_bytes_release(dv);
      vdr_bytes_release(buf);
    } else if (what == "seterr") {
      std::string off;
      f >> off;
      vdr_bytes* target = vdr_bytes_new(VDR_BYTES_U8, 4);
      vdr_bytes* source = vdr_bytes_new(VDR_BYTES_U8, 2);
      // Nonzero source bytes, so that even a partial copy would show against the target's zeros.
      vdr_bytes_fill_elem(source, 7, 0, 2);
      vdr_bytes_release(source);  // fill returned it once more
      vdr_bytes_set_from(target, source, golden::number(off));
      std::string want = rest(line, 2);
      EXPECT_EQ(pending_text(), want) << line;
      if (want != "ok") {
        EXPECT_EQ(hex_bytes(target->data, 4), "00000000") << "nothing copied: " << line;
      }
      vdr_bytes_release(source);
      vdr_bytes_release(target);
    } else {
      ADD_FAILURE() << "unknown row: " << line;
      continue;
    }
    checked++;
  }
  // Catches a table that was cut short, whose remaining rows would all pass.
  EXPECT_GT(checked, 1000);
  EXPECT_FALSE(vdr_exc_pending());
}

TEST(ByteViews, LengthIsTruncatedBeforeTheCheckAndTheMessage) {
  // Truncates to zero, a valid length. A check made before truncation would refuse it as negative.
  vdr_bytes* empty = vdr_bytes_new(VDR_BYTES_F64, -0.5);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(vdr_bytes_len(empty), 0);
  EXPECT_NE(empty->data, nullptr);  // a one-element block
  vdr_bytes_release(empty);

  vdr_bytes* nan = vdr_bytes_new(VDR_BYTES_U8, NAN);
  ASSERT_NE(nan, nullptr);
  EXPECT_EQ(vdr_bytes_len(nan), 0);
  vdr_bytes_release(nan);

  vdr_bytes* three = vdr_bytes_new(VDR_BYTES_I32, 3.99);
  EXPECT_EQ(vdr_bytes_len(three), 3);
  EXPECT_EQ(vdr_bytes_byte_len(three), 12);
  vdr_bytes_release(three);

  // The message shows the length after truncation (Node would print -1.5).
  EXPECT_EQ(vdr_bytes_new(VDR_BYTES_U8, -1.5), nullptr);
  EXPECT_EQ(pending_text(), "RangeError: Invalid typed array length: -1");
}

TEST(ByteViews, SubarraySharesTheRootAndOffsetsAddUp) {
  vdr_bytes* root = vdr_bytes_new(VDR_BYTES_F32, 10);
  // The start counts from the end, 10 - 2 = 8, and a NaN end becomes 0. An end before its start
  // gives an empty view and no error.
  vdr_bytes* empty = vdr_bytes_subarray(root, -2, NAN);
  EXPECT_EQ(vdr_bytes_len(empty), 0);

  vdr_bytes* tail = vdr_bytes_subarray(root, 2, 10);
  EXPECT_EQ(vdr_bytes_len(tail), 8);
  EXPECT_EQ(vdr_bytes_byte_offset(tail), 8);
  EXPECT_EQ(tail->parent, root);

  // Relative to tail's 8 elements: from 1 to 8 - 1 = 7, so 6 elements. They begin at root element
  // 2 + 1 = 3, which is byte 12. The parent is the root and not tail, so views of views do not
  // form a chain.
  vdr_bytes* inner = vdr_bytes_subarray(tail, 1, -1);
  EXPECT_EQ(inner->parent, root);
  EXPECT_EQ(vdr_bytes_len(inner), 6);
  EXPECT_EQ(vdr_bytes_byte_offset(inner), 12);
  EXPECT_TRUE(vdr_bytes_same_buffer(inner, root));
  EXPECT_TRUE(vdr_bytes_same_buffer(inner, empty));
  // The test's own reference and one each for empty, tail and inner.
  EXPECT_EQ(root->rc, 4);

  vdr_bytes_set(inner, 0, 0.1);
  EXPECT_EQ(vdr_bytes_get(root, 3), 0.10000000149011612);

  // The block outlives its root's last outside owner while a view remains.
  vdr_bytes_release(root);
  vdr_bytes_release(empty);
  vdr_bytes_release(tail);
  EXPECT_EQ(vdr_bytes_get(inner, 0), 0.10000000149011612);

  // Also 40 bytes, the size of the root's block of ten floats, so equal size must not pass for the
  // same buffer.
  vdr_bytes* other = vdr_bytes_new(VDR_BYTES_U8, 40);
  EXPECT_FALSE(vdr_bytes_same_buffer(other, inner));
  vdr_bytes_release(other);
  vdr_bytes_release(inner);
}

TEST(ByteViews, SliceFillAndCopiesFollowTheRelativeRangeRule) {
  vdr_arr* values = vdr_arr_new(VDR_ARR_F64, 5);
  for (double x : {1.0, 2.0, 3.0, 4.0, 5.0}) vdr_arr_push_f64(values, x);
  vdr_bytes* v = vdr_bytes_from_arr(VDR_BYTES_F64, values);
  vdr_arr_release(values);

  // Against a length of 5 the range is 2 up to but not including 4, which holds the values 3 and
  // 4.
  vdr_bytes* s = vdr_bytes_slice(v, -3, -1);
  ASSERT_EQ(vdr_bytes_len(s), 2);
  EXPECT_EQ(s->parent, nullptr);
  EXPECT_EQ(vdr_bytes_get(s, 0), 3);
  EXPECT_EQ(vdr_bytes_get(s, 1), 4);
  vdr_bytes_set(s, 0, 99);
  EXPECT_EQ(vdr_bytes_get(v, 2), 3);  // a copy, not a view
  vdr_bytes_release(s);

  vdr_bytes* none = vdr_bytes_slice(v, 4, 2);
  EXPECT_EQ(vdr_bytes_len(none), 0);
  vdr_bytes_release(none);

  // From 1 up to 5 - 2 = 3, so elements 1 and 2 change. The result is the same view with one more
  // reference, which the caller must release.
  vdr_bytes* same_view = vdr_bytes_fill_elem(v, 7, 1, -2);
  EXPECT_EQ(same_view, v);
  EXPECT_EQ(v->rc, 2);
  vdr_bytes_release(same_view);
  EXPECT_EQ(vdr_bytes_get(v, 0), 1);
  EXPECT_EQ(vdr_bytes_get(v, 1), 7);
  EXPECT_EQ(vdr_bytes_get(v, 2), 7);
  EXPECT_EQ(vdr_bytes_get(v, 3), 4);
  vdr_bytes_release(vdr_bytes_fill_elem(v, 8, 0, NAN));  // a NaN end fills nothing
  EXPECT_EQ(vdr_bytes_get(v, 0), 1);
  // A NaN start becomes 0 and an infinite end stops at the length, so all five elements become 8.
  vdr_bytes_release(vdr_bytes_fill_elem(v, 8, NAN, INFINITY));
  EXPECT_EQ(vdr_bytes_get(v, 4), 8);

  vdr_bytes* copy = vdr_bytes_copy(v);
  EXPECT_EQ(copy->kind, VDR_BYTES_F64);
  EXPECT_EQ(vdr_bytes_get(copy, 4), 8);
  // Made different first, so that the 1 read from v below can only have come from the copy.
  vdr_bytes_set(copy, 4, 1);
  vdr_bytes_copy_contents(v, copy);
  EXPECT_EQ(vdr_bytes_get(v, 4), 1);
  vdr_bytes_release(copy);
  vdr_bytes_release(v);
}

TEST(ByteViews, SetFromMovesOverlappingRangesOfOneRoot) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
  vdr_bytes* root = vdr_bytes_from_data(bytes, sizeof bytes);
  vdr_bytes* head = vdr_bytes_subarray(root, 0, 4);
  // Source bytes 0 to 3 and target bytes 2 to 5 overlap. The copy must act as if the source were
  // read in full first; going forward byte by byte would give 1 2 1 2 1 2.
  vdr_bytes_set_from(root, head, 2);
  EXPECT_FALSE(vdr_exc_pending());
  EXPECT_EQ(hex_bytes(root->data, 6), "010201020304");
  vdr_bytes_set_from(root, head, 2.9);  // truncated to 2 again
  // head views the same block, whose first four bytes read 1 2 1 2 since the copy before.
  EXPECT_EQ(hex_bytes(root->data, 6), "010201020102");
  vdr_bytes_release(head);
  vdr_bytes_release(root);
}

TEST(ByteViews, DataViewCountsOffsetsFromTheRoot) {
  vdr_bytes* root = vdr_bytes_from_data(PATTERN, sizeof PATTERN);
  vdr_bytes* sub = vdr_bytes_subarray(root, 4, 8);
  // Offset 2 counts from the root's first byte, although sub itself starts at byte 4. The view
  // covers root bytes 2 to 5, the first two being 0x80 and 0xff.
  vdr_bytes* dv = vdr_dataview_new(sub, true, 2, 4);
  ASSERT_NE(dv, nullptr);
  EXPECT_EQ(dv->parent, root);
  EXPECT_EQ(vdr_bytes_byte_offset(dv), 2);
  EXPECT_EQ(vdr_bytes_len(dv), 4);
  EXPECT_EQ(vdr_dataview_get(dv, VDR_DV_U16, true, 0), 0xff80);
  EXPECT_EQ(vdr_dataview_get(dv, VDR_DV_U16, false, 0), 0x80ff);

  // Writes land in the root's block, the 64-bit integer types' too.
  vdr_dataview_set(dv, VDR_DV_U32, true, 0, -1);
  EXPECT_EQ(hex_bytes(root->data + 2, 4), "ffffffff");
  vdr_bytes* whole = vdr_dataview_new(root, false, 0, 0);
  vdr_dataview_set(whole, VDR_DV_U64, true, 8, 5);
  EXPECT_EQ(hex_bytes(root->data + 8, 8), "0500000000000000");
  // Big-endian puts the low byte last: 256 - 5 = 251, which is fb, after seven bytes of sign.
  vdr_dataview_set(whole, VDR_DV_I64, false, 8, -5);
  EXPECT_FALSE(vdr_exc_pending());
  EXPECT_EQ(hex_bytes(root->data + 8, 8), "fffffffffffffffb");

  // A 0x01 0x02 pair reads 513 little-endian and 258 big-endian.
  EXPECT_EQ(vdr_dataview_get(whole, VDR_DV_U16, true, 0), 513);
  EXPECT_EQ(vdr_dataview_get(whole, VDR_DV_U16, false, 0), 258);
  EXPECT_EQ(vdr_dataview_get(whole, VDR_DV_U16, true, NAN), 513);
  vdr_bytes_release(whole);
  vdr_bytes_release(dv);
  vdr_bytes_release(sub);
  vdr_bytes_release(root);
}

TEST(ByteViews, ReleaseIgnoresNullAndImmortalViews) {
  vdr_bytes_release(nullptr);
  vdr_bytes_release_v(nullptr);
  uint8_t block[4] = {9, 8, 7, 6};
  // A record and a block that the runtime did not allocate. The immortal count keeps a release
  // from freeing either.
  vdr_bytes immortal = {VDR_RC_IMMORTAL, 4, VDR_BYTES_U8, block, nullptr};
  EXPECT_EQ(vdr_bytes_retain_v(&immortal), &immortal);
  vdr_bytes_release(&immortal);
  EXPECT_EQ(immortal.rc, VDR_RC_IMMORTAL);
  EXPECT_EQ(vdr_bytes_get(&immortal, 3), 6);
}

using ByteViewsDeathTest = ::testing::Test;

TEST(ByteViewsDeathTest, ElementIndexFaultsTrap) {
  vdr_bytes* v = vdr_bytes_new(VDR_BYTES_F32, 4);
  // Valid indexes are the whole numbers 0 to 3. The length itself, a fraction, a negative number
  // and NaN all trap, unlike a DataView offset, where NaN reads at 0 and a bad one leaves an
  // exception pending.
  EXPECT_TRAP(vdr_bytes_get(v, 4),
              "sink\\[<01>vandric: RangeError: typed array index 4 out of bounds \\(length 4\\)<0A><1F>VD4014<1F>\\]");
  EXPECT_TRAP(vdr_bytes_get(v, 1.5), "<01>vandric: RangeError: typed array index 1.5 out of bounds");
  EXPECT_TRAP(vdr_bytes_set(v, -1, 0), "<01>vandric: RangeError: typed array index -1 out of bounds");
  EXPECT_TRAP(vdr_bytes_set(v, NAN, 0), "<01>vandric: RangeError: typed array index NaN out of bounds");
  vdr_bytes* other = vdr_bytes_new(VDR_BYTES_F32, 5);
  // Five elements cannot be copied back over four, even though the kinds agree.
  EXPECT_TRAP(vdr_bytes_copy_contents(v, other), "<01>vandric: typed array snapshot shape changed<0A><1F>VD4019<1F>");
  EXPECT_TRAP(vdr_bytes_from_data(nullptr, 3),
              "<01>vandric: native callback passed a NULL span with nonzero length<0A><1F>VD4019<1F>");
  vdr_bytes_release(other);
  vdr_bytes_release(v);
}

}  // namespace
