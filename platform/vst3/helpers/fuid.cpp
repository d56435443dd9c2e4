/*
 * Converts ids between four words, raw bytes, plain hex and registry text. The bytes in memory
 * order are the common form, so words and text agree: a first word of 0x0123ABCD prints as
 * "0123ABCD". The registry forms build on the plain ones, adding or stripping the punctuation.
 * Text that is refused leaves the id unchanged.
 */
#include "platform/vst3/helpers/fuid.h"

#include <cstdio>

namespace Steinberg {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one pair the lenient way: digits up to the first that is not hex.
char readPair(const char* text) {
  int value = 0;
  for (int i = 0; i < 2; ++i) {
    const int digit = hexDigit(text[i]);
    if (digit < 0) break;
    value = value * 16 + digit;
  }
  return static_cast<char>(value);
}

}  // namespace

bool FUID::isValid() const {
  for (char b : bytes)
    if (b != 0) return true;
  return false;
}

void FUID::from4Int(uint32 l1, uint32 l2, uint32 l3, uint32 l4) {
  const uint32 words[4] = {l1, l2, l3, l4};
  // For 0x11223344 the shifts 24, 16, 8 and 0 store 11, 22, 33, 44, whatever the machine's byte
  // order.
  for (int w = 0; w < 4; ++w)
    for (int b = 0; b < 4; ++b) bytes[w * 4 + b] = static_cast<char>((words[w] >> (24 - 8 * b)) & 0xFFu);
}

uint32 FUID::word(int index) const {
  uint32 value = 0;
  // Without the uint8 cast a byte such as 0x80 could be sign-extended and set all the higher bits.
  for (int b = 0; b < 4; ++b) value = (value << 8) | static_cast<uint8>(bytes[index * 4 + b]);
  return value;
}

void FUID::to4Int(uint32& l1, uint32& l2, uint32& l3, uint32& l4) const {
  l1 = word(0);
  l2 = word(1);
  l3 = word(2);
  l4 = word(3);
}

void FUID::fromTUID(const TUID uid) { std::memcpy(bytes, uid, sizeof bytes); }
void FUID::toTUID(TUID out) const { std::memcpy(out, bytes, sizeof bytes); }

bool FUID::operator<(const FUID& other) const { return std::memcmp(bytes, other.bytes, sizeof bytes) < 0; }

void FUID::toString(char8* text) const {
  if (!text) return;
  static const char digits[] = "0123456789ABCDEF";
  for (int i = 0; i < 16; ++i) {
    const auto b = static_cast<uint8>(bytes[i]);
    text[2 * i] = digits[b >> 4];
    text[2 * i + 1] = digits[b & 0xF];
  }
  text[32] = 0;
}

bool FUID::fromString(const char8* text) {
  if (!text || std::strlen(text) != 32) return false;
  for (int i = 0; i < 16; ++i) bytes[i] = readPair(text + 2 * i);
  return true;
}

void FUID::toRegistryString(char8* text) const {
  if (!text) return;
  char plain[33];
  toString(plain);
  // The precisions cut the 32 digits into 8, 4, 4, 4 and 12; the limit 39 includes the closing
  // zero.
  std::snprintf(text, 39, "{%.8s-%.4s-%.4s-%.4s-%.12s}", plain, plain + 8, plain + 12, plain + 16, plain + 20);
}

bool FUID::fromRegistryString(const char8* text) {
  if (!text || std::strlen(text) != 38 || text[0] != '{' || text[37] != '}') return false;
  char plain[33];
  int n = 0;
  for (int i = 1; i < 37; ++i)
    if (text[i] != '-') {
      // Stops a 33rd digit from running over the place kept for the closing zero.
      if (n == 32) return false;
      plain[n++] = text[i];
    }
  // 36 inner characters must leave 32, so exactly four are dashes, wherever they stand.
  if (n != 32) return false;
  plain[32] = 0;
  return fromString(plain);
}

}  // namespace Steinberg
