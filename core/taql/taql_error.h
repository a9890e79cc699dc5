// The one error type of the query engine. Every statement failure, from the
// lexer to the evaluator, is one of these variants; message() is the text
// users see:
//
//   Parse        "TaQL parse error: MESSAGE"
//   Eval         "TaQL error: MESSAGE"
//   TableIndex   "table $N references an out-of-range table (got N)"
//   UnknownName  "unknown column or function: NAME"
//   NoAttribute  "attribute `NAME` of OBJECT does not exist"
//   Read, Write  the wrapped error's own text
#pragma once

#include "format/quoted.h"  // clipped

#include <concepts>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/result.h"
#include "table/table_read_error.h"
#include "table/write_table_error.h"

namespace orvala::taql {

struct TaqlError {
    struct Parse {
        std::string message;
    };
    struct Eval {
        std::string message;
    };
    struct TableIndex {
        uint64_t index = 0;
    };
    struct UnknownName {
        std::string name;
    };
    struct NoAttribute {
        std::string attribute;
        std::string object;
    };
    struct Read {
        TableReadError error;
    };
    struct Write {
        WriteTableError error;
    };

    using Variant = std::variant<Parse, Eval, TableIndex, UnknownName, NoAttribute, Read, Write>;
    Variant v;

    // From one of the variants, or the table errors they wrap, and nothing
    // else: the errors those wrap convert from anything, and
    // std::expected<T, TaqlError> asks whether TaqlError is constructible
    // from the expected itself (an answer that must not depend on itself).
    template <class T>
        requires(std::same_as<T, Parse> || std::same_as<T, Eval> || std::same_as<T, TableIndex> ||
                 std::same_as<T, UnknownName> || std::same_as<T, NoAttribute> || std::same_as<T, Read> ||
                 std::same_as<T, Write>)
    TaqlError(T e) : v(std::move(e)) {}
    template <class T>
        requires std::same_as<T, TableReadError>
    TaqlError(T e) : v(Read{std::move(e)}) {}
    template <class T>
        requires std::same_as<T, WriteTableError>
    TaqlError(T e) : v(Write{std::move(e)}) {}

    static TaqlError parse(std::string text) { return TaqlError(Parse{std::move(text)}); }
    static TaqlError eval(std::string text) { return TaqlError(Eval{std::move(text)}); }

    template <class T>
    bool is() const { return std::holds_alternative<T>(v); }
    template <class T>
    const T* get() const { return std::get_if<T>(&v); }

    // The displayed text, with the prefix of Parse and Eval.
    std::string message() const;
    // The same without that prefix (the bare Parse or Eval text).
    std::string detail() const;

    bool operator==(const TaqlError& other) const { return message() == other.message() && v.index() == other.v.index(); }
};

// Names, paths, values and statement text shown inside a message go
// through clipped (format/quoted.h): a 10^6-character name gives a short
// message.

template <class T>
using TaqlExpected = std::expected<T, TaqlError>;

// std::unexpected(TaqlError::parse(text)) / eval(text), for returns.
inline std::unexpected<TaqlError> parse_fail(std::string text) { return std::unexpected(TaqlError::parse(std::move(text))); }
inline std::unexpected<TaqlError> eval_fail(std::string text) { return std::unexpected(TaqlError::eval(std::move(text))); }

}  // namespace orvala::taql
