/*
 * Renders a RecordValue as debug text of the form Kind(payload), recursing through records and
 * arrays. debug_form dispatches on the value's variant: records go through record_text, which
 * calls debug_form for each field, arrays through array_text, and scalars through element_text and
 * float_text.
 */
#include "format/value_debug.h"

#include <charconv>
#include <cmath>

#include "format/quoted.h"

namespace orvala {

namespace {

template <class F>
std::string float_text(F v) {
    // NaN and the infinities get fixed spellings and skip the rest of the formatting.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    // to_chars without a format gives the shortest text that reads back to the same value; the
    // exponent's plus sign is then dropped (1e+20 becomes 1e20) and text with neither point nor
    // exponent gains ".0" (3 becomes 3.0), so a float never reads like an integer.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, res.ptr);
    if (auto e = s.find("e+"); e != std::string::npos) s.erase(e + 1, 1);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

template <class T>
std::string element_text(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        return v ? "true" : "false";
    } else if constexpr (std::is_floating_point_v<T>) {
        return float_text(v);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return quoted_form(v);
    } else if constexpr (std::is_same_v<T, std::complex<float>> || std::is_same_v<T, std::complex<double>>) {
        return float_text(v.real()) + ", " + float_text(v.imag());
    } else {
        return std::to_string(v);
    }
}

// Indexed by kind(), so the order must follow the order of those kinds; kArrayKindNames does the
// same for array element kinds.
const char* const kKindNames[] = {
    "Bool", "UChar", "Short", "UShort", "Int", "UInt", "Int64", "Float",
    "Double", "Complex", "DComplex", "String", "Record", "Table", "Array",
};

const char* const kArrayKindNames[] = {
    "Bool", "UChar", "Short", "UShort", "Int", "UInt", "Int64", "Float", "Double", "Complex", "DComplex", "String",
};

std::string record_text(const TableRecord& record) {
    std::string out = "{";
    // Using the smaller count keeps a record whose descriptions and values differ in length from
    // indexing past either list.
    size_t n = std::min(record.desc.fields.size(), record.values.size());
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) out += ", ";
        out += quoted_form(record.desc.fields[i].name) + ": " + debug_form(record.values[i]);
    }
    return out + "}";
}

std::string array_text(const ArrayValue& array) {
    std::string out = "[";
    for (size_t i = 0; i < array.shape.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(array.shape[i]);
    }
    out += "] ";
    out += kArrayKindNames[static_cast<size_t>(array.data.kind())];
    out += "([";
    std::visit(
        [&](const auto& elements) {
            bool first = true;
            for (const auto& e : elements) {
                if (!first) out += ", ";
                first = false;
                // The cast yields a plain value of the element type, so element_text picks its
                // branch by that type.
                out += element_text(static_cast<std::decay_t<decltype(e)>>(e));
            }
        },
        static_cast<const ArrayDataVariant&>(array.data));
    return out + "])";
}

}  // namespace

std::string debug_form(const RecordValue& value) {
    std::string payload = std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, TableRecord>) {
                return record_text(v);
            } else if constexpr (std::is_same_v<T, TableRef>) {
                return quoted_form(v.reference);
            } else if constexpr (std::is_same_v<T, ArrayValue>) {
                return array_text(v);
            } else {
                return element_text(v);
            }
        },
        static_cast<const RecordValueVariant&>(value));
    // A 2 by 3 Double array prints as Array([2, 3] Double([1.0, ...])), the shape first, then the
    // elements in stored order.
    return std::string(kKindNames[static_cast<size_t>(value.kind())]) + "(" + payload + ")";
}

std::string debug_form_optional(const RecordValue* value) {
    return value == nullptr ? "None" : "Some(" + debug_form(*value) + ")";
}

}  // namespace orvala
