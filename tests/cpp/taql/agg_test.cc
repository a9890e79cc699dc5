// Reductions: (call, value) tables for the plain, element-wise and running
// forms with every message; bit-exact results against a plain reference
// (sort by the total order, accumulate in that order) on inputs where the
// order of summation matters; exact saturating integer reductions.
#include <algorithm>
#include <bit>
#include <random>

#include "eval_support.h"
#include "taql/agg/stats.h"
#include "taql/eval/functions.h"

namespace orvala::taql {
namespace {

using testing::eval_both;
using testing::parse_expr;

// Evaluation errors print as this prefix followed by the message.
std::string err(const std::string& m) { return "error: TaQL error: " + m; }

// Each case is parsed and evaluated at row 0 of a one-row table whose Int column X holds 4, and
// eval_both's printed result is compared with the expected text.
void check(const std::vector<std::pair<const char*, std::string>>& cases) {
    MemoryColumns t({{"X", ColType::Int, {RecordValue(int32_t{4})}}}, 1);
    EvalEnv env{&t, nullptr};
    for (const auto& [text, want] : cases) {
        ExprPtr e = parse_expr(text);
        ASSERT_TRUE(e) << text;
        EXPECT_EQ(eval_both(*e, env, 0), want) << text;
    }
}

// Ints stay Int until a Float appears. Arrays are flattened one level and booleans count as 0 or
// 1. Empty sums give 0 and empty products give 1. Signed zeros follow the total order, so min(0.0,
// -0.0) is -0.0.
TEST(TaqlStats, PlainForm) {
    check({
        {"sum(1, 2, 3)", "Int(6)"},
        {"sum(1, 2.5)", "Float(3.5)"},
        {"sum()", "Int(0)"},
        {"product()", "Int(1)"},
        {"sum(1 = 1, 2 = 2)", "Int(2)"},
        {"sumsqr(array(1, 2), 3)", "Int(14)"},
        {"product(array(2, 3), 0.5)", "Float(3.0)"},
        {"min(array(3, 1, 2))", "Int(1)"},
        {"max(1.5, 2)", "Float(2.0)"},
        {"min()", "Int(0)"},
        {"max(-0.0, 0.0, -0.0)", "Float(0.0)"},
        {"min(0.0, -0.0)", "Float(-0.0)"},
        {"min(1, 1.0/0, -1.0/0)", "Float(-inf)"},
        {"mean(1, 2)", "Float(1.5)"},
        {"avg(array(1, 2, 3, 4))", "Float(2.5)"},
        {"mean()", "Float(0.0)"},
        {"rms(3, 4)", "Float(3.5355339059327378)"},
        {"variance(1, 2, 3, 4)", "Float(1.25)"},
        {"stddev(2, 4, 4, 4, 5, 5, 7, 9)", "Float(2.0)"},
        {"samplevariance(1, 2, 3, 4)", "Float(1.6666666666666667)"},
        {"samplestddev(5)", "Float(0.0)"},
        {"samplevariance()", "Float(0.0)"},
        {"avdev(1, 2, 3, 6)", "Float(1.5)"},
        {"median(1, 2, 3, 4)", "Float(2.5)"},
        {"median(3, 1, 2)", "Float(2.0)"},
        {"median(1e308, 1.5e308)", "Float(1.25e308)"},
        {"median(-1e308, -1.5e308, 1.0/0, 1.0/0)", "Float(inf)"},
        {"runningmedian(1e308, 1.5e308)", "Arr([Float(1e308), Float(1.25e308)])"},
        {"fractile(array(-1e308, 1e308), 0.75)", "Float(5e307)"},
        {"median()", "Float(0.0)"},
        {"fractile(array(1, 2, 3, 4, 5), 0.25)", "Float(2.0)"},
        {"fractile(array(1, 2), 0.5)", "Float(1.5)"},
        {"fractile(array(1, 2), -1)", "Float(1.0)"},
        {"fractile(array(1, 2), 0.0/0)", "Float(1.0)"},
        {"fractile(array(1, 2, 3), 7)", "Float(3.0)"},
        {"fractile(array(1, 2, 3), 1.0/0)", "Float(3.0)"},
        {"fractile(array(4, 1, 3, 2), 0.5)", "Float(2.5)"},
        {"fractile(array(), 0.5)", "Float(0.0)"},
        {"fractile(7, 1 = 1)", "Float(7.0)"},
        {"fractile(array(1, 2))", err("fractile expects (array, fraction)")},
        {"fractile(array(1, 2), 0.5, 1)", err("fractile expects (array, fraction)")},
        {"fractile(array(1, 2), 'x')", err("fractile fraction must be numeric")},
        {"fractile(array('a'), 0.5)", err("FRACTILE on non-number Str(\"a\")")},
        {"all()", "Bool(false)"},
        {"any()", "Bool(false)"},
        {"all(1, 'x', 0.0/0)", "Bool(true)"},
        {"any(0, array(0.0, 1 = 0))", "Bool(false)"},
        {"ntrue(0, 1, 'x')", "Int(2)"},
        {"nfalse(0, 0.0, 1 = 0)", "Int(3)"},
        {"ntrue(array(array(0)))", "Int(1)"},
        {"sum('a')", err("SUM on non-number Str(\"a\")")},
        {"mean(1, array(2, 'b'))", err("MEAN on non-number Str(\"b\")")},
        {"sum(array(array(1)))", err("SUM on non-number Arr([Int(1)])")},
        {"sum(X, 1)", "Int(5)"},
    });
}

// Int reductions are exact. 9007199254740993 is 2^53 + 1, which no double holds, so it survives
// only an integer sum. The exact total is clamped to the int64 range once, at the end: max + 1 - 1
// gives max, not max - 1.
TEST(TaqlStats, IntegersAreExactAndSaturate) {
    check({
        {"sum(9007199254740993, 0)", "Int(9007199254740993)"},
        {"sum(9223372036854775807, 1)", "Int(9223372036854775807)"},
        {"sum(9223372036854775807, 1, -1)", "Int(9223372036854775807)"},
        {"sum(-9223372036854775807 - 1, -1)", "Int(-9223372036854775808)"},
        {"sumsqr(3037000500, 0)", "Int(9223372036854775807)"},
        {"sumsqr(-9223372036854775807 - 1, 1)", "Int(9223372036854775807)"},
        {"product(4294967296, 4294967296)", "Int(9223372036854775807)"},
        {"product(-4294967296, 4294967296)", "Int(-9223372036854775808)"},
        {"product(-9223372036854775807 - 1, 1)", "Int(-9223372036854775808)"},
        {"product(9223372036854775807, 9223372036854775807, 0)", "Int(0)"},
        {"product(9007199254740993, 1)", "Int(9007199254740993)"},
        {"max(9007199254740993, 9007199254740992)", "Int(9007199254740993)"},
        {"min(-9007199254740993, -9007199254740992)", "Int(-9007199254740993)"},
        {"runningsum(9223372036854775807, 1, -2)",
         "Arr([Int(9223372036854775807), Int(9223372036854775807), Int(9223372036854775806)])"},
        {"mean(9007199254740993, 9007199254740993)", "Float(9007199254740992.0)"},
    });
}

// The element-wise forms reduce arrays position by position, and a scalar is applied to every
// position. A length mismatch names the argument that differs. The running forms return one value
// per prefix of the flattened arguments, switching from Int to Float once a real is seen.
TEST(TaqlStats, ElementwiseAndRunningForms) {
    check({
        {"sums(array(1,2), array(10,20))", "Arr([Int(11), Int(22)])"},
        {"sums(array(1,2), 10)", "Arr([Int(11), Int(12)])"},
        {"maxs(array(1,5), array(3,2))", "Arr([Int(3), Int(5)])"},
        {"means(array(1, 2.0), array(3, 4))", "Arr([Float(2.0), Float(3.0)])"},
        {"sums(array(1,2), array(1,2,3))", err("SUMS: argument 1 has 2 elements, expected 3")},
        {"medians(array(), array())", "Arr([])"},
        {"sums()", "Arr([])"},
        {"sums(5)", "Arr([Int(5)])"},
        {"anys(array(0, 1), 0)", "Arr([Bool(false), Bool(true)])"},
        {"sums(array('a'), 1)", err("SUM on non-number Str(\"a\")")},
        {"fractiles(array(1, 3), 0.5)", "Arr([Float(1.0), Float(3.0)])"},
        {"runningsum(1, 2, 3)", "Arr([Int(1), Int(3), Int(6)])"},
        {"boxedsum(array(1, 2), 0.5)", "Arr([Int(1), Int(3), Float(3.5)])"},
        {"runningmin(3, 1.5, 2)", "Arr([Int(3), Float(1.5), Float(1.5)])"},
        {"runningmax(1, 2.5, 0)", "Arr([Int(1), Float(2.5), Float(2.5)])"},
        {"runningproduct(2, 3, 0.5)", "Arr([Int(2), Int(6), Float(3.0)])"},
        {"runningmean(1, 2, 6)", "Arr([Float(1.0), Float(1.5), Float(3.0)])"},
        {"runningmedian(5, 1, 3)", "Arr([Float(5.0), Float(3.0), Float(3.0)])"},
        {"runningvariance(1, 3)", "Arr([Float(0.0), Float(1.0)])"},
        {"runningsamplestddev(1, 3)", "Arr([Float(0.0), Float(1.4142135623730951)])"},
        {"runningavdev(1, 3)", "Arr([Float(0.0), Float(1.0)])"},
        {"runningrms(3, 4)", "Arr([Float(3.0), Float(3.5355339059327378)])"},
        {"runningntrue(0, 2, 0.0/0)", "Arr([Int(0), Int(1), Int(2)])"},
        {"runningall(1, 0)", "Arr([Bool(true), Bool(false)])"},
        {"runningsum()", "Arr([])"},
        {"runningsum(1, 'x')", err("SUM on non-number Str(\"x\")")},
        {"boxedany(array(array(1)))", err("ANY on non-number Arr([Int(1)])")},
        {"runningfractile(1, 2)", "error: unknown column or function: RUNNINGFRACTILE"},
        {"runningsums(1)", "error: unknown column or function: RUNNINGSUMS"},
        {"gsum(1)", "error: unknown column or function: GSUM"},
    });
}

// The reference: sorted by the total order with a plain sort, summed in
// that order.
std::vector<double> reference_sorted(std::vector<double> v) {
    // Maps a double to an unsigned key whose order is the total order. Negative values (sign bit
    // set) have all bits inverted, and the others get the sign bit set. So -0.0 (0x8000...)
    // becomes 0x7FFF... and sorts before +0.0, which becomes 0x8000..., and NaNs sort by their
    // sign.
    auto key = [](double x) {
        const uint64_t b = std::bit_cast<uint64_t>(x);
        return (b >> 63) ? ~b : b | (uint64_t{1} << 63);
    };
    std::stable_sort(v.begin(), v.end(), [&](double a, double b) { return key(a) < key(b); });
    return v;
}

double ref_sum(const std::vector<double>& s) {
    double t = 0;
    // Sums strictly left to right, so the result depends on the sorted order.
    for (double x : s) t += x;
    return t;
}

// Comparing bit patterns tells -0.0 from 0.0 and lets identical NaNs compare equal.
uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

// Records a failure if the result is not a Float, then returns 0 so that the checks can go on.
double float_of(const TaqlExpected<TqValue>& v) {
    EXPECT_TRUE(v && v->get<double>());
    return v && v->get<double>() ? *v->get<double>() : 0.0;
}

// Values of very different sizes and signs, so that every summation order
// gives different bits; optionally with NaN and infinities.
std::vector<double> mixed(std::mt19937& rng, size_t n, bool specials) {
    std::uniform_real_distribution<double> u(-1, 1);
    std::uniform_int_distribution<int> ex(-30, 60);
    std::vector<double> v(n);
    // Magnitudes run from about 2^-30 to 2^60 with random signs, so small terms are lost
    // differently in each summation order.
    for (auto& x : v) x = std::ldexp(u(rng), ex(rng));
    // The infinity makes the sum infinite and the variance NaN, while the signed zeros test the
    // order of zeros.
    if (specials && n > 4) {
        v[n / 3] = std::numeric_limits<double>::infinity();
        v[n / 2] = -0.0;
        v[n - 2] = 0.0;
    }
    return v;
}

TEST(TaqlStats, BitExactAgainstTheSortedOrder) {
    // A fixed seed makes every run draw the same inputs.
    std::mt19937 rng(7);
    for (size_t n : {1, 2, 5, 20, 21, 100, 2047, 2049, 30000}) {
        for (bool specials : {false, true}) {
            const std::vector<double> v = mixed(rng, n, specials);
            const std::vector<double> s = reference_sorted(v);
            const double sum = ref_sum(s), mean = sum / static_cast<double>(n);
            double dev = 0, sq = 0;
            for (double x : s) {
                dev += (x - mean) * (x - mean);
                sq += x * x;
            }
            const double median = n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
            // The reference fractile interpolates linearly at 0.3 * (n - 1). For n = 20 that is
            // 5.7, giving s[5] + 0.7 * (s[6] - s[5]); for n = 21 it is exactly 6, giving s[6].
            const double g = 0.3 * static_cast<double>(n - 1);
            const size_t lo = static_cast<size_t>(std::floor(g)), hi = static_cast<size_t>(std::ceil(g));
            const double frac = lo == hi ? s[lo] : s[lo] + (g - std::floor(g)) * (s[hi] - s[lo]);
            const TqValue arr{std::vector<TqValue>(v.begin(), v.end())};
            const std::vector<TqValue> one{arr};
            EXPECT_EQ(bits(float_of(stats("SUM", one))), bits(sum)) << n;
            EXPECT_EQ(bits(float_of(stats("MEAN", one))), bits(mean)) << n;
            EXPECT_EQ(bits(float_of(stats("SUMSQR", one))), bits(sq)) << n;
            // The reference variance divides by n, not by n - 1.
            EXPECT_EQ(bits(float_of(stats("VARIANCE", one))), bits(dev / static_cast<double>(n))) << n;
            EXPECT_EQ(bits(float_of(stats("MEDIAN", one))), bits(median)) << n;
            EXPECT_EQ(bits(float_of(stats("FRACTILE", std::vector<TqValue>{arr, TqValue(0.3)}))), bits(frac)) << n;
            EXPECT_EQ(bits(float_of(stats("MIN", one))), bits(s.front())) << n;
            EXPECT_EQ(bits(float_of(stats("MAX", one))), bits(s.back())) << n;
        }
    }
}

TEST(TaqlStats, NaNsSortByTheirSign) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Sorted by the total order, these are -NaN, -1, 1 and NaN. So MIN is the negative NaN, MAX is
    // the positive one, and the middle pair -1 and 1 gives a median of 0.
    const std::vector<TqValue> v{TqValue(1.0), TqValue(-nan), TqValue(nan), TqValue(-1.0)};
    EXPECT_TRUE(std::signbit(float_of(stats("MIN", v))));
    EXPECT_TRUE(std::isnan(float_of(stats("MIN", v))));
    EXPECT_FALSE(std::signbit(float_of(stats("MAX", v))));
    EXPECT_TRUE(std::isnan(float_of(stats("MAX", v))));
    EXPECT_TRUE(std::isnan(float_of(stats("SUM", v))));
    // The two middle values are -1 and 1.
    EXPECT_EQ(float_of(stats("MEDIAN", v)), 0.0);
}

// Each running value is the reduction of its prefix, bit for bit, also
// when values arrive out of order.
TEST(TaqlStats, RunningFormsMatchPrefixes) {
    std::mt19937 rng(11);
    std::vector<double> v = mixed(rng, 300, true);
    std::vector<TqValue> args(v.begin(), v.end());
    // One Int among the doubles, so every running form also has to handle a change of type partway
    // through.
    args[7] = TqValue(int64_t{5});
    for (const char* agg : {"SUM", "SUMSQR", "PRODUCT", "MIN", "MAX", "MEAN", "RMS", "VARIANCE", "STDDEV",
                            "SAMPLEVARIANCE", "SAMPLESTDDEV", "AVDEV", "MEDIAN", "NTRUE", "ALL"}) {
        auto run = scalar_func(std::string("RUNNING") + agg, args);
        ASSERT_TRUE(run) << agg;
        const auto& out = *run->get<std::vector<TqValue>>();
        ASSERT_EQ(out.size(), args.size());
        for (size_t i = 0; i < args.size(); ++i) {
            // The reference is the plain reduction of the first i + 1 arguments, and both are
            // compared through value_debug text.
            auto want = stats(agg, std::span<const TqValue>(args).first(i + 1));
            ASSERT_TRUE(want);
            ASSERT_EQ(value_debug(out[i]), value_debug(*want)) << agg << " prefix " << i + 1;
        }
    }
}

TEST(TaqlStats, SortTotalAndMedianOf) {
    std::vector<double> v{3.0, -0.0, 0.0, -1.0, std::numeric_limits<double>::infinity()};
    // sort_total orders -0.0 before 0.0 and puts infinity last.
    sort_total(v);
    EXPECT_EQ(v[0], -1.0);
    EXPECT_TRUE(std::signbit(v[1]));
    EXPECT_FALSE(std::signbit(v[2]));
    EXPECT_EQ(v[4], std::numeric_limits<double>::infinity());
    EXPECT_EQ(median_of(std::vector<double>{1, 2, 10}), 2.0);
    EXPECT_EQ(median_of(std::vector<double>{1, 2}), 1.5);
    // median_of returns 0 for an empty input, as median() does.
    EXPECT_EQ(median_of(std::vector<double>{}), 0.0);
}

}  // namespace
}  // namespace orvala::taql
