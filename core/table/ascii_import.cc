// An imported file as a new table (ascii_table.h): the description the
// columns get and the WritableTable that holds their values.
#include "base/internal_error.h"
#include "format/record_append.h"
#include "table/ascii_table.h"

namespace orvala {
namespace {

// Maps a type letter of the file to the valueType word of a description dict. Any other letter, S
// included, gives string.
const char* value_type_of(char letter) {
    switch (letter) {
        case 'D': return "double";
        case 'R': return "float";
        case 'I': return "int";
        case 'X': return "dcomplex";
        case 'B': return "boolean";
        default: return "string";
    }
}

}  // namespace

// Every column is stored with StandardStMan, option and maxlen 0, an empty comment and no
// keywords. Since the parser has already checked the names, a failure of from_desc_record or a
// lost column is an internal error and throws.
TableDesc ascii_table_desc(const AsciiTable& table) {
    // The description a table-description dict with these entries gives.
    TableRecord dict;
    for (const AsciiColumn& c : table.columns) {
        TableRecord column;
        column.set("valueType", RecordValue(std::string(value_type_of(c.letter))));
        column.set("dataManagerType", RecordValue(std::string("StandardStMan")));
        column.set("dataManagerGroup", RecordValue(std::string("StandardStMan")));
        column.set("option", RecordValue(int32_t{0}));
        column.set("maxlen", RecordValue(int32_t{0}));
        column.set("comment", RecordValue(std::string()));
        column.set("keywords", RecordValue(TableRecord{}));
        append_new_field(dict, c.name, RecordValue(std::move(column)));  // the reader refuses repeated names
    }
    auto desc = TableDesc::from_desc_record(dict);
    if (!desc) throw InternalError("ascii import: " + desc.error().message());
    if (desc->columns.size() != table.columns.size()) throw InternalError("ascii import: a column was not described");
    return std::move(*desc);
}

// Takes the table by value so that each column's values can be moved into the new table. All nrow
// rows are added first, then each column is written densely over rows 0 to nrow.
WritableTable ascii_writable_table(std::string_view dir, AsciiTable table) {
    WritableTable wt = WritableTable::create(dir, ascii_table_desc(table));
    wt.add_rows(table.nrow);
    for (size_t i = 0; i < table.columns.size(); ++i) {
        auto put = wt.putcol_dense(i, 0, table.nrow, std::move(table.columns[i].values), {});
        if (!put) throw InternalError("ascii import: " + put.error().message());
    }
    return wt;
}

}  // namespace orvala
