// Evaluation of an expression for one row at a time: the reference
// semantics of every operator, kept plain (columns cached whole as
// TqValues, subqueries run whenever a row reaches them). The vectorised
// evaluator (vector_eval.h) gives the same values and errors faster.
//
// Evaluation is strict and eager: both operands of every operator are
// evaluated, left first (AND and OR do not short-circuit), and the first
// failure is the result.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "taql/eval/column_input.h"
#include "taql/eval/value.h"
#include "taql/parse/ast.h"

namespace orvala::taql {

// Runs a SELECT written as a subquery; a subquery cannot see the row of the
// expression around it. Queries fill this in; without it a subquery fails
// with "subqueries are not available here".
using SubqueryRunner = std::function<TaqlExpected<TqValue::Subtable>(const Select&)>;

// What one statement evaluates against: the columns of its table (none for
// expressions without a table) and the subquery runner.
struct EvalEnv {
    const ColumnInput* source = nullptr;
    SubqueryRunner subquery;
};

class EvalCtx {
public:
    explicit EvalCtx(EvalEnv env) : env_(std::move(env)) {}
    const EvalEnv& env() const { return env_; }

    // The whole column, read and converted on first use. An unknown name
    // is NoAttribute (name, "table").
    TaqlExpected<const std::vector<TqValue>*> column(std::string_view name);
    // One stored cell, read directly.
    TaqlExpected<RecordValue> cell(std::string_view name, uint64_t row) const;

private:
    EvalEnv env_;
    std::unordered_map<size_t, std::vector<TqValue>> cache_;
};

TaqlExpected<TqValue> eval_row(EvalCtx& ctx, const Expr& e, uint64_t row);
// ROWNUMBER/ROWID/ROWNR, ISCOLUMN, ISKEYWORD; every other name goes to
// scalar_func with its arguments evaluated in order.
TaqlExpected<TqValue> call_row(EvalCtx& ctx, const Expr::Call& call, uint64_t row);

// Shared with the vectorised evaluator.
//
// Whether an error comes from a name that is no column (NoAttribute) or no
// function (UnknownName): no row can mend it, so filters report it instead
// of dropping the row.
bool names_nothing(const TaqlError& e);
// NoAttribute for a name that is not a column of `source`.
TaqlError no_column(std::string_view name);
// "column NAME has no row N": a row at or past the end of the table.
TaqlError row_past_end(std::string_view name, uint64_t row);
// The name argument of ISCOLUMN / ISKEYWORD, written as an identifier or a
// string literal ("NAME expects a name argument").
TaqlExpected<std::string> name_argument(const Expr::Call& call);
// ISCOLUMN / ISKEYWORD of a name ("iskeyword: MESSAGE" when the keyword set
// does not read back from its JSON text).
bool has_column(const ColumnInput* source, std::string_view name);
TaqlExpected<bool> has_keyword(const ColumnInput* source, std::string_view name);
// The kind of a call that the row context handles itself.
enum class RowFunction { None, RowNumber, IsColumn, IsKeyword };
RowFunction row_function(std::string_view upper_name);
TaqlExpected<TqValue::Subtable> run_subquery(const EvalEnv& env, const Select& select);

}  // namespace orvala::taql
