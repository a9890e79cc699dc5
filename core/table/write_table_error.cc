/*
 * Turns both error variants into text by visiting the active alternative with one lambda per
 * alternative. It also builds the Io and Storage errors that join a path and an operating-system
 * error text as "PATH: TEXT". A Create error reports its inner TableCreateError message unchanged.
 * Every message is built from the stored fields alone.
 */
#include "table/write_table_error.h"

#include "format/quoted.h"

#include "format/datafile.h"
#include "base/result.h"

namespace orvala {

TableCreateError TableCreateError::os(std::string_view path, const std::error_code& error) {
    return io(std::string(path) + ": " + os_error_text(error));
}

std::string TableCreateError::message() const {
    // The Overload needs a lambda for every alternative for std::visit to compile, and each lambda
    // returns a std::string.
    return std::visit(
        Overload{
            [](const Io& e) { return e.text; },
            [](const MissingValues& e) { return "no rows supplied for column " + e.column; },
            [](const NotScalar& e) {
                return "column " + e.column + " is not a scalar column (array columns are not writable yet)";
            },
            [](const LongString& e) {
                return "string column " + e.column + ": strings longer than 8 chars need unsupported string buckets";
            },
            [](const NotStandardStMan& e) { return "column " + e.column + " is not backed by StandardStMan"; },
            [](const RowCountMismatch& e) {
                // Example: got 3, want 5, column C gives "value count 3 does not match row count 5
                // for column C".
                return "value count " + std::to_string(e.got) + " does not match row count " +
                       std::to_string(e.want) + " for column " + e.column;
            },
        },
        v);
}

std::string WriteTableError::message() const {
    return std::visit(Overload{
                          [](const RowOutOfRange& e) {
                              return "row " + std::to_string(e.row) + " is out of range (table has " +
                                     std::to_string(e.nrow) + " rows)";
                          },
                          [](const NoSuchColumn& e) { return "column " + clipped(e.name) + " does not exist"; },
                          [](const NoDefault& e) {
                              return "column " + e.name + " has no default value (fill every cell of array columns)";
                          },
                          [](const Create& e) { return e.error.message(); },
                          [](const Storage& e) { return "storage error: " + e.text; },
                      },
                      v);
}

// This matches TableCreateError::os but wraps the text in the Storage alternative, whose message
// then gets the "storage error: " prefix.
WriteTableError storage_error(std::string_view path, const std::error_code& error) {
    return WriteTableError::storage(std::string(path) + ": " + os_error_text(error));
}

}  // namespace orvala
