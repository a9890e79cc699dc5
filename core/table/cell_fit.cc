/*
 * Decides whether a value can be stored as it is in a column, and names value kinds for messages.
 * cell_misfit picks its rule from the column kind. A record column takes only a record. An array
 * column takes an array whose element kind, mapped through scalar_kind_of, passes scalar_fits, and
 * whose shape, when the column's is fixed, equals that shape reversed into C order. Any other
 * column takes a single value that passes scalar_fits.
 */
#include "table/cell_fit.h"

#include <algorithm>

namespace orvala {
namespace {

// Exact match only: each element type accepts the one value kind of the same name, and any type
// not listed, such as Char, accepts none.
bool scalar_fits(DataType type, RecordValue::Kind k) {
    using K = RecordValue::Kind;
    switch (type) {
        case DataType::Bool: return k == K::Bool;
        case DataType::UChar: return k == K::UChar;
        case DataType::Short: return k == K::Short;
        case DataType::UShort: return k == K::UShort;
        case DataType::Int: return k == K::Int;
        case DataType::UInt: return k == K::UInt;
        case DataType::Float: return k == K::Float;
        case DataType::Double: return k == K::Double;
        case DataType::Complex: return k == K::Complex;
        case DataType::DComplex: return k == K::DComplex;
        case DataType::String: return k == K::String;
        case DataType::Int64: return k == K::Int64;
        default: return false;
    }
}

// Maps an array's element kind to the scalar kind of the same name, so that array elements can be
// checked with scalar_fits.
RecordValue::Kind scalar_kind_of(ArrayData::Kind k) {
    using A = ArrayData::Kind;
    using K = RecordValue::Kind;
    switch (k) {
        case A::Bool: return K::Bool;
        case A::UChar: return K::UChar;
        case A::Short: return K::Short;
        case A::UShort: return K::UShort;
        case A::Int: return K::Int;
        case A::UInt: return K::UInt;
        case A::Int64: return K::Int64;
        case A::Float: return K::Float;
        case A::Double: return K::Double;
        case A::Complex: return K::Complex;
        case A::DComplex: return K::DComplex;
        case A::String: return K::String;
    }
    return K::String;
}

}  // namespace

std::optional<CellMisfit> cell_misfit(const ColumnDesc& col, const RecordValue& value) {
    const CellMisfit wrong_type{CellMisfit::Kind::WrongType, {}, {}};
    if (col.kind == ColumnKind::Record) {
        if (value.kind() != RecordValue::Kind::Record) return wrong_type;
        return std::nullopt;
    }
    if (col.kind != ColumnKind::Array) {
        if (!scalar_fits(col.data_type, value.kind())) return wrong_type;
        return std::nullopt;
    }
    // A value that is not an ArrayValue fails here as the wrong type, whatever its own kind.
    const auto* a = std::get_if<ArrayValue>(&value);
    if (a == nullptr || !scalar_fits(col.data_type, scalar_kind_of(a->data.kind()))) return wrong_type;
    // Without a fixed shape, any shape is accepted once the element type fits.
    if (!col.has_fixed_shape()) return std::nullopt;
    // The description keeps the shape first axis fastest; cells are C order.
    std::vector<uint32_t> fixed;
    // Reversing gives C order, and a negative axis length becomes 0. Example: a stored shape [4,
    // 3] becomes fixed [3, 4], so an array of shape [3, 4] fits and one of [4, 3] is WrongShape.
    for (auto it = col.shape->rbegin(); it != col.shape->rend(); ++it)
        fixed.push_back(static_cast<uint32_t>(std::max<int64_t>(*it, 0)));
    if (a->shape != fixed) return CellMisfit{CellMisfit::Kind::WrongShape, a->shape, std::move(fixed)};
    return std::nullopt;
}

const char* value_kind_name(const RecordValue& value) {
    using K = RecordValue::Kind;
    switch (value.kind()) {
        case K::Bool: return "boolean";
        case K::UChar: return "uchar";
        case K::Short: return "short";
        case K::UShort: return "ushort";
        case K::Int: return "int";
        case K::UInt: return "uint";
        case K::Int64: return "int64";
        case K::Float: return "float";
        case K::Double: return "double";
        case K::Complex: return "complex";
        case K::DComplex: return "dcomplex";
        case K::String: return "string";
        case K::Record: return "record";
        case K::Table: return "string";
        case K::Array: return "array";
    }
    return "unknown";
}

}  // namespace orvala
