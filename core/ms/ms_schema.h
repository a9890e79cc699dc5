// Measurement Set schemas: the descriptions of the main table ("MS") and of
// its 17 subtables, each in a required form (the columns every Measurement
// Set must have) and a complete form (the required columns, then the
// optional ones).
//
// One table of columns per table (ms_columns.cc) is the single source; the
// 36 description texts are made from it, each the JSON text of a
// table-description dict (meta/tabledesc_dict.h):
//   {"COL":{"valueType":..,"dataManagerType":"StandardStMan",
//           "dataManagerGroup":"StandardStMan","option":0|5,"maxlen":0,
//           "comment":..,["ndim":..,["shape":[n],]"_c_order":true,]
//           "keywords":{["QuantumUnits":[..],]["MEASINFO":{..}]}},...,
//    "_define_hypercolumn_":{},"_keywords_":{..},"_private_keywords_":{}}
// without white space. The main table's keywords are {"MS_VERSION":2.0}
// (a Double when read back), every subtable's are empty.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "format/record.h"
#include "meta/tabledesc.h"
#include "table/write_table_error.h"

namespace orvala {

struct MsError {
    // No schema entry for the (name, form) pair.
    struct UnknownTable {
        std::string name;
    };
    struct Desc {
        TableDescError error;
    };
    struct Write {
        WriteTableError error;
    };
    struct Record {
        RecordError error;
    };
    // A subtable's place in the tree is a symbolic link: writing through
    // it would reach a directory the caller did not name.
    struct LinkedSubtable {
        std::string path;
    };

    std::variant<UnknownTable, Desc, Write, Record, LinkedSubtable> v;

    MsError(UnknownTable e) : v(std::move(e)) {}
    MsError(LinkedSubtable e) : v(std::move(e)) {}
    MsError(TableDescError e) : v(Desc{std::move(e)}) {}
    MsError(WriteTableError e) : v(Write{std::move(e)}) {}
    MsError(RecordError e) : v(Record{std::move(e)}) {}

    // "descriptor for NAME could not be read from the vendored schema";
    // "cannot create subtable PATH: it is a symbolic link";
    // the wrapped errors print their own message unchanged.
    std::string message() const;
};

template <class T>
using MsResult = std::expected<T, MsError>;

// One column of the schema, in the notation the texts are made from.
struct MsColumnSpec {
    std::string_view name;
    // The value type ("boolean", "int", "float", "double", "complex",
    // "string", "record"), then for array columns a marker: "[n]" one axis
    // of fixed extent n, "(k)" k axes of any extents, "(any)" any axes.
    std::string_view type;
    // "QuantumUnits": unit strings separated by commas; empty for none.
    std::string_view units;
    // "MEASINFO" as "kind/Ref"; a Ref of "MEAS_FREQ_REF" is the frequency
    // measure whose frame is that column's per-row code. Empty for none.
    std::string_view measure;
    std::string_view comment;
};

struct MsTableSpec {
    std::string_view name;  // "MS" for the main table
    std::span<const MsColumnSpec> required;
    std::span<const MsColumnSpec> further;  // the complete form adds these
};

// The 18 tables, alphabetically (ANTENNA ... WEATHER, "MS" among them).
std::span<const MsTableSpec> ms_table_specs();

struct MsSchemaEntry {
    std::string name;
    bool complete = false;
    std::string text;  // JSON text of the table-description dict
};

// The 36 entries: the complete forms of the 18 tables in order, then their
// required forms in the same order. Made once; never changes.
const std::vector<MsSchemaEntry>& ms_schemas();

// The 12 subtables that a new Measurement Set gets, in keyword order.
inline constexpr std::array<std::string_view, 12> kMsSubtables = {
    "ANTENNA", "DATA_DESCRIPTION", "FEED", "FIELD", "FLAG_CMD", "HISTORY",
    "OBSERVATION", "POINTING", "POLARIZATION", "PROCESSOR", "SPECTRAL_WINDOW", "STATE"};

// The name rule: no name, or "main" in any ASCII letter case, is "MS";
// every other name stands as given (and is matched case-sensitively).
std::string ms_table_name(std::optional<std::string_view> name);

// The description of the named table (exact name) in the chosen form,
// parsed from its text at every call.
MsResult<TableDesc> schema_desc(std::string_view name, bool complete);

// The required form, after the name rule.
MsResult<TableDesc> required_ms_desc(std::optional<std::string_view> name);

}  // namespace orvala
