/*
 * Sorts rows, or whole groups, by ORDERBY keys. It sorts a list of positions with stable_sort_by
 * and then moves the elements into that order. For rows, each key is compiled once and its value
 * at every row is stored in a typed lane of KeyValues where the compiled type allows, so most
 * comparisons avoid TqValue. For groups, each key is evaluated per group with eval_group and kept
 * as TqValues. Keys are compared in sequence; the first nonzero result decides, with its sign
 * flipped for DESC.
 */
#include "taql/agg/order.h"

#include "base/result.h"
#include "taql/agg/stable_sort.h"
#include "taql/eval/vector_eval.h"

namespace orvala::taql {

namespace {

// One key's values for every element, typed where the expression is.
struct KeyValues {
    Vec::Type type = Vec::Type::Val;
    bool desc = false;
    std::vector<uint8_t> b;
    std::vector<int64_t> i;
    std::vector<double> f;
    std::vector<std::string> s;
    std::vector<TqValue> v;

    // compare() of the values of elements x and y, as -1, 0, 1.
    int cmp(size_t x, size_t y) const {
        // Each case builds -1, 0 or 1 from two comparisons, so a float NaN compares equal to every
        // value.
        switch (type) {
            case Vec::Type::Bool: return (b[x] > b[y]) - (b[x] < b[y]);
            case Vec::Type::Int: return (i[x] > i[y]) - (i[x] < i[y]);
            case Vec::Type::Float: return (f[x] > f[y]) - (f[x] < f[y]);
            case Vec::Type::Str: {
                const int c = s[x].compare(s[y]);
                return (c > 0) - (c < 0);
            }
            case Vec::Type::Val: {
                const auto c = compare(v[x], v[y]);
                return c < 0 ? -1 : c > 0 ? 1 : 0;
            }
        }
        return 0;
    }
};

// The key of every row, in order; the first failing row's error.
TaqlExpected<std::optional<KeyValues>> row_key(const EvalEnv& env, const OrderKey& key, std::span<const uint64_t> rows) {
    ORVALA_TRY_ASSIGN(c, CompiledExpr::compile(*key.expr, env), TaqlError);
    KeyValues kv;
    kv.type = c.type();
    kv.desc = key.desc;
    const size_t n = rows.size();
    if (c.constant()) {
        // The same value everywhere: it orders nothing, but its failure ends
        // the sort.
        if (n == 0) return std::optional<KeyValues>();
        // Only the first row is evaluated: its failure ends the sort, otherwise the constant key
        // is dropped.
        ORVALA_TRY_ASSIGN(v, c.eval_batch(rows.first(1)), TaqlError);
        if (v->failed(0)) return std::unexpected(v->error(0));
        return std::optional<KeyValues>();
    }
    switch (kv.type) {
        case Vec::Type::Bool: kv.b.resize(n); break;
        case Vec::Type::Int: kv.i.resize(n); break;
        case Vec::Type::Float: kv.f.resize(n); break;
        case Vec::Type::Str: kv.s.resize(n); break;
        case Vec::Type::Val: kv.v.resize(n); break;
    }
    // A value is stored at first + k, its element's index in rows, which the comparisons later
    // use.
    for (size_t first = 0; first < n; first += kBatchRows) {
        const auto part = rows.subspan(first, std::min(kBatchRows, n - first));
        ORVALA_TRY_ASSIGN(v, c.eval_batch(part), TaqlError);
        for (size_t k = 0; k < part.size(); ++k) {
            if (v->failed(k)) return std::unexpected(v->error(k));
            const size_t at = v->at(k);
            switch (kv.type) {
                case Vec::Type::Bool: kv.b[first + k] = v->b[at]; break;
                case Vec::Type::Int: kv.i[first + k] = v->i[at]; break;
                case Vec::Type::Float: kv.f[first + k] = v->f[at]; break;
                case Vec::Type::Str: kv.s[first + k] = v->s[at]; break;
                case Vec::Type::Val: kv.v[first + k] = v->v[at]; break;
            }
        }
    }
    return std::optional<KeyValues>(std::move(kv));
}

// The positions 0..n-1 sorted by the keys.
template <class Index>
std::vector<Index> sorted_positions(size_t n, const std::vector<KeyValues>& keys) {
    std::vector<Index> pos(n);
    for (size_t k = 0; k < n; ++k) pos[k] = static_cast<Index>(k);
    // With a single float key the key travels with its position inside Item, giving the same order
    // as the general path without an indirect lookup per comparison.
    if (keys.size() == 1 && keys[0].type == Vec::Type::Float) {
        // One float key: the values travel with the positions.
        struct Item {
            double key;
            Index pos;
        };
        std::vector<Item> items(n);
        for (size_t k = 0; k < n; ++k) items[k] = {keys[0].f[k], static_cast<Index>(k)};
        // sign reverses the comparison for DESC: keys 3, 1, 2 descending give positions 0, 2, 1.
        const int sign = keys[0].desc ? -1 : 1;
        stable_sort_by(std::span<Item>(items), [sign](const Item& x, const Item& y) {
            return sign * ((x.key > y.key) - (x.key < y.key));
        });
        for (size_t k = 0; k < n; ++k) pos[k] = items[k].pos;
        return pos;
    }
    stable_sort_by(std::span<Index>(pos), [&keys](Index x, Index y) {
        for (const auto& key : keys) {
            const int c = key.cmp(x, y);
            // A tie on every key returns 0, and the stable sort then keeps the input order.
            if (c != 0) return key.desc ? -c : c;
        }
        return 0;
    });
    return pos;
}

template <class T>
std::vector<T> rearranged(std::vector<T> items, const std::vector<KeyValues>& keys) {
    std::vector<T> out;
    out.reserve(items.size());
    // Positions are uint32_t when the count fits, which halves the position array; larger inputs
    // use 64-bit positions.
    if (items.size() <= UINT32_MAX) {
        for (uint32_t p : sorted_positions<uint32_t>(items.size(), keys)) out.push_back(std::move(items[p]));
    } else {
        for (uint64_t p : sorted_positions<uint64_t>(items.size(), keys)) out.push_back(std::move(items[p]));
    }
    return out;
}

}  // namespace

TaqlExpected<std::vector<uint64_t>> sort_rows(EvalCtx& ctx, std::span<const uint64_t> rows,
                                            std::span<const OrderKey> keys) {
    std::vector<KeyValues> values;
    for (const auto& key : keys) {
        ORVALA_TRY_ASSIGN(kv, row_key(ctx.env(), key, rows), TaqlError);
        if (kv) values.push_back(std::move(*kv));
    }
    std::vector<uint64_t> out(rows.begin(), rows.end());
    // When every key was constant, no key remains and the rows keep their input order.
    if (values.empty()) return out;
    return rearranged(std::move(out), values);
}

TaqlExpected<std::vector<std::vector<uint64_t>>> sort_groups(GroupEval& g, std::vector<std::vector<uint64_t>> groups,
                                                           std::span<const OrderKey> keys) {
    std::vector<KeyValues> values;
    for (const auto& key : keys) {
        KeyValues kv;
        kv.desc = key.desc;
        // Group keys keep the default Val type, so they are always compared through compare().
        kv.v.reserve(groups.size());
        for (const auto& group : groups) {
            ORVALA_TRY_ASSIGN(v, eval_group(g, *key.expr, group), TaqlError);
            kv.v.push_back(std::move(v));
        }
        values.push_back(std::move(kv));
    }
    if (values.empty()) return groups;
    return rearranged(std::move(groups), values);
}

}  // namespace orvala::taql
