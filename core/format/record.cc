// The value model: data types, values, records and their lookups; subtable
// paths; NumPy type names. The AipsIO form is in record_aipsio.cc.
#include "format/record.h"
#include "format/record_append.h"

#include "format/quoted.h"
#include "base/result.h"

namespace orvala {

// The widths match the unpacked on-disk layouts read by decode_run, where a Complex is two 4-byte
// floats and a DComplex two 8-byte doubles. String, Table, Record, the array types, Other and the
// Quantity types have no fixed width and fall to 0.
uint32_t element_bytes(DataType t) {
    switch (t) {
        case DataType::Bool:
        case DataType::Char:
        case DataType::UChar: return 1;
        case DataType::Short:
        case DataType::UShort: return 2;
        case DataType::Int:
        case DataType::UInt:
        case DataType::Float: return 4;
        case DataType::Double:
        case DataType::Complex:
        case DataType::Int64: return 8;
        case DataType::DComplex: return 16;
        default: return 0;
    }
}

namespace {

// Indexed by the numeric type code, so the order must follow the DataType enum exactly: 31 names
// for codes 0 to 30.
const char* const kDataTypeNames[] = {
    "Bool",       "Char",        "UChar",     "Short",        "UShort",        "Int",
    "UInt",       "Float",       "Double",    "Complex",      "DComplex",      "String",
    "Table",      "ArrayBool",   "ArrayChar", "ArrayUChar",   "ArrayShort",    "ArrayUShort",
    "ArrayInt",   "ArrayUInt",   "ArrayFloat", "ArrayDouble", "ArrayComplex",  "ArrayDComplex",
    "ArrayString", "Record",     "Other",     "Quantity",     "ArrayQuantity", "Int64",
    "ArrayInt64",
};

}  // namespace

std::string RecordError::message() const {
    // Each alternative of the error variant is turned into text by its own lambda through the
    // Overload helper. Adding an alternative to RecordError needs a matching lambda here, or the
    // visit no longer compiles.
    return std::visit(Overload{
                          [](const AipsIo& e) { return e.error.message(); },
                          [](const UnknownDataType& e) { return "unknown DataType value " + std::to_string(e.code); },
                          [](const LegacyKeywordSet& e) {
                              // The type name comes straight from the stream, so it is passed
                              // through quoted_form; control bytes then print as escapes rather
                              // than raw.
                              return "unsupported legacy keyword set object " + quoted_form(e.type_name);
                          },
                          [](const Message& e) { return e.text; },
                      },
                      v);
}

// ---- data types ----

RecordResult<DataType> data_type_from_i32(int32_t code) {
    // 30 is the code of ArrayInt64, the last enumerator, so every value in 0..30 names a DataType
    // and the cast below is in range.
    if (code < 0 || code > 30) return std::unexpected(RecordError(RecordError::UnknownDataType{code}));
    return static_cast<DataType>(code);
}

// Precondition: t must be a declared enumerator. A DataType cast from an unchecked integer outside
// 0..30 would index past the table.
const char* data_type_name(DataType t) { return kDataTypeNames[data_type_code(t)]; }

bool is_array_type(DataType t) {
    int32_t c = data_type_code(t);
    // Codes 13 to 24 run from ArrayBool to ArrayString. ArrayQuantity (28) and ArrayInt64 (30) sit
    // outside that block, so they are tested by name.
    return (c >= 13 && c <= 24) || t == DataType::ArrayQuantity || t == DataType::ArrayInt64;
}

DataType element_type(DataType t) {
    switch (t) {
        case DataType::ArrayBool: return DataType::Bool;
        case DataType::ArrayChar: return DataType::Char;
        case DataType::ArrayUChar: return DataType::UChar;
        case DataType::ArrayShort: return DataType::Short;
        case DataType::ArrayUShort: return DataType::UShort;
        case DataType::ArrayInt: return DataType::Int;
        case DataType::ArrayUInt: return DataType::UInt;
        case DataType::ArrayFloat: return DataType::Float;
        case DataType::ArrayDouble: return DataType::Double;
        case DataType::ArrayComplex: return DataType::Complex;
        case DataType::ArrayDComplex: return DataType::DComplex;
        case DataType::ArrayString: return DataType::String;
        case DataType::ArrayQuantity: return DataType::Quantity;
        case DataType::ArrayInt64: return DataType::Int64;
        default: return t;
    }
}

std::optional<DataType> array_type_of(DataType scalar) {
    switch (scalar) {
        case DataType::Bool: return DataType::ArrayBool;
        case DataType::Char: return DataType::ArrayChar;
        case DataType::UChar: return DataType::ArrayUChar;
        case DataType::Short: return DataType::ArrayShort;
        case DataType::UShort: return DataType::ArrayUShort;
        case DataType::Int: return DataType::ArrayInt;
        case DataType::UInt: return DataType::ArrayUInt;
        case DataType::Float: return DataType::ArrayFloat;
        case DataType::Double: return DataType::ArrayDouble;
        case DataType::Complex: return DataType::ArrayComplex;
        case DataType::DComplex: return DataType::ArrayDComplex;
        case DataType::String: return DataType::ArrayString;
        case DataType::Quantity: return DataType::ArrayQuantity;
        case DataType::Int64: return DataType::ArrayInt64;
        default: return std::nullopt;
    }
}

// ---- arrays ----

size_t ArrayData::size() const {
    // Every alternative is a std::vector, so one generic lambda gives the element count for any of
    // them.
    return std::visit([](const auto& v) { return v.size(); }, static_cast<const ArrayDataVariant&>(*this));
}

DataType ArrayData::element_type() const {
    // Indexed by the variant's alternative index, so the order must match ArrayDataVariant. Char
    // never appears, because Char arrays are stored as uint8_t and report UChar.
    static constexpr DataType kTypes[] = {DataType::Bool,   DataType::UChar,   DataType::Short,   DataType::UShort,
                                          DataType::Int,    DataType::UInt,    DataType::Int64,   DataType::Float,
                                          DataType::Double, DataType::Complex, DataType::DComplex, DataType::String};
    return kTypes[index()];
}

// element_type only yields types that array_type_of maps, so dereferencing the optional here does
// not meet an empty one.
DataType ArrayData::array_type() const { return *array_type_of(element_type()); }

// Char and UChar both give a uint8_t vector, matching how read_array stores Char data. Record,
// Table, Quantity and the array types give none.
std::optional<ArrayData> ArrayData::empty_of(DataType element) {
    switch (element) {
        case DataType::Bool: return ArrayData(std::vector<bool>{});
        case DataType::Char:
        case DataType::UChar: return ArrayData(std::vector<uint8_t>{});
        case DataType::Short: return ArrayData(std::vector<int16_t>{});
        case DataType::UShort: return ArrayData(std::vector<uint16_t>{});
        case DataType::Int: return ArrayData(std::vector<int32_t>{});
        case DataType::UInt: return ArrayData(std::vector<uint32_t>{});
        case DataType::Int64: return ArrayData(std::vector<int64_t>{});
        case DataType::Float: return ArrayData(std::vector<float>{});
        case DataType::Double: return ArrayData(std::vector<double>{});
        case DataType::Complex: return ArrayData(std::vector<std::complex<float>>{});
        case DataType::DComplex: return ArrayData(std::vector<std::complex<double>>{});
        case DataType::String: return ArrayData(std::vector<std::string>{});
        default: return std::nullopt;
    }
}

std::vector<RecordValue> ArrayValue::elements() const {
    std::vector<RecordValue> out;
    out.reserve(data.size());
    std::visit(
        [&](const auto& vec) {
            for (const auto& e : vec) {
                using T = std::decay_t<decltype(vec)>::value_type;
                // The element's C++ type selects the RecordValue alternative, so a Char array's
                // elements come back as UChar values and a bool array's as Bool.
                out.emplace_back(std::in_place_type<T>, e);
            }
        },
        static_cast<const ArrayDataVariant&>(data));
    return out;
}

// ---- values and records ----

DataType RecordValue::data_type() const {
    static constexpr DataType kTypes[] = {DataType::Bool,    DataType::UChar,    DataType::Short,  DataType::UShort,
                                          DataType::Int,     DataType::UInt,     DataType::Int64,  DataType::Float,
                                          DataType::Double,  DataType::Complex,  DataType::DComplex, DataType::String,
                                          DataType::Record,  DataType::Table};
    // The Array alternative has no single entry in kTypes; its type comes from the element vector
    // (an int32_t array gives ArrayInt). Every other alternative indexes kTypes by its variant
    // position, with std::string giving String and TableRef giving Table.
    if (kind() == Kind::Array) return std::get<ArrayValue>(*this).data.array_type();
    return kTypes[index()];
}

// A linear scan, so duplicate names are allowed and only the earliest one is ever found by name.
int64_t RecordDesc::find(std::string_view name) const {
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name == name) return static_cast<int64_t>(i);
    return -1;
}

bool RecordDesc::operator==(const RecordDesc& other) const { return fields == other.fields; }

bool TableRecord::operator==(const TableRecord& other) const {
    return desc == other.desc && values == other.values && record_type == other.record_type;
}

const RecordValue* TableRecord::get(std::string_view name) const {
    int64_t i = desc.find(name);
    // values can be shorter than the field list, so a field with no value at its index yields null
    // rather than an out-of-range read.
    if (i < 0 || static_cast<size_t>(i) >= values.size()) return nullptr;
    return &values[i];
}

RecordValue* TableRecord::get(std::string_view name) {
    // The mutable overload reuses the const lookup and casts away const, which is valid because
    // *this is non-const here.
    return const_cast<RecordValue*>(static_cast<const TableRecord&>(*this).get(name));
}

void TableRecord::set(std::string_view name, RecordValue value) {
    DataType type = value.data_type();
    std::optional<RecordDesc> sub;
    // Only a record value brings a description to install, and only its field list is copied. A
    // non-record value leaves any existing sub_desc in place.
    if (auto* rec = std::get_if<TableRecord>(&value)) sub = RecordDesc{rec->desc.fields};
    int64_t i = desc.find(name);
    // Existing field: only data_type and, for records, sub_desc change, so shape, table_desc_name
    // and comment survive. The values vector is grown when it was short, so the index is valid
    // before assignment.
    if (i >= 0) {
        auto& field = desc.fields[i];
        field.data_type = type;
        if (sub) field.sub_desc = std::move(sub);
        if (values.size() <= static_cast<size_t>(i)) values.resize(i + 1);
        values[i] = std::move(value);
        return;
    }
    RecordDescField field;
    field.name = std::string(name);
    field.data_type = type;
    field.sub_desc = std::move(sub);
    // Keep values parallel to the fields even if a caller left them uneven.
    values.resize(desc.fields.size());
    desc.fields.push_back(std::move(field));
    values.push_back(std::move(value));
}

// Only the first match is removed; any later field of the same name stays.
bool TableRecord::remove(std::string_view name) {
    int64_t i = desc.find(name);
    if (i < 0) return false;
    desc.fields.erase(desc.fields.begin() + i);
    // The value is erased only if one exists at that index, which tolerates a values vector
    // shorter than the fields.
    if (static_cast<size_t>(i) < values.size()) values.erase(values.begin() + i);
    return true;
}

// ---- paths ----

namespace {

// Never shortens below one character, so "/" stays "/" while "a//" becomes "a".
std::string_view trim_trailing_slashes(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return p;
}

// "x.ms" gives ".", "/x.ms" gives "/", and "/d/x.ms/" gives "/d".
std::string parent_of(std::string_view dir) {
    dir = trim_trailing_slashes(dir);
    size_t slash = dir.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(dir.substr(0, slash));
}

// "/d/x.ms/" gives "x.ms"; a path without a slash is returned whole.
std::string_view last_component(std::string_view dir) {
    dir = trim_trailing_slashes(dir);
    size_t slash = dir.rfind('/');
    return slash == std::string_view::npos ? dir : dir.substr(slash + 1);
}

// A separator is added only when a is non-empty and lacks a trailing slash, so join("/", "b") is
// "/b" and join("", "b") is "b".
std::string join(std::string_view a, std::string_view b) {
    std::string out(a);
    if (!out.empty() && out.back() != '/') out += '/';
    out += b;
    return out;
}

}  // namespace

std::string resolve_subtable(std::string_view stored, std::string_view table_dir) {
    int dots = 0;
    // Each "./" prefix counts one level. For example, "././SUB" leaves dots = 2 and stored =
    // "SUB".
    while (stored.starts_with("./")) {
        stored.remove_prefix(2);
        ++dots;
    }
    std::string result;
    // The absolute test comes after the "./" prefixes are stripped, so a path that is absolute
    // once stripped is kept as it is.
    if (stored.starts_with("/")) {
        result = std::string(stored);
    } else if (dots == 0) {
        // Traced with table_dir "/d/x.ms": "x.ms/ANTENNA" has first component "x.ms", which equals
        // the table's own name, so it joins onto "/d" to give "/d/x.ms/ANTENNA". Plain "ANTENNA"
        // joins onto the table directory and gives the same path.
        std::string_view first = stored.substr(0, stored.find('/'));
        // "x.ms/ANTENNA" held by x.ms names the table itself, then the subtable.
        if (first == last_component(table_dir))
            result = join(parent_of(table_dir), stored);
        else
            result = join(table_dir, stored);
    } else if (dots == 1) {
        // One "./" names a sibling: "./other" with table_dir "/d/x.ms" gives "/d/other".
        result = join(parent_of(table_dir), stored);
    } else {
        // Two or more "./" prefixes name something inside the table: "././SUB" gives
        // "/d/x.ms/SUB".
        result = join(table_dir, stored);
    }
    return lexical_normalize(result);
}

std::string lexical_normalize(std::string_view path) {
    bool absolute = path.starts_with("/");
    std::vector<std::string_view> kept;
    size_t i = 0;
    // The bound is <= rather than < so that the last component, which has no slash after it, is
    // still processed. Setting i to end + 1 then ends the loop.
    while (i <= path.size()) {
        size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        std::string_view comp = path.substr(i, end - i);
        // Empty components from "//" or a trailing slash are dropped with ".", so "a//b/" becomes
        // "a/b". A ".." with nothing kept before it is discarded.
        if (comp == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (!comp.empty() && comp != ".") {
            kept.push_back(comp);
        }
        i = end + 1;
    }
    // An absolute path whose components all cancel comes out as "/", and a relative one as the
    // empty string.
    std::string out = absolute ? "/" : "";
    for (size_t k = 0; k < kept.size(); ++k) {
        if (k) out += '/';
        out += kept[k];
    }
    return out;
}

// ---- NumPy names ----

std::optional<std::string_view> data_type_to_np(std::optional<DataType> type) {
    // An absent type passes straight through as none, so a caller can chain an optional lookup
    // without checking it first.
    if (!type) return std::nullopt;
    switch (*type) {
        case DataType::Bool: return "bool";
        case DataType::UChar: return "uint8";
        case DataType::Short: return "int16";
        case DataType::UShort: return "uint16";
        case DataType::Int: return "int32";
        case DataType::UInt: return "uint32";
        case DataType::Int64: return "int64";
        case DataType::Float: return "float32";
        case DataType::Double: return "float64";
        case DataType::Complex: return "complex64";
        case DataType::DComplex: return "complex128";
        default: return std::nullopt;
    }
}

// The kind must be exactly one character, so "i8" or "" give none. Unlike data_type_to_np this can
// give "int8" and "uint64", which have no DataType of their own.
std::optional<std::string_view> np_kind_itemsize(std::string_view kind, int64_t itemsize) {
    if (kind.size() != 1) return std::nullopt;
    switch (kind[0]) {
        // Bool ignores the item size.
        case 'b': return "bool";
        case 'i':
        case 'u': {
            bool u = kind[0] == 'u';
            switch (itemsize) {
                case 1: return u ? "uint8" : "int8";
                case 2: return u ? "uint16" : "int16";
                case 4: return u ? "uint32" : "int32";
                case 8: return u ? "uint64" : "int64";
                default: return std::nullopt;
            }
        }
        case 'f':
            if (itemsize == 4) return "float32";
            if (itemsize == 8) return "float64";
            return std::nullopt;
        case 'c':
            if (itemsize == 8) return "complex64";
            if (itemsize == 16) return "complex128";
            return std::nullopt;
        default: return std::nullopt;
    }
}

}  // namespace orvala

namespace orvala {

// Unlike TableRecord::set, this never looks for an existing field of that name, so it can append
// duplicates. value_for in the writer keeps such fields apart by index. values is padded or cut to
// the field count first, then both grow together.
void append_new_field(TableRecord& record, std::string_view name, RecordValue value) {
    RecordDescField field;
    field.name = std::string(name);
    field.data_type = value.data_type();
    if (auto* rec = std::get_if<TableRecord>(&value)) field.sub_desc = RecordDesc{rec->desc.fields};
    // Keep values parallel to the fields even if a caller left them uneven.
    record.values.resize(record.desc.fields.size());
    record.desc.fields.push_back(std::move(field));
    record.values.push_back(std::move(value));
}

}  // namespace orvala
