/*
 * Converts between time values, calendar fields and text. A date is a plain double, milliseconds
 * since the start of 1970 in UTC, with NaN for an invalid one. Splitting goes through decompose;
 * for local fields the zone offset is found first and added to the time. Building goes the other
 * way, through vdr_days_from_civil, and the parsers check their text, build a time from its fields
 * and clip it. Bad input gives NaN or false, except that the ISO printer raises a RangeError.
 */
#include "runtime/host/date.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "runtime/core/error.h"
#include "runtime/host/sysfacts.h"

namespace {

constexpr double kMsPerDay = 8.64e7;
// ECMAScript's limit, 100 million days either side of 1970. It lies below 2^53, so whole
// milliseconds in range are exact.
constexpr double kMaxTime = 8.64e15;

bool valid_time(double t) { return std::isfinite(t) && std::fabs(t) <= kMaxTime; }

// Plain division truncates toward zero, which would put -1 ms in second 0; rounding down puts it
// in second -1.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct Civil {
  int64_t year;
  int32_t month;  // 1 to 12
  int32_t day;
};

Civil civil_from_days(int64_t z) {
  // Counts from 1 March of year 0, which puts the leap day at the end of a counted year. Day 0
  // becomes 719468: era 4, day 135080 in it, year 369, day 306, month index 10, hence 1 January
  // 1970.
  z += 719468;
  // An era is 400 years, 146097 days. The subtraction makes the division round down for negative
  // days, so doe is never negative.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the year counted from the March before, so their calendar year is
  // one higher.
  return Civil{yoe + era * 400 + (m <= 2), static_cast<int32_t>(m), static_cast<int32_t>(d)};
}

// Any integral millisecond count, with no range test.
void decompose(vdr_date_parts* p, int64_t ms) {
  // Rounding down keeps in_day non-negative: ms -1 is day -1 at 23:59:59.999.
  const int64_t day = floor_div(ms, 86400000);
  const Civil c = civil_from_days(day);
  p->year = c.year;
  p->month = c.month - 1;
  p->day = c.day;
  // Day 0 was a Thursday, weekday 4. The remainder can be negative: day -5 gives -1, corrected to
  // 6, Saturday.
  int64_t wd = (day + 4) % 7;
  if (wd < 0) wd += 7;
  p->weekday = static_cast<int32_t>(wd);
  int64_t in_day = ms - day * 86400000;
  p->hours = static_cast<int32_t>(in_day / 3600000);
  in_day %= 3600000;
  p->minutes = static_cast<int32_t>(in_day / 60000);
  in_day %= 60000;
  p->seconds = static_cast<int32_t>(in_day / 1000);
  p->ms = static_cast<int32_t>(in_day % 1000);
  p->tz_offset_min = 0;
}

// Drops the fraction and turns negative zero into 0, so -0.5 gives 0.
double time_clip(double t) {
  if (!valid_time(t)) return NAN;
  const double r = std::trunc(t);
  return r == 0 ? 0.0 : r;
}

bool local_of(time_t s, struct tm* out) {
  // localtime_r, unlike localtime, need not read the zone setting, so the refresh comes first.
  vdr_host_tz_refresh();
  return localtime_r(&s, out) != nullptr;
}

// Field readers of the parser.
bool digits(const char* p, const char* end, int n, int64_t* out) {
  // Tested before reading, so callers may ask near the end. *out changes only when all n
  // characters are digits.
  if (end - p < n) return false;
  int64_t v = 0;
  for (int i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + (p[i] - '0');
  }
  *out = v;
  return true;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "Mon D HH:MM:SS YYYY GMT", the form the certificate time printer writes.
double parse_gmt_form(const char* p, const char* end) {
  static const char* const kLower[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
  int month = -1;
  // Reads three bytes unchecked; vdr_date_parse_bytes sends only texts of at least four here.
  for (int i = 0; i < 12; ++i) {
    if (lower(p[0]) == kLower[i][0] && lower(p[1]) == kLower[i][1] && lower(p[2]) == kLower[i][2]) month = i + 1;
  }
  if (month < 0) return NAN;
  p += 3;
  for (int i = 0; i < 2 && p < end && *p == ' '; ++i) ++p;
  int64_t day;
  // Two digits are tried first, since a one-digit read would accept just the 1 of "15".
  if (digits(p, end, 2, &day)) {
    p += 2;
  } else if (digits(p, end, 1, &day)) {
    p += 1;
  } else {
    return NAN;
  }
  int64_t hh, mm, ss, year;
  // This exact length keeps the fixed offsets below in range and rules out trailing text.
  if (end - p != 18) return NAN;  // " HH:MM:SS YYYY GMT"
  if (p[0] != ' ' || !digits(p + 1, end, 2, &hh) || p[3] != ':' || !digits(p + 4, end, 2, &mm) || p[6] != ':' ||
      !digits(p + 7, end, 2, &ss) || p[9] != ' ' || !digits(p + 10, end, 4, &year) || std::memcmp(p + 14, " GMT", 4)) {
    return NAN;
  }
  return vdr_date_ms_of(static_cast<double>(year), month, static_cast<double>(day), static_cast<double>(hh),
                        static_cast<double>(mm), static_cast<double>(ss));
}

double parse_iso_form(const char* p, const char* end) {
  int64_t year;
  if (*p == '+' || *p == '-') {
    if (end - p < 7 || !digits(p + 1, end, 6, &year)) return NAN;
    if (*p == '-') {
      if (year == 0) return NAN;
      year = -year;
    }
    p += 7;
  } else {
    if (!digits(p, end, 4, &year)) return NAN;
    p += 4;
  }
  int64_t month = 1, day = 1;
  if (p < end && *p == '-') {
    if (!digits(p + 1, end, 2, &month)) return NAN;
    p += 3;
    if (p < end && *p == '-') {
      if (!digits(p + 1, end, 2, &day)) return NAN;
      p += 3;
    }
  }
  if (p == end) {
    // A date alone means midnight UTC. The day is held only to 31, so 2023-02-31 counts on to 3
    // March.
    if (month < 1 || month > 12 || day < 1 || day > 31) return NAN;
    return time_clip(static_cast<double>(vdr_days_from_civil(year, month, day)) * kMsPerDay);
  }
  int64_t hh, mm, ss = 0, ms = 0;
  // Order matters: the first digits call covers p[1] and p[2], and the length test covers p[3] to
  // p[5] before p[3] is read.
  if (*p != 'T' || !digits(p + 1, end, 2, &hh) || end - p < 6 || p[3] != ':' || !digits(p + 4, end, 2, &mm)) {
    return NAN;
  }
  p += 6;
  if (p < end && *p == ':') {
    if (!digits(p + 1, end, 2, &ss)) return NAN;
    p += 3;
    if (p < end && *p == '.') {
      if (!digits(p + 1, end, 3, &ms)) return NAN;
      p += 4;
    }
  }
  // A time must name its zone; none is assumed.
  if (p == end) return NAN;
  double offset_ms = 0;
  if (*p == 'Z') {
    ++p;
  } else if (*p == '+' || *p == '-') {
    int64_t zh, zm;
    if (end - p < 6 || !digits(p + 1, end, 2, &zh) || p[3] != ':' || !digits(p + 4, end, 2, &zm) || zh > 23 ||
        zm > 59) {
      return NAN;
    }
    offset_ms = static_cast<double>((zh * 60 + zm) * 60000);
    if (*p == '-') offset_ms = -offset_ms;
    p += 6;
  } else {
    return NAN;
  }
  if (p != end) return NAN;
  // This sum isn't clipped, so the offset can still bring it into range: +275760-09-13T01:00+01:00
  // is an hour past the limit until the subtraction gives exactly 8.64e15.
  const double t = vdr_date_make_ms(static_cast<double>(year), static_cast<double>(month), static_cast<double>(day),
                                    static_cast<double>(hh), static_cast<double>(mm), static_cast<double>(ss),
                                    static_cast<double>(ms));
  return time_clip(t - offset_ms);
}

// The day number of validated parts; a year beyond any date's reach is
// clamped (the result is then out of TimeClip's range all the same).
double days_of(double year, double month, double day) {
  const int64_t y = vdr_host_sat_i64(year, -400000000, 400000000, 0);
  return static_cast<double>(
      vdr_days_from_civil(y, vdr_host_sat_i64(month, 1, 12, 1), vdr_host_sat_i64(day, 1, 31, 1)));
}

bool parts_of(bool utc, double t, vdr_date_parts* p) {
  return utc ? vdr_date_utc_parts(p, t) : vdr_date_local_parts(p, t);
}

}  // namespace

extern "C" {

const char* const vdr_month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int64_t vdr_days_from_civil(int64_t y, int64_t m, int64_t d) {
  // Years start in March, as in civil_from_days. 1 March 2000 is era 5, year 0, day 0, so the
  // result is 730485 - 719468 = 11017.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // The fraction gives the days before the month: 0 for March, 31 for April, 61 for May. The day
  // is simply added, so an excess runs into the next month.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool vdr_date_utc_parts(vdr_date_parts* parts, double t) {
  if (!valid_time(t)) return false;
  decompose(parts, vdr_host_sat_i64(t, -8640000000000000, 8640000000000000, 0));
  return true;
}

bool vdr_date_local_parts(vdr_date_parts* parts, double t) {
  if (!valid_time(t)) return false;
  const int64_t ms = vdr_host_sat_i64(t, -8640000000000000, 8640000000000000, 0);
  time_t s = static_cast<time_t>(floor_div(ms, 1000));
  struct tm lt;
  if (!local_of(s, &lt)) {
    // Outside what the system converts: the same place of the 400-year
    // cycle between 2000 and 2399 has the same calendar.
    vdr_date_parts u;
    decompose(&u, ms);
    // 400 years are exactly 20871 weeks, so weekdays match too. Year 1600 maps to 2000, and 2450
    // to 2050.
    int64_t y = (u.year - 2000) % 400;
    if (y < 0) y += 400;
    s = static_cast<time_t>(vdr_days_from_civil(2000 + y, u.month + 1, u.day) * 86400 + u.hours * 3600 +
                            u.minutes * 60 + u.seconds);
    if (!local_of(s, &lt)) return false;
  }
  // Reads the local clock as if it were UTC; its distance from s is the zone offset in seconds. s
  // may be the substituted time, so the offset is measured against s and then applied to the real
  // ms.
  const int64_t local =
      vdr_days_from_civil(static_cast<int64_t>(lt.tm_year) + 1900, lt.tm_mon + 1, lt.tm_mday) * 86400 +
      lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec;
  const int64_t offset = local - static_cast<int64_t>(s);
  decompose(parts, ms + offset * 1000);
  // The sign is reversed, as in getTimezoneOffset: 19800 seconds east give -330. An offset of 0
  // would give negative zero, which the next line removes.
  const double minutes = std::trunc(static_cast<double>(offset) / -60.0);
  parts->tz_offset_min = minutes == 0 ? 0.0 : minutes;
  return true;
}

double vdr_date_now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return std::floor(static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6);
}

double vdr_date_new_ms(double t) { return time_clip(t); }
double vdr_date_get_time(double t) { return t; }

double vdr_date_utc(double year, double month, double day, double hours, double minutes, double seconds, double ms) {
  for (double v : {year, month, day, hours, minutes, seconds, ms}) {
    if (!std::isfinite(v)) return NAN;
  }
  year = std::trunc(year);
  month = std::trunc(month);
  if (std::fabs(year) > 1000000 || std::fabs(month) > 10000000) return NAN;
  int64_t y = vdr_host_sat_i64(year, -1000000, 1000000, 0);
  int64_t m = vdr_host_sat_i64(month, -10000000, 10000000, 0);
  // Must precede the month carry: year 99 with month 12 is January 2000, not January of year 100.
  if (y >= 0 && y <= 99) y += 1900;
  // month counts from 0 and may leave the year: -1 gives carry -1 and month 11, the December
  // before.
  const int64_t carry = floor_div(m, 12);
  y += carry;
  m -= 12 * carry;
  // Days and smaller units are added as doubles, so they carry freely: day 0 is the last day of
  // the month before.
  const double t = (static_cast<double>(vdr_days_from_civil(y, m + 1, 1)) + std::trunc(day) - 1) * kMsPerDay +
                   std::trunc(hours) * 3.6e6 + std::trunc(minutes) * 60000.0 + std::trunc(seconds) * 1000.0 +
                   std::trunc(ms);
  if (!(std::fabs(t) <= kMaxTime)) return NAN;
  return t == 0 ? 0.0 : t;
}

double vdr_date_ms_of(double year, double month, double day, double hours, double minutes, double seconds) {
  // Unlike in vdr_date_utc, month counts from 1 and nothing carries over. NaN fails these tests as
  // well.
  if (!std::isfinite(year) || !(month >= 1 && month <= 12) || !(day >= 1 && day <= 31) ||
      !(hours >= 0 && hours <= 24) || !(minutes >= 0 && minutes < 60) || !(seconds >= 0 && seconds < 60)) {
    return NAN;
  }
  // 24:00:00 stands for the midnight that ends the day.
  if (hours == 24 && (minutes != 0 || seconds != 0)) return NAN;
  const double days = days_of(year, month, day);
  return time_clip(days * kMsPerDay + hours * 3.6e6 + minutes * 60000.0 + seconds * 1000.0);
}

double vdr_date_make_ms(double year, double month, double day, double hours, double minutes, double seconds,
                        double ms) {
  if (!std::isfinite(year) || !(month >= 1 && month <= 12) || !(day >= 1 && day <= 31) ||
      !(hours >= 0 && hours <= 24) || !(minutes >= 0 && minutes < 60) || !(seconds >= 0 && seconds < 60) ||
      !(ms >= 0 && ms < 1000)) {
    return NAN;
  }
  if (hours == 24 && (minutes != 0 || seconds != 0 || ms != 0)) return NAN;
  // The result may lie beyond the valid range, so the caller must clip it.
  const double days = days_of(year, month, day);
  return days * kMsPerDay + hours * 3.6e6 + minutes * 60000.0 + seconds * 1000.0 + ms;
}

double vdr_date_parse_bytes(const char* bytes, size_t len) {
  if (len == 0) return NAN;
  const char* end = bytes + len;
  if (len >= 4 && letter(bytes[0])) return parse_gmt_form(bytes, end);
  return parse_iso_form(bytes, end);
}

double vdr_date_parse_get_time(const vdr_str* text) { return vdr_date_parse_bytes(text->text, text->len); }

vdr_str* vdr_date_to_iso(double t) {
  vdr_date_parts p;
  if (!vdr_date_utc_parts(&p, t)) {
    vdr_throw_error_msg(VDR_ERR_RANGE, "Invalid time value", 18);
    return nullptr;
  }
  char buf[40];
  const auto mon = static_cast<unsigned long long>(p.month + 1);
  const auto day = static_cast<unsigned long long>(p.day);
  const auto year = static_cast<long long>(p.year);
  int n;
  if (year >= 0 && year <= 9999) {
    n = std::snprintf(buf, sizeof buf, "%04lld-%02llu-%02lluT%02d:%02d:%02d.%03dZ", year, mon, day, p.hours, p.minutes,
                      p.seconds, p.ms);
  } else if (year > 9999) {
    n = std::snprintf(buf, sizeof buf, "+%06lld-%02llu-%02lluT%02d:%02d:%02d.%03dZ", year, mon, day, p.hours, p.minutes,
                      p.seconds, p.ms);
  } else {
    // The sign is written separately because a width of 6 would count it: year -5 gives -000005.
    n = std::snprintf(buf, sizeof buf, "-%06lld-%02llu-%02lluT%02d:%02d:%02d.%03dZ", -year, mon, day, p.hours,
                      p.minutes, p.seconds, p.ms);
  }
  return vdr_str_new(buf, static_cast<uint64_t>(n));
}

// Each use defines fn with a utc flag plus fixed local and UTC forms. expr reads p and is
// evaluated only when the split succeeds.
#define VDR_DATE_GETTER(fn, expr)                                  \
  double fn(bool utc, double t) {                                  \
    vdr_date_parts p;                                              \
    return parts_of(utc, t, &p) ? static_cast<double>(expr) : NAN; \
  }                                                                \
  double fn##_local(double t) { return fn(false, t); }             \
  double fn##_utc(double t) { return fn(true, t); }

VDR_DATE_GETTER(vdr_date_get_full_year, p.year)
VDR_DATE_GETTER(vdr_date_get_month, p.month)
VDR_DATE_GETTER(vdr_date_get_date, p.day)
VDR_DATE_GETTER(vdr_date_get_day, p.weekday)
VDR_DATE_GETTER(vdr_date_get_hours, p.hours)
VDR_DATE_GETTER(vdr_date_get_minutes, p.minutes)
VDR_DATE_GETTER(vdr_date_get_seconds, p.seconds)

#undef VDR_DATE_GETTER

double vdr_date_get_milliseconds(double t) {
  // Zone offsets are whole seconds here, so the UTC split also gives the local milliseconds.
  vdr_date_parts p;
  return vdr_date_utc_parts(&p, t) ? p.ms : NAN;
}

double vdr_date_get_timezone_offset(double t) {
  vdr_date_parts p;
  return vdr_date_local_parts(&p, t) ? p.tz_offset_min : NAN;
}

}  // extern "C"
