// The flushes that keep table.dat's column set: a flush with nothing to
// write, and one whose keyword edits (with or without cell edits) go into
// table.dat with only its description replaced (table_dat_splice.h).
#include "format/datafile.h"
#include "meta/table_dat_splice.h"
#include "table/flush/flush_internal.h"

namespace orvala {
namespace {

// The stored table.dat of `dir`: its bytes and what they decode to.
struct StoredDat {
    std::vector<uint8_t> bytes;
    TableDat dat;
};

std::optional<StoredDat> read_stored(const std::string& dir) {
    auto buffer = Buffer::open(dir + "/table.dat");
    if (!buffer) return std::nullopt;
    std::span<const uint8_t> view = buffer->bytes();
    auto dat = parse_table_dat(view);
    if (!dat) return std::nullopt;
    return StoredDat{std::vector<uint8_t>(view.begin(), view.end()), std::move(*dat)};
}

// The stored description with the keywords of `desc` (same columns).
TableDesc with_keywords_of(TableDesc stored, const TableDesc& desc) {
    stored.keywords = desc.keywords;
    stored.private_keywords = desc.private_keywords;
    for (size_t c = 0; c < stored.columns.size() && c < desc.columns.size(); ++c)
        stored.columns[c].keywords = desc.columns[c].keywords;
    return stored;
}

}  // namespace

WriteResult<std::optional<std::string>> WritableTable::flush_keeping_column_set() {
    // Dropped rows renumber the stored ones: only a rewrite keeps them apart.
    if (dirty_cols_.size() != desc_.columns.size() || !stored_rows_.identity()) return std::nullopt;
    auto stored = read_stored(dir_);
    if (!stored || !preserving_flush_applies(*this, stored->dat)) return std::nullopt;

    if (!keywords_changed_ && !any_dirty()) {
        // Nothing to write, unless the description changed some other way.
        if (stored->dat.desc == desc_) return dir_;
        return std::nullopt;
    }
    if (!keywords_changed_) return std::nullopt;  // cells alone: flush() patches them

    const TableDesc next = with_keywords_of(stored->dat.desc, desc_);
    // Anything else of the description changed: not a keyword edit.
    if (with_keywords_of(desc_, stored->dat.desc) != stored->dat.desc) return std::nullopt;
    auto table_dat = splice_table_desc(stored->bytes, next);
    if (!table_dat) return std::nullopt;

    PreservingPlan plan;
    plan.written.assign(desc_.columns.size(), false);
    if (any_dirty()) {
        auto outcome = plan_preserving_flush(*this, stored->dat);
        if (!outcome) return std::unexpected(outcome.error());
        auto* cells = std::get_if<PreservingPlan>(&*outcome);
        if (!cells) return std::nullopt;
        plan = std::move(*cells);
    }
    plan.commit.add_file("table.dat", FileBytes(std::move(*table_dat)));
    if (auto ok = commit_files(dir_, std::move(plan.commit)); !ok)
        return std::unexpected(WriteTableError::storage(ok.error().message()));
    for (size_t c = 0; c < cells_.size(); ++c)
        if (plan.written[c]) cells_[c].clear();
    dirty_cols_.assign(dirty_cols_.size(), false);
    keywords_changed_ = false;
    return dir_;
}

}  // namespace orvala
