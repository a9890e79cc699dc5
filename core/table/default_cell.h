// The value that a cell holds until something is written into it.
#pragma once

#include <cstddef>
#include <optional>

#include "format/record.h"
#include "meta/tabledesc.h"

namespace orvala {

// n elements of the type's zero: false, 0, 0.0, (0, 0) or "" (Char as
// UChar). A type without array elements (Record, Table, Quantity, ...)
// gives an empty Double vector.
ArrayData zero_elements(DataType type, size_t n);

// A scalar column: a copy of its default value (none for a type that has no
// scalar cell, such as Table or Quantity). An array column: zeros of its
// element type, shaped as its fixed shape in C order (negative extents count
// as 0); without a fixed shape, an array of no elements with the column's
// number of axes (one when that is not known), which is how a cell that no
// file holds reads, and which the writers store as such a cell. None when
// the element type has no array storage, or when the cell would hold more
// than 2^28 elements. A record column: an empty record.
std::optional<RecordValue> default_cell_value(const ColumnDesc& column);
// Whether default_cell_value gives a value, without building it (an array
// column's default can be large).
bool has_default_cell(const ColumnDesc& column);

}  // namespace orvala
