// The runtime value of TaQL and the rules every operator shares.
//
// A TqValue is self-contained: Bool, Int (every integer cell type), Float
// (Float and Double cells), Str, Arr (a flat list; array cells lose their
// shape and a complex number is the pair [re, im]), Subtable (the shared,
// read-only result of a subquery) and Regex (a match pattern made by a
// function). There is no null and no complex type.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "format/record.h"
#include "taql/taql_error.h"

namespace orvala::taql {

struct TaqlTable;

enum class PatternKind { Regex, Pattern, SqlPattern };

struct RegexValue {
    PatternKind kind = PatternKind::Regex;
    std::string text;
    bool operator==(const RegexValue&) const = default;
};

struct TqValue {
    enum class Kind { Bool, Int, Float, Str, Arr, Subtable, Regex };
    using Subtable = std::shared_ptr<const TaqlTable>;
    std::variant<bool, int64_t, double, std::string, std::vector<TqValue>, Subtable, RegexValue> v;

    TqValue() : v(int64_t{0}) {}
    TqValue(bool b) : v(b) {}
    TqValue(int64_t i) : v(i) {}
    TqValue(int i) : v(int64_t{i}) {}
    TqValue(double f) : v(f) {}
    TqValue(std::string s) : v(std::move(s)) {}
    TqValue(const char* s) : v(std::string(s)) {}
    TqValue(std::vector<TqValue> a) : v(std::move(a)) {}
    TqValue(Subtable t) : v(std::move(t)) {}
    TqValue(RegexValue r) : v(std::move(r)) {}

    Kind kind() const { return static_cast<Kind>(v.index()); }
    bool is_number() const { return kind() <= Kind::Float; }  // Bool, Int, Float
    template <class T>
    const T* get() const { return std::get_if<T>(&v); }

    // Grouping keys: the same variant with equal payloads; floats bit for
    // bit; two Subtables never equal (Int(1) and Float(1.0) differ too).
    bool operator==(const TqValue& other) const;
};

struct TqValueHash {
    size_t operator()(const TqValue& v) const;
};

// The result of a subquery: named columns of cells (row count = the length
// of the first column).
struct TaqlTable {
    std::vector<std::string> colnames;
    std::vector<std::vector<RecordValue>> columns;
};

// Bool(true), Int(5), Float(2.5), Str("a\"b"), Arr([Int(1), Float(2.0)]),
// Regex(Pattern, "*.ms"), TaqlTable { colnames: [...], columns: [...] }.
std::string value_debug(const TqValue& v);
// TaqlTable { colnames: ["a"], columns: [[Int(1), Int(2)]] }.
std::string table_debug(const TaqlTable& t);

// Bool is its value; Int and Float true when not 0 (NaN is true); every
// other value is true.
bool truthy(const TqValue& v);
// Float, Int, Bool as a double; none for other values.
std::optional<double> as_f(const TqValue& v);
// A two-element Arr as (re, im) (0 for a non-numeric part); a number as
// (v, 0); anything else (0, 0).
std::pair<double, double> complex_parts(const TqValue& v);
// "true"/"false"; decimal digits; a Float as its integer digits when it is
// one, else the shortest plain decimal that reads back (inf, -inf, NaN);
// texts themselves; "[array]", "[query]", "[regex]".
std::string stringify(const TqValue& v);
std::string stringify_float(double f);

// The order used by Lt..Ge and sorting. Bool counts as the integer 0 or 1
// against Int and Float; Int with Int exactly; otherwise numbers as
// doubles, where NaN is equal to everything except that a NaN Float
// against an Int is less. A Str sorts before every non-Str; Arr with Arr by
// length; Subtable with Subtable by rows; all other pairs are equal.
std::strong_ordering compare(const TqValue& a, const TqValue& b);
// Equality for =, != and IN: arrays element by element (equal lengths and
// every pair equal); an array against a non-array, or a Regex or Subtable
// against a value of another kind, fails with "cannot compare A with B";
// otherwise compare() == equal.
TaqlExpected<bool> values_equal(const TqValue& a, const TqValue& b);

// Cell to value: integers to Int, Float/Double to Float, complex to
// [re, im], String and Table references to Str, records to their JSON text,
// arrays to Arr of their elements in storage order.
TqValue cell_value(const RecordValue& cell);
// Value to cell: Bool, Int64, Double, String; Subtable and Regex Int64 0; Arr
// a one-dimensional array of the common element type (Double otherwise).
RecordValue to_record(const TqValue& v);
// A value to be stored in a column of type `target`. Integer targets take
// the integer value (floats truncated, saturating at the 64-bit limits;
// Bool 0/1) and fail with "value V does not fit in TYPE" when it is out of
// the target's range; a Bool target is true when the number is not 0;
// float targets take the float value; complex targets the parts. Non-numeric
// sources give 0 for numeric targets; String targets take a String as is
// and stringify anything else.
TaqlExpected<RecordValue> coerce_to(DataType target, const RecordValue& v);

// A LIKE or wildcard pattern read once and matched against many texts.
class TextPattern {
public:
    static TextPattern sql(std::string_view pattern, bool case_insensitive);
    static TextPattern wildcard(std::string_view pattern);
    bool matches(std::string_view text) const;

private:
    struct Item {
        enum Kind { Run, One, Lit } kind;
        char32_t c = 0;
    };
    std::vector<Item> items_;
    bool lower_ = false;
};

// The SQL LIKE match of a whole text: % any run, _ one character, \ the next
// character literally. With case_insensitive both are lower-cased first.
bool sql_like(std::string_view text, std::string_view pattern, bool case_insensitive);
// The wildcard match of a whole text: * any run, ? one character.
bool wildcard_match(std::string_view text, std::string_view pattern);

// Characters of a UTF-8 text (invalid bytes as U+FFFD).
std::u32string code_points(std::string_view text);

}  // namespace orvala::taql
