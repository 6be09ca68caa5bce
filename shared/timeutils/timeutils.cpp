// Calendar arithmetic on the proleptic Gregorian calendar, in 64 bits so that every year
// of the record (up to 65535) converts without overflow.
#include "shared/timeutils/timeutils.h"

namespace {

constexpr uint16_t days_since_jan1[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        q--;
    }
    return q;
}

// Days since 1970-01-01 of a date (month 1-12, any day count).
int64_t days_from_civil(int64_t y, int m, int64_t d) {
    y -= m <= 2;
    const int64_t era = floor_div(y, 400);
    const int64_t yoe = y - era * 400;                                   // [0, 399]
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;  // [0, 365] for valid days
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;           // [0, 146096]
    return era * 146097 + doe - 719468;
}

} // namespace

bool timeutils_is_leap_year(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int timeutils_year_day(int64_t year, int month, int mday) {
    int yday = mday + days_since_jan1[month - 1];
    if (month > 2 && timeutils_is_leap_year(year)) {
        yday++;
    }
    return yday;
}

int64_t timeutils_seconds_since_1970(int64_t year, int month, int mday, int hour, int minute, int second) {
    return days_from_civil(year, month, mday) * 86400 + int64_t(hour) * 3600 + int64_t(minute) * 60 + second;
}

void timeutils_seconds_since_1970_to_struct_time(int64_t t, timeutils_struct_time_t *tm) {
    int64_t days = floor_div(t, 86400);
    int64_t rem = t - days * 86400;
    tm->tm_hour = uint8_t(rem / 3600);
    rem %= 3600;
    tm->tm_min = uint8_t(rem / 60);
    tm->tm_sec = uint8_t(rem % 60);
    // 1970-01-01 was a Thursday (Monday = 0).
    tm->tm_wday = uint8_t(((days % 7) + 7 + 3) % 7);
    // Civil date from the day count, counting eras of 400 years from 0000-03-01.
    const int64_t z = days + 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int mday = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const int64_t year = yoe + era * 400 + (month <= 2);
    tm->tm_year = uint16_t(year);
    tm->tm_mon = uint8_t(month);
    tm->tm_mday = uint8_t(mday);
    tm->tm_yday = uint16_t(timeutils_year_day(year, month, mday));
}

int64_t timeutils_mktime_1970(int64_t year, int64_t month, int64_t mday, int64_t hour, int64_t minute, int64_t second) {
    // Months carry into years; days, hours, minutes and seconds simply add up.
    const int64_t m0 = month - 1;
    year += floor_div(m0, 12);
    const int m = int(m0 - floor_div(m0, 12) * 12) + 1;
    const int64_t days = days_from_civil(year, m, 1) + (mday - 1);
    return days * 86400 + hour * 3600 + minute * 60 + second;
}
