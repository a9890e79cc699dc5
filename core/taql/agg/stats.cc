/*
 * Implements the statistical aggregates shared by the function forms and the G column aggregates:
 * values are collected into a StatInput and then reduced. Integer inputs use 128-bit sums, squares
 * and products that saturate at the int64 limits. Float inputs are sorted first, so sums always
 * run in ascending order and the result does not depend on input order. Sorting and selection work
 * on unsigned keys from total_key, which gives NaNs and signed zeros fixed places. Median and
 * fractile pick their values with nth_element instead of a full sort.
 */
#include "taql/agg/stats.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "base/result.h"

namespace orvala::taql {

namespace {

constexpr int64_t kIntMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kIntMin = std::numeric_limits<int64_t>::min();
constexpr uint64_t kSign = uint64_t{1} << 63;

// The IEEE total order as unsigned order: negative values (and NaNs) have
// every bit flipped, the others just the sign.
uint64_t total_key(double x) {
    const uint64_t b = std::bit_cast<uint64_t>(x);
    // +0.0 maps to just the sign bit and -0.0 to every bit except the sign, so -0.0 sorts just
    // below +0.0.
    return (b & kSign) ? ~b : b | kSign;
}
// A key with its top bit set came from a non-negative double, so clearing that bit restores it;
// any other key is flipped back.
double from_key(uint64_t k) { return std::bit_cast<double>((k & kSign) ? k & ~kSign : ~k); }

// Least significant digit first, 11 bits at a time; a digit that all keys
// share is skipped.
void radix_sort(std::vector<uint64_t>& keys) {
    // Six passes of 11 bits cover all 64 bits, the last pass only 9 of them.
    constexpr int kBits = 11;
    constexpr size_t kBuckets = size_t{1} << kBits;
    std::vector<uint64_t> tmp(keys.size());
    std::vector<size_t> count(kBuckets);
    for (int shift = 0; shift < 64; shift += kBits) {
        std::fill(count.begin(), count.end(), 0);
        for (uint64_t k : keys) ++count[(k >> shift) & (kBuckets - 1)];
        // This indexes keys[0], so keys must not be empty; sort_keys calls this only above 2048
        // keys.
        if (count[(keys[0] >> shift) & (kBuckets - 1)] == keys.size()) continue;
        size_t sum = 0;
        // The counts become starting offsets, and the scatter below keeps equal digits in their
        // current order, which least-significant-first passes depend on.
        for (auto& c : count) {
            const size_t x = c;
            c = sum;
            sum += x;
        }
        for (uint64_t k : keys) tmp[count[(k >> shift) & (kBuckets - 1)]++] = k;
        keys.swap(tmp);
    }
}

void sort_keys(std::vector<uint64_t>& keys) {
    if (keys.size() > 2048) radix_sort(keys);
    else std::sort(keys.begin(), keys.end());
}

std::vector<uint64_t> keys_of(std::span<const double> v) {
    std::vector<uint64_t> k(v.size());
    for (size_t j = 0; j < v.size(); ++j) k[j] = total_key(v[j]);
    return k;
}

int64_t saturate(__int128 x) {
    if (x > kIntMax) return kIntMax;
    if (x < kIntMin) return kIntMin;
    return static_cast<int64_t>(x);
}

int64_t exact_sum(std::span<const int64_t> v) {
    __int128 s = 0;  // 2^64 values of at most 2^63 cannot overflow it
    for (int64_t x : v) s += x;
    return saturate(s);
}

int64_t exact_sum_squares(std::span<const int64_t> v) {
    unsigned __int128 s = 0;
    for (int64_t x : v) {
        // Magnitudes are squared, so INT64_MIN becomes 2^63 and its square, 2^126, still fits in
        // the 128-bit sum.
        const unsigned __int128 m = static_cast<uint64_t>(x < 0 ? -static_cast<__int128>(x) : x);
        s += m * m;
        // Returning as soon as kIntMax is passed keeps the sum from growing beyond one extra
        // square.
        if (s > static_cast<unsigned __int128>(kIntMax)) return kIntMax;
    }
    return static_cast<int64_t>(s);
}

int64_t exact_product(std::span<const int64_t> v) {
    // Magnitude capped just above 2^63 once it no longer fits; a zero
    // factor anywhere makes the product 0.
    const unsigned __int128 cap = static_cast<unsigned __int128>(kSign) + 1;
    unsigned __int128 mag = 1;
    bool neg = false;
    for (int64_t x : v) {
        if (x == 0) return 0;
        neg ^= x < 0;
        const unsigned __int128 m = x < 0 ? static_cast<unsigned __int128>(-static_cast<__int128>(x)) : static_cast<unsigned __int128>(x);
        // Once mag reaches the cap it stays there; until then mag is at most 2^63, so mag * m fits
        // in 128 bits.
        mag = mag >= cap ? cap : std::min(mag * m, cap);
    }
    // A negative product of magnitude exactly 2^63 is INT64_MIN itself, and any larger magnitude
    // saturates there too.
    if (neg) return mag >= kSign ? kIntMin : -static_cast<int64_t>(mag);
    return mag > static_cast<unsigned __int128>(kIntMax) ? kIntMax : static_cast<int64_t>(mag);
}

// Whether the sum of |x| stays within 2^53: every partial sum of integers
// is then a double, in any order, so the ascending float sum is exact.
bool small_total(std::span<const int64_t> v, bool squares) {
    unsigned __int128 s = 0;
    const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 53;
    for (int64_t x : v) {
        const unsigned __int128 m = x < 0 ? static_cast<unsigned __int128>(-static_cast<__int128>(x)) : static_cast<unsigned __int128>(x);
        // A square above the limit ends the check at once, without forming m * m.
        s += squares ? (m > limit ? limit + 1 : m * m) : m;
        if (s > limit) return false;
    }
    return true;
}

double sorted_product(std::span<const double> s) {
    double p = 1.0;
    for (double x : s) p *= x;
    return p;
}

double sorted_sum_squares(std::span<const double> s) {
    double t = 0.0;
    for (double x : s) t += x * x;
    return t;
}

// The values themselves, sorted (the input is reused).
std::span<const double> sorted(StatInput& in) {
    // Sorts in.f in place, so later steps on the same input see the values in sorted order.
    sort_total(in.f);
    return in.f;
}

double mean_of(StatInput& in) {
    const double n = static_cast<double>(in.f.size());
    // Integer input with a small total divides the exact sum, so 1, 2, 4 gives 7 / 3.
    if (in.all_int && small_total(in.i, false)) return static_cast<double>(exact_sum(in.i)) / n;
    return ascending_sum(sorted(in)) / n;
}

// The k-th value (0-based) in total order, by selection.
double select_nth(std::vector<uint64_t>& keys, size_t k) {
    std::nth_element(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(k), keys.end());
    return from_key(keys[k]);
}

// After select_nth(k): the (k+1)-th value, the least of those after k.
double next_after_nth(const std::vector<uint64_t>& keys, size_t k) {
    // nth_element leaves nothing smaller than keys[k] after position k, so the least of those is
    // the next value; k + 1 must be inside keys.
    return from_key(*std::min_element(keys.begin() + static_cast<std::ptrdiff_t>(k) + 1, keys.end()));
}

struct AggName {
    std::string_view name;
    Agg agg;
};

const AggName kAggs[] = {
    {"SUM", Agg::Sum},         {"SUMSQR", Agg::SumSqr},        {"PRODUCT", Agg::Product},
    {"MIN", Agg::Min},         {"MAX", Agg::Max},              {"MEAN", Agg::Mean},
    {"AVG", Agg::Mean},        {"RMS", Agg::Rms},              {"VARIANCE", Agg::Variance},
    {"STDDEV", Agg::StdDev},   {"SAMPLEVARIANCE", Agg::SampleVariance}, {"SAMPLESTDDEV", Agg::SampleStdDev},
    {"AVDEV", Agg::AvDev},     {"MEDIAN", Agg::Median},        {"FRACTILE", Agg::Fractile},
    {"ANY", Agg::Any},         {"ALL", Agg::All},              {"NTRUE", Agg::NTrue},
    {"NFALSE", Agg::NFalse},
};

}  // namespace

std::optional<Agg> agg_of(std::string_view upper) {
    for (const auto& a : kAggs)
        if (a.name == upper) return a.agg;
    return std::nullopt;
}

// Booleans become 0 or 1 integers; text, lists and other values are refused with false.
bool StatInput::add(const TqValue& v) {
    if (const auto* b = v.get<bool>()) add_int(*b ? 1 : 0);
    else if (const auto* i = v.get<int64_t>()) add_int(*i);
    else if (const auto* x = v.get<double>()) add_float(*x);
    else return false;
    return true;
}

TaqlExpected<StatInput> stat_input(std::string_view name, std::span<const TqValue> args) {
    StatInput in;
    auto take = [&](const TqValue& v) -> TaqlExpected<void> {
        if (!in.add(v)) return eval_fail(std::string(name) + " on non-number " + value_debug(v));
        return {};
    };
    for (const auto& a : args) {
        // Lists are flattened one level only: a list nested inside a list argument fails as a
        // non-number.
        if (const auto* list = a.get<std::vector<TqValue>>()) {
            for (const auto& e : *list) ORVALA_TRY(take(e), TaqlError);
        } else {
            ORVALA_TRY(take(a), TaqlError);
        }
    }
    return in;
}

bool stat_truth(const TqValue& v) {
    if (const auto* b = v.get<bool>()) return *b;
    if (const auto* i = v.get<int64_t>()) return *i != 0;
    if (const auto* f = v.get<double>()) return *f != 0.0;
    // Text, lists and any other non-number count as true.
    return true;
}

void sort_total(std::span<double> values) {
    // For 20 values or fewer, an insertion sort on total_key avoids building a key vector.
    if (values.size() <= 20) {
        // Insertion sort on the keys.
        for (size_t j = 1; j < values.size(); ++j) {
            const double x = values[j];
            const uint64_t k = total_key(x);
            size_t p = j;
            for (; p > 0 && total_key(values[p - 1]) > k; --p) values[p] = values[p - 1];
            values[p] = x;
        }
        return;
    }
    auto keys = keys_of(values);
    sort_keys(keys);
    // from_key restores each value's exact bits, NaN payloads included.
    for (size_t j = 0; j < keys.size(); ++j) values[j] = from_key(keys[j]);
}

double ascending_sum(std::span<const double> s) {
    double t = 0.0;
    for (double x : s) t += x;
    return t;
}

double midpoint_of(double a, double b) {
    const double m = (a + b) / 2;
    // Two finite values whose sum overflows: halve first (the same value
    // whenever the sum does not overflow).
    if (std::isinf(m) && std::isfinite(a) && std::isfinite(b)) return a / 2 + b / 2;
    return m;
}

double median_of(std::span<const double> s) {
    if (s.empty()) return 0.0;
    const size_t n = s.size();
    // Expects sorted input: for 1, 2, 5, 9 it returns the midpoint of 2 and 5, which is 3.5.
    return n % 2 ? s[n / 2] : midpoint_of(s[n / 2 - 1], s[n / 2]);
}

double fractile_of(std::vector<double>& values, double fraction) {
    const size_t n = values.size();
    if (n == 0) return 0.0;
    // g is the fractional position: for five values and fraction 0.3, g is 1.2, so the result lies
    // 0.2 of the way from the second smallest value to the third.
    const double g = fraction * static_cast<double>(n - 1);
    const double lo = std::floor(g), hi = std::ceil(g);
    // Positions below the first value (and NaN) take it, positions past the
    // last take the last.
    auto index = [&](double p) -> size_t {
        if (!(p > 0)) return 0;
        if (p >= static_cast<double>(n - 1)) return n - 1;
        return static_cast<size_t>(p);
    };
    // A NaN or out-of-range fraction clamps both indices to the same end, giving the smallest or
    // largest value without interpolation.
    const size_t ilo = index(lo), ihi = index(hi);
    // Selection works on a key copy and leaves values unchanged.
    auto keys = keys_of(values);
    const double vlo = select_nth(keys, ilo);
    if (ilo == ihi) return vlo;
    const double vhi = next_after_nth(keys, ilo);
    const double t = g - lo;
    const double r = vlo + t * (vhi - vlo);
    // Two finite ends whose difference overflows: weigh each end instead.
    if (std::isinf(r) && std::isfinite(vlo) && std::isfinite(vhi)) return (1 - t) * vlo + t * vhi;
    return r;
}

TqValue reduce(Agg agg, StatInput& in) {
    const size_t n = in.f.size();
    const double nf = static_cast<double>(n);
    switch (agg) {
        case Agg::Sum:
            // Integer sums are exact and saturate at the int64 limits; float sums add the sorted
            // values in ascending order.
            if (in.all_int) return TqValue(exact_sum(in.i));
            return TqValue(ascending_sum(sorted(in)));
        case Agg::SumSqr:
            if (in.all_int) return TqValue(exact_sum_squares(in.i));
            return TqValue(sorted_sum_squares(sorted(in)));
        case Agg::Product:
            if (in.all_int) return TqValue(exact_product(in.i));
            return TqValue(sorted_product(sorted(in)));
        case Agg::Min:
        case Agg::Max: {
            const bool min = agg == Agg::Min;
            if (in.all_int) {
                // An empty integer input gives Int 0.
                if (n == 0) return TqValue(int64_t{0});
                return TqValue(min ? *std::min_element(in.i.begin(), in.i.end()) : *std::max_element(in.i.begin(), in.i.end()));
            }
            // Comparing total-order keys means a NaN with the sign bit clear wins MAX, and one
            // with the sign bit set wins MIN.
            uint64_t best = total_key(in.f[0]);
            for (double x : in.f) best = min ? std::min(best, total_key(x)) : std::max(best, total_key(x));
            return TqValue(from_key(best));
        }
        default: break;
    }
    // Every remaining aggregate gives Float 0.0 on empty input.
    if (n == 0) return TqValue(0.0);
    switch (agg) {
        case Agg::Mean: return TqValue(mean_of(in));
        case Agg::Rms:
            if (in.all_int && small_total(in.i, true)) return TqValue(std::sqrt(static_cast<double>(exact_sum_squares(in.i)) / nf));
            return TqValue(std::sqrt(sorted_sum_squares(sorted(in)) / nf));
        case Agg::Median: {
            auto keys = keys_of(in.f);
            const double upper = select_nth(keys, n / 2);
            if (n % 2) return TqValue(upper);
            // After index n/2 is selected, the lower n/2 keys are no greater, and selecting within
            // them finds their largest; for 1, 3, 2, 4 this gives 2 and 3, so the median is 2.5.
            std::nth_element(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(n / 2 - 1), keys.begin() + static_cast<std::ptrdiff_t>(n / 2));
            return TqValue(midpoint_of(from_key(keys[n / 2 - 1]), upper));
        }
        default: break;
    }
    // The deviations from the mean, summed in ascending order of the values.
    const auto s = sorted(in);
    // This mean is the float sum of the sorted values, even for integer input where mean_of would
    // use the exact sum.
    const double m = ascending_sum(s) / nf;
    double dev = 0.0;
    if (agg == Agg::AvDev) {
        for (double x : s) dev += std::fabs(x - m);
        return TqValue(dev / nf);
    }
    for (double x : s) dev += (x - m) * (x - m);
    switch (agg) {
        case Agg::Variance: return TqValue(dev / nf);
        case Agg::StdDev: return TqValue(std::sqrt(dev / nf));
        // A single value has sample variance 0.0 instead of a division by zero.
        case Agg::SampleVariance: return TqValue(n == 1 ? 0.0 : dev / (nf - 1));
        case Agg::SampleStdDev: return TqValue(n == 1 ? 0.0 : std::sqrt(dev / (nf - 1)));
        default: return TqValue(0.0);
    }
}

TaqlExpected<TqValue> stats(std::string_view name, std::span<const TqValue> args) {
    const auto agg = agg_of(name);
    // Names outside kAggs give an UnknownName error rather than an evaluation failure.
    if (!agg) return std::unexpected(TaqlError(TaqlError::UnknownName{std::string(name)}));
    if (*agg == Agg::Fractile) {
        if (args.size() != 2) return eval_fail("fractile expects (array, fraction)");
        // Only the first argument supplies values, flattened one level; the second must be numeric
        // or the call fails.
        ORVALA_TRY_ASSIGN(in, stat_input(name, args.first(1)), TaqlError);
        const auto fraction = as_f(args[1]);
        if (!fraction) return eval_fail("fractile fraction must be numeric");
        return TqValue(fractile_of(in.f, *fraction));
    }
    if (is_truth_count(*agg)) {
        int64_t yes = 0, no = 0;
        // Truth counts take any value: non-numbers count as true, and list arguments are counted
        // element by element.
        auto count = [&](const TqValue& v) { (stat_truth(v) ? yes : no) += 1; };
        for (const auto& a : args) {
            if (const auto* list = a.get<std::vector<TqValue>>()) {
                for (const auto& e : *list) count(e);
            } else {
                count(a);
            }
        }
        switch (*agg) {
            case Agg::Any: return TqValue(yes > 0);
            case Agg::All: return TqValue(yes > 0 && no == 0);
            case Agg::NTrue: return TqValue(yes);
            default: return TqValue(no);
        }
    }
    ORVALA_TRY_ASSIGN(in, stat_input(name, args), TaqlError);
    return reduce(*agg, in);
}

}  // namespace orvala::taql
