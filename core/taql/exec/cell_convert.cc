// Values made into cells of a column for UPDATE and INSERT. coerce_to
// brings a number to the column's type; what it would have to invent (0 for
// a string put into a number column, a saturated integer for an infinity,
// an infinity for a double beyond Float's range, a real part for a complex
// number) is refused here instead, with the message of a put.
#include <complex>

#include "base/internal_error.h"
#include "base/result.h"
#include "base/shape_text.h"
#include "meta/tabledesc_dict.h"
#include "table/cell_fit.h"
#include "table/value_fit.h"
#include "taql/exec/modify_internal.h"

namespace orvala::taql {
namespace {

bool is_number_type(DataType t) {
    switch (t) {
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
        case DataType::DComplex: return true;
        default: return false;
    }
}

// "cannot store WHAT in column C of type T": WHAT a value as written or
// the kind of one (string, array).
std::unexpected<TaqlError> cannot_store(const ColumnDesc& column, std::string_view what) {
    std::string s = "cannot store ";
    s += clipped(what);
    s += " in column ";
    s += clipped(column.name);
    s += " of type ";
    s += desc_type_name(column.data_type);
    return eval_fail(std::move(s));
}

std::unexpected<TaqlError> wrong_kind(const ColumnDesc& column, const char* what) { return cannot_store(column, what); }

// Whether the number `v` keeps its value in a cell of type `type`; values
// that are no numbers are left to the kind checks.
std::optional<FitError> number_misfit(const RecordValue& v, DataType type) {
    using K = RecordValue::Kind;
    switch (v.kind()) {
        case K::Bool: return std::nullopt;
        case K::UChar: return check_fit(int64_t{std::get<uint8_t>(v)}, type);
        case K::Short: return check_fit(int64_t{std::get<int16_t>(v)}, type);
        case K::UShort: return check_fit(int64_t{std::get<uint16_t>(v)}, type);
        case K::Int: return check_fit(int64_t{std::get<int32_t>(v)}, type);
        case K::UInt: return check_fit(int64_t{std::get<uint32_t>(v)}, type);
        case K::Int64: return check_fit(std::get<int64_t>(v), type);
        case K::Float: return check_fit(static_cast<double>(std::get<float>(v)), type);
        case K::Double: return check_fit(std::get<double>(v), type);
        case K::Complex: {
            const auto c = std::get<std::complex<float>>(v);
            return check_fit(std::complex<double>(c.real(), c.imag()), type);
        }
        case K::DComplex: return check_fit(std::get<std::complex<double>>(v), type);
        default: return std::nullopt;
    }
}

bool is_number(const RecordValue& v) {
    using K = RecordValue::Kind;
    return v.kind() >= K::Bool && v.kind() <= K::DComplex;
}

// One scalar (a cell of a scalar column or an element of an array cell)
// brought to the column's type.
TaqlExpected<RecordValue> scalar_cell(const ColumnDesc& column, const RecordValue& v) {
    const DataType type = column.data_type;
    if (is_number_type(type)) {
        if (!is_number(v)) return wrong_kind(column, value_kind_name(v));
        if (auto misfit = number_misfit(v, type)) return cannot_store(column, misfit->value);
    }
    return coerce_to(type, v);
}

TaqlExpected<void> append_element(ArrayData& data, const RecordValue& v) {
    bool ok = false;
    std::visit(
        [&]<class T>(std::vector<T>& vec) {
            if (const auto* x = std::get_if<T>(&v)) {
                vec.push_back(*x);
                ok = true;
            }
        },
        static_cast<ArrayDataVariant&>(data));
    if (!ok) throw InternalError("array element of another type than its column");
    return {};
}

uint64_t element_count(const std::vector<uint32_t>& shape) {
    uint64_t n = 1;
    for (uint32_t e : shape) n *= e;
    return n;
}

TaqlExpected<RecordValue> array_cell(const ColumnDesc& column, const ArrayValue& value, const RecordValue* like) {
    auto data = ArrayData::empty_of(column.data_type);
    if (!data) return wrong_kind(column, "array");
    for (const RecordValue& e : value.elements()) {
        ORVALA_TRY_ASSIGN(cell, scalar_cell(column, e), TaqlError);
        ORVALA_TRY(append_element(*data, cell), TaqlError);
    }
    ArrayValue out{value.shape, std::move(*data)};
    // Evaluated arrays are flat: give them back the axes of the column or
    // of the cell they replace when the element count allows.
    if (out.shape.size() == 1) {
        const uint64_t n = out.shape[0];
        if (column.has_fixed_shape()) {
            std::vector<uint32_t> fixed;
            bool fits = true;
            for (auto it = column.shape->rbegin(); it != column.shape->rend(); ++it) {
                fits &= *it >= 0 && *it <= UINT32_MAX;
                fixed.push_back(static_cast<uint32_t>(std::max<int64_t>(*it, 0)));
            }
            if (fits && element_count(fixed) == n) out.shape = std::move(fixed);
        } else if (const auto* old = like ? std::get_if<ArrayValue>(like) : nullptr) {
            if (element_count(old->shape) == n) out.shape = old->shape;
        }
    }
    return RecordValue(std::move(out));
}

}  // namespace

TaqlExpected<RecordValue> cell_for_column(const ColumnDesc& column, const RecordValue& value, const RecordValue* like) {
    RecordValue cell;
    if (column.kind == ColumnKind::Array) {
        const auto* array = std::get_if<ArrayValue>(&value);
        if (!array) return wrong_kind(column, value_kind_name(value));
        ORVALA_TRY_ASSIGN(made, array_cell(column, *array, like), TaqlError);
        cell = std::move(made);
    } else if (column.kind == ColumnKind::Scalar) {
        if (std::holds_alternative<ArrayValue>(value)) return wrong_kind(column, "array");
        ORVALA_TRY_ASSIGN(made, scalar_cell(column, value), TaqlError);
        cell = std::move(made);
    } else {
        cell = value;
    }
    if (auto misfit = cell_misfit(column, cell)) {
        if (misfit->kind == CellMisfit::Kind::WrongShape)
            return eval_fail("cell shape " + shape_text(misfit->shape) + " does not match column " + column.name +
                             " fixed shape " + shape_text(misfit->fixed));
        return wrong_kind(column, value_kind_name(cell));
    }
    return cell;
}

namespace {

// [re, im] as a complex number, the form complex cells evaluate to.
std::optional<std::complex<double>> complex_pair(const TqValue& v) {
    const auto* pair = std::get_if<std::vector<TqValue>>(&v.v);
    if (!pair || pair->size() != 2) return std::nullopt;
    const auto re = as_f((*pair)[0]), im = as_f((*pair)[1]);
    if (!re || !im) return std::nullopt;
    return std::complex<double>(*re, *im);
}

bool nested(const std::vector<TqValue>& elements) {
    for (const TqValue& e : elements)
        if (!std::holds_alternative<bool>(e.v) && !std::holds_alternative<int64_t>(e.v) &&
            !std::holds_alternative<double>(e.v) && !std::holds_alternative<std::string>(e.v))
            return true;
    return false;
}

}  // namespace

TaqlExpected<RecordValue> cell_for_column(const ColumnDesc& column, const TqValue& value, const RecordValue* like) {
    const bool complex_type = column.data_type == DataType::Complex || column.data_type == DataType::DComplex;
    const auto* elements = std::get_if<std::vector<TqValue>>(&value.v);
    if (complex_type && elements) {
        if (column.kind == ColumnKind::Scalar) {
            if (auto c = complex_pair(value)) return cell_for_column(column, RecordValue(*c), like);
        } else {
            std::vector<std::complex<double>> cs;
            for (const TqValue& e : *elements) {
                auto c = complex_pair(e);
                if (!c) break;
                cs.push_back(*c);
            }
            if (cs.size() == elements->size()) {
                const auto n = static_cast<uint32_t>(cs.size());
                return cell_for_column(column, RecordValue(ArrayValue{{n}, ArrayData(std::move(cs))}), like);
            }
        }
    }
    // Arrays of arrays would flatten to zeros.
    if (elements && nested(*elements)) return wrong_kind(column, "nested array");
    return cell_for_column(column, to_record(value), like);
}

}  // namespace orvala::taql
