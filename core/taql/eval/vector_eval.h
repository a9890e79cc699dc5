// Vectorised evaluation: an expression is compiled once per statement and
// then evaluated over batches of rows as typed vectors (int64, double,
// bool bytes, strings; TqValues only where the type is not known), with a
// per-row error lane. Its values and errors are those of eval_row on every
// row.
//
// Compiling folds every subtree that does not depend on the row (all
// functions are pure), runs subqueries once, compiles constant LIKE and ~
// patterns once and hashes constant IN sets. A folded subtree that fails
// fails every row that evaluates it, as it would row by row.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "taql/eval/eval_row.h"

namespace orvala::taql {

// The values of one expression for the rows of one batch.
struct Vec {
    enum class Type { Bool, Int, Float, Str, Val };
    Type type = Type::Val;
    // One value standing for every row (element 0 of its lane).
    bool constant = false;
    std::vector<uint8_t> b;
    std::vector<int64_t> i;
    std::vector<double> f;
    std::vector<std::string> s;
    std::vector<TqValue> v;
    // Per row: 0, or 1 + the index in `errors` of the row's failure. Empty
    // when no row fails.
    std::vector<uint32_t> err;
    std::vector<TaqlError> errors;

    size_t at(size_t r) const { return constant ? 0 : r; }
    bool failed(size_t r) const { return !err.empty() && err[at(r)] != 0; }
    const TaqlError& error(size_t r) const { return errors[err[at(r)] - 1]; }
    TqValue value(size_t r) const;
};

using VecRef = std::shared_ptr<const Vec>;

class ExprNode;

class CompiledExpr {
public:
    // `env` (its source and runner) must outlive the compiled expression.
    static TaqlExpected<CompiledExpr> compile(const Expr& e, const EvalEnv& env);
    CompiledExpr(CompiledExpr&&) noexcept;
    CompiledExpr& operator=(CompiledExpr&&) noexcept;
    ~CompiledExpr();

    // The type every row's value has (Val: any).
    Vec::Type type() const;
    // Whether the value is the same for every row (folded).
    bool constant() const;

    // One batch. A failure of the statement as a whole (a column that
    // cannot be read) is the error; failures of single rows are in the Vec.
    TaqlExpected<VecRef> eval_batch(std::span<const uint64_t> rows) const;
    // The values of `rows` in the given order; the failure of the first
    // failing row (in that order), as eval_row would report it.
    TaqlExpected<std::vector<TqValue>> values(std::span<const uint64_t> rows) const;
    // The rows of `rows` whose value is true, in order; rows whose
    // evaluation fails are left out, except that a name that is no column
    // or function (names_nothing) is the error.
    TaqlExpected<std::vector<uint64_t>> select(std::span<const uint64_t> rows) const;
    // The same, appended to `out`, stopping once `out` holds `stop_at` rows.
    TaqlExpected<void> select_into(std::span<const uint64_t> rows, std::vector<uint64_t>& out,
                                   uint64_t stop_at = UINT64_MAX) const;

private:
    explicit CompiledExpr(std::unique_ptr<ExprNode> root);
    std::unique_ptr<ExprNode> root_;
    const EvalEnv* env_ = nullptr;
};

// Rows per batch.
inline constexpr size_t kBatchRows = 4096;

}  // namespace orvala::taql
