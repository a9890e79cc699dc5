/*
 * Turns each kind of SsmError into a one-line readable message. Printer has one call operator per
 * error alternative, and message() dispatches on the variant through std::visit. The small helpers
 * format numbers and flags. Errors wrapped from AipsIO, file IO and the operating system reuse the
 * text those errors produce themselves.
 */
#include "storage/ssm_error.h"

#include "format/quoted.h"

namespace orvala {
namespace {

// Two overloads, so signed fields such as offsets print with a minus sign while counts print
// unsigned.
std::string num(uint64_t v) { return std::to_string(v); }
std::string num(int64_t v) { return std::to_string(v); }
// Flags print as the words true and false.
const char* flag(bool b) { return b ? "true" : "false"; }

struct Printer {
    // These three pass the wrapped error's own text through unchanged.
    std::string operator()(const SsmError::AipsIo& e) const { return e.error.message(); }
    std::string operator()(const SsmError::FileIo& e) const { return e.error.message(); }
    std::string operator()(const SsmError::Os& e) const { return os_error_text(e.error); }
    std::string operator()(const SsmError::UnexpectedType& e) const {
        // The expected type name is fixed, so only the found name varies; both are quoted.
        return "unexpected object type " + quoted_form(e.found) + ", expected " + quoted_form("StandardStMan");
    }
    std::string operator()(const SsmError::EndianMismatch& e) const {
        return std::string("data file endian flag ") + flag(e.file_big_endian) + " does not match table flag " +
               flag(e.table_big_endian);
    }
    std::string operator()(const SsmError::NoSuchBucket& e) const {
        return "index says bucket " + num(e.bucket) + " but the file has no such bucket";
    }
    std::string operator()(const SsmError::BadBucketSize& e) const {
        // The braced conversion picks the uint64_t overload. A narrower unsigned argument would be
        // ambiguous between the two num overloads, and the braces also refuse any narrowing.
        return "bucket size " + num(uint64_t{e.bucket_size}) + " is below the 16-byte minimum";
    }
    std::string operator()(const SsmError::BadIndexOffset& e) const {
        // The offset prints through the signed overload, so a negative offset appears with its
        // sign.
        return "index offset " + num(int64_t{e.offset}) + " lies beyond a bucket of " +
               num(uint64_t{e.bucket_size}) + " bytes";
    }
    std::string operator()(const SsmError::IndexChainLoop& e) const {
        return "index bucket chain loops back to bucket " + num(e.bucket);
    }
    std::string operator()(const SsmError::IndexNotFound& e) const {
        return "index " + num(e.index) + " not found (file holds " + num(e.held) + ")";
    }
    std::string operator()(const SsmError::NoColumnSettings& e) const {
        return "StandardStMan settings have no column " + num(e.position) + " (they hold " + num(e.held) + ")";
    }
    std::string operator()(const SsmError::RowNotCovered& e) const {
        return "row " + num(e.row) + " not covered by any indexed bucket";
    }
    std::string operator()(const SsmError::CellOutside& e) const {
        return "cell at offset " + num(e.offset) + " (len " + num(e.len) + ") falls outside bucket " + num(e.bucket);
    }
    std::string operator()(const SsmError::ArrayTruncated& e) const {
        return "array element region is truncated: " + num(e.promised) + " elements promised, " + num(e.present) +
               " present";
    }
    std::string operator()(const SsmError::NotSsmColumn& e) const {
        // Column and data-manager names are printed as given, without the quoting used for object
        // types.
        return "column " + e.column + " has no StandardStMan data (data-manager type " + e.data_manager_type + ")";
    }
    std::string operator()(const SsmError::ArrayFileMissing& e) const {
        return "array column " + e.column + " needs the " + e.file + " array index file, which is missing";
    }
    std::string operator()(const SsmError::EmptyArrayRef& e) const {
        return "row " + num(e.row) + " of " + e.column + " has no array (empty reference)";
    }
    std::string operator()(const SsmError::ArrayRefOutside& e) const {
        return "array reference " + num(e.ref) + " falls outside the array index file (len " + num(e.len) + ")";
    }
    std::string operator()(const SsmError::UnsupportedArrayElement& e) const {
        return std::string("array elements of type ") + data_type_name(e.type) +
               " are not supported in the array index file yet";
    }
    std::string operator()(const SsmError::BadStringRef& e) const {
        return "bad string reference: bucket " + num(e.bucket) + ", offset " + num(e.offset) + ", length " +
               num(e.length);
    }
    std::string operator()(const SsmError::StringInBuckets& e) const {
        return "string data stored in string buckets (bucket nr " + num(e.bucket) + ", len " + num(e.length) +
               ") is not supported yet";
    }
    std::string operator()(const SsmError::NotScalar& e) const {
        // A NotScalar from encode_scalar_cell has an empty column name, so only the type name
        // appears inside the parentheses.
        std::string what = e.column.empty() ? std::string(data_type_name(e.type))
                                            : e.column + " (" + data_type_name(e.type) + ")";
        return "array columns are not supported yet (column " + what + ")";
    }
    std::string operator()(const SsmError::ShapeMismatch& e) const {
        return "array shape holds " + num(e.shape_elements) + " elements but the value has " +
               num(e.value_elements);
    }
    std::string operator()(const SsmError::Encode& e) const {
        // Prefixes table and column, joined by a dot, to the encoder's own message.
        return "encode " + e.table + "." + e.column + ": " + e.message;
    }
    std::string operator()(const SsmError::ExpectedArray& e) const {
        return e.table + "." + e.column + ": expected an array value for an array column";
    }
    std::string operator()(const SsmError::ExpectedRecord& e) const {
        return e.table + "." + e.column + ": expected a record cell, got " + e.value;
    }
};

}  // namespace

// std::visit needs an operator() on Printer for every alternative of v, so adding an error kind
// without one here fails to compile.
std::string SsmError::message() const { return std::visit(Printer{}, v); }

}  // namespace orvala
