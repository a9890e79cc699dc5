/*
 * Evaluates a parsed expression once over a group of row numbers. Plain column names take their
 * value at the group's first row, and calls go through call_group, which also handles the
 * G-prefixed column aggregates. GroupEval holds the evaluation context and a cache of whole
 * columns, so each column an aggregate names is read from the source once; later groups just index
 * into it by row number. group_input and truth_counts turn a cached column plus a group into
 * inputs for the reductions in stats, keeping boolean and integer lanes as integers. Every
 * function here expects a non-empty group, since several steps read group[0], front() or back().
 */
#include "taql/agg/group_eval.h"

#include "base/stack_room.h"
#include "base/result.h"
#include "taql/agg/stats.h"
#include "taql/eval/functions.h"
#include "taql/eval/ops.h"
#include "taql/eval/vector_eval.h"
#include "taql/parse/token.h"

namespace orvala::taql {

namespace {

// The column aggregates and the reduction each one computes.
struct GroupAgg {
    std::string_view name;
    // Aggr collects the group's values into a list, First and Last pick one end row, and Reduce
    // and Fractile go to the stats reductions.
    enum Kind { Aggr, First, Last, Reduce, Fractile } kind;
    // call_group reads agg only for Reduce entries; the other kinds leave it at the default Sum.
    Agg agg = Agg::Sum;
};

// GMEAN and GAVG both map to Agg::Mean; lookups use the upper-cased call name, so only upper-case
// spellings are listed.
const GroupAgg kGroupAggs[] = {
    {"GAGGR", GroupAgg::Aggr},           {"GFIRST", GroupAgg::First},
    {"GLAST", GroupAgg::Last},           {"GMIN", GroupAgg::Reduce, Agg::Min},
    {"GMAX", GroupAgg::Reduce, Agg::Max}, {"GSUM", GroupAgg::Reduce, Agg::Sum},
    {"GSUMSQR", GroupAgg::Reduce, Agg::SumSqr}, {"GPRODUCT", GroupAgg::Reduce, Agg::Product},
    {"GMEAN", GroupAgg::Reduce, Agg::Mean}, {"GAVG", GroupAgg::Reduce, Agg::Mean},
    {"GRMS", GroupAgg::Reduce, Agg::Rms}, {"GVARIANCE", GroupAgg::Reduce, Agg::Variance},
    {"GSTDDEV", GroupAgg::Reduce, Agg::StdDev}, {"GMEDIAN", GroupAgg::Reduce, Agg::Median},
    {"GANY", GroupAgg::Reduce, Agg::Any}, {"GALL", GroupAgg::Reduce, Agg::All},
    {"GNTRUE", GroupAgg::Reduce, Agg::NTrue}, {"GNFALSE", GroupAgg::Reduce, Agg::NFalse},
    {"GFRACTILE", GroupAgg::Fractile, Agg::Fractile},
};

// A null result makes call_group treat the call as an ordinary scalar function.
const GroupAgg* group_agg(std::string_view upper) {
    for (const auto& g : kGroupAggs)
        if (g.name == upper) return &g;
    return nullptr;
}

// The reduction input of a column over a group, with the G name in the
// messages.
TaqlExpected<StatInput> group_input(std::string_view name, const GroupEval::Column& c, std::span<const uint64_t> group) {
    StatInput in;
    in.f.reserve(group.size());
    // Bool and Int lanes go through add_int, the same route StatInput::add takes for booleans and
    // integers, so reduce can use its exact integer paths.
    switch (c.type) {
        case ColType::Bool:
            in.i.reserve(group.size());
            for (uint64_t r : group) in.add_int(c.b[r]);
            return in;
        case ColType::Int:
            in.i.reserve(group.size());
            for (uint64_t r : group) in.add_int(c.i[r]);
            return in;
        case ColType::Float:
            // A float lane leaves all_int true only for an empty group, so a non-empty group takes
            // the floating reductions even when every value is whole.
            in.all_int = group.empty();
            for (uint64_t r : group) in.f.push_back(c.f[r]);
            return in;
        // Text and other cells are copied out and checked by stat_input, which flattens list cells
        // one level and fails on the first non-number with the G name in its message.
        default: {
            std::vector<TqValue> values;
            values.reserve(group.size());
            for (uint64_t r : group) values.push_back((*c.v)[r]);
            return stat_input(name, values);
        }
    }
}

// Counts true entries and all entries; typed lanes count one entry per row with nonzero meaning
// true, so a float NaN counts as true.
TqValue truth_counts(Agg agg, const GroupEval::Column& c, std::span<const uint64_t> group) {
    int64_t yes = 0;
    int64_t total = 0;
    switch (c.type) {
        case ColType::Bool:
            for (uint64_t r : group) yes += c.b[r] != 0;
            total = static_cast<int64_t>(group.size());
            break;
        case ColType::Int:
            for (uint64_t r : group) yes += c.i[r] != 0;
            total = static_cast<int64_t>(group.size());
            break;
        case ColType::Float:
            for (uint64_t r : group) yes += c.f[r] != 0.0;
            total = static_cast<int64_t>(group.size());
            break;
        default:
            // Array cells count element by element.
            for (uint64_t r : group) {
                const TqValue& v = (*c.v)[r];
                // A list cell of three elements adds exactly three to total; an empty list adds
                // nothing to either count.
                if (const auto* l = v.get<std::vector<TqValue>>()) {
                    for (const auto& e : *l) yes += stat_truth(e);
                    total += static_cast<int64_t>(l->size());
                } else {
                    // Scalar cells, text included, go through stat_truth, which treats any
                    // non-number as true.
                    yes += stat_truth(v);
                    ++total;
                }
            }
    }
    const int64_t no = total - yes;
    switch (agg) {
        case Agg::Any: return TqValue(yes > 0);
        // ALL needs at least one true entry, so a group holding only empty lists gives false.
        case Agg::All: return TqValue(yes > 0 && no == 0);
        case Agg::NTrue: return TqValue(yes);
        default: return TqValue(no);
    }
}

std::string bare_name_message(const std::string& name) { return name + " is only available as " + name + "()"; }

}  // namespace

// row is an absolute row number of the source, not a position inside the group; boolean lanes hold
// 0/1 bytes and come back as TqValue booleans.
TqValue GroupEval::Column::at(uint64_t row) const {
    switch (type) {
        case ColType::Bool: return TqValue(b[row] != 0);
        case ColType::Int: return TqValue(i[row]);
        case ColType::Float: return TqValue(f[row]);
        default: return (*v)[row];
    }
}

// The returned pointer stays valid for the GroupEval's lifetime, because unordered_map never moves
// its elements when others are inserted.
TaqlExpected<const GroupEval::Column*> GroupEval::column(std::string_view name) {
    const ColumnInput* src = ctx_.env().source;
    const auto col = src ? src->find(name) : std::nullopt;
    if (!col) return std::unexpected(no_column(name));
    // The cache is keyed by the source's column index, so two spellings that find the same column
    // share one read.
    if (auto it = cache_.find(*col); it != cache_.end()) return &it->second;
    Column c;
    c.type = src->type(*col);
    const uint64_t n = src->nrow();
    // Text and other columns come whole from ctx_.column as TqValues; the batched typed reads
    // below apply only to Bool, Int and Float.
    if (c.type == ColType::Str || c.type == ColType::Other) {
        ORVALA_TRY_ASSIGN(values, ctx_.column(name), TaqlError);
        c.v = values;
    } else {
        // Lanes are sized to the full row count first, so each batch read writes straight into its
        // slice at offset first.
        switch (c.type) {
            case ColType::Bool: c.b.resize(n); break;
            case ColType::Int: c.i.resize(n); break;
            default: c.f.resize(n); break;
        }
        std::vector<uint64_t> rows;
        for (uint64_t first = 0; first < n; first += kBatchRows) {
            // The last batch holds only the remainder, n - first rows, when fewer than kBatchRows
            // are left.
            const uint64_t m = std::min<uint64_t>(kBatchRows, n - first);
            rows.resize(m);
            for (uint64_t k = 0; k < m; ++k) rows[k] = first + k;
            switch (c.type) {
                // A failed read returns before the emplace, so nothing is cached and a later call
                // reads the column again.
                case ColType::Bool: ORVALA_TRY(src->read_bool(*col, rows, c.b.data() + first), TaqlError); break;
                case ColType::Int: ORVALA_TRY(src->read_int(*col, rows, c.i.data() + first), TaqlError); break;
                default: ORVALA_TRY(src->read_float(*col, rows, c.f.data() + first), TaqlError); break;
            }
        }
    }
    return &cache_.emplace(*col, std::move(c)).first->second;
}

// Dispatch order matters: GCOUNT and GROWID come first, then row functions at the first row, then
// non-aggregate calls over the group, and only then the column aggregates.
TaqlExpected<TqValue> call_group(GroupEval& g, std::string_view upper, const Expr::Call& call,
                               std::span<const uint64_t> group) {
    if (upper == "GCOUNT") return TqValue(static_cast<int64_t>(group.size()));
    // GROWID lists the group's row numbers as Ints in group order; rows 4, 9 and 12 give [4, 9,
    // 12].
    if (upper == "GROWID") {
        std::vector<TqValue> rows;
        rows.reserve(group.size());
        for (uint64_t r : group) rows.emplace_back(static_cast<int64_t>(r));
        return TqValue(std::move(rows));
    }
    // A row function sees only the group's first row, the same row a bare column name uses.
    if (row_function(upper) != RowFunction::None) return call_row(g.ctx(), call, group[0]);
    const GroupAgg* ga = group_agg(upper);
    // Unknown names are not rejected here: each argument is evaluated over the group, recursively,
    // and scalar_func decides whether the name exists.
    if (!ga) {
        std::vector<TqValue> args;
        args.reserve(call.args.size());
        for (const auto& a : call.args) {
            ORVALA_TRY_ASSIGN(v, eval_group(g, *a, group), TaqlError);
            args.push_back(std::move(v));
        }
        return scalar_func(upper, args);
    }
    // Only a plain Name node is accepted, so GSUM(x+1) fails with the debug text of x+1 in the
    // message.
    const Expr::Name* name = call.args.empty() ? nullptr : call.args[0]->get<Expr::Name>();
    if (!name)
        return eval_fail(std::string(upper) + " expects a column name, got " +
                         (call.args.empty() ? std::string("no argument") : expr_debug(*call.args[0])));
    ORVALA_TRY_ASSIGN(col, g.column(name->name), TaqlError);
    switch (ga->kind) {
        case GroupAgg::Aggr: {
            std::vector<TqValue> values;
            values.reserve(group.size());
            for (uint64_t r : group) values.push_back(col->at(r));
            return TqValue(std::move(values));
        }
        // With rows in ascending order, front is the lowest row number and back the highest.
        case GroupAgg::First: return col->at(group.front());
        case GroupAgg::Last: return col->at(group.back());
        case GroupAgg::Fractile: {
            ORVALA_TRY_ASSIGN(in, group_input(upper, *col, group), TaqlError);
            double fraction = 0.5;
            // The optional fraction is evaluated at the group's first row; a non-numeric value
            // falls back to 0.5, the median.
            if (call.args.size() > 1) {
                ORVALA_TRY_ASSIGN(v, eval_row(g.ctx(), *call.args[1], group[0]), TaqlError);
                fraction = as_f(v).value_or(0.5);
            }
            // Only in.f is used, so integer columns are interpolated as doubles and the result is
            // always a Float.
            return TqValue(fractile_of(in.f, fraction));
        }
        case GroupAgg::Reduce: break;
    }
    // Truth counts bypass group_input, so they accept text and list cells that the numeric
    // reductions reject.
    if (is_truth_count(ga->agg)) return truth_counts(ga->agg, *col, group);
    ORVALA_TRY_ASSIGN(in, group_input(upper, *col, group), TaqlError);
    return reduce(ga->agg, in);
}

TaqlExpected<TqValue> eval_group(GroupEval& g, const Expr& e, std::span<const uint64_t> group) {
    using K = BinOp::Kind;
    // As in the row walker: the parser bounds the depth, this the stack.
    if (stack_low()) return std::unexpected(TaqlError::eval("expression nested too deeply"));
    return std::visit(
        Overload{
            [](const Expr::Int& x) -> TaqlExpected<TqValue> { return TqValue(x.value); },
            [](const Expr::Float& x) -> TaqlExpected<TqValue> { return TqValue(x.value); },
            [](const Expr::Str& x) -> TaqlExpected<TqValue> { return TqValue(x.value); },
            [&](const Expr::Name& x) -> TaqlExpected<TqValue> {
                // The check ignores case, so a bare rowid fails too, with the name as written in
                // the message.
                if (iequals(x.name, "ROWID") || iequals(x.name, "GROWID")) return eval_fail(bare_name_message(x.name));
                ORVALA_TRY_ASSIGN(col, g.column(x.name), TaqlError);
                return col->at(group[0]);
            },
            [&](const Expr::Call& x) -> TaqlExpected<TqValue> { return call_group(g, ascii_upper(x.name), x, group); },
            [&](const Expr::Unary& x) -> TaqlExpected<TqValue> {
                ORVALA_TRY_ASSIGN(v, eval_group(g, *x.operand, group), TaqlError);
                if (x.op == UnaryOp::Not) return TqValue(!truthy(v));
                return negate(v);
            },
            [&](const Expr::Binary& x) -> TaqlExpected<TqValue> {
                ORVALA_TRY_ASSIGN(left, eval_group(g, *x.left, group), TaqlError);
                // BETWEEN carries its two bounds as a Set on the right; left, low and high are
                // evaluated in that order, so the first error among them is the one returned.
                if (x.op.kind == K::Between) {
                    const auto& bounds = x.right->get<Expr::Set>()->elements;
                    ORVALA_TRY_ASSIGN(low, eval_group(g, *bounds[0], group), TaqlError);
                    ORVALA_TRY_ASSIGN(high, eval_group(g, *bounds[1], group), TaqlError);
                    ORVALA_TRY_ASSIGN(in, between_values(x.op.negated, left, low, high), TaqlError);
                    return TqValue(in);
                }
                // Every set element is evaluated before in_values runs, so an error in any element
                // fails the test even when an earlier element would match.
                if (x.op.kind == K::In) {
                    const auto* set = x.right->get<Expr::Set>();
                    if (!set) return eval_fail("IN needs a set of values, got " + expr_debug(*x.right));
                    std::vector<TqValue> values;
                    for (const auto& el : set->elements) {
                        ORVALA_TRY_ASSIGN(v, eval_group(g, *el, group), TaqlError);
                        values.push_back(std::move(v));
                    }
                    ORVALA_TRY_ASSIGN(in, in_values(x.op.negated, left, values), TaqlError);
                    return TqValue(in);
                }
                ORVALA_TRY_ASSIGN(right, eval_group(g, *x.right, group), TaqlError);
                return apply_binary(x.op, left, right);
            },
            [&](const Expr::Index& x) -> TaqlExpected<TqValue> {
                ORVALA_TRY_ASSIGN(base, eval_group(g, *x.base, group), TaqlError);
                ORVALA_TRY_ASSIGN(index, eval_group(g, *x.index, group), TaqlError);
                return index_value(base, index);
            },
            [&](const Expr::Subquery& x) -> TaqlExpected<TqValue> {
                // The subquery runs against the context's environment each time it is reached; the
                // group's rows do not enter it.
                ORVALA_TRY_ASSIGN(t, run_subquery(g.ctx().env(), *x.select), TaqlError);
                return TqValue(std::move(t));
            },
            [&](const Expr::Set& x) -> TaqlExpected<TqValue> {
                std::vector<TqValue> values;
                for (const auto& el : x.elements) {
                    ORVALA_TRY_ASSIGN(v, eval_group(g, *el, group), TaqlError);
                    values.push_back(std::move(v));
                }
                return TqValue(std::move(values));
            },
        },
        e.v);
}

}  // namespace orvala::taql
