// The writers hand the elements of large array cells to the files as they
// stand instead of copying them: every file must come out byte for byte as
// when every cell is copied. Each case is built twice, borrowing every cell
// that can be (threshold 0) and none (threshold UINT64_MAX), and compared.
#include <gtest/gtest.h>

#include <random>

#include "storage/fixed_cells.h"
#include "support/flush_fixtures.h"
#include "storage/ism.h"
#include "storage/ssm_writer.h"
#include "storage/tsm.h"

namespace orvala {
namespace {

struct BorrowThreshold {
    explicit BorrowThreshold(uint64_t n) : saved(borrow_min_bytes()) { set_borrow_min_bytes(n); }
    ~BorrowThreshold() { set_borrow_min_bytes(saved); }
    uint64_t saved;
};

template <class Build>
auto both_ways(Build build) {
    auto copied = [&] {
        BorrowThreshold none(UINT64_MAX);
        return build();
    }();
    BorrowThreshold all(0);
    return std::pair(std::move(copied), build());
}

ArrayValue doubles(std::vector<uint32_t> shape, std::mt19937_64& rng) {
    uint64_t n = 1;
    for (uint32_t e : shape) n *= e;
    std::vector<double> v(n);
    for (auto& x : v) x = static_cast<double>(rng() % 1000) - 500.5;
    return ArrayValue{std::move(shape), ArrayData(std::move(v))};
}

// Cells of a Double array column: several shapes, repeats of the row before
// (which an IncrementalStMan stores once), empty cells, and cells of Int
// elements (converted on the way, never borrowed).
std::vector<RecordValue> mixed_cells(uint64_t rows, bool with_other_shapes, std::mt19937_64& rng) {
    std::vector<RecordValue> cells;
    for (uint64_t r = 0; r < rows; ++r) {
        switch (rng() % (with_other_shapes ? 5 : 2)) {
            case 0: cells.emplace_back(doubles({3, 40}, rng)); break;
            case 1:
                cells.push_back(cells.empty() ? RecordValue(doubles({3, 40}, rng)) : cells.back());
                break;
            case 2: cells.emplace_back(doubles({2, 7}, rng)); break;
            case 3: cells.emplace_back(ArrayValue{{0, 3}, ArrayData(std::vector<double>{})}); break;
            default: cells.emplace_back(ArrayValue{{3, 1}, ArrayData(std::vector<int32_t>{1, -2, 3})}); break;
        }
    }
    return cells;
}

TEST(BorrowedCells, WritersLayTheSameBytes) {
    for (uint64_t seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        const uint64_t rows = 40 + seed * 7;
        TableDesc desc;
        desc.name = "T";
        desc.columns = {test::column("D", DataType::Double, "X", "X", ColumnKind::Array),
                        test::column("B", DataType::Bool, "X", "X", ColumnKind::Array)};
        desc.columns[0].ndim = 2;
        std::vector<std::vector<RecordValue>> lists(2);
        lists[0] = mixed_cells(rows, true, rng);
        for (uint64_t r = 0; r < rows; ++r)
            lists[1].emplace_back(ArrayValue{{5}, ArrayData(std::vector<bool>{true, false, r % 2 == 0, true, false})});

        auto [ssm_copied, ssm_borrowed] = both_ways([&] {
            std::vector<SsmWriteColumn> columns{ssm_write_column(desc.columns[0], lists[0]),
                                                ssm_write_column(desc.columns[1], lists[1])};
            return build_ssm_data("T", columns, rows, "S").value();
        });
        EXPECT_EQ(ssm_borrowed.bucket_file, ssm_copied.bucket_file);
        EXPECT_EQ(ssm_borrowed.array_file, ssm_copied.array_file);

        const std::vector<uint32_t> positions{0, 1};
        auto [ism_copied, ism_borrowed] = both_ways([&] { return build_ism_data(desc, positions, lists, rows).value(); });
        EXPECT_EQ(ism_borrowed.file, ism_copied.file);
        EXPECT_EQ(ism_borrowed.array_file, ism_copied.array_file);

        // Tiled: one cube per shape, and one cube of one shape.
        for (bool one_shape : {false, true}) {
            std::mt19937_64 cells_rng(seed);
            std::vector<std::vector<RecordValue>> tiled{one_shape ? std::vector<RecordValue>() : lists[0]};
            if (one_shape)
                for (uint64_t r = 0; r < rows; ++r) tiled[0].emplace_back(doubles({3, 40}, cells_rng));
            else
                std::erase_if(tiled[0], [](const RecordValue& v) {
                    return std::get<ArrayValue>(v).data.kind() != ArrayData::Kind::Double;  // the tiles take no conversion
                });
            const uint64_t n = tiled[0].size();
            const uint32_t position = 0;
            auto [tsm_copied, tsm_borrowed] = both_ways([&] {
                return build_tsm_data("TiledShapeStMan", 2, "T", desc, std::span(&position, 1), tiled, n).value();
            });
            EXPECT_EQ(tsm_borrowed.header, tsm_copied.header);
            EXPECT_EQ(tsm_borrowed.tile_files, tsm_copied.tile_files);
        }
    }
}

// A table of one big-ish array column A and a small one B in one data
// manager (a tiled A is alone in its own, B beside it).
TableDesc two_columns(const std::string& manager, bool fixed) {
    TableDesc d;
    d.name = "T";
    const bool tiled = manager.starts_with("Tiled");
    std::optional<std::vector<int64_t>> shape;
    if (fixed) shape = std::vector<int64_t>{40, 3};
    d.columns = {test::column("A", DataType::Double, manager, "G", ColumnKind::Array, shape),
                 test::column("B", DataType::Double, tiled ? "StandardStMan" : manager, tiled ? "S" : "G",
                              ColumnKind::Array)};
    d.columns[0].ndim = 2;
    d.columns[1].ndim = 1;
    return d;
}

TEST(BorrowedCells, FlushesWriteTheSameFiles) {
    struct Case {
        std::string manager;
        bool fixed;
    };
    for (const Case& c : {Case{"StandardStMan", false}, Case{"IncrementalStMan", false},
                          Case{"TiledShapeStMan", false}, Case{"TiledShapeStMan", true},
                          Case{"TiledColumnStMan", true}}) {
        SCOPED_TRACE(c.manager + (c.fixed ? " fixed" : ""));
        auto steps = [&](uint64_t threshold) {
            BorrowThreshold borrow(threshold);
            std::string dir = test::scratch_dir("borrow_" + std::to_string(threshold != 0));
            std::mt19937_64 rng(7);
            std::vector<test::Snapshot> snaps;
            // What every cell must read back as after each flush.
            std::vector<std::vector<RecordValue>> want(2, std::vector<RecordValue>(4));
            auto put = [&](WritableTable& wt, size_t col, uint64_t row, ArrayValue a) {
                want[col][row] = RecordValue(a);
                EXPECT_TRUE(wt.putcell(col, row, RecordValue(std::move(a))));
            };
            auto flushed = [&](WritableTable& wt) {
                EXPECT_TRUE(wt.flush());
                snaps.push_back(test::snapshot(dir));
                auto t = test::open_table(dir);
                EXPECT_EQ(test::all_cells(*t), want) << "flush " << snaps.size();
            };
            // A new table: the full rewrite takes the edits.
            auto wt = WritableTable::create(dir, two_columns(c.manager, c.fixed));
            wt.add_rows(4);
            for (uint64_t r = 0; r < 4; ++r) {
                put(wt, 0, r, doubles({3, 40}, rng));
                put(wt, 1, r, doubles({2}, rng));
            }
            flushed(wt);
            // An edit beside the big cells: the preserving flush rebuilds
            // the bucket managers from the stored cells (a tiled A stays).
            wt = test::writable(dir);
            put(wt, 1, 2, doubles({5}, rng));
            flushed(wt);
            // Big cells put anew, one of another shape where the column
            // allows it (a tiled manager is rebuilt then, else patched).
            wt = test::writable(dir);
            put(wt, 0, 1, doubles(c.fixed ? std::vector<uint32_t>{3, 40} : std::vector<uint32_t>{4, 50}, rng));
            put(wt, 0, 2, doubles({3, 40}, rng));
            put(wt, 1, 0, doubles({1}, rng));
            flushed(wt);
            // A keyword: the full rewrite reads every stored cell.
            wt = test::writable(dir);
            wt.putkeyword("k", RecordValue(int32_t{1}));
            put(wt, 1, 3, doubles({1}, rng));
            flushed(wt);
            return snaps;
        };
        auto copied = steps(UINT64_MAX);
        auto borrowed = steps(0);
        ASSERT_EQ(borrowed.size(), copied.size());
        for (size_t i = 0; i < copied.size(); ++i) EXPECT_EQ(borrowed[i], copied[i]) << "flush " << i;
    }
}

}  // namespace
}  // namespace orvala
