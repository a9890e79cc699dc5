#include <gtest/gtest.h>

#include "quanta/calendar.h"

namespace orvala::quanta {
namespace {

constexpr int64_t kUnixEpochMjd = 40587;  // 1970-01-01

TEST(Calendar, KnownDates) {
    struct Case {
        int64_t mjd;
        int64_t year;
        int month, day;
    } cases[] = {
        {0, 1858, 11, 17},      {-1, 1858, 11, 16},     {51544, 2000, 1, 1},
        {51603, 2000, 2, 29},   {51604, 2000, 3, 1},    {40587, 1970, 1, 1},
        {15078, 1900, 2, 28},   {15079, 1900, 3, 1},    {60310, 2024, 1, 1},
        {-100840, 1582, 10, 15}, {-100841, 1582, 10, 4}, {-678575, 1, 1, 3},
        {-2400001, -4712, 1, 1}, {58908, 2020, 2, 29},
    };
    for (auto [mjd, y, m, d] : cases) {
        YearMonthDay ymd = mjd_ymd(mjd);
        EXPECT_EQ(ymd.year, y) << mjd;
        EXPECT_EQ(ymd.month, m) << mjd;
        EXPECT_EQ(ymd.day, d) << mjd;
    }
    EXPECT_EQ(civil_days(1970, 1, 1), 0);
    EXPECT_EQ(civil_days(2000, 3, 1), 11017);
    EXPECT_EQ(civil_days(1969, 12, 31), -1);
    EXPECT_EQ(civil_days(1858, 11, 17), -kUnixEpochMjd);
    EXPECT_EQ(civil_days(0, 3, 1), -719468);
    EXPECT_EQ(civil_days(-1, 12, 31), -719529);
}

// From the Gregorian change on, mjd_ymd and civil_days are inverse (two
// independent algorithms); before it mjd_ymd gives Julian dates, which
// run 10 to 12 days behind the proleptic Gregorian ones in those centuries.
TEST(Calendar, DateFormulasAgree) {
    for (int64_t mjd = -100840; mjd < 2'000'000; ++mjd) {
        YearMonthDay ymd = mjd_ymd(mjd);
        ASSERT_EQ(civil_days(ymd.year, ymd.month, ymd.day), mjd - kUnixEpochMjd) << mjd;
    }
    YearMonthDay julian = mjd_ymd(-100841);
    EXPECT_EQ(civil_days(julian.year, julian.month, julian.day), -100841 - kUnixEpochMjd - 10);
}

TEST(Calendar, TimeOfDay) {
    struct Case {
        double mjd;
        int h, m;
        double s;
    } cases[] = {
        {51544.75, 18, 0, 0.0}, {0.5, 12, 0, 0.0}, {-0.25, 18, 0, 0.0},
        {1.0 / 86400 * 3661.5, 1, 1, 1.5}, {-1e-18, 0, 0, 0.0},
    };
    for (auto [mjd, h, m, s] : cases) {
        HourMinuteSecond hms = mjd_hms(mjd);
        EXPECT_EQ(hms.hour, h) << mjd;
        EXPECT_EQ(hms.minute, m) << mjd;
        EXPECT_NEAR(hms.second, s, 1e-6) << mjd;
    }
}

// The ISO-8601 week, computed the usual way from the weekday and the day of
// the year, against mjd_yearweek, which gives 0 and 53 where ISO gives the
// week of the neighbouring year.
TEST(Calendar, YearWeekIsIsoWeekWithinTheYear) {
    int zeros = 0, wraps = 0;
    for (int64_t mjd = -100840; mjd < 120000; ++mjd) {  // 1582 to 2187
        YearMonthDay ymd = mjd_ymd(mjd);
        int64_t ordinal = mjd - (civil_days(ymd.year, 1, 1) + kUnixEpochMjd) + 1;
        int64_t weekday = ((mjd + 2) % 7 + 7) % 7 + 1;  // 1 = Monday
        int64_t iso = (ordinal - weekday + 10) / 7;      // 0 and 53 as above
        ASSERT_EQ(mjd_yearweek(mjd), iso) << mjd;
        if (iso == 0) ++zeros;
        if (iso == 53 && ymd.day - weekday >= 28) ++wraps;  // ISO: week 1 of the next year
    }
    EXPECT_GT(zeros, 100);
    EXPECT_GT(wraps, 100);
    EXPECT_EQ(mjd_yearweek(60310), 1);   // 2024-01-01, a Monday
    EXPECT_EQ(mjd_yearweek(59945), 0);   // 2023-01-01, a Sunday
    EXPECT_EQ(mjd_yearweek(60674), 53);  // 2024-12-30
    EXPECT_EQ(mjd_yearweek(53370), 53);  // 2004-12-31: ISO week 53 of 2004
    EXPECT_EQ(mjd_yearweek(-1), 46);     // 1858-11-16, a Tuesday
}

}  // namespace
}  // namespace orvala::quanta
