// `tablefromascii`: a new table from a file of the plain-text table format
// (core/table/ascii_table.h). The file is read, parsed and checked whole in
// the core before the table directory is created, so a malformed file
// leaves nothing behind.
#include <filesystem>
#include <system_error>

#include "args.h"
#include "signature.h"
#include "bindings.h"
#include "errors.h"
#include "gil.h"
#include "table/ascii_table.h"
#include "table_object.h"

namespace orvala::py {
namespace {

PyObject* raise_ascii_error(const AsciiError& error) { return raise_value_error(error.message()); }

constexpr Signature kTablefromascii{
    "tablefromascii", Kind::Function, {{"path"}, {"ascii_file"}, {"ack", "True"}},
    "Creates the table `path` from the text file `ascii_file`: a line of column\n"
    "names, a line of type letters (D double, R float, I int, X dcomplex as two\n"
    "values, B boolean as 1 or 0, S string), then one line of values per row,\n"
    "separated by white space. Returns a writable handle on the new table."};

PyObject* tablefromascii(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kTablefromascii);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        if (a.given(2) && !PyBool_Check(a[2])) return a.wrong_type(2, "bool"), nullptr;
        auto path = target_path_text(a[0]);
        if (!path) return nullptr;
        auto ascii_file = path_text(a[1]);
        if (!ascii_file) return nullptr;

        // The file may be a pipe that another thread of this process
        // feeds: read and parse it without the interpreter lock.
        auto parsed = [&]() -> AsciiResult<AsciiTable> {
            WithoutGil unlocked;
            auto text = read_ascii_file(*ascii_file);
            if (!text) return std::unexpected(std::move(text.error()));
            return parse_ascii_table(*text);
        }();
        if (!parsed) return raise_ascii_error(parsed.error());

        std::string name = canonical_table_name(*path);
        std::string dir = dir_of(name);
        std::error_code ec;
        bool existed = std::filesystem::exists(dir, ec);
        PyObject* handle = new_table_handle(name, ascii_writable_table(dir, std::move(*parsed)), true);
        if (handle == nullptr && !existed && std::filesystem::exists(dir, ec)) {
            // The write failed part way (a full disk, say): what it made of
            // a directory that was not there goes again.
            std::filesystem::remove_all(dir, ec);
        }
        return handle;
    });
}

}  // namespace

PyMethodDef tablefromascii_def = method_def<kTablefromascii>(tablefromascii);

}  // namespace orvala::py
