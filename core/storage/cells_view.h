// The cells of one column as a writer reads them: one value per row, either
// values side by side or, row by row, values that live elsewhere (a row's
// buffered edit, say) reached through a pointer, so that a large cell goes
// to the writer without being copied on the way. The view borrows: what it
// points at must outlive its use, and the files built from it (writers
// that borrow the elements of large cells, see borrowable_elements).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "format/record.h"

namespace orvala {

class CellsView {
public:
    CellsView() = default;
    CellsView(std::span<const RecordValue> values) : values_(values) {}
    CellsView(const std::vector<RecordValue>& values) : values_(values) {}
    explicit CellsView(std::span<const RecordValue* const> rows) : rows_(rows), by_row_(true) {}

    size_t size() const { return by_row_ ? rows_.size() : values_.size(); }
    bool empty() const { return size() == 0; }
    const RecordValue& operator[](size_t i) const { return by_row_ ? *rows_[i] : values_[i]; }
    // The first n rows.
    CellsView first(size_t n) const {
        CellsView v = *this;
        if (by_row_) v.rows_ = rows_.first(n);
        else v.values_ = values_.first(n);
        return v;
    }

private:
    std::span<const RecordValue> values_;
    std::span<const RecordValue* const> rows_;
    bool by_row_ = false;
};

}  // namespace orvala
