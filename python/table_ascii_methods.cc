// The `table` method `toascii`: a table's columns written as a file of the
// plain-text table format (core/table/ascii_table.h), as the handle sees
// them (buffered edits included).
#include <algorithm>

#include "args.h"
#include "signature.h"
#include "errors.h"
#include "table/ascii_table.h"
#include "table_object.h"

namespace orvala::py {
namespace {

// None, or a sequence of str (a str itself is refused: it would name one
// column per character).
std::optional<std::vector<std::string>> column_names_arg(const Args& a, size_t i, bool& given) {
    given = a.given(i) && a[i] != Py_None;
    std::vector<std::string> names;
    if (!given) return names;
    PyObject* obj = a[i];
    if (PyUnicode_Check(obj) || PyBytes_Check(obj) || !PySequence_Check(obj)) {
        return a.wrong_type(i, "None or a sequence of str");
    }
    PyRef seq = PyRef::steal(PySequence_Fast(obj, ""));
    if (!seq) {
        PyErr_Clear();
        return a.wrong_type(i, "None or a sequence of str");
    }
    for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(seq.get()); ++k) {
        PyObject* item = PySequence_Fast_GET_ITEM(seq.get(), k);
        if (!PyUnicode_Check(item)) return a.wrong_type(i, "None or a sequence of str");
        auto s = utf8_of(item);
        if (!s) return std::nullopt;
        names.push_back(std::move(*s));
    }
    return names;
}

constexpr Signature kToascii{
    "toascii", Kind::Method, {{"filename"}, {"columnnames", "None"}},
    "Writes the columns (all, or those named) to the text file `filename`: a line\n"
    "of names, a line of type letters, then one line of values per row."};

PyObject* m_toascii(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kToascii);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto filename = path_text(a[0]);
        if (!filename) return nullptr;
        bool named = false;
        auto names = column_names_arg(a, 1, named);
        if (!names) return nullptr;

        auto acc = Access::take(self);
        if (!acc) return nullptr;
        std::vector<size_t> columns;
        if (named) {
            for (const std::string& n : *names) {
                auto c = acc->column(n);
                if (!c) return nullptr;
                columns.push_back(*c);
            }
        } else {
            for (size_t c = 0; c < acc->desc().columns.size(); ++c) columns.push_back(c);
        }
        // Cells are read a run of rows at a time and turned into text at
        // once: no column is ever held as cell values whole.
        constexpr uint64_t kRun = 1 << 16;
        uint64_t n = acc->nrows();
        AsciiWriter writer(n);
        for (size_t c : columns) {
            // A column the text cannot carry back is refused here, before
            // the file is touched.
            auto started = writer.start_column(acc->desc().columns[c].name);
            if (!started) return raise_value_error(started.error().message());
            for (uint64_t first = 0; first < n; first += kRun) {
                auto cells = read_column_cells(*acc, c, first, std::min(kRun, n - first));
                if (!cells) return nullptr;
                auto added = writer.add_cells(*cells);
                if (!added) return raise_value_error(added.error().message());
            }
        }
        auto written = writer.write_file(*filename);
        if (!written) return raise_value_error(written.error().message());
        Py_RETURN_NONE;
    });
}

}  // namespace

PyMethodDef table_ascii_methods[] = {
    method_def<kToascii>(m_toascii),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace orvala::py
