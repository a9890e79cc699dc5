/*
 * Builds and fills ColumnBatch, the flat per-family form of a column's cells. for_column fixes the
 * element family and type from the column description. append widens each cell's value into the
 * family's array and, for array columns, records where the cell ends and its shape. close_cells
 * records the same bookkeeping for cells whose elements a reader wrote directly into the arrays.
 * clear resets the contents so the batch can be refilled with the same kind.
 */
#include "table/column_batch.h"

#include <complex>
#include <concepts>
#include <type_traits>

namespace orvala {

// The family comes from the element type of `type`. Char is grouped with the integers, and a type
// not listed has no family and so no batch.
std::optional<BatchElements> batch_elements(DataType type) {
    switch (element_type(type)) {
        case DataType::Bool: return BatchElements::Bool;
        case DataType::Char:
        case DataType::UChar:
        case DataType::Short:
        case DataType::UShort:
        case DataType::Int:
        case DataType::UInt:
        case DataType::Int64: return BatchElements::Int;
        case DataType::Float:
        case DataType::Double: return BatchElements::Float;
        case DataType::Complex:
        case DataType::DComplex: return BatchElements::Complex;
        case DataType::String: return BatchElements::String;
        default: return std::nullopt;
    }
}

std::optional<ColumnBatch> ColumnBatch::for_column(const ColumnDesc& column) {
    if (column.kind == ColumnKind::Record) return std::nullopt;
    auto elements = batch_elements(column.data_type);
    if (!elements) return std::nullopt;
    ColumnBatch b;
    b.elements = *elements;
    // Char is stored as UChar, and append compares each scalar cell's type against this value.
    b.type = element_type(column.data_type) == DataType::Char ? DataType::UChar : element_type(column.data_type);
    b.array_cells = column.kind == ColumnKind::Array;
    return b;
}

uint64_t ColumnBatch::element_count() const {
    switch (elements) {
        case BatchElements::Bool: return bools.size();
        case BatchElements::Int: return ints.size();
        case BatchElements::Float: return floats.size();
        // Each complex element takes two doubles, real then imaginary, so floats.size() 6 counts 3
        // elements.
        case BatchElements::Complex: return floats.size() / 2;
        // string_offsets starts with a 0 and gains one end offset per string, so it holds one more
        // entry than there are strings.
        case BatchElements::String: return string_offsets.size() - 1;
    }
    return 0;
}

void ColumnBatch::clear() {
    rows = 0;
    bools.clear();
    ints.clear();
    floats.clear();
    // The offset arrays go back to a single leading 0, not to empty, because each end offset is
    // read against the one before it.
    string_offsets.assign(1, 0);
    string_bytes.clear();
    cell_offsets.assign(1, 0);
    shape_dims.clear();
    shape_offsets.assign(1, 0);
}

namespace {

// Appends one element of C++ type T to the batch's family; false when T is
// not of that family.
template <class T>
bool append_element(ColumnBatch& b, const T& v) {
    // The family is chosen at run time and the C++ type at compile time. A mismatched pair
    // compiles to return false and appends nothing.
    switch (b.elements) {
        case BatchElements::Bool:
            if constexpr (std::same_as<T, bool>) {
                b.bools.push_back(v ? 1 : 0);
                return true;
            }
            return false;
        case BatchElements::Int:
            if constexpr (std::integral<T> && !std::same_as<T, bool>) {
                b.ints.push_back(static_cast<int64_t>(v));
                return true;
            }
            return false;
        case BatchElements::Float:
            if constexpr (std::floating_point<T>) {
                b.floats.push_back(static_cast<double>(v));
                return true;
            }
            return false;
        case BatchElements::Complex:
            if constexpr (std::same_as<T, std::complex<float>> || std::same_as<T, std::complex<double>>) {
                b.floats.push_back(static_cast<double>(v.real()));
                b.floats.push_back(static_cast<double>(v.imag()));
                return true;
            }
            return false;
        case BatchElements::String:
            if constexpr (std::same_as<T, std::string>) {
                b.string_bytes += v;
                b.string_offsets.push_back(b.string_bytes.size());
                return true;
            }
            return false;
    }
    return false;
}

}  // namespace

bool ColumnBatch::append(const RecordValue& cell) {
    if (!array_cells) {
        // A scalar cell must carry exactly the batch's element type; another number type of the
        // same family is refused rather than widened.
        if (cell.data_type() != type) return false;
        const bool ok = std::visit(
            [&](const auto& v) -> bool {
                using T = std::decay_t<decltype(v)>;
                // Records, table references and arrays cannot be a scalar column's cell.
                if constexpr (std::same_as<T, TableRecord> || std::same_as<T, TableRef> || std::same_as<T, ArrayValue>)
                    return false;
                else
                    return append_element(*this, v);
            },
            static_cast<const RecordValueVariant&>(cell));
        if (ok) ++rows;
        return ok;
    }
    const auto* a = std::get_if<ArrayValue>(&cell);
    // An array without elements skips the element type check, so an empty array of any type is
    // taken.
    if (!a || (a->data.size() > 0 && a->data.element_type() != type)) return false;
    const bool ok = std::visit(
        [&](const auto& vec) -> bool {
            if (vec.empty()) return true;
            // The family is checked on the first element: all are of one type.
            if (!append_element(*this, vec.front())) return false;
            // The remaining elements share the first one's C++ type, so their results need no
            // check.
            for (size_t i = 1; i < vec.size(); ++i) append_element(*this, vec[i]);
            return true;
        },
        static_cast<const ArrayDataVariant&>(a->data));
    if (!ok) return false;
    // element_count is now the end of this cell in the element arrays. For complex cells it counts
    // numbers, not doubles.
    cell_offsets.push_back(element_count());
    shape_dims.insert(shape_dims.end(), a->shape.begin(), a->shape.end());
    shape_offsets.push_back(shape_dims.size());
    ++rows;
    return true;
}

// Example: with cell_offsets ending at 10, n = 2 and per_cell = 6, the offsets 16 and 22 are
// appended and shape is copied once per cell. Scalar columns only advance rows.
void ColumnBatch::close_cells(uint64_t n, const std::vector<uint32_t>& shape, uint64_t per_cell) {
    rows += n;
    if (!array_cells) return;
    uint64_t at = cell_offsets.back();
    for (uint64_t i = 0; i < n; ++i) {
        at += per_cell;
        cell_offsets.push_back(at);
        shape_dims.insert(shape_dims.end(), shape.begin(), shape.end());
        shape_offsets.push_back(shape_dims.size());
    }
}

}  // namespace orvala
