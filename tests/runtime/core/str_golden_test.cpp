// UTF-16 indexing and the string methods against Node.js: see
// tests/runtime/golden/str_golden.js for the table and how to regenerate it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/core/arr.h"
#include "runtime/core/sidx.h"
#include "runtime/core/str_ops.h"
#include "tests/runtime/golden_lines.h"

namespace {

// Splits a table line at tabs; an empty line gives an empty vector.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  std::string f;
  while (std::getline(in, f, '\t')) out.push_back(f);
  // After a trailing tab getline reports end of input instead of one more empty field, so "S\t"
  // would give one field, not two. The empty last column is added here to keep the field indexes
  // right.
  if (!line.empty() && line.back() == '\t') out.push_back("");
  return out;
}

// 64-bit FNV-1a over raw bytes, so embedded NULs count. The cast to unsigned char matters where
// char is signed: 0xF0 would otherwise extend to 0xFF...F0 and change the upper bits of the hash.
std::string fnv(const char* p, uint64_t n) {
  uint64_t h = 14695981039346656037ull;
  for (uint64_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
  // Sixteen hex digits and the terminator.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

// Both overloads give "length hash", one from a live string and one from two table columns, so a
// mismatch prints compactly whatever bytes the text holds.
std::string digest(const vdr_str* s) { return std::to_string(s->len) + " " + fnv(s->text, s->len); }
std::string digest(const std::string& bytes, const std::string& hash) { return bytes + " " + hash; }

// The generator of the table's strings (units() in str_golden.js).
const uint32_t kSpaces[] = {9,      10,     11,     12,     13,     32,     0xA0,   0x1680, 0x2000, 0x2001,
                            0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                            0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF, 0x85,   0x180E, 0x200B};
// Each row holds cumulative limits out of 256 for the class of the next unit. In row 1, draws 0 to
// 249 give ASCII, 250 and 251 the range from 0x80, 252 the range from 0x800, 253 a pair, 254 a
// lone high half and 255 a lone low half. Draws past the sixth limit give white space and its near
// misses.
const uint32_t kModes[4][7] = {{256, 256, 256, 256, 256, 256, 256},
                               {250, 252, 253, 254, 255, 256, 256},
                               {80, 130, 170, 220, 238, 256, 256},
                               {100, 115, 120, 130, 135, 140, 256}};

// An xorshift generator on 32-bit state picks each class from the low 8 bits and the value from
// the upper 24. The order of draws decides the output, so changing it changes all later units. A
// pair adds two units at once, so the result can be n + 1 long. A lone high half followed by a
// lone low half also reads as a pair.
std::vector<uint16_t> units(uint32_t x, size_t n, int mode) {
  const uint32_t* m = kModes[mode];
  std::vector<uint16_t> u;
  while (u.size() < n) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const uint32_t c = x & 255, v = x >> 8;
    // The ranges below leave out the surrogates: the wider one stops at 0xD7FF and resumes at
    // 0xE000, ending at 0xFFFC.
    if (c < m[0]) u.push_back(static_cast<uint16_t>(0x20 + v % 95));
    else if (c < m[1]) u.push_back(static_cast<uint16_t>(0x80 + v % 0x780));
    else if (c < m[2]) u.push_back(static_cast<uint16_t>(v & 1 ? 0x800 + (v >> 1) % 0xD000 : 0xE000 + (v >> 1) % 0x1FFD));
    else if (c < m[3]) {
      // For v = 0xF600 this is 0x1F600, which gives 0xD83D and 0xDE00. The low half needs no
      // subtraction because 0x10000 has its low ten bits clear.
      const uint32_t cp = 0x10000 + v % 0x100000;
      u.push_back(static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      u.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else if (c < m[4]) u.push_back(static_cast<uint16_t>(0xD800 + v % 0x400));
    else if (c < m[5]) u.push_back(static_cast<uint16_t>(0xDC00 + v % 0x400));
    else u.push_back(static_cast<uint16_t>(kSpaces[v % (sizeof kSpaces / sizeof kSpaces[0])]));
  }
  return u;
}

// Reader callback for vdr_str_from_units: v is the address of the vector, and i must be below its
// size.
uint16_t vector_unit(const void* v, uint64_t i) { return (*static_cast<const std::vector<uint16_t>*>(v))[i]; }

// stod also reads the spelling "Infinity", with or without a sign.
double num(const std::string& f) { return f == "NaN" ? NAN : std::stod(f); }

// "-" stands for no bytes; otherwise two digits make one byte, so "F09F" gives two.
std::string hex_bytes(const std::string& h) {
  std::string out;
  if (h == "-") return out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// NaN is unequal to itself, so char codes are compared as text. The test for NaN must come before
// the cast, which has no defined result for it.
std::string show(double x) { return std::isnan(x) ? "NaN" : std::to_string(static_cast<long long>(x)); }

// 0xFF cannot occur in UTF-8, so as a separator it keeps {"a", "bc"} and {"ab", "c"} apart. No
// pieces and one empty piece still hash alike; the caller's check of the length tells them apart.
std::string joined_digest(const vdr_arr* a) {
  std::string all;
  for (uint64_t i = 0; i < a->len; ++i) {
    if (i) all.push_back('\xFF');
    const auto* s = static_cast<const vdr_str*>(a->data[i].ref);
    all.append(s->text, s->len);
  }
  return fnv(all.data(), all.size());
}

// Owns the strings built by S rows, keyed by the id that later rows use, until the whole table has
// run.
class StringGolden : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& kv : strings_) vdr_str_release(kv.second);
    vdr_sidx_reset_all();
  }
  std::map<int, vdr_str*> strings_;
};

// Every line is checked; the loop keeps going so one run lists all faults.
TEST_F(StringGolden, IndexingAndMethodsMatchNodeOnWellFormedText) {
  const auto rows = golden::lines("str_golden.txt");
  ASSERT_FALSE(rows.empty()) << "golden table missing";
  int checked = 0;
  for (const std::string& line : rows) {
    const auto f = fields(line);
    const std::string& k = f[0];
    // An id no S row has defined yet makes at() throw, so S rows must come before the rows that
    // use them.
    auto str = [&](size_t i) { return strings_.at(std::stoi(f[i])); };
    SCOPED_TRACE(line);
    if (k == "S") {
      const auto u = units(static_cast<uint32_t>(std::stoul(f[2])), std::stoul(f[3]), std::stoi(f[4]));
      vdr_str* s = vdr_str_from_units(&u, u.size(), vector_unit);
      // Fatal, unlike the checks of the other rows, because later rows build on this string.
      ASSERT_EQ(digest(s), digest(f[5], f[6]));
      strings_[std::stoi(f[1])] = s;
    } else if (k == "L") {
      EXPECT_EQ(vdr_str_utf16_len(str(1)), num(f[2]));
    } else if (k == "P") {
      vdr_str* s = str(1);
      const uint64_t i = std::stoull(f[2]);
      // Starts nonzero so that a call which leaves it unwritten cannot pass for a plain zero
      // answer.
      uint8_t pair = 9;
      EXPECT_EQ(vdr_u16_to_byte_c(s, vdr_sidx(s), i, &pair), std::stoull(f[3]));
      EXPECT_EQ(pair, std::stoi(f[4]));
      // The way back is checked only outside the middle of a pair, where the byte offset belongs
      // to one index. An index past the end comes back as the length.
      if (!pair) {
        const uint64_t len = static_cast<uint64_t>(vdr_str_utf16_len(s));
        EXPECT_EQ(vdr_byte_to_u16_c(s, vdr_sidx(s), std::stoull(f[3])), std::min(i, len));
      }
      EXPECT_EQ(show(vdr_str_char_code_at(s, static_cast<double>(i))), f[5]);
      vdr_str* c = vdr_str_char_at(s, static_cast<double>(i));
      EXPECT_EQ(digest(c), digest(f[6], f[7]));
      vdr_str_release(c);
    } else if (k == "X" || k == "U") {
      vdr_str* r = (k == "X" ? vdr_str_slice : vdr_str_substring)(str(1), num(f[2]), num(f[3]));
      EXPECT_EQ(digest(r), digest(f[4], f[5]));
      vdr_str_release(r);
    } else if (k == "I") {
      vdr_str* s = str(1);
      // The needle is itself a slice, so a cut through a pair puts a replacement character into
      // it.
      vdr_str* needle = vdr_str_slice(str(2), num(f[3]), num(f[4]));
      EXPECT_EQ(vdr_str_index_of(s, needle, num(f[5])), num(f[6]));
      EXPECT_EQ(vdr_str_last_index_of(s, needle), num(f[7]));
      EXPECT_EQ(vdr_str_includes(s, needle), f[8] == "1");
      EXPECT_EQ(vdr_str_starts_with(s, needle), f[9] == "1");
      EXPECT_EQ(vdr_str_ends_with(s, needle), f[10] == "1");
      vdr_str_release(needle);
    } else if (k == "D") {
      vdr_str* sep = vdr_str_slice(str(1), num(f[2]), num(f[3]));
      vdr_arr* parts = vdr_str_split_limit(str(1), sep, num(f[4]));
      EXPECT_EQ(parts->len, std::stoull(f[5]));
      EXPECT_EQ(joined_digest(parts), f[6]);
      vdr_arr_release(parts);
      vdr_str_release(sep);
    } else if (k == "A") {
      vdr_str* r = (f[4] == "0" ? vdr_str_pad_start : vdr_str_pad_end)(str(1), str(2), num(f[3]));
      EXPECT_EQ(digest(r), digest(f[5], f[6]));
      vdr_str_release(r);
    } else if (k == "M") {
      vdr_str* (*trims[])(const vdr_str*) = {vdr_str_trim, vdr_str_trim_start, vdr_str_trim_end};
      vdr_str* r = trims[std::stoi(f[2])](str(1));
      EXPECT_EQ(digest(r), digest(f[3], f[4]));
      vdr_str_release(r);
    } else if (k == "R") {
      EXPECT_EQ(vdr_str_cmp_u16(str(1), str(2)), std::stoi(f[3]));
      const int32_t c = vdr_str_cmp(str(1), str(2));
      // Only the sign of this result is compared: -7 and -1 both count as -1. The result of
      // vdr_str_cmp_u16 must match exactly.
      EXPECT_EQ((c > 0) - (c < 0), std::stoi(f[4]));
    } else if (k == "R2") {
      // These operands come as raw bytes in the row itself, not as ids.
      const std::string a = hex_bytes(f[1]), b = hex_bytes(f[2]);
      vdr_str* sa = vdr_str_new(a.data(), a.size());
      vdr_str* sb = vdr_str_new(b.data(), b.size());
      EXPECT_EQ(vdr_str_cmp_u16(sa, sb), std::stoi(f[3]));
      const int32_t c = vdr_str_cmp(sa, sb);
      EXPECT_EQ((c > 0) - (c < 0), std::stoi(f[4]));
      vdr_str_release(sa);
      vdr_str_release(sb);
    } else if (k == "E") {
      vdr_str* r = vdr_str_repeat(str(1), num(f[2]));
      EXPECT_EQ(digest(r), digest(f[3], f[4]));
      vdr_str_release(r);
    } else if (k == "F") {
      vdr_arr* a = vdr_arr_new(VDR_ARR_F64, 0);
      // "-" stands for a call without codes and leaves the array empty.
      if (f[1] != "-") {
        std::stringstream in(f[1]);
        std::string x;
        while (std::getline(in, x, ',')) vdr_arr_push_f64(a, num(x));
      }
      vdr_str* r = vdr_str_from_char_code(a);
      EXPECT_EQ(digest(r), digest(f[2], f[3]));
      vdr_str_release(r);
      vdr_arr_release(a);
    } else {
      ADD_FAILURE() << "unknown line kind";
      continue;
    }
    ++checked;
  }
  EXPECT_EQ(static_cast<size_t>(checked), rows.size());
}

}  // namespace
