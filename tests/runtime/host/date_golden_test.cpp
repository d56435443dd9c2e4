// Dates against Node: UTC getters and toISOString over time values, Date.UTC
// over parts, Date.parse over strings, and the local getters under nine
// time zones, each set with TZ while the process runs (the runtime re-reads
// the zone before every local conversion). Regenerate the table with
//   node tests/runtime/golden/date_golden.js > tests/runtime/golden/date_golden.txt

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "runtime/host/date.h"
#include "tests/runtime/golden_lines.h"
#include "tests/runtime/host/host_support.h"

namespace {

using namespace host_test;

// Replays a table of Node's results, where the first word of a row picks the check: "utc", "make"
// and "parse" rows go through the first test, "zone" and "local" rows through the second. Row
// order matters in the second, since a "zone" row sets TZ for the "local" rows after it. ZoneGuard
// puts the old zone back afterwards. Numbers pass through strtod here, which also reads "NaN", and
// are compared with same().
double num(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// NaN differs from itself under ==, yet here it is an expected result. Zero and negative zero
// count as the same, so the sign needs its own check where it matters.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Restores TZ at the end of the test.
struct ZoneGuard {
  std::string old;
  // Kept apart from the text because an unset TZ and an empty one mean different zones.
  bool had;
  ZoneGuard() {
    const char* tz = std::getenv("TZ");
    had = tz != nullptr;
    // The text is copied, since a later setenv may invalidate the pointer from getenv.
    if (tz) old = tz;
  }
  ~ZoneGuard() {
    if (had) {
      setenv("TZ", old.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Changing the variable alone leaves the C library on the zone it last read.
    tzset();
  }
};

TEST(DateGolden, UtcPartsIsoTextDateUtcAndParsingMatchNode) {
  const auto rows = golden::lines("date_golden.txt");
  // An unreadable table comes back empty, and the loop would pass without checking anything.
  ASSERT_GT(rows.size(), 1000u);
  int checked = 0;
  for (const std::string& row : rows) {
    const auto w = words(row);
    if (w[0] == "utc") {
      ASSERT_EQ(w.size(), 11u) << row;
      const double t = vdr_date_new_ms(num(w[1]));
      const double got[] = {vdr_date_get_full_year_utc(t), vdr_date_get_month_utc(t),   vdr_date_get_date_utc(t),
                            vdr_date_get_day_utc(t),       vdr_date_get_hours_utc(t),   vdr_date_get_minutes_utc(t),
                            vdr_date_get_seconds_utc(t),   vdr_date_get_milliseconds(t)};
      // Words 2 to 9 hold the eight getters' values and word 10 the ISO text, which makes 11 with
      // the kind and the input.
      for (int i = 0; i < 8; ++i) EXPECT_TRUE(same(got[i], num(w[2 + i]))) << row << " field " << i << " " << got[i];
      vdr_str* iso = vdr_date_to_iso(t);
      // An invalid date has no ISO text; the error's name is then compared with the same column.
      const std::string text = iso ? take(iso) : take_error().name;
      EXPECT_EQ(text, w[10]) << row;
      ++checked;
    } else if (w[0] == "make") {
      ASSERT_EQ(w.size(), 9u) << row;
      const double got = vdr_date_utc(num(w[1]), num(w[2]), num(w[3]), num(w[4]), num(w[5]), num(w[6]), num(w[7]));
      EXPECT_TRUE(same(got, num(w[8]))) << row << " got " << got;
      // same() accepts -0 for 0, so a negative zero is ruled out here.
      EXPECT_FALSE(got == 0 && std::signbit(got)) << row;
      ++checked;
    } else if (w[0] == "parse") {
      // The parsed text may contain spaces, so it is everything after the tab rather than one of
      // the words.
      const size_t tab = row.find('\t');
      ASSERT_NE(tab, std::string::npos) << row;
      const double got = vdr_date_parse_get_time(S(row.substr(tab + 1)));
      // "parse " is 6 characters long, so the expected number lies between index 6 and the tab.
      EXPECT_TRUE(same(got, num(row.substr(6, tab - 6)))) << row << " got " << got;
      ++checked;
    }
  }
  EXPECT_GT(checked, 250);
}

TEST(DateGolden, LocalPartsFollowTheZoneSetWhileTheProcessRuns) {
  // Its destructor also runs when an ASSERT leaves the test early.
  ZoneGuard guard;
  const auto rows = golden::lines("date_golden.txt");
  int zones = 0, checked = 0;
  std::string zone;
  for (const std::string& row : rows) {
    const auto w = words(row);
    if (w[0] == "zone") {
      zone = w[1];
      // Changed without calling tzset here: the runtime re-reads it.
      setenv("TZ", zone.c_str(), 1);
      ++zones;
      continue;
    }
    if (w[0] != "local") continue;
    ASSERT_EQ(w.size(), 10u) << row;
    const double t = vdr_date_new_ms(num(w[1]));
    // The false argument asks for the local year rather than the UTC one.
    const double got[] = {vdr_date_get_full_year(false, t), vdr_date_get_month_local(t),
                          vdr_date_get_date_local(t),       vdr_date_get_day_local(t),
                          vdr_date_get_hours_local(t),      vdr_date_get_minutes_local(t),
                          vdr_date_get_seconds_local(t),    vdr_date_get_timezone_offset(t)};
    for (int i = 0; i < 8; ++i) {
      EXPECT_TRUE(same(got[i], num(w[2 + i]))) << zone << ": " << row << " field " << i << " got " << got[i];
    }
    ++checked;
  }
  EXPECT_EQ(zones, 9);
  EXPECT_GT(checked, 1000);
}

}  // namespace
