// The plain-text table format: a way to move scalar columns in and out of
// tables as text.
//
// A file is UTF-8 text made of lines (a line ends at a line feed; a carriage
// return before it is white space like any other). Lines that are empty or
// hold only white space are skipped wherever they are. Of the others, the
// first holds the column names, the second one type token per column, and
// every further line one row of values; tokens are separated by white space
// (the Unicode White_Space characters).
//
//   time  flux  vis     name
//   D     R     X       S
//   1.5   2.25  1 -0.5  src1
//
// Only a type token's first character counts: D double, R float, I int
// (32-bit), X double complex (two tokens: real, then imaginary part),
// B boolean (1 or 0), S string (the token itself, so never empty and never
// with white space). A UTF-8 byte-order mark before the first line is not
// part of it.
//
// Reading checks everything before any table exists: a malformed file is
// refused as a whole, so an import that fails writes nothing. Writing
// prints numbers in the shortest text that reads back to the same value,
// and refuses, before anything is written, a cell whose text would not read
// back to an equal cell.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "format/record.h"
#include "meta/tabledesc.h"
#include "table/writable_table.h"

namespace orvala {

struct AsciiError {
    struct Unreadable {  // "cannot read P: REASON"
        std::string path;
        std::string reason;
    };
    struct Unwritable {  // "cannot write P: REASON"
        std::string path;
        std::string reason;
    };
    struct Empty {};            // "empty ascii table"
    struct MissingTypeLine {};  // "missing type line"
    struct CountMismatch {};    // "header/type column count mismatch"
    struct UnknownType {        // "unknown ascii type T"
        std::string token;
    };
    struct DuplicateName {  // "duplicate column name N"
        std::string name;
    };
    // "_keywords_", "_private_keywords_", "_define_hypercolumn_": names a
    // table description uses for itself. "reserved column name N"
    struct ReservedName {
        std::string name;
    };
    struct ShortRow {  // "line L: expected N values, found M"
        uint64_t line = 0;
        size_t expected = 0;
        size_t found = 0;
    };
    struct BadValue {  // "line L: column C: cannot read T as TYPE"
        uint64_t line = 0;
        std::string column;
        std::string token;
        std::string type;  // the column's valueType: double, float, int, dcomplex, boolean
    };
    // A column the text form cannot carry: "cannot write column C row R as
    // ascii: WHAT", or without " row R" when its name is the trouble.
    struct NoTextForm {
        std::string column;
        bool has_row = false;
        uint64_t row = 0;
        std::string what;  // "an empty string", "an array", ...
    };

    std::variant<Unreadable, Unwritable, Empty, MissingTypeLine, CountMismatch, UnknownType, DuplicateName,
                 ReservedName, ShortRow, BadValue, NoTextForm>
        v;

    template <class T>
    AsciiError(T e) : v(std::move(e)) {}
    std::string message() const;
};

template <class T>
using AsciiResult = std::expected<T, AsciiError>;

// One column read from a file: its values are a vector of double (D),
// float (R), int32_t (I), complex<double> (X), bool (B) or std::string (S).
struct AsciiColumn {
    std::string name;
    char letter = 'S';
    ArrayData values;
};

struct AsciiTable {
    std::vector<AsciiColumn> columns;  // in header order
    uint64_t nrow = 0;
};

// ---- reading ----

// The whole file as text: Unreadable with the system's text when it cannot
// be read, or with "stream did not contain valid UTF-8".
AsciiResult<std::string> read_ascii_file(const std::string& path);

// Parses and checks a whole file's text (which need not be valid UTF-8:
// bytes are split at white space and kept as they are); a leading
// byte-order mark (EF BB BF) is skipped. Errors, in the
// order they are looked for: Empty, MissingTypeLine, CountMismatch,
// UnknownType (the first unknown token), ReservedName or DuplicateName
// (the first such header name), then per data row
// in file order ShortRow and BadValue (the first bad token of the row, by
// column). Numbers: D, R and X parts take an optional sign, then digits
// with an optional point and exponent, or inf, infinity or nan in any
// letter case; a value beyond the range of double reads as an infinity, one
// below it as zero. An R value that is finite as a double but beyond the
// range of float is a BadValue. I takes an optional sign and digits, within
// 32 bits. B takes 1, 0, true or false (any letter case). Tokens beyond
// those the columns need are ignored.
AsciiResult<AsciiTable> parse_ascii_table(std::string_view text);

// True when `text` holds a character the reader splits tokens at.
bool has_white_space(std::string_view text);

// The description an imported table gets: one scalar StandardStMan column
// per column read, in order, with no keywords.
TableDesc ascii_table_desc(const AsciiTable& table);

// A new WritableTable at `dir` holding the columns read (its rows and one
// dense run of values per column), ready to flush.
WritableTable ascii_writable_table(std::string_view dir, AsciiTable table);

// ---- writing ----

// The type letter of a column whose first cell is `first` (none: no rows):
// I for the integer kinds, R for Float, D for Double, X for the complex
// kinds, B for Bool, S for everything else.
char ascii_letter_of(const RecordValue* first);

// Builds a file column by column, so that a caller can read a column's
// cells a run of rows at a time, add them and drop them before reading
// more. Everything the text could not carry back is refused while cells
// are added, so a caller that stops at the first error writes nothing.
class AsciiWriter {
public:
    explicit AsciiWriter(uint64_t nrow) : nrow_(nrow) {}

    // Formats the cells' tokens: Bool 1 or 0; integers in decimal; Float and
    // Double in the shortest text that reads back to the same value ("1",
    // "0.1", "1e+21", "-0", "NaN", "inf", "-inf"), a Float in its single
    // precision form; complex values as two such tokens; String and Table
    // texts unchanged. `cells` holds one cell per row. NoTextForm for a
    // cell that would not read back equal: an empty string, one holding
    // white space or bytes that are not UTF-8, a Record or an Array, an
    // integer beyond 32 bits.
    AsciiResult<void> add_column(std::string_view name, std::span<const RecordValue> cells) {
        auto started = start_column(name);
        if (!started) return std::unexpected(std::move(started.error()));
        return add_cells(cells);
    }
    // A new column, whose cells follow by add_cells in row order; the first
    // cell decides its type letter. NoTextForm for a name that would not
    // read back: empty, holding white space or bytes that are not UTF-8, or
    // (the first column) starting with a byte-order mark.
    AsciiResult<void> start_column(std::string_view name);
    AsciiResult<void> add_cells(std::span<const RecordValue> cells);

    // The header line, the type line and one line per row, each of tokens
    // joined by single spaces, every line ended by a line feed. A column
    // that did not get one cell per row is an InternalError.
    std::string text() const;
    // The same text written to `path` a piece at a time, under a temporary
    // name in the same directory, flushed to disk and renamed over `path`:
    // a failure leaves any file that was there untouched (and no
    // temporary). A symbolic link at `path` is followed, and a `path` that
    // is not a regular file (a device, a pipe) is written in place.
    // Unwritable with the system's text on failure.
    AsciiResult<void> write_file(const std::string& path) const;

private:
    struct Column {
        std::string name;
        char letter = 'S';
        std::string tokens;          // every cell's tokens, back to back
        std::vector<uint64_t> ends;  // end of each cell's tokens in `tokens`
    };
    void check_complete() const;
    // The text of rows [first, end) appended to `out`.
    void append_rows(std::string& out, uint64_t first, uint64_t end) const;
    std::string head() const;

    uint64_t nrow_;
    std::vector<Column> columns_;
};

}  // namespace orvala
