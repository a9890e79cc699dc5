/*
 * Splits rows into groups whose GROUPBY key values are equal, numbering the groups in the order
 * their first row appears. group_rows and group_all_rows both feed group_batches through
 * RowBatches, which either slices a given row list or generates consecutive row numbers one batch
 * at a time. Keys are compiled once and evaluated per batch, and each row is checked for key
 * failures before it is placed. A single typed key is looked up by its 64-bit pattern in BitsIndex
 * or by its text in a hash map. Several keys, or one untyped key, are looked up as a list of
 * TqValues.
 */
#include "taql/agg/grouping.h"

#include <bit>
#include <unordered_map>

#include "base/result.h"
#include "taql/eval/vector_eval.h"

namespace orvala::taql {

namespace {

// Open addressing from 64-bit keys to group numbers, for integer, float
// (by bit pattern) and boolean keys.
class BitsIndex {
public:
    // Capacities stay powers of two, so mask_ and shift_ replace a modulo.
    BitsIndex() { rehash(64); }

    // The group of `key`, or `next` after entering it.
    uint32_t find_or_add(uint64_t key, uint32_t next) {
        size_t h = slot(key);
        // Linear probing walks forward until it finds the key or an empty slot; one always exists
        // because the table is kept at most half full.
        while (vals_[h] != kEmpty) {
            if (keys_[h] == key) return vals_[h];
            h = (h + 1) & mask_;
        }
        keys_[h] = key;
        vals_[h] = next;
        // With 64 slots, the 33rd key makes 66 > 64 and doubles the table to 128.
        if (++size_ * 2 > keys_.size()) rehash(keys_.size() * 2);
        return next;
    }

private:
    // Emptiness is marked in vals_, not keys_, so any 64-bit key, zero included, can be stored.
    static constexpr uint32_t kEmpty = UINT32_MAX;
    // Multiplicative hashing keeps the top bits of the product: with 64 slots shift_ is 58, so the
    // slot is the top 6 bits.
    size_t slot(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_) & mask_; }
    void rehash(size_t cap) {
        std::vector<uint64_t> ok = std::move(keys_);
        std::vector<uint32_t> ov = std::move(vals_);
        keys_.assign(cap, 0);
        vals_.assign(cap, kEmpty);
        mask_ = cap - 1;
        // countr_zero of a power of two is its log2, so 128 slots give shift 57.
        shift_ = 64 - std::countr_zero(cap);
        for (size_t k = 0; k < ov.size(); ++k) {
            if (ov[k] == kEmpty) continue;
            size_t h = slot(ok[k]);
            while (vals_[h] != kEmpty) h = (h + 1) & mask_;
            keys_[h] = ok[k];
            vals_[h] = ov[k];
        }
    }
    std::vector<uint64_t> keys_;
    std::vector<uint32_t> vals_;
    size_t mask_ = 0, size_ = 0;
    int shift_ = 58;
};

struct ListHash {
    size_t operator()(const std::vector<TqValue>& key) const {
        size_t h = key.size();
        // Folds in the length and then each element's hash in order, so element order affects the
        // hash.
        for (const auto& v : key) h = h * 1000003 ^ TqValueHash{}(v);
        return h;
    }
};

}  // namespace

namespace {

// Rows handed out a batch at a time: a given list, or 0 .. n - 1 made one
// batch at a time (a GROUPBY without WHERE never holds a list of all rows).
class RowBatches {
public:
    explicit RowBatches(std::span<const uint64_t> rows) : rows_(rows), n_(rows.size()) {}
    explicit RowBatches(uint64_t n) : n_(n), all_(true) {}
    uint64_t size() const { return n_; }
    // The scratch span is overwritten by the next call, so each batch must be used up before the
    // next is requested.
    std::span<const uint64_t> batch(uint64_t first) {
        const uint64_t n = std::min<uint64_t>(kBatchRows, n_ - first);
        if (!all_) return rows_.subspan(first, n);
        scratch_.resize(n);
        for (uint64_t k = 0; k < n; ++k) scratch_[k] = first + k;
        return scratch_;
    }

private:
    std::span<const uint64_t> rows_;
    uint64_t n_ = 0;
    bool all_ = false;
    std::vector<uint64_t> scratch_;
};

TaqlExpected<std::vector<std::vector<uint64_t>>> group_batches(const EvalEnv& env, std::span<const ExprPtr> keys,
                                                              RowBatches rows);

}  // namespace

TaqlExpected<std::vector<std::vector<uint64_t>>> group_rows(const EvalEnv& env, std::span<const ExprPtr> keys,
                                                          std::span<const uint64_t> rows) {
    return group_batches(env, keys, RowBatches(rows));
}

TaqlExpected<std::vector<std::vector<uint64_t>>> group_all_rows(const EvalEnv& env, std::span<const ExprPtr> keys,
                                                              uint64_t nrow) {
    return group_batches(env, keys, RowBatches(nrow));
}

namespace {

TaqlExpected<std::vector<std::vector<uint64_t>>> group_batches(const EvalEnv& env, std::span<const ExprPtr> keys,
                                                              RowBatches rows) {
    std::vector<CompiledExpr> compiled;
    for (const auto& k : keys) {
        ORVALA_TRY_ASSIGN(c, CompiledExpr::compile(*k, env), TaqlError);
        compiled.push_back(std::move(c));
    }
    std::vector<std::vector<uint64_t>> groups;
    // Keys are compiled before this check, so a compile error is reported even with no rows.
    if (rows.size() == 0) return groups;
    // With no keys, every row falls into one single group.
    if (compiled.empty()) {
        groups.emplace_back();
        for (uint64_t first = 0; first < rows.size(); first += kBatchRows) {
            const auto part = rows.batch(first);
            groups.back().insert(groups.back().end(), part.begin(), part.end());
        }
        return groups;
    }
    const bool one_typed = compiled.size() == 1 && compiled[0].type() != Vec::Type::Val;
    BitsIndex bits;
    std::unordered_map<std::string, uint32_t> texts;
    std::unordered_map<std::vector<TqValue>, uint32_t, ListHash> lists;
    std::vector<VecRef> batch(compiled.size());
    std::vector<TqValue> key(compiled.size());
    for (size_t first = 0; first < rows.size(); first += kBatchRows) {
        const auto part = rows.batch(first);
        for (size_t j = 0; j < compiled.size(); ++j) {
            ORVALA_TRY_ASSIGN(v, compiled[j].eval_batch(part), TaqlError);
            batch[j] = std::move(v);
        }
        for (size_t k = 0; k < part.size(); ++k) {
            // Every key is checked at this row before the row is placed, so the error returned is
            // the first failing key of the first failing row.
            for (const auto& v : batch)
                if (v->failed(k)) return std::unexpected(v->error(k));
            // next is the number a new group would get; a lookup that returns it means the key was
            // new, and a group is appended.
            const auto next = static_cast<uint32_t>(groups.size());
            uint32_t g;
            if (one_typed) {
                const Vec& v = *batch[0];
                const size_t at = v.at(k);
                switch (v.type) {
                    case Vec::Type::Bool: g = bits.find_or_add(v.b[at], next); break;
                    case Vec::Type::Int: g = bits.find_or_add(static_cast<uint64_t>(v.i[at]), next); break;
                    // Floats are keyed by bit pattern, so 0.0 and -0.0 form two groups while
                    // identical NaN patterns share one.
                    case Vec::Type::Float: g = bits.find_or_add(std::bit_cast<uint64_t>(v.f[at]), next); break;
                    default: g = texts.try_emplace(v.s[at], next).first->second; break;
                }
            } else {
                // The key buffer is reused for every row; try_emplace copies it only when a new
                // group is entered.
                for (size_t j = 0; j < batch.size(); ++j) key[j] = batch[j]->value(k);
                g = lists.try_emplace(key, next).first->second;
            }
            if (g == next) groups.emplace_back();
            groups[g].push_back(part[k]);
        }
    }
    return groups;
}

}  // namespace

}  // namespace orvala::taql
