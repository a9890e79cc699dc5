// Typed batch reads against the raw column read, on one Double column of
// StandardStMan cells (10^7 rows by default).
//
//   batch_bench DIR [ROWS] [REPS]
//
// Writes the table at DIR when it does not hold ROWS rows yet, reads it once
// to warm the page cache, then times each read REPS times and prints the
// medians and their ratios to the raw read, all measured in this run. Each
// read fills a buffer or batch kept from the previous repetition (as a query
// reads batch after batch), so page faults of fresh memory are not timed:
//   raw getcol        Table::getcol_raw into a buffer of doubles
//   batch range       read_batch over every row (ColumnReader resolved per read)
//   batch row list    read_batch over a list of 99 % of the rows (runs of 99)
//   merged batch      read_batch through a WritableTable without edits
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "table/column_batch_read.h"
#include "table/merged_column.h"
#include "table/raw_sink.h"
#include "table/table.h"
#include "table/writable_table.h"

using namespace orvala;

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "batch_bench: %s\n", what.c_str());
    std::exit(1);
}

void create(const std::string& dir, uint64_t rows) {
    ColumnDesc c;
    c.name = "TIME";
    c.data_type = DataType::Double;
    c.data_manager_type = "StandardStMan";
    c.data_manager_group = "S";
    c.kind = ColumnKind::Scalar;
    c.default_value = zero_value(DataType::Double);
    TableDesc desc;
    desc.name = "batch_bench";
    desc.columns = {c};
    auto wt = WritableTable::create(dir, desc);
    wt.add_rows(rows);
    std::vector<double> time(rows);
    for (uint64_t r = 0; r < rows; ++r) time[r] = 4.8e9 + static_cast<double>(r) * 0.1;
    if (!wt.putcol_dense(0, 0, rows, ArrayData(std::move(time)), {})) fail("putcol_dense");
    if (auto ok = wt.flush(); !ok) fail(ok.error().message());
}

double median_of(int reps, const std::function<void()>& op) {
    op();  // one untimed call
    std::vector<double> t;
    for (int i = 0; i < reps; ++i) {
        const double t0 = now();
        op();
        t.push_back(now() - t0);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) fail("usage: batch_bench DIR [ROWS] [REPS]");
    const std::string dir = argv[1];
    const uint64_t rows = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10'000'000;
    const int reps = argc > 3 ? std::atoi(argv[3]) : 7;
    {
        auto t = Table::open(dir);
        if (!t || (*t)->nrow() != rows) create(dir, rows);
    }
    auto opened = Table::open(dir);
    if (!opened) fail(opened.error().message());
    const Table& table = **opened;

    std::vector<uint64_t> list;
    list.reserve(rows);
    for (uint64_t r = 0; r < rows; ++r)
        if (r % 100 != 99) list.push_back(r);

    double sum = 0;  // keeps the reads from being optimised away
    std::vector<double> out(rows);
    auto b = ColumnBatch::for_column(table.desc().columns[0]);
    const double raw = median_of(reps, [&] {
        BufferSink sink(out.data(), rows * 8, 8, table.raw_swap_unit(0));
        if (auto ok = table.getcol_raw(0, 0, rows, sink); !ok) fail(ok.error().message());
        sum += out[rows / 2];
    });
    const double range = median_of(reps, [&] {
        auto reader = ColumnReader::open(table, 0);
        b->clear();
        if (auto ok = read_batch(*reader, 0, rows, *b); !ok) fail(ok.error().message());
        sum += b->floats[rows / 2];
    });
    const double by_list = median_of(reps, [&] {
        auto reader = ColumnReader::open(table, 0);
        b->clear();
        if (auto ok = read_batch(*reader, list, *b); !ok) fail(ok.error().message());
        sum += b->floats[list.size() / 2];
    });
    auto wt = WritableTable::create(dir, table.desc());
    wt.add_rows(rows);
    const double merged = median_of(reps, [&] {
        MergedColumn m(wt, &table, 0);
        b->clear();
        if (auto ok = read_batch(m, 0, rows, *b); !ok) fail(ok.error().message());
        sum += b->floats[rows / 2];
    });

    std::printf("Double column, %llu rows, median of %d (checksum %.1f)\n", static_cast<unsigned long long>(rows),
                reps, sum);
    std::printf("%-16s %9.1f ms\n", "raw getcol", raw * 1e3);
    std::printf("%-16s %9.1f ms  %.2fx raw getcol\n", "batch range", range * 1e3, range / raw);
    std::printf("%-16s %9.1f ms  %.2fx raw getcol (%zu rows)\n", "batch row list", by_list * 1e3, by_list / raw,
                list.size());
    std::printf("%-16s %9.1f ms  %.2fx raw getcol\n", "merged batch", merged * 1e3, merged / raw);
    return 0;
}
