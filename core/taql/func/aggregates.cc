// The three call forms of the reductions: SUM(...) itself, SUMS(...)
// element by element over lists, RUNNINGSUM(...) / BOXEDSUM(...) over the
// growing prefixes of the values.
#include <algorithm>
#include <bit>

#include "base/result.h"
#include "taql/agg/stats.h"
#include "taql/func/library.h"

namespace orvala::taql {

namespace {

using List = std::vector<TqValue>;

// Each argument is a list or a scalar, and scalars and one-element lists are broadcast to the
// longest length. Every other list must have exactly that length. For example, SUMS([1,2,3], [10])
// gives longest 3 and calls stats("SUM", ...) on [1,10], [2,10] and [3,10]. With no arguments the
// result is an empty list. With only scalars it is a one-element list.
TaqlExpected<TqValue> elementwise(std::string_view full, std::string_view stem, Args args) {
    size_t longest = 0;
    auto length = [](const TqValue& a) { return a.get<List>() ? a.get<List>()->size() : size_t{1}; };
    for (const auto& a : args) longest = std::max(longest, length(a));
    for (size_t k = 0; k < args.size(); ++k) {
        const size_t len = length(args[k]);
        if (len != 1 && len != longest)
            return fail(std::string(full) + ": argument " + std::to_string(k + 1) + " has " + std::to_string(len) +
                        " elements, expected " + std::to_string(longest));
    }
    List out;
    out.reserve(longest);
    List call(args.size());
    for (size_t i = 0; i < longest; ++i) {
        for (size_t k = 0; k < args.size(); ++k) {
            const List* l = args[k].get<List>();
            // A scalar is passed unchanged at every position, and a one-element list gives its
            // single element at every position.
            call[k] = !l ? args[k] : (*l)[l->size() == 1 ? 0 : i];
        }
        ORVALA_TRY_ASSIGN(v, stats(stem, call), TaqlError);
        out.push_back(std::move(v));
    }
    return TqValue(std::move(out));
}

// Maps a double's bits to an unsigned key that orders the same way the doubles do. For negatives
// (sign bit set), flipping every bit reverses their order and places them below all non-negatives.
// Non-negatives get the sign bit set so they sort above. For example, -1.0 becomes 0x400F... and
// +1.0 becomes 0xBFF0.... Also, -0.0 keys just below +0.0.
uint64_t order_key(double x) {
    const uint64_t b = std::bit_cast<uint64_t>(x);
    return (b >> 63) ? ~b : b | (uint64_t{1} << 63);
}

// The running form keeps the prefix sorted (one insertion per value) and
// the accumulation of the sorted prefix, redone only from the insertion
// point on; integer prefixes keep exact running results. Each step costs at
// most the length of the prefix, none a sort.
TaqlExpected<TqValue> running(Agg agg, std::string_view stem, Args args) {
    // Flattens one level of lists in argument order. Any value that all.add rejects fails with
    // non_number.
    StatInput all;
    auto take = [&](const TqValue& v) -> TaqlExpected<void> {
        if (!all.add(v)) return std::unexpected(non_number(stem, v));
        return {};
    };
    for (const auto& a : args) {
        if (const auto* l = a.get<List>()) {
            for (const auto& e : *l) ORVALA_TRY(take(e), TaqlError);
        } else {
            ORVALA_TRY(take(a), TaqlError);
        }
    }
    // The exact integers of every value (the prefix up to the first Float
    // is what uses them).
    std::vector<std::optional<int64_t>> ints;
    // Filled in the same flattened order as all, so ints[i] belongs to all.f[i]. Floats are
    // recorded as none and every other value through as_int.
    for (const auto& a : args) {
        auto note = [&](const TqValue& v) {
            if (v.get<double>()) ints.push_back(std::nullopt);
            else ints.push_back(*as_int(v));
        };
        if (const auto* l = a.get<List>()) {
            for (const auto& e : *l) note(e);
        } else {
            note(a);
        }
    }
    const size_t n = all.f.size();
    List out;
    out.reserve(n);
    // Counts values that are not zero in each prefix, and gives the zeros as i+1-yes. For example,
    // with values [0,3,0], yes runs 0,1,1 and no runs 1,1,2. So ANY gives false,true,true and the
    // default branch gives 1,1,2.
    if (is_truth_count(agg)) {
        int64_t yes = 0;
        for (size_t i = 0; i < n; ++i) {
            yes += all.f[i] != 0.0;
            const int64_t no = static_cast<int64_t>(i + 1) - yes;
            switch (agg) {
                case Agg::Any: out.emplace_back(yes > 0); break;
                case Agg::All: out.emplace_back(no == 0); break;
                case Agg::NTrue: out.emplace_back(yes); break;
                default: out.emplace_back(no); break;
            }
        }
        return TqValue(std::move(out));
    }
    std::vector<double> sorted;
    std::vector<double> acc;  // acc[j]: the accumulation of sorted[0..j]
    sorted.reserve(n);
    acc.reserve(n);
    // Median, Min and Max read the sorted prefix directly, so they skip the accumulation array.
    const bool accumulates = agg != Agg::Median && agg != Agg::Min && agg != Agg::Max;
    auto step = [&](double t, double x) {
        switch (agg) {
            case Agg::SumSqr:
            case Agg::Rms: return t + x * x;
            case Agg::Product: return t * x;
            default: return t + x;
        }
    };
    const double identity = agg == Agg::Product ? 1.0 : 0.0;
    StatInput prefix;  // exact integers while the prefix has no Float
    for (size_t i = 0; i < n; ++i) {
        const double x = all.f[i];
        const uint64_t k = order_key(x);
        // upper_bound places a new value after any equal ones, and p is where it lands. From p
        // onward acc is rebuilt. For example, with sorted [1,5] and SUM acc [1,6], inserting 3
        // gives p=1, sorted [1,3,5], acc[1]=1+3=4 and acc[2]=4+5=9.
        const auto at = std::upper_bound(sorted.begin(), sorted.end(), k,
                                         [](uint64_t key, double y) { return key < order_key(y); });
        const size_t p = static_cast<size_t>(at - sorted.begin());
        sorted.insert(at, x);
        if (accumulates) {
            acc.resize(i + 1);
            for (size_t j = p; j <= i; ++j) acc[j] = step(j ? acc[j - 1] : identity, sorted[j]);
        }
        // prefix.all_int stays true until the first Float enters the prefix.
        if (ints[i]) prefix.add_int(*ints[i]);
        else prefix.add_float(x);
        const double count = static_cast<double>(i + 1);
        switch (agg) {
            case Agg::Sum:
            case Agg::SumSqr:
            case Agg::Product:
            case Agg::Min:
            case Agg::Max:
                // While the prefix is all integers the result comes from reduce, which is given a
                // copy so prefix itself keeps growing unchanged. Otherwise Min and Max come from
                // the ends of sorted, and the rest from acc[i], which covers the whole prefix.
                if (prefix.all_int) {
                    StatInput exact = prefix;  // the reductions of integers scan, exactly
                    out.push_back(reduce(agg, exact));
                } else if (agg == Agg::Min) {
                    out.emplace_back(sorted.front());
                } else if (agg == Agg::Max) {
                    out.emplace_back(sorted.back());
                } else {
                    out.emplace_back(acc[i]);
                }
                break;
            case Agg::Mean: out.emplace_back(acc[i] / count); break;
            case Agg::Rms: out.emplace_back(std::sqrt(acc[i] / count)); break;
            case Agg::Median: out.emplace_back(median_of(sorted)); break;
            // The mean m comes from the summed prefix, and the deviations are rescanned over the
            // whole sorted prefix at each step. For example, with [2,4] at i=1, m=3 and the
            // squared dev is 2, so Variance gives 1 and SampleVariance gives 2. The sample forms
            // give 0 for the first value instead of dividing by count-1=0.
            default: {
                const double m = acc[i] / count;
                double dev = 0.0;
                for (double y : sorted) dev += agg == Agg::AvDev ? std::fabs(y - m) : (y - m) * (y - m);
                double r;
                switch (agg) {
                    case Agg::AvDev:
                    case Agg::Variance: r = dev / count; break;
                    case Agg::StdDev: r = std::sqrt(dev / count); break;
                    case Agg::SampleVariance: r = i == 0 ? 0.0 : dev / (count - 1); break;
                    default: r = i == 0 ? 0.0 : std::sqrt(dev / (count - 1)); break;
                }
                out.emplace_back(r);
            }
        }
    }
    return TqValue(std::move(out));
}

}  // namespace

// Tries the suffix form first: a name ending in S whose stem is an aggregate is elementwise, as
// SUMS becomes SUM. The length check keeps a bare "S" out. RUNNING and BOXED prefixes both go
// through the same running computation, with Fractile excluded. Plain aggregate names go to stats.
// Any other name yields none so the next family is asked.
FuncAnswer aggregate_func(std::string_view name, Args args) {
    if (name.size() > 1 && name.back() == 'S') {
        const std::string_view stem = name.substr(0, name.size() - 1);
        if (agg_of(stem)) return elementwise(name, stem, args);
    }
    for (std::string_view prefix : {std::string_view("RUNNING"), std::string_view("BOXED")}) {
        if (name.starts_with(prefix)) {
            const std::string_view stem = name.substr(prefix.size());
            const auto agg = agg_of(stem);
            if (agg && *agg != Agg::Fractile) return running(*agg, stem, args);
        }
    }
    if (agg_of(name)) return stats(name, args);
    return std::nullopt;
}

}  // namespace orvala::taql
