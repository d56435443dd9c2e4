// FUID text forms and the UString copy and number rules.
#include <gtest/gtest.h>

#include "platform/vst3/helpers/fuid.h"
#include "platform/vst3/helpers/ustring.h"

using namespace Steinberg;

namespace {

TEST(Fuid, WordsAreStoredMostSignificantByteFirst) {
  // The words differ, so a swapped byte or word shows up: index 0 holds the top byte of the first
  // word, index 3 its lowest, and index 15 the lowest byte of the last.
  const FUID id(0x5EB0A001, 0x11112222, 0x33334444, 0x55556666);
  EXPECT_EQ(static_cast<unsigned char>(id.toTUID()[0]), 0x5E);
  EXPECT_EQ(static_cast<unsigned char>(id.toTUID()[3]), 0x01);
  EXPECT_EQ(static_cast<unsigned char>(id.toTUID()[15]), 0x66);
  EXPECT_EQ(id.getLong1(), 0x5EB0A001u);
  EXPECT_EQ(id.getLong4(), 0x55556666u);
  char text[33];
  id.toString(text);
  EXPECT_STREQ(text, "5EB0A001111122223333444455556666");
  // 32 digits, four hyphens and two braces make 38 characters, plus the terminator.
  char registry[39];
  id.toRegistryString(registry);
  EXPECT_STREQ(registry, "{5EB0A001-1111-2222-3333-444455556666}");
  FUID back;
  ASSERT_TRUE(back.fromRegistryString(registry));
  EXPECT_EQ(back, id);
  EXPECT_TRUE(id.isValid());
  EXPECT_FALSE(FUID().isValid());
}

// Length decides success, not content: the 31- and 33-digit rows fail, while the "GG" row passes.
// A character that is no hex digit ends the number being read, so "5G" yields 0x05 and "GG" yields
// 0x00.
TEST(Fuid, FromStringTakesExactly32DigitsAndReadsLeniently) {
  struct Row {
    const char* text;
    bool ok;
    unsigned first;
  } rows[] = {
      {"5eb0a001111122223333444455556666", true, 0x5E},
      {"5G000000000000000000000000000000", true, 0x05},
      {"GG000000000000000000000000000000", true, 0x00},
      {"5EB0A00111112222333344445555666", false, 0},
      {"5EB0A0011111222233334444555566667", false, 0},
      {"", false, 0},
      {nullptr, false, 0},
  };
  for (const Row& row : rows) {
    FUID id(1, 2, 3, 4);
    EXPECT_EQ(id.fromString(row.text), row.ok) << (row.text ? row.text : "null");
    if (row.ok) {
      EXPECT_EQ(static_cast<unsigned char>(id.toTUID()[0]), row.first) << row.text;
    }
  }
}

// The capacity counts the terminator, so four units hold three letters of "abcdef".
TEST(UString, CopiesStopAtCapacityAndAlwaysTerminate) {
  char16 field[4];
  UString text(field, 4);
  text.assign(u"abcdef");
  EXPECT_EQ(std::u16string(field), u"abc");
  EXPECT_EQ(text.getLength(), 3);
  // The explicit count includes the terminator too: 2 leaves one letter and the zero.
  text.assign(u"abcdef", 2);
  EXPECT_EQ(field[0], u'a');
  EXPECT_EQ(field[1], 0);  // the last copied unit becomes the terminator
  text.fromAscii("xy");
  EXPECT_EQ(std::u16string(field), u"xy");
  // With "xy" in place, one unit is free before the terminator, so a single z fits.
  text.append(u"zzz");
  EXPECT_EQ(std::u16string(field), u"xyz");

  char16 full[128];
  std::u16string longText(200, u'q');
  UString(full, 128).assign(longText.c_str());
  EXPECT_EQ(strlen16(full), 127);
}

TEST(UString, AsciiConversionsWidenSignedAndKeepTheLowByte) {
  UString128 text;
  // Where char is signed, the byte 0xE9 is -23 and sign-extends to 0xFFE9 instead of becoming
  // 0x00E9.
  text.fromAscii("A\xE9");
  EXPECT_EQ(static_cast<const char16*>(text)[0], u'A');
  EXPECT_EQ(static_cast<const char16*>(text)[1], 0xFFE9);
  // 0x0169 loses its high byte on the way to 8 bits; the remaining 0x69 is the letter i.
  char16 wide[] = {u'h', 0x0169, u'!', 0};
  char narrow[127];
  UString(wide, 4).toAscii(narrow, 127);
  EXPECT_STREQ(narrow, "hi!");
  char tiny[3];
  UString(wide, 4).toAscii(tiny, 3);
  EXPECT_STREQ(tiny, "hi");
}

TEST(UString, NumbersPrintAndScanTheCLibraryWay) {
  UString128 text;
  // Without a precision argument four decimals are printed.
  ASSERT_TRUE(text.printFloat(0.15));
  EXPECT_EQ(std::u16string(text), u"0.1500");
  ASSERT_TRUE(text.printFloat(1.0, 1));
  EXPECT_EQ(std::u16string(text), u"1.0");
  ASSERT_TRUE(text.printInt(-42));
  EXPECT_EQ(std::u16string(text), u"-42");

  // Leading blanks are skipped and trailing text is ignored, as long as a number comes first; an
  // exponent counts as part of it.
  struct Row {
    const char16* text;
    bool ok;
    double value;
  } rows[] = {
      {u"  0.5", true, 0.5}, {u"0.25xyz", true, 0.25}, {u"abc", false, 0}, {u"", false, 0}, {u"1e2", true, 100},
  };
  for (const Row& row : rows) {
    double value = -1;
    EXPECT_EQ(UString128(row.text).scanFloat(value), row.ok);
    if (row.ok) {
      EXPECT_EQ(value, row.value);
    }
  }
  // An unpaired surrogate has no valid conversion, so the scan fails although a digit follows it.
  const char16 lone[] = {0xD800, u'1', 0};
  double value = 0;
  EXPECT_FALSE(UString128(lone).scanFloat(value));
  int64 integer = 0;
  EXPECT_TRUE(UString128(u"  -17 apples").scanInt(integer));
  EXPECT_EQ(integer, -17);
}

TEST(UString, EightBitFieldCopyCutsAndTerminates) {
  char field[6];
  std::memset(field, 'x', sizeof field);
  strncpy8(field, "abcdefgh", 6);
  EXPECT_STREQ(field, "abcde");
  // A null source clears the whole field, including the five letters left by the copy above.
  strncpy8(field, nullptr, 6);
  for (char c : field) EXPECT_EQ(c, 0);
}

}  // namespace
