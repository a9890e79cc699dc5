// Which stored row each row of a WritableTable reads, once rows were
// dropped: dropping a row renumbers the rows after it, but the files keep
// their rows until the next flush rewrites them. Only the dropped rows are
// kept (in the numbering of the files), so dropping rows costs nothing per
// cell, and a row's stored row is its number plus the dropped rows at or
// below where it lands.
//
//   StoredRows m;                 // rows 0 1 2 3 4 5 stored as 0 1 2 3 4 5
//   m.drop({1, 2});               // rows 0 1 2 3 now read stored 0 3 4 5
//   m.stored_row(1) == 3;
//   m.for_each_run(0, 4, f);      // f(0, 0, 1), f(1, 3, 3)
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace orvala {

class StoredRows {
public:
    // No row dropped since the files were written: row r is stored row r.
    bool identity() const { return dropped_.empty(); }
    void clear() { dropped_.clear(); }

    // Drops `rows` (in today's numbering, ascending, no duplicates). Rows
    // beyond the stored ones may be among them: they name no stored row,
    // and rows after them shift as after any other.
    void drop(std::span<const uint64_t> rows);

    uint64_t stored_row(uint64_t row) const;

    // Calls f(row, stored, n) for the runs of rows first .. first + count - 1
    // whose stored rows are consecutive: rows row .. row + n - 1 read stored
    // rows stored .. stored + n - 1. In row order.
    template <class F>
    void for_each_run(uint64_t first, uint64_t count, F&& f) const;

private:
    // The stored row of `row`, and the first dropped row past it.
    std::pair<uint64_t, size_t> locate(uint64_t row) const;

    std::vector<uint64_t> dropped_;  // stored numbering, ascending
};

template <class F>
void StoredRows::for_each_run(uint64_t first, uint64_t count, F&& f) const {
    if (count == 0) return;
    auto [stored, next] = locate(first);
    uint64_t row = first;
    const uint64_t end = first + count;
    while (row < end) {
        uint64_t n = end - row;
        if (next < dropped_.size()) n = std::min<uint64_t>(n, dropped_[next] - stored);
        f(row, stored, n);
        row += n;
        stored += n;
        // Past the dropped rows that follow the run.
        while (next < dropped_.size() && dropped_[next] == stored) {
            ++stored;
            ++next;
        }
    }
}

}  // namespace orvala
