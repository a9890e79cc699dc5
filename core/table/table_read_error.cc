/*
 * Turns each TableReadError alternative into a readable sentence. Errors from the storage managers
 * and from records defer to their own message(). The rest are built from column names, row numbers
 * and, for slices, bracketed index lists.
 */
#include "table/table_read_error.h"
#include "base/result.h"

namespace orvala {

namespace {

// Joins numbers as a bracketed list: {1,2,3} becomes "[1, 2, 3]" and an empty vector becomes "[]".
// T must be a type std::to_string accepts.
template <class T>
std::string bracketed(const std::vector<T>& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(values[i]);
    }
    return out + "]";
}

}  // namespace

std::string TableReadError::message() const {
    // std::visit needs a handler for every alternative of v, so an alternative added without one
    // fails to compile.
    return std::visit(
        Overload{
            [](const NoSuchColumn& e) { return "column " + e.column + " does not exist"; },
            [](const NotReadable& e) {
                return "column " + e.column + " is not backed by a readable data manager (" + e.text + ")";
            },
            [](const RowOutOfRange& e) {
                return "row " + std::to_string(e.row) + " is out of range for column " + e.column;
            },
            [](const SliceOutOfShape& e) {
                // For example, start {0,0}, end {2,5} and shape {4,4} read as "slice [0, 0]..[2,
                // 5] does not fit the cell shape [4, 4]".
                return "slice " + bracketed(e.start) + ".." + bracketed(e.end) + " does not fit the cell shape " +
                       bracketed(e.shape);
            },
            [](const RawUnsupported& e) {
                return "column " + e.column + ": cannot be served by the raw (borrowed-buffer) read path: " + e.reason;
            },
            [](const Ssm& e) { return e.error.message(); },
            [](const Ism& e) { return e.error.message(); },
            [](const Tsm& e) { return e.error.message(); },
            [](const Record& e) { return e.error.message(); },
            [](const NoDefault& e) {
                return "column " + e.column + " has no default value (fill every cell of array columns)";
            },
        },
        v);
}

}  // namespace orvala
