// The cells of one column for many rows, in a few flat typed arrays rather
// than a value per cell: what a query evaluates over.
//
// Elements are widened to one type per family:
//   Bool                                   -> bools, one byte 0 or 1
//   UChar (and Char), Short, UShort, Int,
//   UInt, Int64                            -> ints (int64)
//   Float, Double                          -> floats (double)
//   Complex, DComplex                      -> floats, real and imaginary part
//                                             of each element one after the other
//   String                                 -> element i is the bytes
//                                             string_bytes[string_offsets[i] ..
//                                             string_offsets[i + 1])
// A scalar column holds one element per row. An array column holds each
// cell's elements in C order, one cell after the other: cell i is elements
// cell_offsets[i] .. cell_offsets[i + 1], of the C-order shape
// shape_dims[shape_offsets[i] .. shape_offsets[i + 1]]. Record columns and
// types without elements have no batch.
//
//   auto b = ColumnBatch::for_column(desc);        // empty, rows() == 0
//   auto ok = read_batch(reader, 0, 1000, *b);     // column_batch_read.h
//   double x = b->floats[17];
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/record.h"
#include "meta/tabledesc.h"

namespace orvala {

enum class BatchElements : uint8_t { Bool, Int, Float, Complex, String };

// The family of a column's element type; none for types without elements.
std::optional<BatchElements> batch_elements(DataType type);

struct ColumnBatch {
    BatchElements elements = BatchElements::Float;
    DataType type = DataType::Double;  // the column's element type (Char as UChar)
    bool array_cells = false;
    uint64_t rows = 0;

    std::vector<uint8_t> bools;
    std::vector<int64_t> ints;
    std::vector<double> floats;
    std::vector<uint64_t> string_offsets{0};
    std::string string_bytes;

    std::vector<uint64_t> cell_offsets{0};  // array columns only
    std::vector<uint32_t> shape_dims;
    std::vector<uint64_t> shape_offsets{0};

    // An empty batch for the column; none for a record column or an element
    // type without a family.
    static std::optional<ColumnBatch> for_column(const ColumnDesc& column);

    // The elements held (complex numbers count once).
    uint64_t element_count() const;
    // Empties the batch, keeping its kind and its memory.
    void clear();

    // Appends one cell as a reader gives it: a value of the column's element
    // type, or an array of such values for an array column (an array
    // without elements may be of any type). False, appending nothing, for
    // any other value.
    bool append(const RecordValue& cell);
    // Closes `n` cells of an array column whose elements were appended
    // straight into the element arrays, each of `shape` (C order) and of
    // `per_cell` elements.
    void close_cells(uint64_t n, const std::vector<uint32_t>& shape, uint64_t per_cell);

    bool operator==(const ColumnBatch& other) const = default;
};

}  // namespace orvala
