/*
 * Builds an empty Measurement Set on disk. The main table's description comes from the schema,
 * optionally with the caller's column dicts laid over it, and gets one relative table-reference
 * keyword per subtable. Then the main table and each subtable are written as empty tables. Column
 * conversion, column checks and the symbolic-link check all finish before the first write, so
 * those failures leave nothing on disk. A write failure stops the work, and the tables already
 * written stay.
 */
#include "ms/default_ms.h"

#include <sys/stat.h>

#include <algorithm>

#include "format/utf8.h"
#include "meta/tabledesc_dict.h"
#include "table/column_check.h"
#include "table/relativize.h"
#include "table/table.h"
#include "table/table_path.h"
#include "table/writable_table.h"

namespace orvala {
namespace {

// The main table's columns with the caller's columns laid over them.
MsResult<void> merge_columns(TableDesc& desc, const TableRecord& columns) {
    // Bounded by both the field count and the value count.
    for (size_t i = 0; i < columns.size() && i < columns.values.size(); ++i) {
        const std::string& name = columns.desc.fields[i].name;
        // Underscore fields such as "_keywords_" are skipped here. A field with an empty name is
        // still passed on as a column.
        if (!name.empty() && name.front() == '_') continue;
        auto column = column_from_desc_dict(name, columns.values[i]);
        if (!column) return std::unexpected(MsError(column.error()));
        // A column that converts but that column_problem rejects also stops the merge, and nothing
        // has been written yet.
        if (auto problem = column_problem(*column)) {
            return std::unexpected(MsError(TableDescError::msg(*problem)));
        }
        auto same = std::find_if(desc.columns.begin(), desc.columns.end(),
                                 [&](const ColumnDesc& c) { return c.name == name; });
        // Replacing in place keeps the schema column's position; a new name is appended after all
        // existing columns.
        if (same != desc.columns.end()) {
            *same = std::move(*column);
        } else {
            desc.columns.push_back(std::move(*column));
        }
    }
    return {};
}

std::string as_text(std::string path) {
    if (is_valid_utf8(path)) return path;
    // A path whose bytes are not valid UTF-8 is turned into text with decode_text before it
    // becomes a table reference. Valid paths pass through unchanged.
    return decode_text({reinterpret_cast<const uint8_t*>(path.data()), path.size()});
}

}  // namespace

// The table is only written by flush, whose error is passed on as the result.
MsResult<std::string> create_empty_table(std::string_view path, TableDesc desc) {
    WritableTable wt = WritableTable::create(path, std::move(desc));
    auto dir = wt.flush();
    if (!dir) return std::unexpected(MsError(dir.error()));
    return std::move(*dir);
}

MsResult<std::string> create_default_ms(std::string_view path, const TableRecord* columns) {
    // Every path below is built from this absolute directory, and it is also the value returned.
    const std::string dir = absolute_dir(path);
    auto desc = schema_desc("MS", false);
    if (!desc) return std::unexpected(desc.error());
    if (columns != nullptr) {
        if (auto merged = merge_columns(*desc, *columns); !merged) return std::unexpected(merged.error());
    }
    // Subtable references are stored relative to the main table, so the
    // tree can be moved or copied as a whole.
    for (std::string_view sub : kMsSubtables) {
        RecordValue ref = TableRef{as_text(dir + "/" + std::string(sub))};
        desc->keywords.set(sub, relativize_subtables(std::move(ref), &dir));
    }
    // Refused before anything is written: a subtable name that is a
    // symbolic link would have its table.dat written wherever it points.
    for (std::string_view sub : kMsSubtables) {
        const std::string at = dir + "/" + std::string(sub);
        struct stat st;
        // Only an existing symbolic link is refused. A name that lstat cannot find passes, and so
        // does a plain directory or file.
        if (::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return std::unexpected(MsError(MsError::LinkedSubtable{clipped(at)}));
    }
    auto main = create_empty_table(dir, std::move(*desc));
    if (!main) return std::unexpected(main.error());
    // Subtables are written after the main table, in kMsSubtables order. Each gets its own schema
    // description, and none gets caller columns.
    for (std::string_view sub : kMsSubtables) {
        auto sub_desc = schema_desc(sub, false);
        if (!sub_desc) return std::unexpected(sub_desc.error());
        auto written = create_empty_table(dir + "/" + std::string(sub), std::move(*sub_desc));
        if (!written) return std::unexpected(written.error());
    }
    return dir;
}

}  // namespace orvala
