/*
 * Holds the buffered cells of one column, as single cells in a map keyed by row and as dense runs
 * of consecutive rows sharing one flat element array. Single cells carry an edited flag, while a
 * cell of any run counts as edited. Writing a run removes the single cells it covers and trims
 * older runs, so runs_ stays sorted by first row without overlaps, which edited_cell's binary
 * search relies on. drop_rows renumbers both forms after rows are removed.
 */
#include "table/column_edits.h"

#include <algorithm>
#include <iterator>

#include "base/internal_error.h"

namespace orvala {

// Throws rather than clamping when [start, start + n) runs past the data. The check is written so
// that start + n cannot overflow.
ArrayData slice_elements(const ArrayData& data, uint64_t start, uint64_t n) {
    return std::visit(
        [&](const auto& v) -> ArrayData {
            using V = std::decay_t<decltype(v)>;
            if (start > v.size() || n > v.size() - start) throw InternalError("slice_elements beyond the data");
            return V(v.begin() + static_cast<ptrdiff_t>(start), v.begin() + static_cast<ptrdiff_t>(start + n));
        },
        static_cast<const ArrayDataVariant&>(data));
}

uint64_t DenseRun::cell_elements() const {
    // A scalar run has one element per cell. An array run has the product of cell_shape: [3, 4]
    // gives 12, and an empty shape gives 1.
    if (!array_cells) return 1;
    uint64_t n = 1;
    for (uint32_t e : cell_shape) n *= e;
    return n;
}

RecordValue DenseRun::cell(uint64_t row) const {
    uint64_t i = row - first;
    if (array_cells) {
        uint64_t k = cell_elements();
        // Cell i covers elements i*k up to i*k+k; slice_elements throws if the row lies past the
        // run.
        return RecordValue(ArrayValue{cell_shape, slice_elements(elements, i * k, k)});
    }
    return std::visit(
        [&](const auto& v) -> RecordValue {
            if (i >= v.size()) throw InternalError("dense run cell beyond its elements");
            using E = typename std::decay_t<decltype(v)>::value_type;
            return RecordValue(static_cast<E>(v[i]));
        },
        static_cast<const ArrayDataVariant&>(elements));
}

bool DenseRun::same_layout(const DenseRun& other) const {
    // Runs match when the cell form, the shape and the C++ element type all agree, so elements can
    // be copied between them.
    return array_cells == other.array_cells && cell_shape == other.cell_shape &&
           elements.index() == other.elements.index();
}

void ColumnEdits::put(uint64_t row, RecordValue value, bool edited) {
    // A later put for the same row replaces the earlier cell and its flag.
    sparse_.insert_or_assign(row, BufferedCell{std::move(value), edited});
}

bool ColumnEdits::has_edited() const {
    if (!runs_.empty()) return true;
    return std::any_of(sparse_.begin(), sparse_.end(), [](const auto& e) { return e.second.edited; });
}

std::optional<RecordValue> ColumnEdits::edited_cell(uint64_t row) const {
    // A single edited cell wins over a run. A cell buffered without the edited flag falls through
    // to the runs.
    if (auto it = sparse_.find(row); it != sparse_.end() && it->second.edited) return it->second.value;
    auto r = std::upper_bound(runs_.begin(), runs_.end(), row,
                              [](uint64_t x, const DenseRun& run) { return x < run.first; });
    // upper_bound finds the first run starting after row, so only the run before it can hold row.
    // With runs 0..5 and 10..20, row 12 picks the second.
    if (r != runs_.begin() && row < std::prev(r)->end()) return std::prev(r)->cell(row);
    return std::nullopt;
}

const BufferedCell* ColumnEdits::sparse_cell(uint64_t row) const {
    auto it = sparse_.find(row);
    return it == sparse_.end() ? nullptr : &it->second;
}

namespace {

// Copies the elements of `src` into `dst` from element `at` on (same kind).
void copy_into(ArrayData& dst, uint64_t at, const ArrayData& src) {
    std::visit(
        [&](auto& d) {
            using V = std::decay_t<decltype(d)>;
            const auto& s = std::get<V>(static_cast<const ArrayDataVariant&>(src));
            if (at > d.size() || s.size() > d.size() - at) throw InternalError("dense run copy beyond its elements");
            std::copy(s.begin(), s.end(), d.begin() + static_cast<ptrdiff_t>(at));
        },
        static_cast<ArrayDataVariant&>(dst));
}

// The part [lo, hi) of a run, as a run of its own.
DenseRun sub_run(const DenseRun& run, uint64_t lo, uint64_t hi) {
    uint64_t k = run.cell_elements();
    DenseRun part;
    part.first = lo;
    part.ncells = hi - lo;
    part.array_cells = run.array_cells;
    part.cell_shape = run.cell_shape;
    part.elements = slice_elements(run.elements, (lo - run.first) * k, (hi - lo) * k);
    return part;
}

}  // namespace

// Runs wholly outside [first, end) are kept unchanged. An overlapping run keeps only its parts
// below first and from end on, so 10..20 cut by 12..15 leaves 10..12 and 15..20, in row order.
void ColumnEdits::cut_runs(uint64_t first, uint64_t end) {
    std::vector<DenseRun> kept;
    kept.reserve(runs_.size() + 1);
    for (auto& run : runs_) {
        if (run.end() <= first || run.first >= end) {
            kept.push_back(std::move(run));
            continue;
        }
        if (run.first < first) kept.push_back(sub_run(run, run.first, first));
        if (run.end() > end) kept.push_back(sub_run(run, end, run.end()));
    }
    runs_ = std::move(kept);
}

void ColumnEdits::put_run(DenseRun run) {
    if (run.ncells == 0) return;
    if (run.elements.size() != run.ncells * run.cell_elements()) throw InternalError("dense run of the wrong size");
    // Single cells in the run's rows are dropped, so the rows read the run's values.
    sparse_.erase(sparse_.lower_bound(run.first), sparse_.lower_bound(run.end()));
    // Inside one older run of the same layout: write over its elements.
    auto r = std::upper_bound(runs_.begin(), runs_.end(), run.first,
                              [](uint64_t x, const DenseRun& old) { return x < old.first; });
    if (r != runs_.begin()) {
        DenseRun& old = *std::prev(r);
        // Example: an old run of rows 10..20 takes a new run of rows 12..15 by copying its
        // elements in at (12 - 10) * k, without adding a run.
        if (old.first <= run.first && run.end() <= old.end() && old.same_layout(run)) {
            copy_into(old.elements, (run.first - old.first) * old.cell_elements(), run.elements);
            return;
        }
    }
    // Otherwise the covered rows are cut from older runs, and the new run is inserted at its
    // sorted place.
    cut_runs(run.first, run.end());
    auto at = std::upper_bound(runs_.begin(), runs_.end(), run.first,
                               [](uint64_t x, const DenseRun& old) { return x < old.first; });
    runs_.insert(at, std::move(run));
}

void ColumnEdits::put_runs(std::vector<DenseRun> fresh) {
    // Empty runs are removed first, so they neither trip the order check nor get merged in.
    std::erase_if(fresh, [](const DenseRun& run) { return run.ncells == 0; });
    if (fresh.empty()) return;
    for (size_t i = 0; i < fresh.size(); ++i) {
        const DenseRun& run = fresh[i];
        if (run.elements.size() != run.ncells * run.cell_elements()) throw InternalError("dense run of the wrong size");
        if (i > 0 && fresh[i - 1].end() > run.first) throw InternalError("dense runs out of order or overlapping");
        sparse_.erase(sparse_.lower_bound(run.first), sparse_.lower_bound(run.end()));
    }
    // The parts of the older runs that no new run covers, then both lists
    // merged by first row.
    std::vector<DenseRun> kept;
    kept.reserve(runs_.size());
    size_t f = 0;
    // Both lists are sorted, so fresh runs ending at or before this old run also end before every
    // later one, and f only moves forward.
    for (auto& old : runs_) {
        while (f < fresh.size() && fresh[f].end() <= old.first) ++f;
        if (f == fresh.size() || fresh[f].first >= old.end()) {
            kept.push_back(std::move(old));
            continue;
        }
        uint64_t lo = old.first;
        // Example: old 0..10 with fresh runs 2..4 and 6..8 keeps 0..2, 4..6 and 8..10.
        for (size_t g = f; lo < old.end(); ++g) {
            if (g == fresh.size() || fresh[g].first >= old.end()) {
                kept.push_back(sub_run(old, lo, old.end()));
                break;
            }
            if (fresh[g].first > lo) kept.push_back(sub_run(old, lo, fresh[g].first));
            lo = std::max(lo, fresh[g].end());
        }
    }
    std::vector<DenseRun> merged;
    merged.reserve(kept.size() + fresh.size());
    // Kept parts and fresh runs never overlap, so merging by first row keeps runs_ sorted.
    std::merge(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()),
               std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()),
               std::back_inserter(merged), [](const DenseRun& a, const DenseRun& b) { return a.first < b.first; });
    runs_ = std::move(merged);
}

// dropped must be sorted for the binary searches. Each kept row moves down by the number of
// dropped rows below it.
void ColumnEdits::drop_rows(std::span<const uint64_t> dropped) {
    if (dropped.empty()) return;
    // The number of dropped rows below r.
    auto below = [&](uint64_t r) {
        return static_cast<uint64_t>(std::lower_bound(dropped.begin(), dropped.end(), r) - dropped.begin());
    };
    auto is_dropped = [&](uint64_t r) { return std::binary_search(dropped.begin(), dropped.end(), r); };

    std::map<uint64_t, BufferedCell> sparse;
    for (auto& [row, cell] : sparse_) {
        if (is_dropped(row)) continue;
        // Renumbering keeps row order, so each cell can be placed at the map's end.
        sparse.emplace_hint(sparse.end(), row - below(row), std::move(cell));
    }
    sparse_ = std::move(sparse);

    std::vector<DenseRun> runs;
    for (auto& run : runs_) {
        uint64_t shift = below(run.first);
        // The dropped rows inside the run cut it into pieces.
        auto d = std::lower_bound(dropped.begin(), dropped.end(), run.first);
        if (d == dropped.end() || *d >= run.end()) {
            run.first -= shift;
            runs.push_back(std::move(run));
            continue;
        }
        uint64_t lo = run.first;
        // Example: run 2..9 with rows 3 and 7 dropped becomes pieces 2..3 at 2, 4..7 at 3, and
        // 8..9 at 6.
        for (; d != dropped.end() && *d < run.end(); ++d) {
            if (*d > lo) {
                DenseRun piece = sub_run(run, lo, *d);
                piece.first = lo - below(lo);
                runs.push_back(std::move(piece));
            }
            lo = *d + 1;
        }
        if (lo < run.end()) {
            DenseRun piece = sub_run(run, lo, run.end());
            piece.first = lo - below(lo);
            runs.push_back(std::move(piece));
        }
    }
    runs_ = std::move(runs);
}

}  // namespace orvala
