/*
 * Keeps one process-wide map from a lexically normalized directory to the write state shared by
 * the writable handles of that directory, plus the busy guard and the flush and discard steps that
 * act on one state. Handles enter a state with registry_replace and find it with registry_find.
 * States leave the map through registry_release_clean, when clean and unused, or through
 * registry_forget_under, when their directory is deleted or replaced. A later flush refuses a
 * state marked superseded or gone. Every key passes through lexical_normalize, so differently
 * spelled forms of one path meet the same entry.
 */
#include "table_state.h"

#include "errors.h"

namespace orvala::py {
namespace {

std::map<std::string, WriteDataPtr>& registry() {
    // Created on first use and never released: buffered edits live until a
    // flush or the end of the process.
    static auto* map = new std::map<std::string, WriteDataPtr>();
    return *map;
}

}  // namespace

std::string dir_of(const std::string& name) {
    size_t sep = name.find("::");
    if (sep == std::string::npos) return name;
    // "x.ms::SUB" becomes x.ms/SUB; a name without "::" is returned unchanged and unnormalized.
    return lexical_normalize(name.substr(0, sep) + "/" + name.substr(sep + 2));
}

WriteDataPtr registry_find(const std::string& dir) {
    auto it = registry().find(lexical_normalize(dir));
    return it == registry().end() ? nullptr : it->second;
}

void registry_replace(const std::string& dir, WriteDataPtr data) {
    auto& slot = registry()[lexical_normalize(dir)];
    if (slot && slot != data) slot->superseded = true;
    slot = std::move(data);
}

void registry_release_clean(const std::string& dir, const WriteDataPtr& data) {
    // A use count of 2 means only the map's entry and the caller's `data` hold the state; any
    // other live handle keeps it registered.
    if (!data || data->dirty || data->busy || data.use_count() != 2) return;
    auto& map = registry();
    auto it = map.find(lexical_normalize(dir));
    if (it != map.end() && it->second == data) map.erase(it);
}

void registry_forget_under(const std::string& dir, const char* why) {
    const std::string root = lexical_normalize(dir);
    auto& map = registry();
    // The map is sorted, so every key beginning with `root` lies in one run starting at
    // lower_bound; the loop ends at the first key outside that run. For root "/a/b": "/a/b/c" is
    // dropped, "/a/b2" is skipped, and "/a/c" ends the loop.
    for (auto it = map.lower_bound(root); it != map.end();) {
        const std::string& key = it->first;
        const bool inside = key == root || (key.starts_with(root) && (root == "/" || key[root.size()] == '/'));
        if (!key.starts_with(root)) break;
        if (!inside) {
            ++it;
            continue;
        }
        // Handles still hold the shared state after the erase, so the mark is what makes their
        // next flush raise.
        it->second->gone = why;
        it = map.erase(it);
    }
}

std::optional<InUse> InUse::take(TableHandle& handle) {
    WriteData* w = handle.write.get();
    // Both flags are checked because another handle of the same directory shares `w` and may hold
    // it busy.
    if (handle.busy || (w != nullptr && w->busy)) {
        PyErr_SetString(PyExc_RuntimeError,
                        "table is in use by another call (re-entered from a callback)");
        return std::nullopt;
    }
    handle.busy = true;
    if (w != nullptr) w->busy = true;
    return InUse(&handle, w);
}

InUse::InUse(InUse&& other) noexcept : handle_(other.handle_), write_(other.write_) {
    other.handle_ = nullptr;
    other.write_ = nullptr;
}

InUse::~InUse() {
    if (handle_ != nullptr) handle_->busy = false;
    if (write_ != nullptr) write_->busy = false;
}

bool flush_write_data(WriteData& data) {
    // A clean state succeeds here even when it is superseded or gone, since there is nothing to
    // write.
    if (!data.dirty) return true;
    if (data.superseded) {
        raise_runtime("table " + data.wt.dir() +
                      " was created again after this handle was opened; its edits cannot be "
                      "flushed over the new table");
        return false;
    }
    if (data.gone != nullptr) {
        raise_runtime("table " + data.wt.dir() + " was " + data.gone +
                      " after this handle was opened; its edits cannot be flushed");
        return false;
    }
    auto failed = [&](const std::string& message) {
        data.flush_failed = true;
        raise_runtime("cannot flush " + data.wt.dir() + ": " + message +
                      " (the edits stay buffered: mend them and flush again, or drop them with discardedits())");
        return false;
    };
    // After writing, the table is reopened so `data.table` matches the disk; a failed reopen
    // leaves the state dirty with flush_failed set.
    auto dir = data.wt.flush();
    if (!dir) return failed(dir.error().message());
    auto table = Table::open(*dir);
    if (!table) return failed(table.error().message());
    data.table = std::move(*table);
    data.dirty = false;
    data.flush_failed = false;
    return true;
}

bool discard_write_data(WriteData& data) {
    auto table = Table::open(data.wt.dir());
    if (!table) {
        raise_core_error(table.error());
        return false;
    }
    // A fresh WritableTable holding the stored description and row count replaces the edited one;
    // the superseded and gone marks are left as they were.
    WritableTable wt = WritableTable::create(data.wt.dir(), (*table)->desc());
    wt.add_rows((*table)->nrow());
    data.table = std::move(*table);
    data.wt = std::move(wt);
    data.dirty = false;
    data.flush_failed = false;
    return true;
}

}  // namespace orvala::py
