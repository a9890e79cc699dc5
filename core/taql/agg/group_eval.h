// Evaluation of an expression over a group of rows (GROUPBY, HAVING and
// the ORDERBY of grouped queries), with the group aggregates GCOUNT, GSUM,
// GMEAN, GFIRST, ...
//
// Every operator behaves as in row evaluation; a column name gives its
// value at the group's first row, a bare ROWID or GROWID fails ("ROWID is
// only available as ROWID()"), and calls go to call_group. The column
// aggregates read their column once per statement, as typed numbers where
// the column has them, and pick the group's rows from it.
#pragma once

#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "taql/eval/eval_row.h"

namespace orvala::taql {

class GroupEval {
public:
    explicit GroupEval(EvalCtx& ctx) : ctx_(ctx) {}
    EvalCtx& ctx() { return ctx_; }

    // A whole column as read once: typed lanes for Bool, Int and Float
    // columns, TqValues for the others.
    struct Column {
        ColType type = ColType::Other;
        std::vector<uint8_t> b;
        std::vector<int64_t> i;
        std::vector<double> f;
        const std::vector<TqValue>* v = nullptr;
        TqValue at(uint64_t row) const;
    };
    // NoAttribute for a name that is not a column.
    TaqlExpected<const Column*> column(std::string_view name);

private:
    EvalCtx& ctx_;
    std::unordered_map<size_t, Column> cache_;
};

// `group` is a non-empty list of rows in ascending order.
TaqlExpected<TqValue> eval_group(GroupEval& g, const Expr& e, std::span<const uint64_t> group);
// A call over a group; `upper_name` is the upper-cased name of `call`.
// Column aggregates need a plain column name as first argument ("GSUM
// expects a column name, got E"); names that are not group functions
// evaluate their arguments over the group and go to scalar_func.
TaqlExpected<TqValue> call_group(GroupEval& g, std::string_view upper_name, const Expr::Call& call,
                               std::span<const uint64_t> group);

}  // namespace orvala::taql
