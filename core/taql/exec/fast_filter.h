// The common WHERE of large tables -- comparisons of a numeric column with
// a number, joined by AND (ANTENNA1 = 3 AND TIME > 4.8e9) -- evaluated
// straight over the stored bytes of the columns, a block of rows at a time:
// no lane of values per column, no per-row error lane (such a comparison
// cannot fail). The rows kept are those the general evaluator keeps, with
// its orderings (a NaN cell compares as equal to a Float and as less than an
// Int on its right).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "taql/eval/column_input.h"
#include "taql/parse/ast.h"

namespace orvala::taql {

// The rows of [0, nrow) that satisfy `cond`, in order, stopping once
// `stop_at` are kept; with `count_only` none are listed, only counted (the
// count is the vector's one element). Nullopt when `cond` has another form or
// a column cannot be read this way: the caller evaluates it generally.
std::optional<TaqlExpected<std::vector<uint64_t>>> fast_filter(const TableColumns& source, const Expr& cond,
                                                               uint64_t stop_at, bool count_only = false);

}  // namespace orvala::taql
