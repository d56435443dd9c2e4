// The Date built-in. A date is its time value: a double counting
// milliseconds since 1970-01-01T00:00:00 UTC, NaN for an invalid date. The
// clock, TimeClip, the proleptic Gregorian calendar, Date.UTC, the UTC and
// local getters, toISOString and the date-string parser with the forms it
// accepts. Local time is the system's conversion under the process's time
// zone, re-read before every conversion so that a change of TZ counts at
// once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/str.h"

extern "C" {

// One decomposed date.
struct vdr_date_parts {
  int64_t year;
  int32_t month;    // 0 = January
  int32_t day;      // 1 to 31
  int32_t weekday;  // 0 = Sunday
  int32_t hours;
  int32_t minutes;
  int32_t seconds;
  int32_t ms;
  double tz_offset_min;  // minutes to add to local time to get UTC; 0 for UTC
};
static_assert(offsetof(vdr_date_parts, month) == 8, "date parts layout");
static_assert(offsetof(vdr_date_parts, tz_offset_min) == 40, "date parts layout");

// "Jan" to "Dec"; shared with the certificate time printer.
extern const char* const vdr_month_names[12];

double vdr_date_now(void);
double vdr_date_new_ms(double t);
double vdr_date_get_time(double t);
double vdr_date_utc(double year, double month, double day, double hours, double minutes, double seconds, double ms);
// Borrows text: the time value, or NaN.
double vdr_date_parse_get_time(const vdr_str* text);
// The same over bytes.
double vdr_date_parse_bytes(const char* bytes, size_t len);
// Returns a new reference; null with a RangeError "Invalid time value"
// pending. May throw: test the pending exception.
vdr_str* vdr_date_to_iso(double t);

// Getters: the plain form's flag selects UTC (true) or local time.
double vdr_date_get_full_year(bool utc, double t);
double vdr_date_get_full_year_local(double t);
double vdr_date_get_full_year_utc(double t);
double vdr_date_get_month(bool utc, double t);
double vdr_date_get_month_local(double t);
double vdr_date_get_month_utc(double t);
double vdr_date_get_date(bool utc, double t);
double vdr_date_get_date_local(double t);
double vdr_date_get_date_utc(double t);
double vdr_date_get_day(bool utc, double t);
double vdr_date_get_day_local(double t);
double vdr_date_get_day_utc(double t);
double vdr_date_get_hours(bool utc, double t);
double vdr_date_get_hours_local(double t);
double vdr_date_get_hours_utc(double t);
double vdr_date_get_minutes(bool utc, double t);
double vdr_date_get_minutes_local(double t);
double vdr_date_get_minutes_utc(double t);
double vdr_date_get_seconds(bool utc, double t);
double vdr_date_get_seconds_local(double t);
double vdr_date_get_seconds_utc(double t);
double vdr_date_get_milliseconds(double t);
double vdr_date_get_timezone_offset(double t);

// Calendar pieces.
// Day number of a civil date (month 1 to 12) relative to 1970-01-01.
int64_t vdr_days_from_civil(int64_t year, int64_t month, int64_t day);
bool vdr_date_utc_parts(vdr_date_parts* parts, double t);
bool vdr_date_local_parts(vdr_date_parts* parts, double t);
double vdr_date_ms_of(double year, double month, double day, double hours, double minutes, double seconds);
double vdr_date_make_ms(double year, double month, double day, double hours, double minutes, double seconds, double ms);

}  // extern "C"
