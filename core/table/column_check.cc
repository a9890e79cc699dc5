/*
 * Checks a new column description for problems the table format or the writers cannot take, and
 * returns the first one found as a message. The checks run in order. The name must be non-empty
 * and free of NUL. A fixed shape must have as many axes as a positive ndim. The data manager type
 * must be known. Tiled managers need an array column of a tileable type.
 */
#include "table/column_check.h"

#include "format/quoted.h"
#include "base/shape_text.h"
#include "meta/dm_kind.h"

namespace orvala {

namespace {

// Tiles hold fixed-size elements: numbers and booleans.
bool tileable(DataType type) {
    // Char and String are not listed, so tiled managers refuse them.
    switch (type) {
        case DataType::Bool: case DataType::UChar: case DataType::Short: case DataType::UShort:
        case DataType::Int: case DataType::UInt: case DataType::Int64: case DataType::Float:
        case DataType::Double: case DataType::Complex: case DataType::DComplex:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<std::string> column_problem(const ColumnDesc& column) {
    if (column.name.empty()) return "column names must not be empty";
    // Names are NUL-free C strings to every other reader of table.dat.
    if (column.name.find('\0') != std::string::npos) {
        return "column name " + quoted_form(column.name) + " holds a NUL character";
    }
    const std::string prefix = "column " + column.name + ": ";
    // Checked only when ndim is positive and the shape is fixed. The shape is reversed for the
    // message so it reads in C order.
    if (column.ndim > 0 && column.has_fixed_shape() && column.shape->size() != static_cast<size_t>(column.ndim)) {
        std::vector<int64_t> c_order(column.shape->rbegin(), column.shape->rend());
        return prefix + "ndim " + std::to_string(column.ndim) + " does not match the shape " + shape_text(c_order);
    }
    const std::string& dm = column.data_manager_type;
    if (!is_known(dm_kind(dm))) {
        return prefix + "data manager type " + quoted_form(dm) +
               " cannot be written (StandardStMan, IncrementalStMan, TiledColumnStMan and TiledShapeStMan can)";
    }
    if (is_tiled(dm_kind(dm)) && (column.kind != ColumnKind::Array || !tileable(column.data_type))) {
        return prefix + dm + " stores array columns of numbers and booleans only";
    }
    return std::nullopt;
}

}  // namespace orvala
