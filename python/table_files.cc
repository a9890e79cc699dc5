// The table file utilities of `orvala.tables`: tableexists, tabledelete,
// tablecopy, and the `table` method `copy`. They work on directories as
// files (table_copy.h); this file adds the argument checks and keeps the
// registry of buffered edits consistent with what was removed or replaced.
#include <filesystem>

#include "args.h"
#include "signature.h"
#include "bindings.h"
#include "errors.h"
#include "table/table_copy.h"
#include "table/table_path.h"
#include "table_object.h"
#include "table_state.h"

namespace orvala::py {
namespace {

PyObject* raise_file_error(const TableFileError& error) {
    if (error.kind == TableFileError::Kind::NotFound || error.kind == TableFileError::Kind::Refused)
        return raise_value_error(error.message);
    return raise_runtime(error.message);
}

// The directories a handle could have been opened as for `path`: its
// absolute form, and the one with symbolic links resolved when it exists.
// A path that is itself a symbolic link names only the link: removing or
// replacing it leaves the table behind it, and that table's edits, alone.
std::vector<std::string> registry_dirs_of(const std::string& path) {
    std::vector<std::string> dirs{absolute_dir(path)};
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return dirs;
    auto real = std::filesystem::canonical(path, ec);
    if (!ec && real.string() != dirs[0]) dirs.push_back(real.string());
    return dirs;
}

// Every bool parameter in `indices` must be a bool (TypeError naming it).
bool check_bools(const Args& a, std::initializer_list<size_t> indices) {
    for (size_t i : indices) {
        if (a.given(i) && !PyBool_Check(a[i])) return a.wrong_type(i, "bool"), false;
    }
    return true;
}

constexpr Signature kTableexists{
    "tableexists", Kind::Function, {{"name"}},
    "Whether the path is a directory holding a table (a regular file table.dat)."};

PyObject* tableexists(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kTableexists);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto path = path_text_unchecked(a[0]);
        if (!path) return nullptr;
        // The empty path and one holding a NUL name no table (and the system
        // would read them as another path).
        if (path_refusal(*path)) Py_RETURN_FALSE;
        return PyBool_FromLong(table_exists(*path));
    });
}

constexpr Signature kTabledelete{
    "tabledelete", Kind::Function, {{"tablename"}, {"checksubtables", "False"}, {"ack", "True"}},
    "Removes a table directory and everything in it; a directory without\n"
    "table.dat is refused. Buffered edits of the removed table are dropped."};

PyObject* tabledelete(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kTabledelete);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        if (!check_bools(a, {1, 2})) return nullptr;
        auto given = target_path_text(a[0]);
        if (!given) return nullptr;
        // "lnk/" names the link, as "lnk" does (table_path.h).
        const std::string path = without_trailing_slashes(*given);
        // Found before removing: the symbolic links resolve only while the
        // tree is there.
        const std::vector<std::string> dirs = registry_dirs_of(path);
        auto done = delete_table(*given);
        if (!done && done.error().kind != TableFileError::Kind::Failed) return raise_file_error(done.error());
        // Whatever was removed (all of it, or a part before a failure), no
        // buffered edit may recreate it.
        for (const std::string& dir : dirs) registry_forget_under(dir, "deleted");
        if (!done) return raise_file_error(done.error());
        Py_RETURN_NONE;
    });
}

// Checks the copy options from index `first` (deep, valuecopy, dminfo,
// _endian, _memorytable, _copynorows) and returns `deep`.
std::optional<bool> copy_options(const Args& a, size_t first) {
    if (!check_bools(a, {first, first + 1})) return std::nullopt;
    if (a.given(first + 3) && !PyUnicode_Check(a[first + 3])) return a.wrong_type(first + 3, "str");
    if (!check_bools(a, {first + 4, first + 5})) return std::nullopt;
    return a.given(first) && a[first] == Py_True;
}

PyObject* copy_table_files(const std::string& source, const std::string& target, bool deep) {
    // Buffered edits kept for a directory that no longer holds their table
    // (removed by other means) must not be flushed over the copy.
    const std::vector<std::string> dirs = registry_dirs_of(target);
    auto done = copy_table(source, target, deep);
    if (!done && done.error().kind != TableFileError::Kind::Failed) return raise_file_error(done.error());
    for (const std::string& dir : dirs) registry_forget_under(dir, "replaced by a copy");
    if (!done) return raise_file_error(done.error());
    Py_RETURN_NONE;
}

constexpr Signature kTablecopy{
    "tablecopy", Kind::Function,
    {{"tablename"}, {"newtablename"}, {"deep", "False"}, {"valuecopy", "False"}, {"dminfo", "None"},
     {"_endian", "'aipsrc'"}, {"_memorytable", "False"}, {"_copynorows", "False"}},
    "Copies a table directory as it is on disk (lock and dot files left out);\n"
    "with deep, also the tables its keywords refer to beside it."};

PyObject* tablecopy(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kTablecopy);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto deep = copy_options(a, 2);
        if (!deep) return nullptr;
        auto source = a.path(0);
        if (!source) return nullptr;
        auto target = target_path_text(a[1]);
        if (!target) return nullptr;
        return copy_table_files(*source, *target, *deep);
    });
}

constexpr Signature kCopy{
    "copy", Kind::Method,
    {{"new_table_name"}, {"deep", "False"}, {"valuecopy", "False"}, {"dminfo", "None"}, {"_endian", "'aipsrc'"},
     {"_memorytable", "False"}, {"_copynorows", "False"}},
    "Copies the table's directory (after flushing this handle's edits)."};

PyObject* m_copy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kCopy);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto deep = copy_options(a, 1);
        if (!deep) return nullptr;
        auto target = target_path_text(a[0]);
        if (!target) return nullptr;
        std::string source;
        {
            auto acc = Access::take(self);
            if (!acc) return nullptr;
            // The copy is of the table as this handle sees it: its own
            // buffered edits are written first.
            if (acc->writable_inner() && !flush_write_data(acc->write())) return nullptr;
            source = acc->handle().name;
        }
        return copy_table_files(source, *target, *deep);
    });
}

}  // namespace

PyMethodDef tableexists_def = method_def<kTableexists>(tableexists);
PyMethodDef tabledelete_def = method_def<kTabledelete>(tabledelete);
PyMethodDef tablecopy_def = method_def<kTablecopy>(tablecopy);

PyMethodDef table_file_methods[] = {
    method_def<kCopy>(m_copy),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace orvala::py
