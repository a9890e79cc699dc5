// Table and column descriptions and their binary form inside table.dat.
#include "meta/tabledesc.h"

#include "base/internal_error.h"
#include "format/quoted.h"
#include "base/result.h"

namespace orvala {

namespace {

// Smallest encoded column description: three u32 versions, four strings
// (count words only), data type, option, ndim, maxlen; the keyword record
// and the kind-specific items come on top.
constexpr uint64_t kMinColumnDescBytes = 3 * 4 + 4 * 4 + 4 * 4;

// Class names are recognised by prefix. A scalar name and the record class differ at the seventh
// character, so the order of the tests in parse_column_desc does not matter.
constexpr std::string_view kScalarPrefix = "ScalarColumnDesc<";
constexpr std::string_view kArrayPrefix = "ArrayColumnDesc<";
constexpr std::string_view kRecordClass = "ScalarRecordColumnDesc";

// The type's name inside a column class name, before padding.
const char* class_type_name(DataType type) {
    // Char and UChar share "uChar", and types with no column class name, such as Record, Table or
    // the array types, give "Other".
    switch (type) {
        case DataType::Bool: return "Bool";
        case DataType::Char:
        case DataType::UChar: return "uChar";
        case DataType::Short: return "Short";
        case DataType::UShort: return "uShort";
        case DataType::Int: return "Int";
        case DataType::UInt: return "uInt";
        case DataType::Int64: return "Int64";
        case DataType::Float: return "float";
        case DataType::Double: return "double";
        case DataType::Complex: return "Complex";
        case DataType::DComplex: return "DComplex";
        case DataType::String: return "String";
        default: return "Other";
    }
}

}  // namespace

// Each alternative gets its own text; AipsIo and Record errors pass on the inner message
// unchanged.
std::string TableDescError::message() const {
    return std::visit(Overload{
                          [](const AipsIo& e) { return e.error.message(); },
                          [](const Record& e) { return e.error.message(); },
                          [](const UnexpectedType& e) {
                              return "unexpected object type " + quoted_form(e.found) + ", expected " +
                                     quoted_form(e.expected);
                          },
                          [](const UnknownColumnClass& e) {
                              return "unknown column description class " + quoted_form(e.class_name);
                          },
                          [](const Message& e) { return e.text; },
                      },
                      v);
}

// Matches the exact name, taking the first match in description order; null when no column has
// that name.
const ColumnDesc* TableDesc::find_column(std::string_view column) const {
    for (const auto& c : columns) {
        if (c.name == column) return &c;
    }
    return nullptr;
}

RecordValue zero_value(DataType type) {
    // Char and UChar both give a uint8_t zero, Table gives an empty TableRef, and any type not
    // listed falls back to false.
    switch (type) {
        case DataType::Bool: return false;
        case DataType::Char:
        case DataType::UChar: return uint8_t{0};
        case DataType::Short: return int16_t{0};
        case DataType::UShort: return uint16_t{0};
        case DataType::Int: return int32_t{0};
        case DataType::UInt: return uint32_t{0};
        case DataType::Int64: return int64_t{0};
        case DataType::Float: return 0.0f;
        case DataType::Double: return 0.0;
        case DataType::Complex: return std::complex<float>{};
        case DataType::DComplex: return std::complex<double>{};
        case DataType::String: return std::string{};
        case DataType::Table: return TableRef{};
        default: return false;
    }
}

// Record columns have a fixed class name. The others join a prefix, the type name padded with
// spaces to at least 8 characters, and ">": Int gives "ScalarColumnDesc<Int     >", while
// DComplex, already 8 characters long, gives "ArrayColumnDesc<DComplex>" for an array column.
std::string column_class_name(const ColumnDesc& column) {
    if (column.kind == ColumnKind::Record) return std::string(kRecordClass);
    std::string name(column.kind == ColumnKind::Array ? kArrayPrefix : kScalarPrefix);
    std::string type = class_type_name(column.data_type);
    type.resize(std::max<size_t>(type.size(), 8), ' ');
    return name + type + ">";
}

// Codes up to and including Table's, and the codes of Record, Int64 and ArrayInt64, are written
// unchanged; every other type is written with ArrayBool's code.
int32_t written_type_code(DataType type) {
    int32_t code = data_type_code(type);
    if (code <= data_type_code(DataType::Table) || type == DataType::Record || type == DataType::Int64 ||
        type == DataType::ArrayInt64) {
        return code;
    }
    return data_type_code(DataType::ArrayBool);
}

// ---- reading ----

TableDescResult<ColumnDesc> parse_column_desc(Reader& r) {
    // The fields come in the order write_column_desc writes them, and any failed read returns its
    // error at once.
    ColumnDesc c;
    if (auto v = r.read_u32(); !v) return std::unexpected(v.error());  // version, not checked
    auto class_name = r.read_string();
    if (!class_name) return std::unexpected(class_name.error());
    if (class_name->starts_with(kScalarPrefix)) {
        c.kind = ColumnKind::Scalar;
    } else if (class_name->starts_with(kRecordClass)) {
        c.kind = ColumnKind::Record;
    } else if (class_name->starts_with(kArrayPrefix)) {
        c.kind = ColumnKind::Array;
    } else {
        return std::unexpected(TableDescError::UnknownColumnClass{std::move(*class_name)});
    }
    if (auto v = r.read_u32(); !v) return std::unexpected(v.error());  // base version
    for (std::string* s : {&c.name, &c.comment, &c.data_manager_type, &c.data_manager_group}) {
        auto text = r.read_string();
        if (!text) return std::unexpected(text.error());
        *s = std::move(*text);
    }
    auto code = r.read_i32();
    if (!code) return std::unexpected(code.error());
    // The stored code must name a known data type, or the read fails.
    auto type = data_type_from_i32(*code);
    if (!type) return std::unexpected(type.error());
    c.data_type = *type;
    auto option = r.read_i32();
    if (!option) return std::unexpected(option.error());
    c.option = *option;
    auto ndim = r.read_i32();
    if (!ndim) return std::unexpected(ndim.error());
    c.ndim = *ndim;
    // Only array columns store a shape, between ndim and maxlen; write_column_desc always writes
    // one for them, empty when there is none.
    if (c.kind == ColumnKind::Array) {
        auto shape = r.read_iposition();
        if (!shape) return std::unexpected(shape.error());
        c.shape = std::move(*shape);
    }
    auto maxlen = r.read_i32();
    if (!maxlen) return std::unexpected(maxlen.error());
    c.maxlen = *maxlen;
    auto keywords = TableRecord::read(r);
    if (!keywords) return std::unexpected(keywords.error());
    c.keywords = std::move(*keywords);
    if (auto v = r.read_u32(); !v) return std::unexpected(v.error());  // class version
    // After the class version, a scalar column holds a default value typed by its data type, and
    // an array column holds a flag that is read and dropped; a record column holds nothing.
    if (c.kind == ColumnKind::Scalar) {
        auto value = read_scalar_value(r, c.data_type);
        if (!value) return std::unexpected(value.error());
        c.default_value = std::move(*value);
    } else if (c.kind == ColumnKind::Array) {
        if (auto flag = r.read_bool(); !flag) return std::unexpected(flag.error());
    }
    return c;
}

TableDescResult<TableDesc> parse_table_desc(Reader& r) {
    // The description is a nested object inside "Table", without magic of its own.
    auto head = r.read_object_start(false);
    if (!head) return std::unexpected(head.error());
    if (head->type_name != "TableDesc") {
        return std::unexpected(TableDescError::UnexpectedType{head->type_name, "TableDesc"});
    }
    TableDesc d;
    for (std::string* s : {&d.name, &d.version, &d.comment}) {
        auto text = r.read_string();
        if (!text) return std::unexpected(text.error());
        *s = std::move(*text);
    }
    auto keywords = TableRecord::read(r);
    if (!keywords) return std::unexpected(keywords.error());
    d.keywords = std::move(*keywords);
    // Version 1 descriptions predate private keywords.
    if (head->version >= 2) {
        auto priv = TableRecord::read(r);
        if (!priv) return std::unexpected(priv.error());
        d.private_keywords = std::move(*priv);
    }
    // The column count is checked against the remaining bytes at 44 bytes per column before space
    // is reserved.
    auto count = r.read_count(kMinColumnDescBytes);
    if (!count) return std::unexpected(count.error());
    d.columns.reserve(*count);
    for (uint32_t i = 0; i < *count; ++i) {
        auto c = parse_column_desc(r);
        if (!c) return std::unexpected(std::move(c.error()));
        d.columns.push_back(std::move(*c));
    }
    return d;
}

// ---- writing ----

namespace {

// Turns a failed keyword-record write into an InternalError whose text starts with `context`.
void put_keywords(Writer& w, const TableRecord& record, const char* context) {
    if (auto ok = write_table_record(w, record); !ok) {
        throw InternalError(std::string(context) + ": " + ok.error().message());
    }
}

}  // namespace

// Writes the fields in the order parse_column_desc reads them, with 1 for every version word; the
// data type passes through written_type_code.
void write_column_desc(Writer& w, const ColumnDesc& c) {
    w.put_u32(1);
    w.put_string(column_class_name(c));
    w.put_u32(1);
    w.put_string(c.name);
    w.put_string(c.comment);
    w.put_string(c.data_manager_type);
    w.put_string(c.data_manager_group);
    w.put_i32(written_type_code(c.data_type));
    w.put_i32(c.option);
    w.put_i32(c.ndim);
    // The shape is always present for array columns, because the reader reads it without a
    // condition.
    if (c.kind == ColumnKind::Array) {
        static const std::vector<int64_t> kNoShape;
        w.put_iposition(c.shape ? *c.shape : kNoShape);
    }
    w.put_i32(c.maxlen);
    put_keywords(w, c.keywords, "write column keyword record");
    w.put_u32(1);
    // A scalar column writes its default value; an array column writes the flag as false, which
    // the reader discards.
    if (c.kind == ColumnKind::Scalar) {
        write_scalar_value(w, c.data_type, c.default_value);
    } else if (c.kind == ColumnKind::Array) {
        w.put_bool(false);
    }
}

// The description is written as version 2, so the private keyword record always follows the public
// one, as parse_table_desc expects for version 2 and up.
void write_table_desc(Writer& w, const TableDesc& d) {
    w.put_object_start("TableDesc", 2);
    w.put_string(d.name);
    w.put_string(d.version);
    w.put_string(d.comment);
    put_keywords(w, d.keywords, "write table keyword record");
    put_keywords(w, d.private_keywords, "write private keyword record");
    // The column count is a u32 on disk, so more columns throw instead of writing a cut count.
    if (d.columns.size() > UINT32_MAX) throw InternalError("too many columns for a TableDesc");
    w.put_u32(static_cast<uint32_t>(d.columns.size()));
    for (const auto& c : d.columns) write_column_desc(w, c);
    w.put_object_end();
}

}  // namespace orvala
