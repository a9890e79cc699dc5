// Table directories as files: whether a path holds a table, removing one,
// and copying one (with, on request, the tables its keywords refer to
// beside it). Nothing here reads or writes cells; a copy sees the
// directory as it is on disk.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "format/record.h"

namespace orvala {

struct TableFileError {
    enum class Kind {
        NotFound,  // "Table P does not exist" (P as the caller gave it)
        Exists,    // "Table P already exists"
        Refused,   // a path no table may have (table_path.h): the reason
        Failed,    // any other failure: `message` says what
    };
    Kind kind = Kind::Failed;
    std::string message;
};

template <class T>
using TableFileResult = std::expected<T, TableFileError>;

// A directory (symbolic links followed) holding a regular file "table.dat".
// Never fails: a path that cannot be examined holds no table.
bool table_exists(const std::string& path);

// Removes the table directory `path` and everything in it (symbolic links
// inside are removed, not followed; a `path` that is a link to a table, with
// or without a trailing slash, is removed as a link). Refused for a path no
// table may have as a target (table_path.h). NotFound when the path cannot be
// examined, or is a directory that holds no "table.dat" (so no other
// directory is ever removed); a path that is not a directory fails with
// "cannot delete P: <system text>", as does any removal that fails (what
// was removed stays removed).
TableFileResult<void> delete_table(const std::string& path);

// Copies the files of directory `source` into `target` (created with its
// missing parents; an existing directory is fine), recursively. Entries
// whose name begins with "." or ends with ".lock" are skipped at every
// depth, as is anything but regular files and directories (symbolic links
// included), except "table.lock": some tables keep their row count only
// there, so it is copied as a plain file (no lock is taken or copied). Regular files keep their permission bits; their bytes move
// within the kernel. Messages: "cannot create P: T", "cannot read P: T",
// "cannot copy to P: T" (P quoted, T the system's text), or the system's
// text alone for an entry that cannot be read or examined.
TableFileResult<void> copy_dir(const std::string& source, const std::string& target);

// The stored texts of the table references in a keyword record, depth
// first through nested records, in field order.
std::vector<std::string> subtable_paths(const TableRecord& keywords);

// Copies the table directory `source` to `target`, which must not exist
// (Exists), from a directory that does (NotFound). With `deep`, the tables
// that the keywords of the source (and of each table copied, in turn) refer
// to, other than by an absolute path, are copied to the same place beside
// the target as they lie beside the source. Refused before anything is
// written: a target no table may have (Refused, table_path.h), a target
// inside the source ("cannot copy S into itself"), and a referenced table
// whose place beside the target is taken (Exists). References that resolve
// inside a table already copied, outside the target's parent directory
// (symbolic links on the way resolved), or to no directory are skipped;
// each table is copied once, cycles included.
TableFileResult<void> copy_table(const std::string& source, const std::string& target, bool deep);

}  // namespace orvala
