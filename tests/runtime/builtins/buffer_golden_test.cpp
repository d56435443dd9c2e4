// Every Buffer call of the golden table against Node.js's result, errors
// with their class, code and message.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "runtime/builtins/buffer.h"
#include "runtime/core/arr.h"
#include "tests/runtime/builtins/text_support.h"
#include "tests/runtime/golden_lines.h"

namespace {

using namespace text_test;
using golden::number;

// The pending error as the table writes it ("!Name CODE message").
std::string error_line() {
  // Taking the error also clears it, which the check at the end of each row relies on.
  thrown t = take_error();
  return "!" + t.name + " " + t.code + " " + t.message;
}

// The rest of the line after n space-separated fields.
std::string rest(const std::string& line, int n) {
  // The row's leading word counts as a field: rest("a b c d", 2) gives "c d". Expected texts are
  // read this way because error messages contain spaces, at which >> would stop. With too few
  // fields, find returns npos, adding 1 wraps to 0, and the search starts over from the beginning.
  size_t at = 0;
  for (int i = 0; i < n; i++) at = line.find(' ', at) + 1;
  return line.substr(at);
}

// Comparing bits keeps 0 apart from -0 and lets NaN match itself; 1.0 becomes 3ff0000000000000.
// The 16 digits and the terminator fit the 20 bytes.
std::string num_hex(double x) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", (unsigned long long)golden::bits_of(x));
  return buf;
}

// The caller owns the result. Rows that check partial writes fill with 0xee, so that untouched
// bytes stand out from written zeros.
vdr_bytes* filled(size_t n, uint8_t byte) {
  vdr_bytes* v = vdr_bytes_new(VDR_BYTES_U8, (double)n);
  std::memset(v->data, byte, n);
  return v;
}

// The explicit length is needed because the pattern contains a zero byte.
const std::string kPattern("\x01\x02\x80\xff\x7f\x00\x3f\xf0", 8);

TEST(BufferGolden, CallsWithGoodAndBadArgumentsMatchNode) {
  auto rows = golden::lines("buffer_golden.txt");
  ASSERT_FALSE(rows.empty()) << "golden table missing";
  int checked = 0;
  for (const std::string& line : rows) {
    std::istringstream f(line);
    std::string what;
    f >> what;
    if (what == "cmp") {
      // Numeric arguments that may be NaN or infinite are read as words and converted by number(),
      // since >> into a double does not take such words.
      std::string src, tgt, a, b, c, d;
      double count;
      f >> src >> tgt >> count >> a >> b >> c >> d;
      vdr_bytes* s = view(unhex(src));
      vdr_bytes* t = view(unhex(tgt));
      const double r = vdr_bytes_compare(s, t, count, number(a), number(b), number(c), number(d));
      const std::string want = rest(line, 8);
      // The pending error decides what is compared; the return value counts only when there is
      // none.
      EXPECT_EQ(vdr_exc_pending() ? error_line() : std::to_string((int)r), want) << line;
      vdr_bytes_release(t);
      vdr_bytes_release(s);
    } else if (what == "idx") {
      std::string hay, needle, off;
      int dir, unit;
      double want;
      f >> hay >> needle >> dir >> off >> unit >> want;
      vdr_bytes* h = view(unhex(hay));
      vdr_bytes* n = view(unhex(needle));
      EXPECT_EQ(vdr_bytes_index_of(h, n, dir == 1, number(off), unit), want) << line;
      vdr_bytes_release(n);
      vdr_bytes_release(h);
    } else if (what == "idxn") {
      std::string hay, value, off;
      int dir;
      double want;
      f >> hay >> value >> dir >> off >> want;
      vdr_bytes* h = view(unhex(hay));
      EXPECT_EQ(vdr_bytes_index_of_num(h, dir == 1, number(value), number(off)), want) << line;
      vdr_bytes_release(h);
    } else if (what == "fill") {
      size_t len;
      std::string kind, value, a, b;
      double count;
      f >> len >> kind >> value >> count >> a >> b;
      vdr_bytes* buf = filled(len, 0);
      vdr_bytes* r;
      // Kind "n" fills with a number and "b" with bytes. Any other kind carries the encoding name
      // after its first two characters, so it must be at least two characters long or substr
      // throws.
      if (kind == "n") {
        r = vdr_bytes_fill_num(buf, number(value), count, number(a), number(b));
      } else if (kind == "b") {
        vdr_bytes* v = view(unhex(value));
        r = vdr_bytes_fill(buf, v, count, number(a), number(b));
        vdr_bytes_release(v);
      } else {
        vdr_str* s = str(unhex(value));
        vdr_str* e = str(kind.substr(2));
        r = vdr_bytes_fill_str(buf, s, e, count, number(a), number(b));
        vdr_str_release(e);
        vdr_str_release(s);
      }
      const std::string want = rest(line, 7);
      // On success the call returns buf itself with an extra reference, hence two releases. On
      // failure it returns null and buf must still be zeros; the fixed text of ten digits means
      // that error rows need a length of 5.
      if (r) {
        EXPECT_EQ(r, buf) << line;
        EXPECT_EQ(hex(buf), want) << line;
        vdr_bytes_release(r);
      } else {
        EXPECT_EQ(error_line(), want) << line;
        EXPECT_EQ(hex(buf), "0000000000") << "unchanged: " << line;
      }
      vdr_bytes_release(buf);
    } else if (what == "copy") {
      std::string src, a, b, c, want;
      size_t tlen;
      double count;
      f >> src >> tlen >> count >> a >> b >> c;
      vdr_bytes* s = view(unhex(src));
      vdr_bytes* t = filled(tlen, 0xee);
      const double r = vdr_bytes_copy_into(s, t, count, number(a), number(b), number(c));
      const std::string got = vdr_exc_pending() ? error_line() : std::to_string((int)r) + " " + hex(t);
      // A success already has the target's bytes in got. For an error they are added here, so a
      // failed copy is checked for stray writes too.
      if (got[0] == '!') {
        EXPECT_EQ(got + " " + hex(t), rest(line, 7)) << line;
      } else {
        EXPECT_EQ(got, rest(line, 7)) << line;
      }
      vdr_bytes_release(t);
      vdr_bytes_release(s);
    } else if (what == "swap") {
      std::string bytes;
      double size;
      f >> bytes >> size;
      vdr_bytes* v = view(unhex(bytes));
      vdr_bytes* r = vdr_bytes_swap(v, size);
      // The swap works in place, so v is examined and not r. On an error row r is null, and the
      // release below is called with that null.
      EXPECT_EQ(r ? hex(v) : error_line(), rest(line, 3)) << line;
      vdr_bytes_release(r);
      vdr_bytes_release(v);
    } else if (what == "write") {
      size_t len;
      std::string text_hex, enc, off, length;
      int given;
      f >> len >> text_hex >> enc >> given >> off >> length;
      vdr_bytes* buf = filled(len, 0xee);
      vdr_str* s = str(unhex(text_hex));
      vdr_str* e = str(enc);
      // The flag tells whether the row passes a length at all, which is a different case from
      // passing one that is zero or NaN.
      const double r = vdr_bytes_write_str(buf, s, e, given == 1, number(off), number(length));
      const std::string result = vdr_exc_pending() ? error_line() : std::to_string((int)r);
      EXPECT_EQ(result + " " + hex(buf), rest(line, 7)) << line;
      vdr_str_release(e);
      vdr_str_release(s);
      vdr_bytes_release(buf);
    } else if (what == "concat") {
      std::string list, total;
      int given;
      f >> list >> given >> total;
      vdr_arr* views = vdr_arr_new(VDR_ARR_BYTES, 0);
      // A lone "-" stands for an empty list. Pushing hands the new view's reference to the list,
      // so the views are not released here but go with the list.
      if (list != "-") {
        for (const std::string& item : split(list, ',')) vdr_arr_push_ref(views, view(unhex(item)));
      }
      vdr_bytes* r = given ? vdr_bytes_concat_len(views, number(total)) : vdr_bytes_concat(views);
      EXPECT_EQ(r ? hex(r) : error_line(), rest(line, 4)) << line;
      vdr_bytes_release(r);
      vdr_arr_release(views);
    } else if (what == "blen") {
      std::string enc, text_hex;
      double want;
      f >> enc >> text_hex >> want;
      vdr_str* s = str(unhex(text_hex));
      vdr_str* e = str(enc);
      EXPECT_EQ(vdr_bytes_byte_length_str(s, e), want) << line;
      vdr_str_release(e);
      vdr_str_release(s);
    } else if (what == "recv") {
      std::string x;
      f >> x;
      char buf[VDR_F64_STR_MAX];
      const int n = vdr_num_received(buf, number(x));
      // The text is built from the returned length and does not rely on a terminator in buf.
      EXPECT_EQ(std::string(buf, n), rest(line, 2)) << line;
    } else if (what == "rnum" || what == "rnum1") {
      uint32_t type;
      int le;
      std::string off;
      f >> type >> le >> off;
      // rnum1 reads from a single zero byte, which brings out the errors for views too short for
      // the type.
      vdr_bytes* v = view(what == "rnum" ? kPattern : std::string(1, '\0'));
      const double r = vdr_bytes_read_num(v, type, le == 1, number(off));
      EXPECT_EQ(vdr_exc_pending() ? error_line() : num_hex(r), rest(line, 4)) << line;
      vdr_bytes_release(v);
    } else if (what == "wnum") {
      uint32_t type;
      int le;
      std::string value, off;
      f >> type >> le >> value >> off;
      vdr_bytes* v = filled(8, 0);
      const double r = vdr_bytes_write_num(v, type, le == 1, number(value), number(off));
      // Both the returned number and the eight bytes are compared, so a failed write that altered
      // the view would show.
      const std::string result = vdr_exc_pending() ? error_line() : num_hex(r);
      EXPECT_EQ(result + " " + hex(v), rest(line, 5)) << line;
      vdr_bytes_release(v);
    } else if (what == "rvar") {
      int is_signed, le;
      std::string off, bl;
      f >> is_signed >> le >> off >> bl;
      vdr_bytes* v = view(kPattern);
      const double r = vdr_bytes_read_var(v, is_signed == 1, le == 1, number(off), number(bl));
      EXPECT_EQ(vdr_exc_pending() ? error_line() : num_hex(r), rest(line, 5)) << line;
      vdr_bytes_release(v);
    } else if (what == "wvar") {
      int is_signed, le;
      std::string value, off, bl;
      f >> is_signed >> le >> value >> off >> bl;
      vdr_bytes* v = filled(8, 0);
      const double r = vdr_bytes_write_var(v, is_signed == 1, le == 1, number(value), number(off), number(bl));
      const std::string result = vdr_exc_pending() ? error_line() : num_hex(r);
      EXPECT_EQ(result + " " + hex(v), rest(line, 6)) << line;
      vdr_bytes_release(v);
    } else {
      // Rows with other leading words are skipped without being counted.
      continue;
    }
    // An error left pending would be taken for the result of a later row. This also catches errors
    // in branches that do not look for one, such as idx and blen.
    EXPECT_FALSE(vdr_exc_pending()) << line;
    ++checked;
  }
  // Guards against a cut table or renamed rows, which would otherwise pass by checking little.
  EXPECT_GT(checked, 10000);
}

}  // namespace
