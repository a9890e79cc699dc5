// Column-description dicts: reading them into ColumnDesc and writing them.
#include "meta/tabledesc_dict.h"

#include <algorithm>
#include <cmath>

#include "format/json.h"
#include "format/types.h"
#include "format/utf8.h"
#include "format/value_debug.h"
#include "meta/dm_kind.h"

namespace orvala {

namespace {

// Fallback for both manager entries: used when "dataManagerType" or "dataManagerGroup" is missing,
// not a string or empty. It is also the replacement for a manager type that cannot be written; the
// group is left as given in that case.
constexpr const char* kDefaultManager = "StandardStMan";

// Maps a record value type to the column data type. Byte becomes UChar, which desc_type_name
// writes back as "uchar". A value outside the listed cases falls through the switch and gives
// DataType::Other.
DataType data_type_of(ValueType t) {
    switch (t) {
        case ValueType::Bool: return DataType::Bool;
        case ValueType::Byte: return DataType::UChar;
        case ValueType::Short: return DataType::Short;
        case ValueType::UShort: return DataType::UShort;
        case ValueType::Int: return DataType::Int;
        case ValueType::UInt: return DataType::UInt;
        case ValueType::Int64: return DataType::Int64;
        case ValueType::Float: return DataType::Float;
        case ValueType::Double: return DataType::Double;
        case ValueType::Complex: return DataType::Complex;
        case ValueType::DComplex: return DataType::DComplex;
        case ValueType::String: return DataType::String;
        case ValueType::Record: return DataType::Record;
    }
    return DataType::Other;
}

// Null both when the key is missing and when its value is not a string, so callers treat a
// wrong-typed entry exactly like a missing one and fall back to their default.
const std::string* string_entry(const TableRecord& dict, std::string_view key) {
    const RecordValue* v = dict.get(key);
    return v == nullptr ? nullptr : std::get_if<std::string>(v);
}

// An integer of any width, or a real with an integral value in the Int64
// range (what the JSON form makes of an integral number either way).
std::optional<int64_t> integer_of(const RecordValue& v) {
    // Bool is kept out of the integral branch, so true never counts as 1. A real counts only when
    // integral and inside [-2^63, 2^63): 4.0 gives 4, 4.5 gives nothing, and 2^63 itself is
    // refused because it would not fit. Strings, arrays and records give nothing.
    return std::visit(
        [](const auto& x) -> std::optional<int64_t> {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
                return static_cast<int64_t>(x);
            } else if constexpr (std::is_floating_point_v<T>) {
                if (std::trunc(x) == x && x >= -0x1p63 && x < 0x1p63) return static_cast<int64_t>(x);
                return std::nullopt;
            } else {
                return std::nullopt;
            }
        },
        static_cast<const RecordValueVariant&>(v));
}

// Integer entries, cut to their low 32 bits.
std::optional<int32_t> int_entry(const TableRecord& dict, std::string_view key) {
    const RecordValue* v = dict.get(key);
    if (v == nullptr) return std::nullopt;
    // Going through uint64_t keeps the low 32 bits by modular conversion. For example, 4294967297
    // (2^32 + 1) becomes 1, and -1 stays -1.
    if (auto i = integer_of(*v)) return static_cast<int32_t>(static_cast<uint64_t>(*i));
    return std::nullopt;
}

std::string manager_entry(const TableRecord& dict, std::string_view key) {
    const std::string* s = string_entry(dict, key);
    // An empty string counts as missing, so a column never carries an empty manager type or group.
    return s == nullptr || s->empty() ? kDefaultManager : *s;
}

// The "shape" entry in storage order: absent when the entry is missing or
// neither an array nor a record holding one under "array".
TableDescResult<std::optional<std::vector<int64_t>>> shape_entry(std::string_view column, const TableRecord& dict) {
    // A missing, wrong-typed or array-less shape is not an error. The result is an empty optional,
    // meaning no shape at all, which differs from an engaged empty vector.
    const RecordValue* v = dict.get("shape");
    if (v == nullptr) return std::nullopt;
    if (auto* rec = std::get_if<TableRecord>(v)) {
        v = rec->get("array");
        if (v == nullptr) return std::nullopt;
    }
    auto* array = std::get_if<ArrayValue>(v);
    if (array == nullptr) return std::nullopt;

    std::vector<int64_t> shape;
    shape.reserve(array->data.size());
    std::optional<RecordValue> bad;
    // Stops at the first element that is not a non-negative integer, such as -1 or 2.5. The whole
    // shape then fails with that element shown in the message; the extents before it are not kept.
    for (const RecordValue& e : array->elements()) {
        auto extent = integer_of(e);
        if (!extent || *extent < 0) {
            bad = e;
            break;
        }
        shape.push_back(*extent);
    }
    if (bad) {
        return std::unexpected(TableDescError::msg("column " + std::string(column) + ": bad shape extent " +
                                                   debug_form(*bad) + " (expected a non-negative integer)"));
    }
    // Given slowest axis first; stored fastest axis first.
    std::reverse(shape.begin(), shape.end());
    // For example, a dict shape [3, 4] is returned as [4, 3].
    return shape;
}

}  // namespace

// Char and UChar share "uchar", so the output form does not tell the two apart.
const char* desc_type_name(DataType type) {
    switch (type) {
        case DataType::Bool: return "boolean";
        case DataType::Char:
        case DataType::UChar: return "uchar";
        case DataType::Short: return "short";
        case DataType::UShort: return "ushort";
        case DataType::Int: return "int";
        case DataType::UInt: return "uint";
        case DataType::Int64: return "int64";
        case DataType::Float: return "float";
        case DataType::Double: return "double";
        case DataType::Complex: return "complex";
        case DataType::DComplex: return "dcomplex";
        case DataType::String: return "string";
        case DataType::Record: return "record";
        default: return "unknown";
    }
}

// The steps run in order: the entry must be a record, then "valueType" must be a known type name,
// then the optional entries take their defaults, and then the shape is checked. Only after that
// are the manager replaced and the kind decided. Every error carries the "column NAME: " prefix.
TableDescResult<ColumnDesc> column_from_desc_dict(std::string_view name, const RecordValue& value) {
    const std::string prefix = "column " + std::string(name) + ": ";
    const auto* dict = std::get_if<TableRecord>(&value);
    // Unlike a wrong-typed inner entry, which only takes its default, a column value that is not a
    // record fails the column.
    if (dict == nullptr) return std::unexpected(TableDescError::msg(prefix + "expected a desc dict, got " + debug_form(value)));

    const RecordValue* type_value = dict->get("valueType");
    const auto* type_name = type_value == nullptr ? nullptr : std::get_if<std::string>(type_value);
    if (type_name == nullptr) {
        return std::unexpected(
            TableDescError::msg(prefix + "missing string valueType (" + debug_form_optional(type_value) + ")"));
    }
    auto type = value_type_from_casa_name(*type_name);
    if (!type) return std::unexpected(TableDescError::msg(prefix + "bad valueType " + *type_name));

    ColumnDesc c;
    c.name = std::string(name);
    c.data_type = data_type_of(*type);
    if (const std::string* comment = string_entry(*dict, "comment")) c.comment = *comment;
    c.data_manager_type = manager_entry(*dict, "dataManagerType");
    c.data_manager_group = manager_entry(*dict, "dataManagerGroup");
    c.option = int_entry(*dict, "option").value_or(0);
    c.maxlen = int_entry(*dict, "maxlen").value_or(0);
    // Only the presence of "ndim" matters for the kind, not its value. For example, "ndim": "x"
    // still makes an array column, with ndim -1.
    c.ndim = int_entry(*dict, "ndim").value_or(-1);
    // A "keywords" entry that is not a record is ignored, and the keywords stay empty.
    if (const RecordValue* kw = dict->get("keywords")) {
        if (auto* rec = std::get_if<TableRecord>(kw)) c.keywords = *rec;
    }
    // A bad shape extent fails here, before the manager check below can look at the shape.
    auto shape = shape_entry(name, *dict);
    if (!shape) return std::unexpected(std::move(shape.error()));
    c.shape = std::move(*shape);

    // Only some managers can be written; the others fall back to the
    // StandardStMan, and a shape-tiled column needs a shape to tile.
    const std::string& dm = c.data_manager_type;
    // The check is on the optional itself. A TiledShape manager with an empty shape array [] keeps
    // its manager, because the shape is engaged though empty; only a column with no shape entry at
    // all falls back.
    if (dm == "TiledCellStMan" || dm == "TSMExpStMan" || dm == "TSMBoundedStMan" ||
        (dm_kind(dm) == DmKind::TiledShape && !c.shape)) {
        c.data_manager_type = kDefaultManager;
    }

    // The Record type takes precedence over "ndim", so a record column given an ndim still becomes
    // a record column. Only scalar columns get a default value, which is the zero of their type.
    if (c.data_type == DataType::Record) {
        c.kind = ColumnKind::Record;
    } else if (dict->get("ndim") != nullptr) {
        c.kind = ColumnKind::Array;
    } else {
        c.kind = ColumnKind::Scalar;
        c.default_value = zero_value(c.data_type);
    }
    return c;
}

// Entries are set in the order the output form promises. option, maxlen and ndim come from int32
// fields, so they are written as Int.
TableRecord column_to_desc_dict(const ColumnDesc& c) {
    TableRecord d;
    d.set("valueType", std::string(desc_type_name(c.data_type)));
    d.set("dataManagerType", c.data_manager_type);
    d.set("dataManagerGroup", c.data_manager_group);
    d.set("option", c.option);
    d.set("maxlen", c.maxlen);
    d.set("comment", c.comment);
    if (c.kind == ColumnKind::Array) {
        d.set("ndim", c.ndim);
        if (c.has_fixed_shape()) {
            // Reverses the stored order (fastest axis first) back to C order. For example, stored
            // [4, 3] is written as [3, 4], a one-axis array of two Int64 values.
            std::vector<int64_t> c_order(c.shape->rbegin(), c.shape->rend());
            uint32_t n = static_cast<uint32_t>(c_order.size());
            d.set("shape", ArrayValue{{n}, ArrayData(std::move(c_order))});
        }
        // "_c_order" is written for every array column, with or without a shape.
        d.set("_c_order", true);
    }
    d.set("keywords", c.keywords);
    return d;
}

// Columns come first, in their stored order, then the three underscore entries. from_desc_record
// reads those entries as keywords or skips them, so none of them turns back into a column.
TableRecord table_to_desc_dict(const TableDesc& desc) {
    TableRecord d;
    for (const auto& c : desc.columns) d.set(c.name, column_to_desc_dict(c));
    d.set("_keywords_", desc.keywords);
    d.set("_private_keywords_", desc.private_keywords);
    // Always an empty record, so the key is present. Reading it back skips it.
    d.set("_define_hypercolumn_", TableRecord{});
    return d;
}

TableDescResult<TableDesc> TableDesc::from_desc_json(std::string_view json) {
    // Names and texts end up in table.dat, whose strings must be UTF-8; a
    // description that is not would write a table that cannot be opened.
    if (!is_valid_utf8(json)) return std::unexpected(TableDescError::msg("JSON: text is not valid UTF-8"));
    // A parse failure keeps its own error, converted into a TableDescError.
    auto rec = parse_json_record(json);
    if (!rec) return std::unexpected(std::move(rec.error()));
    return from_desc_record(*rec);
}

TableDescResult<TableDesc> TableDesc::from_desc_record(const TableRecord& rec) {
    TableDesc desc;
    // Iterates only up to the shorter of the field list and the value list, so a record whose two
    // lists differ in length is never indexed past either one.
    size_t n = std::min(rec.desc.fields.size(), rec.values.size());
    for (size_t i = 0; i < n; ++i) {
        const std::string& key = rec.desc.fields[i].name;
        const RecordValue& value = rec.values[i];
        // A keyword entry that is not a record is skipped silently. If the same key appears twice,
        // the later one replaces the earlier.
        if (key == "_keywords_" || key == "_private_keywords_") {
            if (auto* kw = std::get_if<TableRecord>(&value)) {
                (key == "_keywords_" ? desc.keywords : desc.private_keywords) = *kw;
            }
        } else if (key != "_define_hypercolumn_") {
            // Any other key becomes a column, including underscore names other than the three
            // handled here. Duplicate names are all appended, and find_column returns the first.
            // The first column that fails aborts the whole description.
            auto column = column_from_desc_dict(key, value);
            if (!column) return std::unexpected(std::move(column.error()));
            desc.columns.push_back(std::move(*column));
        }
    }
    return desc;
}

}  // namespace orvala
