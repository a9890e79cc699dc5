// Calendar helpers on Modified Julian Dates: days since 1858-11-17 00:00
// (MJD 0, a Wednesday). Header-only and free of other dependencies, so that
// any layer above can use them.
//
// Day numbers are signed 64-bit integers. The results are exact for day
// numbers and years whose magnitude is below kCalendarLimit (about 3e12
// years either side); callers check wider input against it.
#pragma once

#include <cmath>
#include <cstdint>

namespace orvala::quanta {

inline constexpr int64_t kCalendarLimit = int64_t{1} << 50;

struct YearMonthDay {
    int64_t year;
    int month;  // 1 to 12
    int day;    // 1 to 31
};

struct HourMinuteSecond {
    int hour;       // 0 to 23
    int minute;     // 0 to 59
    double second;  // [0, 60), not rounded
};

namespace calendar_detail {

inline int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

inline int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

}  // namespace calendar_detail

// The civil date of a day: Gregorian from 1582-10-15 (MJD -100840) on,
// Julian before it.
inline YearMonthDay mjd_ymd(int64_t mjd) {
    int64_t j = mjd + 2400001;
    if (j > 2299160) {
        auto alpha = static_cast<int64_t>(std::floor((static_cast<double>(j) - 1867216.25) / 36524.25));
        j = j + alpha - alpha / 4 + 1;
    }
    auto b = static_cast<int64_t>(std::floor((static_cast<double>(j) + 1524 - 122.1) / 365.25));
    auto c = static_cast<int64_t>(std::floor(365.25 * static_cast<double>(b)));
    auto e = static_cast<int64_t>(std::floor(static_cast<double>(j + 1524 - c) / 30.6001));
    int month = static_cast<int>(e < 14 ? e - 1 : e - 13);
    int64_t year = b - 4716 + (month <= 2 ? 1 : 0);
    int day = static_cast<int>(j + 1524 - c - static_cast<int64_t>(std::floor(30.6001 * static_cast<double>(e))));
    return {year, month, day};
}

// The time of day of a (fractional) MJD; a negative MJD counts back from
// the next midnight. A fraction that rounds to a whole day is midnight.
inline HourMinuteSecond mjd_hms(double mjd) {
    double f = mjd - std::trunc(mjd);
    if (f < 0) f += 1;
    if (!(f < 1)) f = 0;  // -tiny + 1 rounds to 1; also NaN and infinities
    double secs = f * 86400;
    double h = std::floor(secs / 3600);
    double m = std::floor((secs - 3600 * h) / 60);
    return {static_cast<int>(h), static_cast<int>(m), secs - 3600 * h - 60 * m};
}

// The ISO-8601 week of the year of a day, except that the early January
// days of the previous year's last week give 0 and the late December days
// of the next year's week 1 give 53.
inline int mjd_yearweek(int64_t mjd) {
    using namespace calendar_detail;
    YearMonthDay ymd = mjd_ymd(mjd);
    bool leap = (ymd.year % 4 == 0 && ymd.year % 100 != 0) || ymd.year % 400 == 0;
    int64_t k = leap ? 1 : 2;
    int64_t n = floor_div(275 * ymd.month, 9) - k * floor_div(ymd.month + 9, 12) + ymd.day - 30;
    int64_t w = floor_mod(mjd + 2, 7);  // 0 = Monday
    int64_t week = floor_div(n + 3, 7);
    if (w < floor_mod(n - 4, 7)) ++week;
    return static_cast<int>(week);
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar,
// negative before it (month 1 to 12).
inline int64_t civil_days(int64_t year, int month, int day) {
    using namespace calendar_detail;
    int64_t y = month <= 2 ? year - 1 : year;
    int64_t era = floor_div(y, 400);
    int64_t yoe = y - 400 * era;
    int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
    return 146097 * era + doe - 719468;
}

}  // namespace orvala::quanta
