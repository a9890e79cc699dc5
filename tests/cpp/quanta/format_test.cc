#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "quanta/format.h"

namespace orvala::quanta {
namespace {

TEST(FormatG, Layouts) {
    struct Case {
        double v;
        int p;
        const char* text;
    } cases[] = {
        {0.0, 5, "0"},          {-0.0, 5, "0"},           {1, 5, "1"},
        {-2.5, 5, "-2.5"},      {1e10, 5, "1e+10"},       {1.23456789e-7, 5, "1.2346e-07"},
        {12345.6, 5, "12346"},  {123456, 5, "1.2346e+05"}, {99999.5, 5, "1e+05"},
        {0.000012345, 5, "0.000012345"}, {0.0000012345, 5, "1.2345e-06"},
        {1234.56, 5, "1234.6"}, {0.5, 5, "0.5"},          {-42, 5, "-42"},
        {1e-6, 5, "1e-06"},     {-2.5e10, 5, "-2.5e+10"}, {1e100, 6, "1e+100"},
        {9.99999e5, 6, "999999"}, {9.999995e5, 6, "1e+06"}, {0.1 + 0.2, 6, "0.3"},
        {1.5, 1, "2"},          {2.5, 1, "3"},            {0.25, 1, "0.3"},
        {std::numeric_limits<double>::max(), 5, "1.7977e+308"},
        {-std::numeric_limits<double>::max(), 6, "-1.79769e+308"},
        {1.5e305, 5, "1.5e+305"},
        {std::numeric_limits<double>::min(), 5, "2.2251e-308"},
        {std::numeric_limits<double>::denorm_min(), 5, "4.9407e-324"},
        {1.2345e-320, 5, "1.2347e-320"},  // the subnormal nearest 1.2345e-320 is 1.23467e-320
        {std::numeric_limits<double>::infinity(), 5, "inf"},
        {-std::numeric_limits<double>::infinity(), 5, "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), 5, "nan"},
    };
    for (auto [v, p, text] : cases) EXPECT_EQ(format_g(v, p), text) << v << " p=" << p;
}

// Over the whole range of doubles, a finite value prints as a number that
// reads back to within the rounding of p digits.
TEST(FormatG, FiniteValuesReadBack) {
    std::mt19937_64 rng(6);
    for (int i = 0; i < 200000; ++i) {
        uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v)) continue;
        int p = 1 + static_cast<int>(rng() % 17);
        std::string text = format_g(v, p);
        char* end = nullptr;
        double back = std::strtod(text.c_str(), &end);
        ASSERT_EQ(*end, '\0') << text;
        ASSERT_EQ(text.find_first_of("in"), std::string::npos) << v << " -> " << text;
        // Rounded to few digits, the largest doubles read back beyond the range.
        if (v == 0 || !std::isfinite(back)) continue;
        // p digits, plus the few units in the last place that the powers of ten
        // (made by repeated squaring) and the scaling steps may cost.
        double tolerance = 0.5 * std::pow(10.0, 1 - p) + 8 * std::numeric_limits<double>::epsilon();
        ASSERT_LE(std::fabs(back - v) / std::fabs(v), tolerance) << v << " p=" << p << " -> " << text;
    }
}

TEST(Sexagesimal, AnglesCarryRoundedSeconds) {
    const double deg = M_PI / 180;
    struct Case {
        double degrees;
        const char* text;
    } cases[] = {
        {90, "+090.00.00"},   {45.5, "+045.30.00"},  {-0.01, "-000.00.36"},
        {-10.01, "-010.00.36"}, {12.2, "+012.12.00"}, {359.99999, "+360.00.00"},
        {29.999999, "+030.00.00"}, {0, "+000.00.00"}, {1234.5, "+1234.30.00"},
    };
    for (auto [d, text] : cases) EXPECT_EQ(angle_text(d * deg), text) << d;
    // A huge finite angle keeps all its degree digits.
    std::string huge = angle_text(1e300);
    EXPECT_EQ(huge.substr(0, 1), "+");
    EXPECT_EQ(huge.substr(huge.size() - 6), ".00.00");
    EXPECT_EQ(std::strtod(huge.c_str() + 1, nullptr), std::floor(1e300 * 180 / 3.141592653589793));
    EXPECT_EQ(angle_text(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(angle_text(-std::numeric_limits<double>::infinity()), "-inf");
    EXPECT_EQ(angle_text(std::nan("")), "nan");
}

TEST(Sexagesimal, TimesOfDayCarryRoundedSeconds) {
    struct Case {
        double hours;
        const char* text;
    } cases[] = {
        {1.5, "01:30:00"},  {36, "12:00:00"},  {-1, "23:00:00"},   {6, "06:00:00"},
        {59.6 / 3600, "00:01:00"}, {(3600 - 0.4) / 3600, "01:00:00"},
        {24 - 0.2 / 3600, "00:00:00"}, {-1e-18, "00:00:00"}, {12.2, "12:12:00"},
    };
    for (auto [h, text] : cases) EXPECT_EQ(time_text(h / 24), text) << h;
    EXPECT_EQ(time_text(1e300), "00:00:00");
    EXPECT_EQ(time_text(std::nan("")), "nan");
}

}  // namespace
}  // namespace orvala::quanta
