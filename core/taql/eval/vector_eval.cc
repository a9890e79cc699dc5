/*
 * Compiles a parsed expression into a tree of nodes that each evaluate a batch of rows into a Vec,
 * a column of Bool, Int, Float or Str elements or of whole TqValues, where a failed row is
 * recorded in the Vec instead of ending the batch. The Compiler reads Int columns as doubles where
 * the operator converts anyway and folds any node over constants by evaluating it once. eval_batch
 * checks for an interrupt, makes a Batch that caches each column read, and evaluates the root;
 * every node evaluates its children first and passes their failed rows on. values, select and
 * select_into feed row lists through eval_batch in batches of kBatchRows.
 */
#include "taql/eval/vector_eval.h"
#include "taql/interrupt.h"

#include <cmath>
#include <unordered_map>

#include "base/stack_room.h"
#include "base/result.h"
#include "taql/eval/functions.h"
#include "taql/eval/ops.h"
#include "taql/eval/regex.h"
#include "taql/func/vector_func.h"
#include "taql/parse/token.h"

namespace orvala::taql {

using T = Vec::Type;
using K = BinOp::Kind;

// Builds the TqValue of row r from whichever lane the type selects, through at(r), so a constant
// Vec answers every row with its one element.
TqValue Vec::value(size_t r) const {
    const size_t k = at(r);
    switch (type) {
        case T::Bool: return TqValue(b[k] != 0);
        case T::Int: return TqValue(i[k]);
        case T::Float: return TqValue(f[k]);
        case T::Str: return TqValue(s[k]);
        case T::Val: return v[k];
    }
    return {};
}

namespace {

// rows are the table row numbers of this batch and env supplies the column source; the cache is
// mutable because eval is const, and it makes a column named twice in one expression be read once
// per batch.
struct Batch {
    std::span<const uint64_t> rows;
    const EvalEnv* env = nullptr;
    // Columns read for this batch, each once.
    mutable std::unordered_map<size_t, VecRef> columns;
};

// Only the lane of the given type is sized to n; the other lanes stay empty.
Vec make_out(T type, size_t n) {
    Vec o;
    o.type = type;
    switch (type) {
        case T::Bool: o.b.resize(n); break;
        case T::Int: o.i.resize(n); break;
        case T::Float: o.f.resize(n); break;
        case T::Str: o.s.resize(n); break;
        case T::Val: o.v.resize(n); break;
    }
    return o;
}

// err is allocated with n zeros on the first failure; err[r] then holds the 1-based position of
// the row's error in errors, so 0 keeps meaning the row did not fail.
void fail_row(Vec& o, size_t r, size_t n, TaqlError e) {
    if (o.err.empty()) o.err.assign(n, 0);
    o.errors.push_back(std::move(e));
    o.err[r] = static_cast<uint32_t>(o.errors.size());
}

// Carries an operand's failure of row r over to the result.
bool pass_err(Vec& o, size_t r, size_t n, const Vec& a) {
    if (!a.failed(r)) return false;
    fail_row(o, r, n, a.error(r));
    return true;
}

// The value's kind must match the Vec's type; a Str is moved out of v.
void put(Vec& o, size_t r, TqValue v) {
    switch (o.type) {
        case T::Bool: o.b[r] = *v.get<bool>(); break;
        case T::Int: o.i[r] = *v.get<int64_t>(); break;
        case T::Float: o.f[r] = *v.get<double>(); break;
        case T::Str: o.s[r] = std::move(*std::get_if<std::string>(&v.v)); break;
        case T::Val: o.v[r] = std::move(v); break;
    }
}

// The same rules as truthy() per lane: a Str is always true, a NaN Float true.
bool truthy_at(const Vec& a, size_t r) {
    const size_t k = a.at(r);
    switch (a.type) {
        case T::Bool: return a.b[k] != 0;
        case T::Int: return a.i[k] != 0;
        case T::Float: return a.f[k] != 0.0;
        case T::Str: return true;
        case T::Val: return truthy(a.v[k]);
    }
    return true;
}

std::string stringify_at(const Vec& a, size_t r) {
    const size_t k = a.at(r);
    switch (a.type) {
        case T::Bool: return a.b[k] ? "true" : "false";
        case T::Int: return std::to_string(a.i[k]);
        case T::Float: return stringify_float(a.f[k]);
        case T::Str: return a.s[k];
        case T::Val: return stringify(a.v[k]);
    }
    return {};
}

// Bool counts as numeric, so it joins integer lanes as 0 or 1.
bool numeric(T t) { return t == T::Bool || t == T::Int || t == T::Float; }

// A numeric operand as int64 or double elements with a stride (0 for a
// constant), converting into `scratch` where the lane differs.
template <class N>
std::pair<const N*, size_t> lane(const Vec& a, std::vector<N>& scratch) {
    // A constant has stride 0, so a[k * 0] reads its single element for every row. An Int lane
    // asked for as int64, or a Float lane as double, is returned in place; a Bool lane {1, 0, 1}
    // asked for as int64 is copied into scratch as {1, 0, 1}.
    const size_t st = a.constant ? 0 : 1;
    if constexpr (std::is_same_v<N, double>) {
        if (a.type == T::Float) return {a.f.data(), st};
    } else {
        if (a.type == T::Int) return {a.i.data(), st};
    }
    // n is the length of the lane actually in use, 1 for a constant.
    const size_t n = a.type == T::Bool ? a.b.size() : a.type == T::Int ? a.i.size() : a.f.size();
    scratch.resize(n);
    for (size_t k = 0; k < n; ++k)
        scratch[k] = a.type == T::Bool ? static_cast<N>(a.b[k]) : a.type == T::Int ? static_cast<N>(a.i[k]) : static_cast<N>(a.f[k]);
    return {scratch.data(), st};
}

// compare() of two numbers as -1, 0, 1, by the kinds of the two sides.
inline int ford(double a, double b) { return a < b ? -1 : a > b ? 1 : 0; }

// c(r) returns -1, 0 or 1 and each operator maps it to a byte; any other operator leaves out as
// make_out zeroed it.
template <class C>
void cmp_fill(K op, size_t n, uint8_t* out, C c) {
    switch (op) {
        case K::Eq: for (size_t r = 0; r < n; ++r) out[r] = c(r) == 0; break;
        case K::Ne: for (size_t r = 0; r < n; ++r) out[r] = c(r) != 0; break;
        case K::Lt: for (size_t r = 0; r < n; ++r) out[r] = c(r) < 0; break;
        case K::Le: for (size_t r = 0; r < n; ++r) out[r] = c(r) <= 0; break;
        case K::Gt: for (size_t r = 0; r < n; ++r) out[r] = c(r) > 0; break;
        case K::Ge: for (size_t r = 0; r < n; ++r) out[r] = c(r) >= 0; break;
        default: break;
    }
}

// Calls f with the two strides (0 for a constant, 1 otherwise) as
// compile-time constants, so that the loops over them vectorise.
template <class F>
void strided(size_t sa, size_t sc, F&& f) {
    using One = std::integral_constant<size_t, 1>;
    using Zero = std::integral_constant<size_t, 0>;
    // Four instantiations, one per stride pair, so each loop body sees its strides as compile-time
    // 0 or 1.
    if (sa && sc) f(One{}, One{});
    else if (sa) f(One{}, Zero{});
    else if (sc) f(Zero{}, One{});
    else f(Zero{}, Zero{});
}

// Rows of a result whose operands failed take the first operand failure.
void pass_errs(Vec& o, size_t n, std::span<const Vec* const> ops) {
    // Returns at once when no operand failed anywhere; otherwise each row takes the failure of the
    // first failing operand in list order.
    bool any = false;
    for (const Vec* a : ops) any |= !a->err.empty();
    if (!any) return;
    for (size_t r = 0; r < n; ++r)
        for (const Vec* a : ops)
            if (pass_err(o, r, n, *a)) break;
}

// Lets callers pass a brace list of operands.
void pass_errs(Vec& o, size_t n, std::initializer_list<const Vec*> ops) {
    pass_errs(o, n, std::span<const Vec* const>(ops.begin(), ops.size()));
}

}  // namespace

// type is the lane type of the Vec that eval returns, set by each constructor; const_value is set
// only by ConstNode, and the Compiler and the LIKE, regex and IN nodes use it to fold or to
// prepare work once.
class ExprNode {
public:
    virtual ~ExprNode() = default;
    virtual TaqlExpected<VecRef> eval(const Batch& b) const = 0;
    T type = T::Val;
    // A folded value (ConstNode).
    const Vec* const_value = nullptr;
};

namespace {

using NodePtr = std::unique_ptr<ExprNode>;

class ConstNode final : public ExprNode {
public:
    // The Vec is shared, so every batch gets the same Vec back without a copy.
    explicit ConstNode(Vec v) : v_(std::make_shared<Vec>(std::move(v))) {
        type = v_->type;
        const_value = v_.get();
    }
    // Bool, Int, Float and Str go to their typed lanes; Arr, Subtable and Regex go to the Val
    // lane.
    static NodePtr value(TqValue x) {
        Vec v;
        v.constant = true;
        switch (x.kind()) {
            case TqValue::Kind::Bool: v.type = T::Bool; v.b = {*x.get<bool>()}; break;
            case TqValue::Kind::Int: v.type = T::Int; v.i = {*x.get<int64_t>()}; break;
            case TqValue::Kind::Float: v.type = T::Float; v.f = {*x.get<double>()}; break;
            case TqValue::Kind::Str: v.type = T::Str; v.s = {*x.get<std::string>()}; break;
            default: v.type = T::Val; v.v = {std::move(x)}; break;
        }
        return std::make_unique<ConstNode>(std::move(v));
    }
    // A constant whose single row has failed with e: every row that reads it fails with e.
    static NodePtr failure(TaqlError e, T type = T::Val) {
        Vec v = make_out(type, 1);
        v.constant = true;
        fail_row(v, 0, 1, std::move(e));
        return std::make_unique<ConstNode>(std::move(v));
    }
    TaqlExpected<VecRef> eval(const Batch&) const override { return v_; }

private:
    std::shared_ptr<Vec> v_;
};

class RowIdNode final : public ExprNode {
public:
    RowIdNode() { type = T::Int; }
    // The batch's table row numbers themselves, as Int.
    TaqlExpected<VecRef> eval(const Batch& b) const override {
        auto o = std::make_shared<Vec>(make_out(T::Int, b.rows.size()));
        for (size_t r = 0; r < b.rows.size(); ++r) o->i[r] = static_cast<int64_t>(b.rows[r]);
        return o;
    }
};

// Maps a column's storage class to the lane it is read into; Other columns come back as whole
// TqValues.
T lane_type(ColType t) {
    switch (t) {
        case ColType::Bool: return T::Bool;
        case ColType::Int: return T::Int;
        case ColType::Float: return T::Float;
        case ColType::Str: return T::Str;
        case ColType::Other: return T::Val;
    }
    return T::Val;
}

class ColumnNode final : public ExprNode {
public:
    ColumnNode(size_t col, std::string name, ColType ct) : col_(col), name_(std::move(name)), ct_(ct) {
        type = lane_type(ct);
    }
    // Read an Int column as doubles, for a consumer that converts every
    // value to double anyway.
    void read_as_float() {
        if (ct_ != ColType::Int) return;
        as_float_ = true;
        type = T::Float;
    }
    TaqlExpected<VecRef> eval(const Batch& b) const override {
        // Column 3 read as integers has key 6 and read as doubles key 7, so both readings can sit
        // in one batch's cache.
        const size_t key = col_ * 2 + as_float_;
        if (auto it = b.columns.find(key); it != b.columns.end()) return it->second;
        const ColumnInput& src = *b.env->source;
        const size_t n = b.rows.size();
        auto o = std::make_shared<Vec>(make_out(type, n));
        // Rows past the end fail; the others are read (compacted when needed).
        const uint64_t nrow = src.nrow();
        std::vector<uint64_t> valid;
        std::vector<size_t> where;
        bool past = false;
        for (uint64_t r : b.rows) past |= r >= nrow;
        std::span<const uint64_t> rows = b.rows;
        if (past) {
            for (size_t r = 0; r < n; ++r) {
                if (b.rows[r] >= nrow) {
                    fail_row(*o, r, n, row_past_end(name_, b.rows[r]));
                } else {
                    valid.push_back(b.rows[r]);
                    where.push_back(r);
                }
            }
            rows = valid;
        }
        Vec tmp = past ? make_out(type, rows.size()) : Vec{};
        Vec& dst = past ? tmp : *o;
        switch (ct_) {
            // A failing read ends the whole batch with its error rather than failing single rows.
            case ColType::Bool: ORVALA_TRY(src.read_bool(col_, rows, dst.b.data()), TaqlError); break;
            case ColType::Int:
                if (as_float_) ORVALA_TRY(src.read_float(col_, rows, dst.f.data()), TaqlError);
                else ORVALA_TRY(src.read_int(col_, rows, dst.i.data()), TaqlError);
                break;
            case ColType::Float: ORVALA_TRY(src.read_float(col_, rows, dst.f.data()), TaqlError); break;
            case ColType::Str: ORVALA_TRY(src.read_str(col_, rows, dst.s.data()), TaqlError); break;
            case ColType::Other: ORVALA_TRY(src.read_values(col_, rows, dst.v.data()), TaqlError); break;
        }
        // Scatters the compacted values back to their batch positions; the rows past the end keep
        // their failure.
        if (past)
            for (size_t k = 0; k < where.size(); ++k) put(*o, where[k], tmp.value(k));
        // Cached only after a successful read, under the key that includes the double reading.
        b.columns.emplace(key, o);
        return o;
    }

private:
    size_t col_;
    std::string name_;
    ColType ct_;
    bool as_float_ = false;
};

class NotNode final : public ExprNode {
public:
    explicit NotNode(NodePtr a) : a_(std::move(a)) { type = T::Bool; }
    TaqlExpected<VecRef> eval(const Batch& b) const override {
        ORVALA_TRY_ASSIGN(a, a_->eval(b), TaqlError);
        const size_t n = b.rows.size();
        auto o = std::make_shared<Vec>(make_out(T::Bool, n));
        // Failed rows get a value too, but pass_errs marks them failed.
        for (size_t r = 0; r < n; ++r) o->b[r] = !truthy_at(*a, r);
        pass_errs(*o, n, {a.get()});
        return o;
    }
    NodePtr a_;
};

class NegNode final : public ExprNode {
public:
    // Int and Float keep their type; Bool, Str and Val operands go value by value through
    // negate().
    explicit NegNode(NodePtr a) : a_(std::move(a)) { type = a_->type == T::Int || a_->type == T::Float ? a_->type : T::Val; }
    TaqlExpected<VecRef> eval(const Batch& b) const override {
        ORVALA_TRY_ASSIGN(a, a_->eval(b), TaqlError);
        const size_t n = b.rows.size();
        auto o = std::make_shared<Vec>(make_out(type, n));
        if (type == T::Int) {
            // Negating through uint64_t wraps: INT64_MIN stays INT64_MIN instead of overflowing a
            // signed integer.
            for (size_t r = 0; r < n; ++r) o->i[r] = static_cast<int64_t>(0ULL - static_cast<uint64_t>(a->i[a->at(r)]));
        } else if (type == T::Float) {
            for (size_t r = 0; r < n; ++r) o->f[r] = -a->f[a->at(r)];
        }
        // Operand failures are marked before the Val loop, so that loop skips those rows.
        pass_errs(*o, n, {a.get()});
        if (type == T::Val) {
            for (size_t r = 0; r < n; ++r) {
                if (o->failed(r)) continue;
                auto v = negate(a->value(r));
                if (v) o->v[r] = std::move(*v);
                else fail_row(*o, r, n, std::move(v.error()));
            }
        }
        return o;
    }
    NodePtr a_;
};

// Applies `f` (TqValue, TqValue) -> TaqlExpected<TqValue> row by row to the
// rows whose operands did not fail.
template <class F>
VecRef generic_binary(T type, const Vec& l, const Vec& r, size_t n, F f) {
    // A row with a failed operand takes the left failure before the right one, and f is not called
    // for it.
    auto o = std::make_shared<Vec>(make_out(type, n));
    for (size_t k = 0; k < n; ++k) {
        if (pass_err(*o, k, n, l) || pass_err(*o, k, n, r)) continue;
        auto v = f(l.value(k), r.value(k));
        if (v) put(*o, k, std::move(*v));
        else fail_row(*o, k, n, std::move(v.error()));
    }
    return o;
}

class BinaryNode final : public ExprNode {
public:
    // Arithmetic is Float when either side is Float and Int for any mix of Bool and Int, so Bool +
    // Bool gives Int; non-numeric operands give Val. Every other operator gives Bool.
    BinaryNode(BinOp op, NodePtr l, NodePtr r) : op_(op), l_(std::move(l)), r_(std::move(r)) {
        switch (op.kind) {
            case K::Add:
            case K::Sub:
            case K::Mul:
            case K::Div:
            case K::Mod:
                if (numeric(l_->type) && numeric(r_->type))
                    type = l_->type == T::Float || r_->type == T::Float ? T::Float : T::Int;
                else
                    type = T::Val;
                break;
            default: type = T::Bool;
        }
    }

    TaqlExpected<VecRef> eval(const Batch& b) const override {
        // Both operands are evaluated for the whole batch before the operator applies, so AND and
        // OR do not short-circuit: a failure on the right fails the row even when the left already
        // decides it.
        ORVALA_TRY_ASSIGN(l, l_->eval(b), TaqlError);
        ORVALA_TRY_ASSIGN(r, r_->eval(b), TaqlError);
        const size_t n = b.rows.size();
        switch (op_.kind) {
            case K::Or:
            case K::And: {
                auto o = std::make_shared<Vec>(make_out(T::Bool, n));
                // Two Bool lanes hold only 0 and 1, so byte-wise & and | give the logical result.
                if (l->type == T::Bool && r->type == T::Bool) {
                    const uint8_t* a = l->b.data();
                    const uint8_t* c = r->b.data();
                    const size_t sa = l->constant ? 0 : 1, sc = r->constant ? 0 : 1;
                    uint8_t* out = o->b.data();
                    if (op_.kind == K::And)
                        for (size_t k = 0; k < n; ++k) out[k] = a[k * sa] & c[k * sc];
                    else
                        for (size_t k = 0; k < n; ++k) out[k] = a[k * sa] | c[k * sc];
                } else if (op_.kind == K::And)
                    for (size_t k = 0; k < n; ++k) o->b[k] = truthy_at(*l, k) && truthy_at(*r, k);
                else
                    for (size_t k = 0; k < n; ++k) o->b[k] = truthy_at(*l, k) || truthy_at(*r, k);
                pass_errs(*o, n, {l.get(), r.get()});
                return VecRef(o);
            }
            case K::Eq:
            case K::Ne:
            case K::Lt:
            case K::Le:
            case K::Gt:
            case K::Ge: return compare_vec(*l, *r, n);
            default: return arith_vec(*l, *r, n);
        }
    }

private:
    // The numeric branches follow compare(): two integer-like sides compare exactly in int64; an
    // integer against a Float, or two Floats, compare as doubles, where ford gives 0 for a NaN so
    // it equals everything; a Float against an integer has its own branch.
    VecRef compare_vec(const Vec& l, const Vec& r, size_t n) const {
        if (numeric(l.type) && numeric(r.type)) {
            auto o = std::make_shared<Vec>(make_out(T::Bool, n));
            uint8_t* out = o->b.data();
            const bool lf = l.type == T::Float, rf = r.type == T::Float;
            std::vector<int64_t> si1, si2;
            std::vector<double> sf1, sf2;
            if (!lf && !rf) {
                auto [a, sa] = lane<int64_t>(l, si1);
                auto [c, sc] = lane<int64_t>(r, si2);
                strided(sa, sc, [&](auto SA, auto SC) {
                    cmp_fill(op_.kind, n, out, [&](size_t k) { const int64_t x = a[k * SA], y = c[k * SC]; return x < y ? -1 : x > y ? 1 : 0; });
                });
            } else if (!lf) {
                auto [a, sa] = lane<double>(l, sf1);
                auto [c, sc] = lane<double>(r, sf2);
                strided(sa, sc, [&](auto SA, auto SC) {
                    cmp_fill(op_.kind, n, out, [&](size_t k) { return ford(a[k * SA], c[k * SC]); });
                });
            } else if (rf) {
                auto [a, sa] = lane<double>(l, sf1);
                auto [c, sc] = lane<double>(r, sf2);
                strided(sa, sc, [&](auto SA, auto SC) {
                    cmp_fill(op_.kind, n, out, [&](size_t k) { return ford(a[k * SA], c[k * SC]); });
                });
            } else {
                // A NaN Float against an integer is less.
                auto [a, sa] = lane<double>(l, sf1);
                auto [c, sc] = lane<double>(r, sf2);
                strided(sa, sc, [&](auto SA, auto SC) {
                    cmp_fill(op_.kind, n, out, [&](size_t k) {
                        const double x = a[k * SA];
                        return std::isnan(x) ? -1 : ford(x, c[k * SC]);
                    });
                });
            }
            pass_errs(*o, n, {&l, &r});
            return o;
        }
        // Byte-wise text comparison, the same as compare() for two Str values.
        if (l.type == T::Str && r.type == T::Str) {
            auto o = std::make_shared<Vec>(make_out(T::Bool, n));
            cmp_fill(op_.kind, n, o->b.data(), [&](size_t k) {
                const int c = l.s[l.at(k)].compare(r.s[r.at(k)]);
                return c < 0 ? -1 : c > 0 ? 1 : 0;
            });
            pass_errs(*o, n, {&l, &r});
            return o;
        }
        // Any other pair goes row by row through eval_binary.
        return generic_binary(T::Bool, l, r, n,
                              [&](const TqValue& a, const TqValue& c) { return eval_binary(op_, a, c); });
    }

    VecRef arith_vec(const Vec& l, const Vec& r, size_t n) const {
        if (type == T::Int) {
            auto o = std::make_shared<Vec>(make_out(T::Int, n));
            std::vector<int64_t> s1, s2;
            auto [a, sa] = lane<int64_t>(l, s1);
            auto [c, sc] = lane<int64_t>(r, s2);
            int64_t* out = o->i.data();
            // Lets the Div and Mod loop skip the per-row failure checks when no operand failed.
            const bool errs = !l.err.empty() || !r.err.empty();
            switch (op_.kind) {
                // Add, Sub and Mul wrap modulo 2^64 through uint64_t: INT64_MAX + 1 gives
                // INT64_MIN, and no row fails.
                case K::Add: for (size_t k = 0; k < n; ++k) out[k] = static_cast<int64_t>(static_cast<uint64_t>(a[k * sa]) + static_cast<uint64_t>(c[k * sc])); break;
                case K::Sub: for (size_t k = 0; k < n; ++k) out[k] = static_cast<int64_t>(static_cast<uint64_t>(a[k * sa]) - static_cast<uint64_t>(c[k * sc])); break;
                case K::Mul: for (size_t k = 0; k < n; ++k) out[k] = static_cast<int64_t>(static_cast<uint64_t>(a[k * sa]) * static_cast<uint64_t>(c[k * sc])); break;
                // Div and Mod go through int_arith, which can fail a row; rows with a failed
                // operand are handled first, so this path returns without pass_errs.
                default:
                    for (size_t k = 0; k < n; ++k) {
                        if (errs && (pass_err(*o, k, n, l) || pass_err(*o, k, n, r))) continue;
                        auto v = int_arith(op_.kind, a[k * sa], c[k * sc]);
                        if (v) out[k] = *v;
                        else fail_row(*o, k, n, std::move(v.error()));
                    }
                    return o;
            }
            pass_errs(*o, n, {&l, &r});
            return o;
        }
        // Floating arithmetic never fails a row: division by zero gives an infinity or NaN, and
        // Mod uses std::fmod.
        if (type == T::Float) {
            auto o = std::make_shared<Vec>(make_out(T::Float, n));
            std::vector<double> s1, s2;
            auto [a, sa] = lane<double>(l, s1);
            auto [c, sc] = lane<double>(r, s2);
            double* out = o->f.data();
            strided(sa, sc, [&](auto SA, auto SC) {
                switch (op_.kind) {
                    case K::Add: for (size_t k = 0; k < n; ++k) out[k] = a[k * SA] + c[k * SC]; break;
                    case K::Sub: for (size_t k = 0; k < n; ++k) out[k] = a[k * SA] - c[k * SC]; break;
                    case K::Mul: for (size_t k = 0; k < n; ++k) out[k] = a[k * SA] * c[k * SC]; break;
                    case K::Div: for (size_t k = 0; k < n; ++k) out[k] = a[k * SA] / c[k * SC]; break;
                    default: for (size_t k = 0; k < n; ++k) out[k] = std::fmod(a[k * SA], c[k * SC]); break;
                }
            });
            pass_errs(*o, n, {&l, &r});
            return o;
        }
        return generic_binary(T::Val, l, r, n,
                              [&](const TqValue& a, const TqValue& c) { return eval_binary(op_, a, c); });
    }

    BinOp op_;
    NodePtr l_, r_;
};

class LikeNode final : public ExprNode {
public:
    LikeNode(BinOp op, NodePtr l, NodePtr r) : op_(op), l_(std::move(l)), r_(std::move(r)) {
        type = T::Bool;
        const Vec* c = r_->const_value;
        // The pattern is prepared once only when the right side is a constant Str whose row did
        // not fail.
        if (c && c->type == T::Str && c->err.empty()) pat_ = TextPattern::sql(c->s[0], op.case_insensitive);
    }
    TaqlExpected<VecRef> eval(const Batch& b) const override {
        ORVALA_TRY_ASSIGN(l, l_->eval(b), TaqlError);
        ORVALA_TRY_ASSIGN(r, r_->eval(b), TaqlError);
        const size_t n = b.rows.size();
        // Any other right side is matched row by row through like_value.
        if (!pat_)
            return generic_binary(T::Bool, *l, *r, n, [&](const TqValue& a, const TqValue& p) -> TaqlExpected<TqValue> {
                ORVALA_TRY_ASSIGN(m, like_value(op_, a, p), TaqlError);
                return TqValue(m);
            });
        auto o = std::make_shared<Vec>(make_out(T::Bool, n));
        for (size_t k = 0; k < n; ++k)
            if (!l->failed(k)) o->b[k] = pat_->matches(l->type == T::Str ? l->s[l->at(k)] : stringify_at(*l, k)) != op_.negated;
        pass_errs(*o, n, {l.get()});
        return VecRef(o);
    }

private:
    BinOp op_;
    NodePtr l_, r_;
    std::optional<TextPattern> pat_;
};

class RegexNode final : public ExprNode {
public:
    RegexNode(bool negated, NodePtr l, NodePtr r) : negated_(negated), l_(std::move(l)), r_(std::move(r)) {
        type = T::Bool;
        const Vec* c = r_->const_value;
        // A right side that is not constant, or failed, leaves compiled_ false, and every row goes
        // through regex_value.
        if (!c || !c->err.empty()) return;
        if (c->type == T::Str) {
            set_regex(c->s[0]);
        } else if (c->type == T::Val) {
            if (const auto* rv = c->v[0].get<RegexValue>()) {
                switch (rv->kind) {
                    case PatternKind::Regex: set_regex(rv->text); break;
                    case PatternKind::Pattern: text_ = TextPattern::wildcard(rv->text); break;
                    case PatternKind::SqlPattern: text_ = TextPattern::sql(rv->text, false); break;
                }
            }
        }
    }
    TaqlExpected<VecRef> eval(const Batch& b) const override {
        ORVALA_TRY_ASSIGN(l, l_->eval(b), TaqlError);
        ORVALA_TRY_ASSIGN(r, r_->eval(b), TaqlError);
        const size_t n = b.rows.size();
        if (!compiled_)
            return generic_binary(T::Bool, *l, *r, n, [&](const TqValue& a, const TqValue& p) -> TaqlExpected<TqValue> {
                ORVALA_TRY_ASSIGN(m, regex_value(negated_, a, p), TaqlError);
                return TqValue(m);
            });
        auto o = std::make_shared<Vec>(make_out(T::Bool, n));
        for (size_t k = 0; k < n; ++k) {
            if (l->failed(k)) continue;
            // Every left value is matched as text, numbers included.
            const std::string text = stringify_at(*l, k);
            bool m = false;
            // m stays false when the pattern did not compile, so ~ gives false and its negation
            // true.
            if (regex_) m = regex_->search(text);
            else if (text_) m = text_->matches(text);
            o->b[k] = m != negated_;
        }
        pass_errs(*o, n, {l.get()});
        return VecRef(o);
    }

private:
    void set_regex(std::string_view p) {
        compiled_ = true;
        if (auto rx = Regex::compile(p)) regex_ = std::move(*rx);  // else: matches nothing
    }
    bool negated_;
    NodePtr l_, r_;
    bool compiled_ = false;
    std::optional<Regex> regex_;
    std::optional<TextPattern> text_;
};

// A constant IN set looked up by hashing, giving what a scan of the set in
// order with values_equal(element, left) gives: the first equal element, or
// the failure of the first element that cannot be compared when it comes
// before.
class HashedSet {
public:
    // Larger than any index, so std::min keeps whichever lookup found an element.
    static constexpr size_t npos = SIZE_MAX;

    // try_emplace keeps the first index for each key, so a lookup yields the earliest equal
    // element. Bool and Int share the integer key (true is 1), so IN (true) holds for Int 1, as
    // compare() has it.
    explicit HashedSet(const std::vector<TqValue>& set) : set_(set) {
        for (size_t k = 0; k < set.size(); ++k) {
            const TqValue& e = set[k];
            auto first = [&](auto& map, auto key) { map.try_emplace(key, k); };
            switch (e.kind()) {
                case TqValue::Kind::Bool:
                case TqValue::Kind::Int: {
                    const int64_t x = e.get<bool>() ? *e.get<bool>() : *e.get<int64_t>();
                    first(ints_, x);
                    // Integer elements are also keyed as doubles for Float lookups, the way
                    // compare() sets an Int against a Float.
                    first(ints_as_f_, norm(static_cast<double>(x)));
                    if (first_int_ == npos) first_int_ = k;
                    break;
                }
                case TqValue::Kind::Float: {
                    const double x = *e.get<double>();
                    // A NaN element is only remembered by position, since a NaN can never be found
                    // by key.
                    if (std::isnan(x)) {
                        if (first_nan_ == npos) first_nan_ = k;
                    } else {
                        first(floats_, norm(x));
                    }
                    if (first_float_ == npos) first_float_ = k;
                    break;
                }
                case TqValue::Kind::Str: first(strs_, *e.get<std::string>()); break;
                // Any other element, such as an Arr, fails values_equal against the Bool, Int,
                // Float or Str lanes this set is used for.
                default:
                    if (first_bad_ == npos) first_bad_ = k;
            }
        }
    }

    // The index of the first element equal to an integer / float / text.
    size_t find_int(int64_t x) const {
        // An integer equals an Int element exactly or a Float element of the same double value; a
        // NaN element compares less than an integer, so it is never found here.
        return std::min(get(ints_, x), get(floats_, norm(static_cast<double>(x))));
    }
    size_t find_float(double x) const {
        // A NaN Float compares equal to every Int and Float element.
        if (std::isnan(x)) return std::min(first_int_, first_float_);
        // A non-NaN float equals an integer element of that value, a Float element of that value,
        // or any NaN element.
        return std::min({get(ints_as_f_, norm(x)), get(floats_, norm(x)), first_nan_});
    }
    size_t find_str(const std::string& x) const { return get(strs_, x); }
    size_t first_bad() const { return first_bad_; }
    const TqValue& element(size_t k) const { return set_[k]; }

private:
    // Folds -0.0 into 0.0 so both zeros share one key.
    static double norm(double x) { return x == 0.0 ? 0.0 : x; }
    template <class M, class Key>
    static size_t get(const M& m, const Key& k) {
        auto it = m.find(k);
        return it == m.end() ? npos : it->second;
    }
    std::vector<TqValue> set_;
    std::unordered_map<int64_t, size_t> ints_;
    std::unordered_map<double, size_t> ints_as_f_, floats_;
    std::unordered_map<std::string, size_t> strs_;
    size_t first_int_ = npos, first_float_ = npos, first_nan_ = npos, first_bad_ = npos;
};

class InNode final : public ExprNode {
public:
    InNode(bool negated, NodePtr left, std::vector<NodePtr> elems)
        : negated_(negated), left_(std::move(left)), elems_(std::move(elems)) {
        // The set is hashed only when every element folded to a constant whose row did not fail;
        // otherwise the early return leaves hashed_ empty.
        type = T::Bool;
        std::vector<TqValue> values;
        for (const auto& e : elems_) {
            const Vec* c = e->const_value;
            if (!c || !c->err.empty()) return;
            values.push_back(c->value(0));
        }
        hashed_.emplace(values);
    }
    TaqlExpected<VecRef> eval(const Batch& b) const override {
        ORVALA_TRY_ASSIGN(l, left_->eval(b), TaqlError);
        const size_t n = b.rows.size();
        auto o = std::make_shared<Vec>(make_out(T::Bool, n));
        // The hashed path serves typed left lanes only; a Val left goes through in_values.
        if (hashed_ && l->type != T::Val) {
            const HashedSet& h = *hashed_;
            for (size_t k = 0; k < n; ++k) {
                if (pass_err(*o, k, n, *l)) continue;
                const size_t at = l->at(k);
                size_t m;
                switch (l->type) {
                    case T::Bool: m = h.find_int(l->b[at]); break;
                    case T::Int: m = h.find_int(l->i[at]); break;
                    case T::Float: m = h.find_float(l->f[at]); break;
                    default: m = h.find_str(l->s[at]); break;
                }
                // An element that cannot be compared, before the match or with no match at all,
                // fails the row as an ordered scan would: for the set (1, [2], 3), left 1 gives
                // true while left 3 and left 5 fail.
                if (h.first_bad() < m) {
                    fail_row(*o, k, n, TaqlError::eval("cannot compare " + value_debug(h.element(h.first_bad())) + " with " + value_debug(l->value(k))));
                    continue;
                }
                o->b[k] = (m != HashedSet::npos) != negated_;
            }
            return VecRef(o);
        }
        // Elements are evaluated for each batch; a row takes the left failure first, then the
        // failure of the first failing element.
        std::vector<VecRef> es;
        for (const auto& e : elems_) {
            ORVALA_TRY_ASSIGN(v, e->eval(b), TaqlError);
            es.push_back(std::move(v));
        }
        std::vector<TqValue> set(es.size());
        for (size_t k = 0; k < n; ++k) {
            if (pass_err(*o, k, n, *l)) continue;
            bool failed = false;
            for (const auto& e : es)
                if ((failed = pass_err(*o, k, n, *e))) break;
            if (failed) continue;
            for (size_t j = 0; j < es.size(); ++j) set[j] = es[j]->value(k);
            auto in = in_values(negated_, l->value(k), set);
            if (in) o->b[k] = *in;
            else fail_row(*o, k, n, std::move(in.error()));
        }
        return VecRef(o);
    }

private:
    bool negated_;
    NodePtr left_;
    std::vector<NodePtr> elems_;
    std::optional<HashedSet> hashed_;
};

// Index, Call and Set: value by value.
// The batch of another node, set by the node that owns both (BETWEEN reads
// its left operand once and compares it twice).
class SharedNode final : public ExprNode {
public:
    // value is handed in by its owner before each evaluation and holds nothing between them.
    explicit SharedNode(T t) { type = t; }
    TaqlExpected<VecRef> eval(const Batch&) const override { return value; }
    mutable VecRef value;
};

// x BETWEEN low AND high as (x >= low) & (x <= high) over the batch, x
// evaluated once; NOT BETWEEN the negation.
class BetweenNode final : public ExprNode {
public:
    BetweenNode(bool negated, NodePtr x, NodePtr low, NodePtr high) : negated_(negated), x_(std::move(x)) {
        type = T::Bool;
        // The two SharedNodes are owned by the comparisons built from them, so lo_side_ and
        // hi_side_ stay valid as long as ge_ and le_.
        auto a = std::make_unique<SharedNode>(x_->type);
        auto b = std::make_unique<SharedNode>(x_->type);
        lo_side_ = a.get();
        hi_side_ = b.get();
        ge_ = std::make_unique<BinaryNode>(BinOp{K::Ge}, std::move(a), std::move(low));
        le_ = std::make_unique<BinaryNode>(BinOp{K::Le}, std::move(b), std::move(high));
    }
    TaqlExpected<VecRef> eval(const Batch& b) const override {
        ORVALA_TRY_ASSIGN(x, x_->eval(b), TaqlError);
        // Hands x to both comparisons, so the left operand is evaluated once for the batch.
        lo_side_->value = x;
        hi_side_->value = x;
        auto ge = ge_->eval(b);
        auto le = le_->eval(b);
        // Cleared after both comparisons and before any return, so no batch is kept alive between
        // calls.
        lo_side_->value.reset();
        hi_side_->value.reset();
        if (!ge) return std::unexpected(std::move(ge.error()));
        if (!le) return std::unexpected(std::move(le.error()));
        const size_t n = b.rows.size();
        auto o = std::make_shared<Vec>(make_out(T::Bool, n));
        for (size_t k = 0; k < n; ++k)
            o->b[k] = static_cast<uint8_t>((truthy_at(**ge, k) && truthy_at(**le, k)) != negated_);
        // The comparison results already carry the failures of x and the bounds.
        pass_errs(*o, n, {ge->get(), le->get()});
        return VecRef(o);
    }

private:
    bool negated_;
    NodePtr x_;
    SharedNode* lo_side_;
    SharedNode* hi_side_;
    NodePtr ge_, le_;
};

class GenericNode final : public ExprNode {
public:
    enum class Kind { Index, Call, Set };
    // type stays Val: results are whole TqValues.
    GenericNode(Kind kind, std::vector<NodePtr> args, std::string name = {})
        : kind_(kind), args_(std::move(args)), name_(std::move(name)) {}
    TaqlExpected<VecRef> eval(const Batch& b) const override {
        std::vector<VecRef> as;
        for (const auto& a : args_) {
            ORVALA_TRY_ASSIGN(v, a->eval(b), TaqlError);
            as.push_back(std::move(v));
        }
        const size_t n = b.rows.size();
        auto o = std::make_shared<Vec>(make_out(T::Val, n));
        std::vector<TqValue> vals(as.size());
        for (size_t k = 0; k < n; ++k) {
            bool failed = false;
            for (const auto& a : as)
                if ((failed = pass_err(*o, k, n, *a))) break;
            if (failed) continue;
            for (size_t j = 0; j < as.size(); ++j) vals[j] = as[j]->value(k);
            // Index reads the base and the index, Call runs the scalar function by its upper-cased
            // name, and Set makes an Arr of the arguments.
            TaqlExpected<TqValue> v = kind_ == Kind::Index ? index_value(vals[0], vals[1])
                                    : kind_ == Kind::Call ? scalar_func(name_, vals)
                                                          : TaqlExpected<TqValue>(TqValue(vals));
            if (v) o->v[k] = std::move(*v);
            else fail_row(*o, k, n, std::move(v.error()));
        }
        return VecRef(o);
    }

private:
    Kind kind_;
    std::vector<NodePtr> args_;
    std::string name_;
};

// A call with a typed kernel (vector_func.h).
class KernelNode final : public ExprNode {
public:
    KernelNode(VecKernel k, std::vector<NodePtr> args) : k_(std::move(k)), args_(std::move(args)) { type = k_.type; }
    TaqlExpected<VecRef> eval(const Batch& b) const override {
        std::vector<VecRef> as;
        std::vector<const Vec*> ptrs;
        for (const auto& a : args_) {
            ORVALA_TRY_ASSIGN(v, a->eval(b), TaqlError);
            ptrs.push_back(v.get());
            as.push_back(std::move(v));
        }
        const size_t n = b.rows.size();
        auto o = std::make_shared<Vec>(make_out(type, n));
        // The kernel fills all n rows, failed ones included; pass_errs then marks the rows whose
        // arguments failed.
        k_.run(ptrs, n, *o);
        pass_errs(*o, n, ptrs);
        return VecRef(o);
    }

private:
    VecKernel k_;
    std::vector<NodePtr> args_;
};

class Compiler {
public:
    explicit Compiler(const EvalEnv& env) : env_(env) {}

    TaqlExpected<NodePtr> build(const Expr& e) {
        // stack_low guards the recursion of build over deeply nested expressions.
        if (stack_low()) return std::unexpected(TaqlError::eval("expression nested too deeply"));
        return std::visit(
            Overload{
                [](const Expr::Int& x) -> TaqlExpected<NodePtr> { return ConstNode::value(TqValue(x.value)); },
                [](const Expr::Float& x) -> TaqlExpected<NodePtr> { return ConstNode::value(TqValue(x.value)); },
                [](const Expr::Str& x) -> TaqlExpected<NodePtr> { return ConstNode::value(TqValue(x.value)); },
                [&](const Expr::Name& x) -> TaqlExpected<NodePtr> {
                    // ROWID is matched case-insensitively, ahead of any column of that name.
                    if (iequals(x.name, "ROWID")) return NodePtr(std::make_unique<RowIdNode>());
                    const auto col = env_.source ? env_.source->find(x.name) : std::nullopt;
                    // An unknown column is no compile error but a constant that fails every row;
                    // select_into reports that failure rather than filtering the rows.
                    if (!col) return ConstNode::failure(no_column(x.name));
                    return NodePtr(std::make_unique<ColumnNode>(*col, x.name, env_.source->type(*col)));
                },
                [&](const Expr::Call& x) -> TaqlExpected<NodePtr> {
                    const std::string upper = ascii_upper(x.name);
                    switch (row_function(upper)) {
                        case RowFunction::RowNumber: return NodePtr(std::make_unique<RowIdNode>());
                        case RowFunction::IsColumn: {
                            auto name = name_argument(x);
                            if (!name) return ConstNode::failure(std::move(name.error()), T::Bool);
                            // Whether the source has the column is settled once, at compile time.
                            return ConstNode::value(TqValue(has_column(env_.source, *name)));
                        }
                        case RowFunction::IsKeyword: {
                            auto name = name_argument(x);
                            if (!name) return ConstNode::failure(std::move(name.error()), T::Bool);
                            auto has = has_keyword(env_.source, *name);
                            if (!has) return ConstNode::failure(std::move(has.error()), T::Bool);
                            return ConstNode::value(TqValue(*has));
                        }
                        case RowFunction::None: break;
                    }
                    ORVALA_TRY_ASSIGN(args, build_all(x.args), TaqlError);
                    // Before the arguments move into the node.
                    const bool c = all_const(args);
                    std::vector<T> types;
                    for (const auto& a : args) types.push_back(a->type);
                    // A typed kernel is used when one exists for the name and argument types;
                    // otherwise the call goes value by value.
                    if (auto k = vector_kernel(upper, types))
                        return fold(std::make_unique<KernelNode>(std::move(*k), std::move(args)), c);
                    return fold(std::make_unique<GenericNode>(GenericNode::Kind::Call, std::move(args), upper), c);
                },
                [&](const Expr::Unary& x) -> TaqlExpected<NodePtr> {
                    ORVALA_TRY_ASSIGN(a, build(*x.operand), TaqlError);
                    // A unary operator over a constant is folded.
                    const bool c = a->const_value != nullptr;
                    if (x.op == UnaryOp::Not) return fold(std::make_unique<NotNode>(std::move(a)), c);
                    return fold(std::make_unique<NegNode>(std::move(a)), c);
                },
                [&](const Expr::Binary& x) -> TaqlExpected<NodePtr> {
                    ORVALA_TRY_ASSIGN(l, build(*x.left), TaqlError);
                    if (x.op.kind == K::Between) {
                        // The BETWEEN bounds come as a two-element set, low first, then high.
                        const auto& bounds = x.right->get<Expr::Set>()->elements;
                        ORVALA_TRY_ASSIGN(low, build(*bounds[0]), TaqlError);
                        ORVALA_TRY_ASSIGN(high, build(*bounds[1]), TaqlError);
                        const bool c = l->const_value && low->const_value && high->const_value;
                        return fold(std::make_unique<BetweenNode>(x.op.negated, std::move(l), std::move(low), std::move(high)), c);
                    }
                    if (x.op.kind == K::In) {
                        const auto* set = x.right->get<Expr::Set>();
                        if (!set) {
                            // Fails on every row, after the left operand.
                            std::vector<NodePtr> none;
                            // A non-set right side becomes one failing element, so every row fails
                            // only after any failure of the left operand.
                            none.push_back(ConstNode::failure(TaqlError::eval("IN needs a set of values, got " + expr_debug(*x.right))));
                            const bool c = l->const_value != nullptr;
                            return fold(std::make_unique<InNode>(x.op.negated, std::move(l), std::move(none)), c);
                        }
                        ORVALA_TRY_ASSIGN(elems, build_all(set->elements), TaqlError);
                        const bool c = l->const_value && all_const(elems);
                        return fold(std::make_unique<InNode>(x.op.negated, std::move(l), std::move(elems)), c);
                    }
                    ORVALA_TRY_ASSIGN(r, build(*x.right), TaqlError);
                    // Runs before the node is built, so a BinaryNode constructor sees the column's
                    // new Float type.
                    float_lanes(x.op.kind, *l, *r);
                    const bool c = l->const_value && r->const_value;
                    if (x.op.kind == K::Like) return fold(std::make_unique<LikeNode>(x.op, std::move(l), std::move(r)), c);
                    if (x.op.kind == K::Regex)
                        return fold(std::make_unique<RegexNode>(x.op.negated, std::move(l), std::move(r)), c);
                    return fold(std::make_unique<BinaryNode>(x.op, std::move(l), std::move(r)), c);
                },
                [&](const Expr::Index& x) -> TaqlExpected<NodePtr> {
                    std::vector<NodePtr> args;
                    ORVALA_TRY_ASSIGN(base, build(*x.base), TaqlError);
                    args.push_back(std::move(base));
                    ORVALA_TRY_ASSIGN(index, build(*x.index), TaqlError);
                    args.push_back(std::move(index));
                    const bool c = all_const(args);
                    return fold(std::make_unique<GenericNode>(GenericNode::Kind::Index, std::move(args)), c);
                },
                [&](const Expr::Subquery& x) -> TaqlExpected<NodePtr> {
                    // A subquery cannot see the row: it runs once.
                    auto t = run_subquery(env_, *x.select);
                    if (!t) return ConstNode::failure(std::move(t.error()));
                    return ConstNode::value(TqValue(std::move(*t)));
                },
                [&](const Expr::Set& x) -> TaqlExpected<NodePtr> {
                    ORVALA_TRY_ASSIGN(elems, build_all(x.elements), TaqlError);
                    const bool c = all_const(elems);
                    return fold(std::make_unique<GenericNode>(GenericNode::Kind::Set, std::move(elems)), c);
                },
            },
            e.v);
    }

private:
    // Int columns whose values the operator converts to double (arithmetic
    // with a Float; a comparison with a Float on the right, where an Int
    // and a Float compare as two doubles) are read as doubles directly. Not
    // an Int column on the right of a Float: that comparison puts a NaN
    // first, which two doubles would not.
    static void float_lanes(K op, ExprNode& l, ExprNode& r) {
        auto as_float = [](ExprNode& n) {
            // Only a plain column node can change its reading; any other node keeps its type.
            if (auto* c = dynamic_cast<ColumnNode*>(&n)) c->read_as_float();
        };
        switch (op) {
            case K::Add:
            case K::Sub:
            case K::Mul:
            case K::Div:
            case K::Mod:
                if (!numeric(l.type) || !numeric(r.type)) return;
                if (l.type == T::Float) as_float(r);
                if (r.type == T::Float) as_float(l);
                return;
            case K::Eq:
            case K::Ne:
            case K::Lt:
            case K::Le:
            case K::Gt:
            case K::Ge:
                if (r.type == T::Float) as_float(l);
                return;
            default: return;
        }
    }

    // Stops at the first expression that fails to build.
    TaqlExpected<std::vector<NodePtr>> build_all(const std::vector<ExprPtr>& es) {
        std::vector<NodePtr> out;
        for (const auto& e : es) {
            ORVALA_TRY_ASSIGN(n, build(*e), TaqlError);
            out.push_back(std::move(n));
        }
        return out;
    }
    static bool all_const(const std::vector<NodePtr>& ns) {
        for (const auto& n : ns)
            if (!n->const_value) return false;
        return true;
    }
    // A node over constants is evaluated now, once.
    TaqlExpected<NodePtr> fold(NodePtr n, bool constant) {
        // A constant node reads no column, so the one-row batch of row 0 is enough. A failure of
        // eval fails the compile, while a failed row stays as a failing constant.
        if (!constant) return n;
        static const uint64_t kRow[1] = {0};
        Batch b{kRow, &env_, {}};
        ORVALA_TRY_ASSIGN(v, n->eval(b), TaqlError);
        // Copied so the ConstNode owns its Vec; the evaluated tree is dropped.
        Vec c = *v;
        c.constant = true;
        return NodePtr(std::make_unique<ConstNode>(std::move(c)));
    }

    const EvalEnv& env_;
};

}  // namespace

CompiledExpr::CompiledExpr(std::unique_ptr<ExprNode> root) : root_(std::move(root)) {}
CompiledExpr::CompiledExpr(CompiledExpr&&) noexcept = default;
CompiledExpr& CompiledExpr::operator=(CompiledExpr&&) noexcept = default;
CompiledExpr::~CompiledExpr() = default;

TaqlExpected<CompiledExpr> CompiledExpr::compile(const Expr& e, const EvalEnv& env) {
    Compiler c(env);
    // env is kept by address in the Compiler and in out.env_, so it must outlive the compiled
    // expression.
    ORVALA_TRY_ASSIGN(root, c.build(e), TaqlError);
    CompiledExpr out(std::move(root));
    out.env_ = &env;
    return out;
}

Vec::Type CompiledExpr::type() const { return root_->type; }
bool CompiledExpr::constant() const { return root_->const_value != nullptr; }

TaqlExpected<VecRef> CompiledExpr::eval_batch(std::span<const uint64_t> rows) const {
    // Every loop over a table's rows goes through here a batch at a time.
    ORVALA_TRY(check_interrupt(), TaqlError);
    Batch b{rows, env_, {}};
    return root_->eval(b);
}

// Stops at the first failed row and returns its error, discarding the values already collected.
TaqlExpected<std::vector<TqValue>> CompiledExpr::values(std::span<const uint64_t> rows) const {
    std::vector<TqValue> out;
    out.reserve(rows.size());
    for (size_t first = 0; first < rows.size(); first += kBatchRows) {
        const auto part = rows.subspan(first, std::min(kBatchRows, rows.size() - first));
        ORVALA_TRY_ASSIGN(v, eval_batch(part), TaqlError);
        for (size_t k = 0; k < part.size(); ++k) {
            if (v->failed(k)) return std::unexpected(v->error(k));
            out.push_back(v->value(k));
        }
    }
    return out;
}

TaqlExpected<void> CompiledExpr::select_into(std::span<const uint64_t> rows, std::vector<uint64_t>& out,
                                             uint64_t stop_at) const {
    // stop_at bounds both loops, counting rows already in out, so selection can end in the middle
    // of a batch; failed rows are dropped like false ones unless names_nothing matches their
    // error.
    for (size_t first = 0; first < rows.size() && out.size() < stop_at; first += kBatchRows) {
        const auto part = rows.subspan(first, std::min(kBatchRows, rows.size() - first));
        ORVALA_TRY_ASSIGN(v, eval_batch(part), TaqlError);
        // A name that is no column or function fails every row alike: the
        // statement is wrong, not the row, so it is reported, never
        // filtered away.
        for (const auto& e : v->errors)
            if (names_nothing(e)) return std::unexpected(e);
        for (size_t k = 0; k < part.size() && out.size() < stop_at; ++k)
            if (!v->failed(k) && truthy_at(*v, k)) out.push_back(part[k]);
    }
    return {};
}

TaqlExpected<std::vector<uint64_t>> CompiledExpr::select(std::span<const uint64_t> rows) const {
    std::vector<uint64_t> out;
    // Collects every row whose value is true, with the default stop_at.
    ORVALA_TRY(select_into(rows, out), TaqlError);
    return out;
}

}  // namespace orvala::taql
