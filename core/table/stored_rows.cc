#include "table/stored_rows.h"

#include <algorithm>
#include <iterator>

namespace orvala {

std::pair<uint64_t, size_t> StoredRows::locate(uint64_t row) const {
    // Each dropped row at or below the candidate moves it one further.
    uint64_t stored = row;
    size_t j = 0;
    while (j < dropped_.size() && dropped_[j] <= stored) {
        ++stored;
        ++j;
    }
    return {stored, j};
}

uint64_t StoredRows::stored_row(uint64_t row) const { return locate(row).first; }

void StoredRows::drop(std::span<const uint64_t> rows) {
    // One pass: the rows are ascending, so their stored rows are too.
    std::vector<uint64_t> stored;
    stored.reserve(rows.size());
    uint64_t shift = 0;
    size_t j = 0;
    for (uint64_t row : rows) {
        while (j < dropped_.size() && dropped_[j] <= row + shift) {
            ++shift;
            ++j;
        }
        stored.push_back(row + shift);
    }
    std::vector<uint64_t> merged;
    merged.reserve(dropped_.size() + stored.size());
    std::merge(dropped_.begin(), dropped_.end(), stored.begin(), stored.end(), std::back_inserter(merged));
    dropped_ = std::move(merged);
}

}  // namespace orvala
