// TaQL expressions with function calls and aggregates: what parses is
// evaluated row by row and vectorised (which must agree), over a group of
// rows with the group aggregates, as a GROUPBY key and as an ORDERBY key.
// Failures are fine; crashes, hangs and disagreements are not.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "taql/agg/group_eval.h"
#include "taql/agg/grouping.h"
#include "taql/agg/order.h"
#include "taql/eval/eval_row.h"
#include "taql/eval/vector_eval.h"
#include "taql/parse/parser.h"

namespace {

using namespace orvala;
using namespace orvala::taql;

// Six rows of edge values: INT64_MIN and INT64_MAX, NaN, -0.0, 1e308, -inf, a date-like string, a
// non-ASCII string and an empty string. Column A is a three-element double array except in row 2,
// which holds a complex scalar.
const MemoryColumns& table() {
    static const MemoryColumns t = [] {
        ArrayValue a;
        a.shape = {3};
        a.data = ArrayData(std::vector<double>{4, -0.5, 1e300});
        std::vector<MemoryColumns::Column> cols = {
            {"I", ColType::Int, {}}, {"F", ColType::Float, {}}, {"B", ColType::Bool, {}},
            {"S", ColType::Str, {}}, {"A", ColType::Other, {}},
        };
        const int64_t is[] = {1, -9223372036854775807LL - 1, 0, 9223372036854775807LL, 60310, 1};
        const double fs[] = {2.5, 0.0 / 0.0, -0.0, 1e308, -1.0 / 0.0, 60310.5};
        const char* ss[] = {"abc", "2024-01-05T12:30", "", "été", " x ", "a%"};
        for (int r = 0; r < 6; ++r) {
            cols[0].cells.push_back(RecordValue(is[r]));
            cols[1].cells.push_back(RecordValue(fs[r]));
            // B is true only for rows 0 and 3.
            cols[2].cells.push_back(RecordValue(r % 3 == 0));
            cols[3].cells.push_back(RecordValue(std::string(ss[r])));
            cols[4].cells.push_back(r == 2 ? RecordValue(std::complex<float>(1, 2)) : RecordValue(a));
        }
        return MemoryColumns(std::move(cols), 6);
    }();
    return t;
}

std::string shown(const TaqlExpected<TqValue>& v) { return v ? value_debug(*v) : "error: " + v.error().message(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2048) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto toks = tokenize(text);
    if (!toks) return 0;
    Parser p(*toks);
    auto e = p.parse_or();
    if (!e) return 0;
    // A null subquery callback is passed here, unlike the statement fuzzer, which supplies one.
    EvalEnv env{&table(), nullptr};
    auto c = CompiledExpr::compile(**e, env);
    if (!c) std::abort();  // compiling never fails on a parsed tree
    EvalCtx ctx(env);
    // All six rows are listed, then row 1 again. std::size in the loop below keeps the comparison
    // count tied to this array.
    const uint64_t rows[] = {0, 1, 2, 3, 4, 5, 1};
    auto batch = c->eval_batch(rows);
    if (!batch) std::abort();
    for (size_t k = 0; k < std::size(rows); ++k) {
        const std::string want = shown(eval_row(ctx, **e, rows[k]));
        const std::string got = (*batch)->failed(k) ? "error: " + (*batch)->error(k).message() : value_debug((*batch)->value(k));
        if (want != got) std::abort();
    }
    GroupEval g(ctx);
    // A subset of rows is evaluated with the group aggregates, and the result is discarded. Only
    // crashes and hangs count.
    const uint64_t group[] = {0, 2, 3, 5};
    (void)eval_group(g, **e, group);
    const uint64_t all[] = {0, 1, 2, 3, 4, 5};
    std::vector<ExprPtr> keys;
    // The parsed tree is moved into keys, so *e must not be used after this line. keys[0] is in
    // turn moved into the order key below, after group_rows has used it.
    keys.push_back(std::move(*e));
    auto groups = group_rows(env, keys, all);
    std::vector<OrderKey> order;
    // The second OrderKey field follows the parity of the input length, so both of its settings
    // are exercised across inputs.
    order.push_back(OrderKey{std::move(keys[0]), size % 2 == 1});
    (void)sort_rows(ctx, all, order);
    // Groups are sorted only when grouping succeeded, and sort_groups takes ownership of them.
    if (groups) (void)sort_groups(g, std::move(*groups), order);
    return 0;
}
