// Cost of the string layer: UTF-16 index lookups (charCodeAt) at random
// positions in strings of 1 KB, 64 KB and 1 MB, ASCII and mixed text,
// concatenation in a loop, and Buffer fill, indexOf and compare over 1 MB;
// nanoseconds per operation. bench/strings.js runs the same operations in
// Node.js for comparison.
//
// Usage: strings [millions of lookups per figure, default 2]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/builtins/buffer.h"
#include "runtime/core/sidx.h"
#include "runtime/core/str.h"
#include "runtime/core/str_ops.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile double sink = 0;

uint64_t next(uint64_t* seed) {
  *seed ^= *seed << 13;
  *seed ^= *seed >> 7;
  *seed ^= *seed << 17;
  return *seed;
}

// About bytes of text: all ASCII, or a mix of 1- to 4-byte characters.
std::string text(uint64_t bytes, bool mixed) {
  static const char* const kPieces[] = {"a", "b", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "c", "d", "e"};
  std::string out;
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  while (out.size() < bytes) {
    const uint64_t k = next(&seed) % 8;
    if (mixed) out += kPieces[k];
    else out += "abcdefgh"[k];
  }
  return out;
}

double ns_since(Clock::time_point start, uint64_t ops) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(ops);
}

void lookups(const char* name, uint64_t bytes, bool mixed, uint64_t count) {
  const std::string t = text(bytes, mixed);
  vdr_str* s = vdr_str_new(t.data(), t.size());
  const double len = vdr_str_utf16_len(s);
  std::vector<double> at(count);
  uint64_t seed = 12345;
  for (double& i : at) i = static_cast<double>(next(&seed) % static_cast<uint64_t>(len));
  double sum = 0;
  const auto start = Clock::now();
  for (double i : at) sum += vdr_str_char_code_at(s, i);
  const double ns = ns_since(start, count);
  sink = sum;
  std::printf("charCodeAt random %-14s %8.1f ns\n", name, ns);
  vdr_str_release(s);
}

// Appends a one-character string n times to a string that starts empty.
void concat_loop(uint64_t n) {
  vdr_str* piece = vdr_str_new("x", 1);
  vdr_str* s = vdr_str_new(nullptr, 0);
  const auto start = Clock::now();
  for (uint64_t i = 0; i < n; ++i) {
    vdr_str* joined = vdr_str_concat(s, piece);
    vdr_str_release(s);
    s = joined;
  }
  const double ns = ns_since(start, n);
  sink = static_cast<double>(s->len);
  std::printf("concat 1 char x %-9llu     %8.2f ns\n", static_cast<unsigned long long>(n), ns);
  vdr_str_release(s);
  vdr_str_release(piece);
}

// Buffer operations over 1 MB, each timed over reps calls. The text is
// bytes of "abcdefgh" picked at random, so a needle's first byte matches
// often; the needles are found only in the last bytes.
void buffers(uint64_t reps) {
  const uint64_t size = 1 << 20;
  const std::string t = text(size, false) + "wxyz";
  vdr_bytes* hay = vdr_bytes_from_data(reinterpret_cast<const uint8_t*>(t.data()), t.size());
  vdr_bytes* copy = vdr_bytes_copy(hay);
  vdr_bytes* buf = vdr_bytes_new(VDR_BYTES_U8, (double)size);
  vdr_bytes* needle = vdr_bytes_from_data(reinterpret_cast<const uint8_t*>("hwxyz"), 5);
  vdr_bytes* pattern = vdr_bytes_from_data(reinterpret_cast<const uint8_t*>("abc"), 3);
  double sum = 0;

  auto start = Clock::now();
  for (uint64_t i = 0; i < reps; ++i) vdr_bytes_release(vdr_bytes_fill_num(buf, (double)i, 0, 0, 0));
  std::printf("Buffer fill 1 MB, a byte          %10.0f ns\n", ns_since(start, reps));
  start = Clock::now();
  for (uint64_t i = 0; i < reps; ++i) vdr_bytes_release(vdr_bytes_fill(buf, pattern, 0, 0, 0));
  std::printf("Buffer fill 1 MB, 3-byte pattern  %10.0f ns\n", ns_since(start, reps));
  start = Clock::now();
  for (uint64_t i = 0; i < reps; ++i) sum += vdr_bytes_index_of_num(hay, true, 'w', 0);
  std::printf("Buffer indexOf 1 MB, a byte       %10.0f ns\n", ns_since(start, reps));
  start = Clock::now();
  for (uint64_t i = 0; i < reps; ++i) sum += vdr_bytes_index_of(hay, needle, true, 0, 1);
  std::printf("Buffer indexOf 1 MB, 5 bytes      %10.0f ns\n", ns_since(start, reps));
  start = Clock::now();
  for (uint64_t i = 0; i < reps; ++i) sum += vdr_bytes_compare(hay, copy, 0, 0, 0, 0, 0);
  std::printf("Buffer compare 1 MB, equal        %10.0f ns\n", ns_since(start, reps));
  sink = sum;

  vdr_bytes_release(pattern);
  vdr_bytes_release(needle);
  vdr_bytes_release(buf);
  vdr_bytes_release(copy);
  vdr_bytes_release(hay);
}

}  // namespace

int main(int argc, char** argv) {
  const double millions = argc > 1 ? std::atof(argv[1]) : 2.0;
  const uint64_t count = static_cast<uint64_t>((millions > 0 ? millions : 2.0) * 1e6);
  const struct {
    const char* name;
    uint64_t bytes;
    bool mixed;
  } cases[] = {
      {"1 KB ascii", 1024, false},  {"1 KB mixed", 1024, true},  {"64 KB ascii", 65536, false},
      {"64 KB mixed", 65536, true}, {"1 MB ascii", 1 << 20, false}, {"1 MB mixed", 1 << 20, true},
  };
  for (const auto& c : cases) lookups(c.name, c.bytes, c.mixed, c.bytes > 65536 ? count / 4 : count);
  concat_loop(1000);
  concat_loop(1000000);
  buffers(200);
  return 0;
}
