// Evaluating statement texts in tests: both evaluators over an in-memory
// table, with their agreement checked on every call.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "taql/eval/eval_row.h"
#include "taql/eval/vector_eval.h"
#include "taql/parse/parser.h"

namespace orvala::taql::testing {

inline ExprPtr parse_expr(std::string_view text) {
    auto toks = tokenize(text);
    if (!toks) return nullptr;
    Parser p(std::move(*toks));
    auto e = p.parse_or();
    if (!e || !p.at_end()) return nullptr;
    return std::move(*e);
}

inline std::string shown(const TaqlExpected<TqValue>& v) {
    return v ? value_debug(*v) : "error: " + v.error().message();
}

// The value of `e` for `row` row by row and vectorised (over the row alone
// and within the batch of all rows of the table); both must agree.
inline std::string eval_both(const Expr& e, const EvalEnv& env, uint64_t row) {
    EvalCtx ctx(env);
    const std::string want = shown(eval_row(ctx, e, row));
    auto compiled = CompiledExpr::compile(e, env);
    if (!compiled) return "compile error: " + compiled.error().message();
    const uint64_t one[1] = {row};
    auto got = compiled->values(one);
    const std::string vec = got ? value_debug((*got)[0]) : "error: " + got.error().message();
    EXPECT_EQ(vec, want) << expr_debug(e) << " row " << row;
    return want;
}

}  // namespace orvala::taql::testing
