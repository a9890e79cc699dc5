// Expression benchmark: WHERE-style filters over 10^7 rows of a table on
// disk, evaluated by the vectorised evaluator, against a hand-written loop
// over the same mapped bytes (the limit).
//
//   taql_bench create DIR [ROWS]   A Double, B Int, C Double (StandardStMan)
//   taql_bench run DIR             times both filters, prints the ratios
//
// The hand loop reads each column's runs where the data file keeps them
// (no copy) and walks the rows; the evaluator reads the columns batch by
// batch into typed vectors. Peak memory is reported against the bytes of
// the columns read. Build (from a configured build/py):
//   g++ -std=c++23 -O2 -Icore bench/taql_bench.cc build/py/core/liborvala_core.a -o build/taql_bench
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "table/raw_sink.h"
#include "table/table.h"
#include "table/writable_table.h"
#include "taql/eval/column_input.h"
#include "taql/eval/vector_eval.h"
#include "taql/parse/parser.h"

using namespace orvala;
using namespace orvala::taql;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double peak_mib() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

int fail(const std::string& m) {
    std::fprintf(stderr, "%s\n", m.c_str());
    return 1;
}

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
    std::vector<std::pair<const uint8_t*, uint64_t>> runs;
    std::vector<std::vector<uint8_t>> repeated;  // cells standing for many rows (none in StandardStMan)
    TableReadResult<void> put_run(std::span<const uint8_t> bytes, uint64_t n) override {
        runs.emplace_back(bytes.data(), n);
        return {};
    }
    TableReadResult<void> put_repeated(std::span<const uint8_t> cell, uint64_t n) override {
        for (uint64_t k = 0; k < n; ++k) {
            repeated.emplace_back(cell.begin(), cell.end());
            runs.emplace_back(repeated.back().data(), 1);
        }
        return {};
    }
};

// A cursor over the runs of one column (little-endian files only).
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

// The hand loop: count rows passing a filter, walking the columns' runs.
template <class F>
uint64_t hand_count(const Table& t, uint64_t nrow, F&& keep) {
    Spans a, b, c;
    (void)t.getcol_raw(0, 0, nrow, a);
    (void)t.getcol_raw(1, 0, nrow, b);
    (void)t.getcol_raw(2, 0, nrow, c);
    Cursor<double> ca{a};
    Cursor<int32_t> cb{b};
    Cursor<double> cc{c};
    uint64_t n = 0;
    for (uint64_t r = 0; r < nrow; ++r) n += keep(ca.next(), cb.next(), cc.next());
    return n;
}

TaqlExpected<uint64_t> taql_count(const ColumnInput& src, std::string_view text) {
    ORVALA_TRY_ASSIGN(toks, tokenize(text), TaqlError);
    Parser p(std::move(toks));
    ORVALA_TRY_ASSIGN(e, p.parse_or(), TaqlError);
    EvalEnv env{&src, nullptr};
    ORVALA_TRY_ASSIGN(c, CompiledExpr::compile(*e, env), TaqlError);
    // The row list of each batch, then the rows kept.
    uint64_t n = 0;
    std::vector<uint64_t> rows(kBatchRows);
    for (uint64_t first = 0; first < src.nrow(); first += kBatchRows) {
        const size_t m = static_cast<size_t>(std::min<uint64_t>(kBatchRows, src.nrow() - first));
        for (size_t k = 0; k < m; ++k) rows[k] = first + k;
        ORVALA_TRY_ASSIGN(v, c.eval_batch(std::span<const uint64_t>(rows.data(), m)), TaqlError);
        for (size_t k = 0; k < m; ++k) n += !v->failed(k) && v->b[v->at(k)];
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return fail("usage: taql_bench create DIR [ROWS] | run DIR");
    const std::string mode = argv[1], dir = argv[2];
    if (mode == "create") {
        const uint64_t rows = argc > 3 ? std::stoull(argv[3]) : 10000000;
        std::filesystem::remove_all(dir);
        TableDesc desc;
        desc.name = "bench";
        desc.columns = {column("A", DataType::Double), column("B", DataType::Int), column("C", DataType::Double)};
        auto wt = WritableTable::create(dir, desc);
        wt.add_rows(rows);
        std::vector<double> a(rows), c(rows);
        std::vector<int32_t> b(rows);
        uint64_t x = 88172645463325252ULL;
        for (uint64_t r = 0; r < rows; ++r) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            a[r] = static_cast<double>(x % 1000000) / 1e6;
            b[r] = static_cast<int32_t>((x >> 20) % 6);
            c[r] = static_cast<double>((x >> 30) % 1000) / 250.0;
        }
        if (!wt.putcol_dense(0, 0, rows, std::move(a), {}) || !wt.putcol_dense(1, 0, rows, std::move(b), {}) ||
            !wt.putcol_dense(2, 0, rows, std::move(c), {}))
            return fail("put failed");
        auto r = wt.flush();
        if (!r) return fail(r.error().message());
        return 0;
    }
    auto table = Table::open(dir);
    if (!table) return fail(table.error().message());
    const Table& t = **table;
    const uint64_t nrow = t.nrow();
    if (t.big_endian()) return fail("the hand loop reads little-endian files only");
    TableColumns src(*table);
    struct Case {
        const char* text;
        uint64_t (*hand)(const Table&, uint64_t);
        double column_mib;
    };
    const double mib = static_cast<double>(nrow) / (1024.0 * 1024.0);
    const Case cases[] = {
        {"A > 0.5 AND B < 3",
         [](const Table& t, uint64_t n) { return hand_count(t, n, [](double a, int32_t b, double) { return a > 0.5 && b < 3; }); },
         mib * 12},
        {"A*2 + B > C",
         [](const Table& t, uint64_t n) { return hand_count(t, n, [](double a, int32_t b, double c) { return a * 2 + b > c; }); },
         mib * 20},
    };
    std::printf("rows %llu\n", static_cast<unsigned long long>(nrow));
    for (const auto& c : cases) {
        // Warm the page cache, then best of three each.
        (void)c.hand(t, nrow);
        double best_hand = 1e9, best_taql = 1e9;
        uint64_t nh = 0, nt = 0;
        for (int k = 0; k < 3; ++k) {
            double t0 = now();
            nh = c.hand(t, nrow);
            best_hand = std::min(best_hand, now() - t0);
            t0 = now();
            auto r = taql_count(src, c.text);
            if (!r) return fail(r.error().message());
            nt = *r;
            best_taql = std::min(best_taql, now() - t0);
        }
        if (nh != nt) return fail("counts differ");
        std::printf("%-20s hand %8.4f s  taql %8.4f s  ratio %5.2f  rows kept %llu  columns %6.1f MiB\n", c.text,
                    best_hand, best_taql, best_taql / best_hand, static_cast<unsigned long long>(nt), c.column_mib);
    }
    std::printf("peak resident memory %.1f MiB (process, mappings included)\n", peak_mib());
    return 0;
}
