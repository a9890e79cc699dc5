// Grouping and ordering benchmark over 10^7 rows of a table on disk:
//   GROUPBY K with GCOUNT() and GMEAN(X)   (K Int with 256 values, X Double)
//   ORDERBY X
// each against a hand-written loop over the same mapped bytes (hash the
// keys, then sort; sort (value, row) pairs), which also checks the results.
//
//   taql_group_bench create DIR [ROWS]
//   taql_group_bench run DIR
//
// Build (from a configured build/py):
//   g++ -std=c++23 -O2 -Icore bench/taql_group_bench.cc build/py/core/liborvala_core.a -o build/taql_group_bench
#include <sys/resource.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "table/raw_sink.h"
#include "table/table.h"
#include "table/writable_table.h"
#include "taql/agg/group_eval.h"
#include "taql/agg/grouping.h"
#include "taql/agg/order.h"
#include "taql/eval/column_input.h"
#include "taql/parse/parser.h"

using namespace orvala;
using namespace orvala::taql;

namespace {

// Seconds since an arbitrary steady-clock epoch; only the difference of two calls means anything.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// ru_maxrss counts kilobytes on Linux, so dividing by 1024 gives the process's peak resident size
// in MiB.
double peak_mib() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Returns 1 so that main can return it directly as the exit status.
int fail(const std::string& m) {
    std::fprintf(stderr, "%s\n", m.c_str());
    return 1;
}

// A scalar column stored by StandardStMan in group "S", with the type's zero as its default value.
ColumnDesc column(const char* name, DataType type) {
    ColumnDesc c;
    c.name = name;
    c.data_type = type;
    c.data_manager_type = "StandardStMan";
    c.data_manager_group = "S";
    c.kind = ColumnKind::Scalar;
    c.default_value = zero_value(type);
    return c;
}

// Where a column's cells lie in the mapping: runs of consecutive rows.
struct Spans final : RawSink {
    // Each run is a pointer to its first cell and its number of rows; the bytes are not copied.
    std::vector<std::pair<const uint8_t*, uint64_t>> runs;
    std::vector<std::vector<uint8_t>> repeated;
    TableReadResult<void> put_run(std::span<const uint8_t> bytes, uint64_t n) override {
        runs.emplace_back(bytes.data(), n);
        return {};
    }
    // A cell standing for n rows becomes n owned copies, each a one-row run. Growing the outer
    // vector moves the inner vectors, whose buffers stay where they are, so pointers taken earlier
    // stay valid.
    TableReadResult<void> put_repeated(std::span<const uint8_t> cell, uint64_t n) override {
        for (uint64_t k = 0; k < n; ++k) {
            repeated.emplace_back(cell.begin(), cell.end());
            runs.emplace_back(repeated.back().data(), 1);
        }
        return {};
    }
};

// Reads a column's cells in row order with memcpy, so unaligned bytes are fine, and gives values
// in host byte order. It steps to the next run at most once per call, so every run must hold at
// least one cell.
template <class T>
struct Cursor {
    const Spans& s;
    size_t run = 0;
    uint64_t at = 0;
    T next() {
        if (at == s.runs[run].second) {
            ++run;
            at = 0;
        }
        T v;
        std::memcpy(&v, s.runs[run].first + sizeof(T) * at++, sizeof(T));
        return v;
    }
};

// Parses one of this file's fixed expression texts into a tree, as an OR-level expression.
ExprPtr expr(std::string_view text) {
    auto toks = tokenize(text);
    Parser p(std::move(*toks));
    return std::move(*p.parse_or());
}

// One entry per group, in the order the grouping produced the groups.
struct GroupResult {
    std::vector<int64_t> counts;
    std::vector<double> means;
};

// Means are compared bit for bit, not with ==. The same values summed in another order usually
// differ in the last bits, and 0.0 and -0.0 count as different.
bool operator==(const GroupResult& a, const GroupResult& b) {
    if (a.counts != b.counts || a.means.size() != b.means.size()) return false;
    for (size_t k = 0; k < a.means.size(); ++k)
        if (std::bit_cast<uint64_t>(a.means[k]) != std::bit_cast<uint64_t>(b.means[k])) return false;
    return true;
}

// Hash the keys (groups in order of first row), then sort each group's
// values by the total order and sum them in that order.
GroupResult hand_group(const Table& t, uint64_t nrow) {
    Spans ks, xs;
    (void)t.getcol_raw(0, 0, nrow, ks);
    (void)t.getcol_raw(1, 0, nrow, xs);
    Cursor<int32_t> ck{ks};
    Cursor<double> cx{xs};
    // Maps each key to its group position, with positions given in order of first appearance;
    // values holds each group's X values.
    std::unordered_map<int32_t, size_t> index;
    std::vector<std::vector<double>> values;
    for (uint64_t r = 0; r < nrow; ++r) {
        const int32_t k = ck.next();
        auto [it, fresh] = index.try_emplace(k, values.size());
        if (fresh) values.emplace_back();
        values[it->second].push_back(cx.next());
    }
    GroupResult out;
    for (auto& v : values) {
        // Maps a double's bits to an unsigned integer ordered like the doubles: negatives have
        // every bit flipped, and the others get the sign bit set. So -1.0 (0xBFF0...) becomes
        // 0x400F..., which is below +1.0's 0xBFF0..., and -0.0 sorts just before +0.0.
        auto key = [](double x) {
            const uint64_t b = std::bit_cast<uint64_t>(x);
            return (b >> 63) ? ~b : b | (uint64_t{1} << 63);
        };
        // Summing in sorted order makes each sum independent of row order. The values span about
        // 2^40 in size, so the evaluator's means match bit for bit only if it sums in this same
        // order.
        std::sort(v.begin(), v.end(), [&](double a, double b) { return key(a) < key(b); });
        double s = 0;
        for (double x : v) s += x;
        // Each group is created with its first value, so its size is never zero here.
        out.counts.push_back(static_cast<int64_t>(v.size()));
        out.means.push_back(s / static_cast<double>(v.size()));
    }
    return out;
}

// Groups the given rows on K, then evaluates gcount() and gmean(X) once per group through one
// GroupEval.
TaqlExpected<GroupResult> taql_group(const ColumnInput& src, const std::vector<uint64_t>& rows) {
    EvalEnv env{&src, nullptr};
    std::vector<ExprPtr> keys;
    keys.push_back(expr("K"));
    ORVALA_TRY_ASSIGN(groups, group_rows(env, keys, rows), TaqlError);
    EvalCtx ctx(env);
    GroupEval g(ctx);
    const ExprPtr count = expr("gcount()"), mean = expr("gmean(X)");
    GroupResult out;
    for (const auto& grp : groups) {
        ORVALA_TRY_ASSIGN(c, eval_group(g, *count, grp), TaqlError);
        ORVALA_TRY_ASSIGN(m, eval_group(g, *mean, grp), TaqlError);
        out.counts.push_back(*c.get<int64_t>());
        out.means.push_back(*m.get<double>());
    }
    return out;
}

// Row numbers of the whole table, sorted by ascending X; each row number is held in 32 bits.
std::vector<uint64_t> hand_order(const Table& t, uint64_t nrow) {
    Spans xs;
    (void)t.getcol_raw(1, 0, nrow, xs);
    Cursor<double> cx{xs};
    std::vector<std::pair<double, uint32_t>> items(nrow);
    for (uint64_t r = 0; r < nrow; ++r) items[r] = {cx.next(), static_cast<uint32_t>(r)};
    // The stable sort keeps rows with equal X in ascending row order, which gives one definite
    // permutation to compare with the evaluator's row list.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<uint64_t> out(nrow);
    for (uint64_t r = 0; r < nrow; ++r) out[r] = items[r].second;
    return out;
}

// Sorts the given rows on the single key X; the second field of OrderKey is passed as false.
TaqlExpected<std::vector<uint64_t>> taql_order(const ColumnInput& src, const std::vector<uint64_t>& rows) {
    EvalEnv env{&src, nullptr};
    EvalCtx ctx(env);
    std::vector<OrderKey> keys;
    keys.push_back(OrderKey{expr("X"), false});
    return sort_rows(ctx, rows, keys);
}

// One untimed call warms the page cache, then three rounds keep each side's best time. The results
// are checked equal in every round, and a nonzero return becomes main's exit status.
template <class H, class Q>
int compare_times(const char* what, H hand, Q taql) {
    (void)hand();
    double best_hand = 1e9, best_taql = 1e9;
    for (int k = 0; k < 3; ++k) {
        double t0 = now();
        auto h = hand();
        best_hand = std::min(best_hand, now() - t0);
        t0 = now();
        auto q = taql();
        best_taql = std::min(best_taql, now() - t0);
        if (!q) return fail(q.error().message());
        if (!(h == *q)) return fail(std::string(what) + ": results differ");
    }
    std::printf("%-34s hand %8.4f s  taql %8.4f s  ratio %5.2f\n", what, best_hand, best_taql, best_taql / best_hand);
    return 0;
}

}  // namespace


int main(int argc, char** argv) {
    if (argc < 3) return fail("usage: taql_group_bench create DIR [ROWS] | run DIR");
    const std::string mode = argv[1], dir = argv[2];
    if (mode == "create") {
        const uint64_t rows = argc > 3 ? std::stoull(argv[3]) : 10000000;
        std::filesystem::remove_all(dir);
        TableDesc desc;
        desc.name = "groupbench";
        desc.columns = {column("K", DataType::Int), column("X", DataType::Double)};
        auto wt = WritableTable::create(dir, desc);
        wt.add_rows(rows);
        std::vector<int32_t> k(rows);
        std::vector<double> x(rows);
        // Xorshift with shifts 13, 7 and 17 from a fixed seed, so each create writes the same data
        // for a given ROWS.
        uint64_t s = 88172645463325252ULL;
        for (uint64_t r = 0; r < rows; ++r) {
            s ^= s << 13, s ^= s >> 7, s ^= s << 17;
            // s % 256 minus 128 gives keys from -128 to 127.
            k[r] = static_cast<int32_t>(s % 256) - 128;
            // Values of very different sizes, so that the order of summation shows.
            x[r] = std::ldexp(static_cast<double>((s >> 8) % 1000000) / 1e6 - 0.5, static_cast<int>((s >> 40) % 40));
        }
        if (!wt.putcol_dense(0, 0, rows, std::move(k), {}) || !wt.putcol_dense(1, 0, rows, std::move(x), {}))
            return fail("put failed");
        auto r = wt.flush();
        if (!r) return fail(r.error().message());
        return 0;
    }
    auto table = Table::open(dir);
    if (!table) return fail(table.error().message());
    const Table& t = **table;
    const uint64_t nrow = t.nrow();
    // The hand loops read the raw bytes as host values, so only little-endian files are accepted.
    if (t.big_endian()) return fail("the hand loop reads little-endian files only");
    TableColumns src(*table);
    // The full row list from 0 to nrow-1, passed to both the grouping and the ordering.
    std::vector<uint64_t> rows(nrow);
    for (uint64_t r = 0; r < nrow; ++r) rows[r] = r;
    std::printf("rows %llu\n", static_cast<unsigned long long>(nrow));
    if (int rc = compare_times("GROUPBY K: GCOUNT(), GMEAN(X)", [&] { return hand_group(t, nrow); },
                               [&] { return taql_group(src, rows); }))
        return rc;
    if (int rc = compare_times("ORDERBY X", [&] { return hand_order(t, nrow); }, [&] { return taql_order(src, rows); }))
        return rc;
    std::printf("peak resident memory %.1f MiB (process, mappings included)\n", peak_mib());
    return 0;
}
