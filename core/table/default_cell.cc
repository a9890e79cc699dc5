/*
 * Gives the value a cell holds before anything is written: a scalar column's own default, an empty
 * record, or an array of zeros shaped from the column description. default_array_shape turns the
 * stored first-axis-fastest shape into C order and refuses more than 64 axes or 2^28 elements.
 * default_cell_value builds the cell from that shape, and has_default_cell answers the same
 * question without making the elements.
 */
#include "table/default_cell.h"

#include <string>

namespace orvala {

// Each type with element storage gives n value-initialised elements; any other type falls to the
// default branch and gives an empty Double vector whatever n is.
ArrayData zero_elements(DataType type, size_t n) {
    switch (type) {
        case DataType::Bool: return std::vector<bool>(n, false);
        case DataType::Char:
        case DataType::UChar: return std::vector<uint8_t>(n, 0);
        case DataType::Short: return std::vector<int16_t>(n, 0);
        case DataType::UShort: return std::vector<uint16_t>(n, 0);
        case DataType::Int: return std::vector<int32_t>(n, 0);
        case DataType::UInt: return std::vector<uint32_t>(n, 0);
        case DataType::Int64: return std::vector<int64_t>(n, 0);
        case DataType::Float: return std::vector<float>(n, 0.0f);
        case DataType::Double: return std::vector<double>(n, 0.0);
        case DataType::Complex: return std::vector<std::complex<float>>(n);
        case DataType::DComplex: return std::vector<std::complex<double>>(n);
        case DataType::String: return std::vector<std::string>(n);
        default: return std::vector<double>{};
    }
}

namespace {

constexpr uint64_t kMaxDefaultElements = uint64_t{1} << 28;
constexpr size_t kMaxDefaultAxes = 64;

// The same types that zero_elements gives elements for, so the scalar and array paths refuse the
// same types.
bool has_scalar_cell(DataType type) {
    switch (type) {
        case DataType::Bool:
        case DataType::Char:
        case DataType::UChar:
        case DataType::Short:
        case DataType::UShort:
        case DataType::Int:
        case DataType::UInt:
        case DataType::Int64:
        case DataType::Float:
        case DataType::Double:
        case DataType::Complex:
        case DataType::DComplex:
        case DataType::String: return true;
        default: return false;
    }
}

// The C-order shape and element count of an array column's default cell.
std::optional<std::pair<std::vector<uint32_t>, uint64_t>> default_array_shape(const ColumnDesc& column) {
    if (!has_scalar_cell(element_type(column.data_type))) return std::nullopt;
    ArrayValue cell;
    uint64_t count = 1;
    if (column.has_fixed_shape()) {
        // The shape comes from a file: a cell too large to hold in memory
        // has no usable default rather than an allocation failure.
        const auto& stored = *column.shape;  // first axis fastest
        if (stored.size() > kMaxDefaultAxes) return std::nullopt;
        cell.shape.reserve(stored.size());
        // Walking the stored axes backwards gives C order: a stored shape {3, 4} becomes {4, 3}
        // with count 12.
        for (auto it = stored.rbegin(); it != stored.rend(); ++it) {
            uint64_t extent = *it < 0 ? 0 : static_cast<uint64_t>(*it);
            // Each extent and each running product is checked before the next multiply, so the
            // product stays below 2^56 and cannot wrap.
            if (extent > kMaxDefaultElements) return std::nullopt;
            cell.shape.push_back(static_cast<uint32_t>(extent));
            count *= extent;
            if (count > kMaxDefaultElements) return std::nullopt;
        }
    } else {
        // Without a fixed shape the cell is empty: ndim axes of extent 0, or one axis when ndim is
        // 0 or negative, and a count of 0.
        const size_t axes = column.ndim > 0 ? static_cast<size_t>(column.ndim) : 1;
        if (axes > kMaxDefaultAxes) return std::nullopt;
        cell.shape.assign(axes, 0);
        count = 0;
    }
    return std::pair{std::move(cell.shape), count};
}

}  // namespace

std::optional<RecordValue> default_cell_value(const ColumnDesc& column) {
    switch (column.kind) {
        case ColumnKind::Scalar:
            if (!has_scalar_cell(column.data_type)) return std::nullopt;
            return column.default_value;
        case ColumnKind::Record: return RecordValue(TableRecord{});
        case ColumnKind::Array: break;
    }
    auto shape = default_array_shape(column);
    if (!shape) return std::nullopt;
    ArrayValue cell;
    cell.shape = std::move(shape->first);
    cell.data = zero_elements(element_type(column.data_type), shape->second);
    return RecordValue(std::move(cell));
}

bool has_default_cell(const ColumnDesc& column) {
    switch (column.kind) {
        case ColumnKind::Scalar: return has_scalar_cell(column.data_type);
        case ColumnKind::Record: return true;
        // Only the shape and count are worked out, never the elements, so a large fixed-shape
        // column costs no cell memory here.
        case ColumnKind::Array: return default_array_shape(column).has_value();
    }
    return false;
}

}  // namespace orvala
