// The operator rules of TaQL on single values, shared by the row evaluator,
// the group evaluator and the generic lanes of the vectorised evaluator.
#pragma once

#include <span>
#include <string_view>

#include "taql/eval/value.h"
#include "taql/parse/ast.h"

namespace orvala::taql {

// -Int (wrapping) or -Float; "cannot negate V" for anything else.
TaqlExpected<TqValue> negate(const TqValue& v);

// Or, And, the comparisons and the arithmetic. Arithmetic needs Bool, Int
// or Float operands ("not numeric: V", the left one checked first); two
// integers give an Int (wrapping + - *, Euclidean /, truncated %, "division
// by zero", and MIN / -1 = MIN, MIN % -1 = 0), else IEEE doubles with fmod.
// Eq and Ne go through values_equal, Lt..Ge through compare. LIKE, IN and ~
// are not handled here ("LIKE/IN/~ must be evaluated in their expression
// context").
TaqlExpected<TqValue> eval_binary(const BinOp& op, const TqValue& left, const TqValue& right);

// LIKE / ILIKE of a value against a pattern value ("LIKE pattern must be a
// string, got V"), negation included.
TaqlExpected<bool> like_value(const BinOp& op, const TqValue& left, const TqValue& pattern);
// ~ / !~: a Str or Regex(Regex) right value searches, Regex(Pattern) is a
// wildcard match of the whole text, Regex(SqlPattern) a LIKE match; anything
// else "~ needs a regex/pattern/sqlpattern on the right, got V".
TaqlExpected<bool> regex_value(bool negated, const TqValue& left, const TqValue& right);
// A binary operator other than IN over its evaluated operands: LIKE and ~
// as above, everything else eval_binary. Shared by the tree walkers.
TaqlExpected<TqValue> apply_binary(const BinOp& op, const TqValue& left, const TqValue& right);
// IN over the values of a set, in order: true at the first element equal
// to `left` (values_equal(element, left)); its failure when it comes first.
TaqlExpected<bool> in_values(bool negated, const TqValue& left, std::span<const TqValue> set);
// x BETWEEN low AND high: x >= low and x <= high, both compared (either
// comparison's failure); NOT BETWEEN the negation of that.
TaqlExpected<bool> between_values(bool negated, const TqValue& x, const TqValue& low, const TqValue& high);

// base[index]: Int or Float (truncated) index; arrays from 0, negative from
// the end; subquery results by row of their first column; out of range
// Int(0). "array index must be an integer, found V", "cannot index B with
// [I]", "subquery has no column".
TaqlExpected<TqValue> index_value(const TqValue& base, const TqValue& index);

// Integer arithmetic on 64 bits, as described above (op one of Add..Mod).
TaqlExpected<int64_t> int_arith(BinOp::Kind op, int64_t a, int64_t b);
double float_arith(BinOp::Kind op, double a, double b);

}  // namespace orvala::taql
