// ORDERBY: rows (or groups) reordered by a list of keys.
//
// Every key is evaluated once per element, key after key (the first failure
// ends the sort). Elements are compared key by key with compare(); a key
// that differs decides (reversed for DESC), a tie on any key goes on to the
// next, and elements equal on every key keep their order. The sort is
// stable_sort_by: compare() is not a strict weak order, so the procedure is
// fixed rather than left to a library sort.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "taql/agg/group_eval.h"

namespace orvala::taql {

// Rows in the given order, sorted. The keys are evaluated by the vectorised
// evaluator and compared as typed numbers or texts where their type is
// known.
TaqlExpected<std::vector<uint64_t>> sort_rows(EvalCtx& ctx, std::span<const uint64_t> rows,
                                            std::span<const OrderKey> keys);

// Groups sorted by keys evaluated over each group (eval_group).
TaqlExpected<std::vector<std::vector<uint64_t>>> sort_groups(GroupEval& g, std::vector<std::vector<uint64_t>> groups,
                                                           std::span<const OrderKey> keys);

}  // namespace orvala::taql
