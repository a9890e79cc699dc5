#include "taql/exec/fast_filter.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/result.h"
#include "base/stack_room.h"
#include "taql/parse/token.h"

namespace orvala::taql {
namespace {

using K = BinOp::Kind;

// One comparison of a column with a number, as written (column on the left
// or on the right of the operator).
struct Leaf {
    const ColumnReader* reader = nullptr;
    K op = K::Eq;
    bool column_left = true;
    bool literal_int = true;
    int64_t li = 0;
    double lf = 0.0;
};

bool is_comparison(K k) { return k == K::Eq || k == K::Ne || k == K::Lt || k == K::Le || k == K::Gt || k == K::Ge; }

// A number written in the statement: an Int or Float literal, or its
// negation.
bool literal(const Expr& e, Leaf& leaf) {
    if (const auto* i = e.get<Expr::Int>()) {
        leaf.literal_int = true;
        leaf.li = i->value;
        return true;
    }
    if (const auto* f = e.get<Expr::Float>()) {
        leaf.literal_int = false;
        leaf.lf = f->value;
        return !std::isnan(f->value);
    }
    if (const auto* u = e.get<Expr::Unary>(); u && u->op == UnaryOp::Neg) {
        if (const auto* i = u->operand->get<Expr::Int>(); i && i->value != INT64_MIN) {
            leaf.literal_int = true;
            leaf.li = -i->value;
            return true;
        }
        if (const auto* f = u->operand->get<Expr::Float>(); f && !std::isnan(f->value)) {
            leaf.literal_int = false;
            leaf.lf = -f->value;
            return true;
        }
    }
    return false;
}

bool column(const Expr& e, const TableColumns& source, Leaf& leaf) {
    const auto* n = e.get<Expr::Name>();
    if (!n || iequals(n->name, "ROWID")) return false;
    const auto col = source.find(n->name);
    if (!col) return false;
    leaf.reader = source.raw_reader(*col);
    return leaf.reader != nullptr;
}

// The leaves of an AND tree, or false for any other form.
bool leaves(const Expr& e, const TableColumns& source, std::vector<Leaf>& out) {
    if (stack_low()) return false;  // the evaluator reports what is too deep
    const auto* b = e.get<Expr::Binary>();
    if (!b) return false;
    if (b->op.kind == K::And) return leaves(*b->left, source, out) && leaves(*b->right, source, out);
    if (b->op.kind == K::Between && !b->op.negated) {
        // column BETWEEN lo AND hi is column >= lo AND column <= hi.
        const auto& bounds = b->right->get<Expr::Set>()->elements;
        Leaf lo, hi;
        if (!column(*b->left, source, lo) || !literal(*bounds[0], lo) || !literal(*bounds[1], hi)) return false;
        lo.op = K::Ge;
        hi.op = K::Le;
        hi.reader = lo.reader;
        out.push_back(lo);
        out.push_back(hi);
        return true;
    }
    if (!is_comparison(b->op.kind)) return false;
    Leaf leaf;
    leaf.op = b->op.kind;
    if (column(*b->left, source, leaf) && literal(*b->right, leaf)) leaf.column_left = true;
    else if (column(*b->right, source, leaf) && literal(*b->left, leaf)) leaf.column_left = false;
    else return false;
    out.push_back(leaf);
    return true;
}

// The operator seen from the other side: a OP b is b flip(OP) a.
K flip(K op) {
    switch (op) {
        case K::Lt: return K::Gt;
        case K::Le: return K::Ge;
        case K::Gt: return K::Lt;
        case K::Ge: return K::Le;
        default: return op;
    }
}

// mask[i] &= pred(get(i)); kept a plain loop, so that it vectorises.
template <class Get, class Pred>
void mask_and(uint8_t* __restrict mask, size_t n, Get get, Pred pred) {
    for (size_t i = 0; i < n; ++i) mask[i] &= static_cast<uint8_t>(pred(get(i)));
}

// x OP lit for integers, exactly, in the type T that both fit in (the
// stored type where the literal fits in it: compares that the vector units
// have for 8 to 32-bit integers, not for 64-bit ones).
template <class T, class Get>
void compare_ints(K op, uint8_t* m, size_t n, Get get, T lit) {
    switch (op) {
        case K::Eq: mask_and(m, n, get, [lit](T x) { return x == lit; }); break;
        case K::Ne: mask_and(m, n, get, [lit](T x) { return x != lit; }); break;
        case K::Lt: mask_and(m, n, get, [lit](T x) { return x < lit; }); break;
        case K::Le: mask_and(m, n, get, [lit](T x) { return x <= lit; }); break;
        case K::Gt: mask_and(m, n, get, [lit](T x) { return x > lit; }); break;
        case K::Ge: mask_and(m, n, get, [lit](T x) { return x >= lit; }); break;
        default: break;
    }
}

// x OP lit for doubles. A NaN x orders as equal to lit, or, with
// `nan_less`, as less than it.
template <class Get>
void compare_reals(K op, uint8_t* m, size_t n, Get get, double lit, bool nan_less) {
    if (nan_less) {
        switch (op) {
            case K::Eq: mask_and(m, n, get, [lit](double x) { return x == lit; }); break;
            case K::Ne: mask_and(m, n, get, [lit](double x) { return !(x == lit); }); break;
            case K::Lt: mask_and(m, n, get, [lit](double x) { return !(x >= lit); }); break;
            case K::Le: mask_and(m, n, get, [lit](double x) { return !(x > lit); }); break;
            case K::Gt: mask_and(m, n, get, [lit](double x) { return x > lit; }); break;
            case K::Ge: mask_and(m, n, get, [lit](double x) { return x >= lit; }); break;
            default: break;
        }
        return;
    }
    switch (op) {
        case K::Eq: mask_and(m, n, get, [lit](double x) { return x == lit || x != x; }); break;
        case K::Ne: mask_and(m, n, get, [lit](double x) { return x < lit || x > lit; }); break;
        case K::Lt: mask_and(m, n, get, [lit](double x) { return x < lit; }); break;
        case K::Le: mask_and(m, n, get, [lit](double x) { return !(x > lit); }); break;
        case K::Gt: mask_and(m, n, get, [lit](double x) { return x > lit; }); break;
        case K::Ge: mask_and(m, n, get, [lit](double x) { return !(x < lit); }); break;
        default: break;
    }
}

template <class Stored, bool Swap>
Stored load(const uint8_t* p) {
    using Bits = std::conditional_t<sizeof(Stored) == 1, uint8_t,
                 std::conditional_t<sizeof(Stored) == 2, uint16_t,
                 std::conditional_t<sizeof(Stored) == 4, uint32_t, uint64_t>>>;
    Bits b;
    std::memcpy(&b, p, sizeof(Stored));
    if constexpr (Swap && sizeof(Stored) > 1) b = std::byteswap(b);
    return std::bit_cast<Stored>(b);
}

// Applies one leaf to the mask of the rows it receives, run by run.
template <class Stored, bool Swap>
class LeafSink final : public RawSink {
public:
    LeafSink(const Leaf& leaf, uint8_t* mask, size_t n) : leaf_(leaf), mask_(mask), n_(n) {}

    TableReadResult<void> put_run(std::span<const uint8_t> bytes, uint64_t ncells) override {
        if (ncells > n_ - done_ || bytes.size() != ncells * sizeof(Stored)) return bad_run();
        const uint8_t* p = bytes.data();
        run(ncells, [p](size_t i) { return load<Stored, Swap>(p + i * sizeof(Stored)); });
        return {};
    }
    TableReadResult<void> put_repeated(std::span<const uint8_t> cell, uint64_t ncells) override {
        if (ncells > n_ - done_ || cell.size() != sizeof(Stored)) return bad_run();
        const Stored v = load<Stored, Swap>(cell.data());
        run(ncells, [v](size_t) { return v; });
        return {};
    }
    size_t done() const { return done_; }

private:
    static std::unexpected<TableReadError> bad_run() {
        return std::unexpected(TableReadError{TableReadError::RawUnsupported{std::string(), "a run of another size"}});
    }

    // The comparison as the general evaluator orders its operands: with
    // the column on the right, a OP b is taken as b flip(OP) a, and a NaN
    // cell then orders as equal; on the left, a NaN cell is less than an
    // Int and equal to a Float.
    template <class Get>
    void run(size_t n, Get get) {
        uint8_t* m = mask_ + done_;
        done_ += n;
        const Leaf& l = leaf_;
        const K op = l.column_left ? l.op : flip(l.op);
        if constexpr (std::is_integral_v<Stored>) {
            constexpr bool wide = std::is_same_v<Stored, int64_t> || std::is_same_v<Stored, uint64_t>;
            const bool fits = l.li >= static_cast<int64_t>(std::numeric_limits<Stored>::min()) &&
                              (wide || l.li <= static_cast<int64_t>(std::numeric_limits<Stored>::max()));
            if (l.literal_int && fits && !wide)
                compare_ints<Stored>(op, m, n, get, static_cast<Stored>(l.li));
            else if (l.literal_int)
                compare_ints<int64_t>(op, m, n, [&](size_t i) { return static_cast<int64_t>(get(i)); }, l.li);
            else compare_reals(op, m, n, [&](size_t i) { return static_cast<double>(get(i)); }, l.lf, false);
        } else {
            const double lit = l.literal_int ? static_cast<double>(l.li) : l.lf;
            const bool nan_less = l.column_left && l.literal_int;
            compare_reals(op, m, n, [&](size_t i) { return static_cast<double>(get(i)); }, lit, nan_less);
        }
    }

    const Leaf& leaf_;
    uint8_t* mask_;
    size_t n_;
    size_t done_ = 0;
};

template <class Stored>
TaqlExpected<bool> apply_leaf(const Leaf& leaf, uint64_t first, size_t n, uint8_t* mask) {
    const bool swap = leaf.reader->raw_swap_unit() != 0;
    size_t done = 0;
    if (swap) {
        LeafSink<Stored, true> sink(leaf, mask, n);
        ORVALA_TRY(leaf.reader->raw(first, n, sink), TaqlError);
        done = sink.done();
    } else {
        LeafSink<Stored, false> sink(leaf, mask, n);
        ORVALA_TRY(leaf.reader->raw(first, n, sink), TaqlError);
        done = sink.done();
    }
    return done == n;
}

TaqlExpected<bool> apply_leaf(const Leaf& leaf, uint64_t first, size_t n, uint8_t* mask) {
    switch (leaf.reader->desc().data_type) {
        case DataType::Char:
        case DataType::UChar: return apply_leaf<uint8_t>(leaf, first, n, mask);
        case DataType::Short: return apply_leaf<int16_t>(leaf, first, n, mask);
        case DataType::UShort: return apply_leaf<uint16_t>(leaf, first, n, mask);
        case DataType::Int: return apply_leaf<int32_t>(leaf, first, n, mask);
        case DataType::UInt: return apply_leaf<uint32_t>(leaf, first, n, mask);
        case DataType::Int64: return apply_leaf<int64_t>(leaf, first, n, mask);
        case DataType::Float: return apply_leaf<float>(leaf, first, n, mask);
        case DataType::Double: return apply_leaf<double>(leaf, first, n, mask);
        default: return false;
    }
}

// Rows per block: the mask stays in the cache, the runs stay long.
constexpr uint64_t kBlockRows = 1 << 15;

}  // namespace

std::optional<TaqlExpected<std::vector<uint64_t>>> fast_filter(const TableColumns& source, const Expr& cond,
                                                               uint64_t stop_at, bool count_only) {
    std::vector<Leaf> list;
    if (!leaves(cond, source, list)) return std::nullopt;
    const uint64_t nrow = source.nrow();
    std::vector<uint64_t> kept;
    uint64_t count = 0;
    std::vector<uint8_t> mask(kBlockRows);
    for (uint64_t first = 0; first < nrow && kept.size() < stop_at; first += kBlockRows) {
        const size_t n = static_cast<size_t>(std::min(kBlockRows, nrow - first));
        std::fill_n(mask.begin(), n, uint8_t{1});
        for (const Leaf& leaf : list) {
            auto ok = apply_leaf(leaf, first, n, mask.data());
            if (!ok) return TaqlExpected<std::vector<uint64_t>>(std::unexpected(std::move(ok.error())));
            if (!*ok) return std::nullopt;  // a reader that does not deliver every row: the general path
        }
        source.pages_read(n * list.size());
        if (count_only) {
            for (size_t i = 0; i < n; ++i) count += mask[i];
            continue;
        }
        for (size_t i = 0; i < n && kept.size() < stop_at; ++i)
            if (mask[i]) kept.push_back(first + i);
    }
    if (count_only) kept.assign(1, count);
    return TaqlExpected<std::vector<uint64_t>>(std::move(kept));
}

}  // namespace orvala::taql
