// GROUPBY: rows with equal keys form one group. Keys are equal when every
// key value is equal as a grouping key (same variant, same payload bits:
// Int(1) and Float(1.0) differ, NaN equals the same NaN, 0.0 and -0.0
// differ). Groups come in the order of their first row and keep their rows
// in the given order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "taql/eval/eval_row.h"

namespace orvala::taql {

// The keys are evaluated by the vectorised evaluator, row after row and
// key after key within a row: the first failure in that order ends it.
// One typed key is hashed as its number or text; other keys as TqValues.
TaqlExpected<std::vector<std::vector<uint64_t>>> group_rows(const EvalEnv& env, std::span<const ExprPtr> keys,
                                                          std::span<const uint64_t> rows);
// The same over every row 0 .. nrow - 1, without a list of them.
TaqlExpected<std::vector<std::vector<uint64_t>>> group_all_rows(const EvalEnv& env, std::span<const ExprPtr> keys,
                                                              uint64_t nrow);

}  // namespace orvala::taql
