// Calendar helpers: dates and seconds since 1970-01-01 00:00:00 (the board has no
// time-zone database: times are UTC-like local times).
#pragma once

#include <cstdint>

struct timeutils_struct_time_t {
    uint16_t tm_year; // e.g. 2026
    uint8_t tm_mon;   // 1-12
    uint8_t tm_mday;  // 1-31
    uint8_t tm_hour;  // 0-23
    uint8_t tm_min;   // 0-59
    uint8_t tm_sec;   // 0-59
    uint8_t tm_wday;  // 0 = Monday
    uint16_t tm_yday; // 1-366
};

bool timeutils_is_leap_year(int64_t year);
// Day of the year, 1-366.
int timeutils_year_day(int64_t year, int month, int mday);
// Seconds since 1970 of a valid date and time.
int64_t timeutils_seconds_since_1970(int64_t year, int month, int mday, int hour, int minute, int second);
// The date and time of t seconds since 1970 (t >= 0 and the year at most 65535).
void timeutils_seconds_since_1970_to_struct_time(int64_t t, timeutils_struct_time_t *tm);
// Seconds since 1970 after normalising out-of-range months, days, hours, minutes and
// seconds by carrying into the next larger unit (negative values borrow).
int64_t timeutils_mktime_1970(int64_t year, int64_t month, int64_t mday, int64_t hour, int64_t minute, int64_t second);
