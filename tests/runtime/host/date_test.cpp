// Date behaviour where the runtime is stricter than Node's fallback parser,
// TimeClip, and the getters of an invalid date.

#include <gtest/gtest.h>

#include <cmath>

#include "runtime/host/date.h"
#include "tests/runtime/host/host_support.h"

namespace {

using namespace host_test;

// Pins the edges of date parsing, clipping and the getters with literal values instead of Node's
// table, as the parser here accepts fewer forms than Node. Text in a refused form parses to NaN
// without any partial result. Time values go through vdr_date_new_ms to be clipped, but the
// getters are also given unclipped values and must reject those themselves.
TEST(DateParse, RefusesFormsOutsideTheIsoAndGmtForms) {
  for (const char* text :
       {"-000000-01-01", "2020-06-01T12:00:00.5Z", "2020-06-01T12:00:00.1234Z", "2020-6-01", "2020-06-1", " 2020-06-01",
        "2020-06-01 ", "2020-06-01T12:00:00z", "2020-06-01T12:00", "Mon, 01 Jun 2020 12:00:00 GMT",
        "Jun   1 00:00:00 2020 GMT", "Jun 1 00:00:00 2020 UTC", "Jun 1 00:00:00 2020 GMT ", "Jux 1 00:00:00 2020 GMT",
        "+02020-01-01", "20201-01-01", "2020-01-01T", "2020-01-01T12:00:00+0500", "Jun"}) {
    EXPECT_TRUE(std::isnan(vdr_date_parse_get_time(S(text)))) << text;
  }
}

TEST(DateParse, TheGmtFormReadsAFourDigitYearAsWritten) {
  // Node's fallback parser reads "0009" as 2009; the certificate form means
  // the year 9.
  const double t = vdr_date_parse_get_time(S("Sep  9 09:09:09 0009 GMT"));
  EXPECT_EQ(vdr_date_get_full_year_utc(t), 9);
  // Months count from 0, so 8 is September.
  EXPECT_EQ(vdr_date_get_month_utc(t), 8);
  EXPECT_EQ(vdr_date_get_date_utc(t), 9);
  EXPECT_EQ(vdr_date_get_seconds_utc(t), 9);
  EXPECT_EQ(take(vdr_date_to_iso(t)), "0009-09-09T09:09:09.000Z");
}

TEST(DateClip, TimeClipKeepsTheRangeTruncatesAndDropsNegativeZero) {
  EXPECT_EQ(vdr_date_new_ms(8.64e15), 8.64e15);
  // 8.64e15 is the largest time value. Adding 1 is exact in a double, since the sum is below 2^53,
  // so this is the very next millisecond.
  EXPECT_TRUE(std::isnan(vdr_date_new_ms(8.64e15 + 1)));
  EXPECT_TRUE(std::isnan(vdr_date_new_ms(-INFINITY)));
  // Truncating -0.5 gives negative zero, which compares equal to 0; only signbit shows that it was
  // turned into a plain zero.
  const double z = vdr_date_new_ms(-0.5);
  EXPECT_EQ(z, 0);
  EXPECT_FALSE(std::signbit(z));
  // Truncation goes toward zero; rounding down would give -2.
  EXPECT_EQ(vdr_date_new_ms(-1.9), -1);
}

TEST(DateGetters, EveryGetterOfAnInvalidDateIsNaN) {
  for (double t : {static_cast<double>(NAN), 8.64e15 + 1, static_cast<double>(INFINITY)}) {
    // The calls mix the forms that take a UTC flag with the direct UTC and local ones, so both
    // routes are covered.
    const double got[] = {vdr_date_get_full_year(true, t), vdr_date_get_full_year_local(t),
                          vdr_date_get_month_utc(t),       vdr_date_get_date_local(t),
                          vdr_date_get_day(false, t),      vdr_date_get_hours_utc(t),
                          vdr_date_get_minutes_local(t),   vdr_date_get_seconds(true, t),
                          vdr_date_get_milliseconds(t),    vdr_date_get_timezone_offset(t)};
    for (double g : got) EXPECT_TRUE(std::isnan(g));
  }
  EXPECT_EQ(vdr_date_to_iso(NAN), nullptr);
  EXPECT_EQ(text_test::pending(), "RangeError: Invalid time value");
}

TEST(DateNow, IsAWholeMillisecondNearTheSystemClock) {
  const double now = vdr_date_now();
  EXPECT_EQ(now, std::floor(now));
  // std::time counts whole seconds and so can lag by up to 999 ms; the tolerance covers that and a
  // short pause between the two readings.
  EXPECT_NEAR(now, static_cast<double>(std::time(nullptr)) * 1000, 2000);
}

}  // namespace
