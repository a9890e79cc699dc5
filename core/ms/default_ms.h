// Creating empty Measurement Sets from the schema.
#pragma once

#include <string>
#include <string_view>

#include "format/record.h"
#include "ms/ms_schema.h"

namespace orvala {

// Writes an empty Measurement Set at absolute_dir(path) and returns that
// directory: the main table with the required columns and no rows, its
// keywords "MS_VERSION" then one table reference per subtable of
// kMsSubtables ("././ANTENNA", ...), and those subtables, each with its
// required columns and no rows.
//
// `columns`, when given, is a table-description dict as a record: each
// field whose name does not begin with "_" is a column description that
// replaces the main table's column of that name in place, or is appended
// after the others. The other fields (keywords, hypercolumns) are ignored.
// A column that does not convert, or that no table can hold, fails before
// anything is written (Desc). A write failure ends the work (Write); tables
// written before it stay.
MsResult<std::string> create_default_ms(std::string_view path, const TableRecord* columns);

// Writes one empty table with `desc` at absolute_dir(path) and returns the
// directory.
MsResult<std::string> create_empty_table(std::string_view path, TableDesc desc);

}  // namespace orvala
