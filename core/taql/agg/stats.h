// The numeric reductions (SUM, MIN, MEAN, MEDIAN, FRACTILE, ANY, ...).
//
// Their values are defined on the inputs sorted ascending by the IEEE total
// order (negative NaNs first, -0 before +0, positive NaNs last), with every
// float sum accumulated in that order. Since values equal in that order are
// equal bit for bit, the sorted list is unique: only the sums need it, the
// others scan (MIN, MAX, the counts) or select (MEDIAN, FRACTILE) and give
// the same bits. Integer input (no Float among the values) keeps its exact
// integers: SUM, SUMSQR and PRODUCT are then exact and saturate at the
// 64-bit limits, MIN and MAX are exact.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "taql/eval/value.h"

namespace orvala::taql {

enum class Agg {
    Sum, SumSqr, Product, Min, Max, Mean, Rms, Variance, StdDev, SampleVariance, SampleStdDev, AvDev,
    Median, Fractile, Any, All, NTrue, NFalse,
};

// The aggregate of a name (MEAN and AVG are one), or none.
std::optional<Agg> agg_of(std::string_view upper_name);
// ANY, ALL, NTRUE, NFALSE: these count truth and take every value.
inline bool is_truth_count(Agg a) { return a >= Agg::Any; }

// The numeric input of a reduction: every value as a double, and its exact
// integer while all of them are integers (Bool is 0 or 1).
struct StatInput {
    std::vector<double> f;
    std::vector<int64_t> i;
    bool all_int = true;

    void add_int(int64_t x) {
        f.push_back(static_cast<double>(x));
        if (all_int) i.push_back(x);
    }
    void add_float(double x) {
        f.push_back(x);
        if (all_int) {
            all_int = false;
            i.clear();
            i.shrink_to_fit();
        }
    }
    // Bool, Int or Float; false for anything else.
    bool add(const TqValue& v);
};

// The arguments flattened one level (an Arr gives its elements); each must
// be Bool, Int or Float, else "NAME on non-number V".
TaqlExpected<StatInput> stat_input(std::string_view name, std::span<const TqValue> args);

// Truth of one reduction input: Bool its value, numbers not 0 (NaN true),
// anything else true.
bool stat_truth(const TqValue& v);

// The reduction of `name` over its arguments; FRACTILE takes (values,
// fraction). Errors: stat_input's, "fractile expects (array, fraction)",
// "fractile fraction must be numeric".
TaqlExpected<TqValue> stats(std::string_view name, std::span<const TqValue> args);

// A numeric reduction (not a truth count, not FRACTILE) of collected input.
// The values of `in` may be reordered.
TqValue reduce(Agg agg, StatInput& in);
// FRACTILE at `fraction`: the value at fraction * (n - 1), interpolated
// between its neighbours; positions below 0 (and NaN) take the first
// value, positions past the end the last. 0.0 for no values.
double fractile_of(std::vector<double>& values, double fraction);

// The middle value of a sorted list, or the mean of the two middle ones
// ((a + b) / 2; a / 2 + b / 2 where a + b alone would overflow).
double median_of(std::span<const double> sorted);
double midpoint_of(double a, double b);
// Sorts ascending by the IEEE total order.
void sort_total(std::span<double> values);
// The values sorted by the total order, summed in that order.
double ascending_sum(std::span<const double> sorted);

}  // namespace orvala::taql
