// TaQL statement texts: tokenize, parse as a query and as an expression, and
// evaluate what parses over a small table with both evaluators, which must
// agree row by row (value or error message).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "taql/eval/eval_row.h"
#include "taql/eval/vector_eval.h"
#include "taql/parse/parser.h"
#include "taql/parse/statement.h"

namespace {

using namespace orvala;
using namespace orvala::taql;

// Built once on first call as a function-local static: three rows where row 1 holds INT64_MIN, NaN
// and "a%", and row 2 holds -0.0 and an empty string. Column A holds a two-element int array in
// rows 0 and 1 but a complex scalar in row 2. The table also carries the keyword k.
const MemoryColumns& table() {
    static const MemoryColumns t = [] {
        ArrayValue a;
        a.shape = {2};
        a.data = ArrayData(std::vector<int32_t>{4, 5});
        TableRecord kw;
        kw.set("k", RecordValue(int32_t{1}));
        return MemoryColumns(
            {
                {"I", ColType::Int, {RecordValue(int64_t{1}), RecordValue(int64_t{-9223372036854775807LL - 1}), RecordValue(int64_t{0})}},
                {"F", ColType::Float, {RecordValue(2.5), RecordValue(0.0 / 0.0), RecordValue(-0.0)}},
                {"B", ColType::Bool, {RecordValue(true), RecordValue(false), RecordValue(true)}},
                {"S", ColType::Str, {RecordValue(std::string("abc")), RecordValue(std::string("a%")), RecordValue(std::string())}},
                {"A", ColType::Other, {RecordValue(a), RecordValue(a), RecordValue(std::complex<float>(1, 2))}},
            },
            3, kw);
    }();
    return t;
}

std::string shown(const TaqlExpected<TqValue>& v) { return v ? value_debug(*v) : "error: " + v.error().message(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Longer inputs are skipped so that one run stays short.
    if (size > 4096) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto toks = tokenize(text);
    if (!toks) return 0;
    (void)statement_kind(*toks);
    (void)parse_query(*toks);
    Parser p(*toks);
    auto e = p.parse_or();
    if (!e) return 0;
    // The subquery callback ignores the Select it is given and always returns a one-column table
    // "a" holding the single value 7.
    EvalEnv env{&table(), [](const Select&) -> TaqlExpected<TqValue::Subtable> {
                    auto t = std::make_shared<TaqlTable>();
                    t->colnames = {"a"};
                    t->columns = {{RecordValue(int64_t{7})}};
                    return TqValue::Subtable(t);
                }};
    auto c = CompiledExpr::compile(**e, env);
    if (!c) std::abort();  // compiling never fails on a parsed tree
    EvalCtx ctx(env);
    // Row 3 lies past the table's three rows, so both evaluators must agree on the result there
    // too. Row 1 appears a second time to check that repeating a row gives the same answer.
    const uint64_t rows[] = {0, 1, 2, 3, 1};
    auto batch = c->eval_batch(rows);
    if (!batch) std::abort();
    for (size_t k = 0; k < 5; ++k) {
        const std::string want = shown(eval_row(ctx, **e, rows[k]));
        // Both sides are compared as text built the same way as shown(), so error messages must
        // match word for word, and NaN results compare equal.
        const std::string got = (*batch)->failed(k) ? "error: " + (*batch)->error(k).message() : value_debug((*batch)->value(k));
        if (want != got) std::abort();
    }
    return 0;
}
