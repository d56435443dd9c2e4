// Buffer behaviour the golden table cannot show: identity and counts of the
// returned views, views that share one block, long inputs, and the UTF-16
// lengths behind byteLength.
#include "runtime/builtins/buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "runtime/builtins/enc.h"
#include "runtime/core/arr.h"
#include "tests/runtime/builtins/text_support.h"

namespace {

using namespace text_test;

TEST(BufferFill, ReturnsItsViewRetainedAndReadsAPatternFromItsOwnBlockWhole) {
  vdr_bytes* buf = view("abcdefgh");
  vdr_bytes* head = vdr_bytes_subarray(buf, 0, 3);  // "abc", inside the block being filled
  const int64_t before = buf->rc;
  // With a count of 1 only the start, 1, applies and the fill runs to the end. Copying byte by
  // byte from the live block would read the "a" just written at index 1 and give "aaaaaaaa"; the
  // expected "aabcabca" needs the pattern as it was before the fill.
  vdr_bytes* r = vdr_bytes_fill(buf, head, 1, 1, 0);
  ASSERT_EQ(r, buf);
  EXPECT_EQ(buf->rc, before + 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf->data), 8), "aabcabca");
  vdr_bytes_release(r);
  vdr_bytes_release(head);
  vdr_bytes_release(buf);
}

TEST(BufferFill, AStringThatEncodesToNothingFillsWithZeros) {
  vdr_bytes* buf = view("xxxx");
  for (const char* enc : {"utf8", "hex"}) {
    // "zz" is no valid hex pair, so it decodes to no bytes, just like the empty UTF-8 string.
    vdr_str* value = str(std::string(enc) == "hex" ? "zz" : "");
    vdr_str* e = str(enc);
    // Without this reset the second round would find the zeros of the first and pass whatever the
    // fill did.
    std::memset(buf->data, 'x', 4);
    vdr_bytes* r = vdr_bytes_fill_str(buf, value, e, 2, 1, 3);
    EXPECT_EQ(hex(buf), "78000078") << enc;
    vdr_bytes_release(r);
    vdr_str_release(e);
    vdr_str_release(value);
  }
  vdr_bytes_release(buf);
}

TEST(BufferFill, ALongRangeRepeatsThePatternFromItsFirstByte) {
  vdr_bytes* buf = vdr_bytes_new(VDR_BYTES_U8, 1 << 20);
  vdr_bytes* pattern = view("abc");
  // The returned reference is dropped at once. The range leaves out the first and last byte, which
  // must stay 0, and the pattern counts from the start of the range, hence (i - 1) % 3 below.
  vdr_bytes_release(vdr_bytes_fill(buf, pattern, 2, 1, (1 << 20) - 1));
  EXPECT_EQ(buf->data[0], 0);
  for (uint64_t i = 1; i < (1 << 20) - 1; ++i) ASSERT_EQ(buf->data[i], "abc"[(i - 1) % 3]) << i;
  EXPECT_EQ(buf->data[(1 << 20) - 1], 0);
  vdr_bytes_release(pattern);
  vdr_bytes_release(buf);
}

TEST(BufferCopy, ViewsOfOneBlockMayOverlap) {
  vdr_bytes* buf = view("abcdefgh");
  vdr_bytes* tail = vdr_bytes_subarray(buf, 2, 8);
  // The target has room for 6 of the 8 bytes and begins 2 bytes into the source. A plain forward
  // copy would reread its own output and give "abababab".
  EXPECT_EQ(vdr_bytes_copy_into(buf, tail, 2, 0, 0, 0), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf->data), 8), "ababcdef");
  vdr_bytes_release(tail);
  vdr_bytes_release(buf);
}

TEST(BufferSearch, FindsANeedleAcrossPartialMatchesInALongView) {
  std::string hay(1 << 20, 'a');
  hay.replace(hay.size() - 4, 4, "aaab");
  vdr_bytes* h = view(hay);
  vdr_bytes* needle = view("aab");
  // The run of "a" offers a partial match at almost every position; the full one begins 3 bytes
  // before the end. Searching backwards, a NaN offset means starting from the end.
  EXPECT_EQ(vdr_bytes_index_of(h, needle, true, 0, 1), (double)hay.size() - 3);
  EXPECT_EQ(vdr_bytes_index_of(h, needle, false, NAN, 1), (double)hay.size() - 3);
  // The number is reduced to a byte: 98 + 256 = 354, and 354 % 256 is 98 again.
  EXPECT_EQ(vdr_bytes_index_of_num(h, true, 'b' + 256, 0), (double)hay.size() - 1);
  EXPECT_EQ(vdr_bytes_index_of_num(h, true, 'c', 0), -1);
  vdr_bytes_release(needle);
  vdr_bytes_release(h);
}

TEST(BufferConcat, CopiesEachViewsOwnBytesAndZeroFillsAGivenLength) {
  vdr_bytes* buf = view("abcdef");
  vdr_arr* list = vdr_arr_new(VDR_ARR_BYTES, 0);
  // The list takes over the reference of each new view, so releasing the list is enough.
  vdr_arr_push_ref(list, vdr_bytes_subarray(buf, 4, 6));
  vdr_arr_push_ref(list, vdr_bytes_subarray(buf, 0, 1));
  vdr_bytes* all = vdr_bytes_concat(list);
  EXPECT_EQ(hex(all), "656661");
  vdr_bytes* longer = vdr_bytes_concat_len(list, 5);
  EXPECT_EQ(hex(longer), "6566610000");
  vdr_bytes_release(longer);
  vdr_bytes_release(all);
  vdr_arr_release(list);
  vdr_bytes_release(buf);
}

// Strings long enough for the index's checkpoints, with astral characters
// (two units each) spread through them.
TEST(BufferByteLength, CountsUtf16UnitsOfLongStrings) {
  // Bytes and UTF-16 units are counted apart: the 4-byte character is 2 units, the 2-byte one is
  // 1.
  std::string s;
  uint64_t units = 0;
  for (int i = 0; s.size() < 200000; ++i) {
    if (i % 97 == 0) {
      s += "\xF0\x9F\x98\x80";
      units += 2;
    } else if (i % 13 == 0) {
      s += "\xC3\xA9";
      units += 1;
    } else {
      s += 'q';
      units += 1;
    }
  }
  vdr_str* text_s = str(s);
  // Apart from utf8, the lengths follow from units. For base64, four units give 3 bytes and a
  // remainder is rounded down: 6 units give 3 + 2 * 3 / 4 = 4. The divisions must stay in integers
  // for that.
  const struct {
    const char* enc;
    double want;
  } rows[] = {{"utf16le", 2.0 * units}, {"latin1", (double)units}, {"ascii", (double)units},
              {"hex", (double)(units / 2)}, {"utf8", (double)s.size()}, {"base64", (double)(units / 4 * 3 + units % 4 * 3 / 4)}};
  for (const auto& r : rows) {
    vdr_str* e = str(r.enc);
    EXPECT_EQ(vdr_bytes_byte_length_str(text_s, e), r.want) << r.enc;
    vdr_str_release(e);
  }
  // The bytes written agree with the length reported.
  vdr_str* wide = str("utf16le");
  vdr_bytes* encoded = vdr_bytes_from_str(text_s, wide);
  EXPECT_EQ((double)encoded->len, 2.0 * units);
  vdr_bytes_release(encoded);
  vdr_str_release(wide);
  vdr_str_release(text_s);
}

TEST(BufferChecks, FailedChecksLeaveTheViewUnchanged) {
  vdr_bytes* buf = view("abcd");
  vdr_str* s = str("xyz");
  vdr_str* utf8 = str("utf8");
  // The limit in the message is the view's full length, 4, not the 3 bytes left after offset 1.
  EXPECT_EQ(vdr_bytes_write_str(buf, s, utf8, true, 1, 9), 0);
  EXPECT_EQ(pending(), "RangeError [ERR_OUT_OF_RANGE]: The value of \"length\" is out of range. It must be >= 0 && <= 4. Received 9");
  EXPECT_EQ(vdr_bytes_fill_num(buf, 1, 2, 0, 5), nullptr);
  EXPECT_EQ(pending(), "RangeError [ERR_OUT_OF_RANGE]: The value of \"end\" is out of range. It must be >= 0 && <= 4. Received 5");
  // 1099511627776 is 2 ** 40, the first value that no longer fits 5 bytes.
  EXPECT_EQ(vdr_bytes_write_var(buf, false, true, 1099511627776.0, 0, 5), 0);
  EXPECT_EQ(pending(), "RangeError [ERR_OUT_OF_RANGE]: The value of \"value\" is out of range. It must be >= 0 and < 2 ** 40. Received 1_099_511_627_776");
  EXPECT_EQ(vdr_bytes_swap(buf, 8), nullptr);
  EXPECT_EQ(pending(), "RangeError [ERR_INVALID_BUFFER_SIZE]: Buffer size must be a multiple of 64-bits");
  // Checked once after the four failures, so a write by any of them would show here.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf->data), 4), "abcd");
  vdr_str_release(utf8);
  vdr_str_release(s);
  vdr_bytes_release(buf);
}

}  // namespace
