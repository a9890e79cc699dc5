// Measurement Sets from Python: the schema descriptions and the creation of
// empty Measurement Sets and subtables (ms/ms_schema.h, ms/default_ms.h).
// Every schema error is a ValueError carrying the core message.
#include "args.h"
#include "bindings.h"
#include "convert.h"
#include "errors.h"
#include "signature.h"
#include "ms/default_ms.h"
#include "ms/ms_schema.h"
#include "table/table.h"
#include "table_object.h"

namespace orvala::py {
namespace {

constexpr Signature kRequiredMsDesc{
    "required_ms_desc", Kind::Function, {{"name", "None"}},
    "The description dict of a Measurement Set table with only the columns every\n"
    "Measurement Set must have. `name` is a subtable name ('ANTENNA', ...); None\n"
    "or 'main' (any case) means the main table."};

constexpr Signature kCompleteMsDesc{
    "complete_ms_desc", Kind::Function, {{"name", "None"}},
    "The description dict of a Measurement Set table with every column it may have:\n"
    "the required ones, then the optional ones. `name` as for required_ms_desc."};

constexpr Signature kDefaultMs{
    "default_ms", Kind::Function, {{"path"}, {"tabdesc", "None"}, {"dminfo", "None"}},
    "Creates an empty Measurement Set at `path`: the main table with the required\n"
    "columns (and those of `tabdesc`, a dict of column descriptions, added or in\n"
    "place of the columns of the same name) and its 12 required subtables, linked\n"
    "by the main table's keywords. Returns a writable handle on the main table.\n"
    "`dminfo` is ignored."};

constexpr Signature kDefaultMsSubtable{
    "default_ms_subtable", Kind::Function,
    {{"name"}, {"path"}, {"tabdesc", "None"}, {"dminfo", "None"}},
    "Creates the empty Measurement Set table `name` with its required columns at\n"
    "`path`, or from the description dict `tabdesc` when given, and returns a\n"
    "writable handle on it. The table is not linked into any main table.\n"
    "`dminfo` is ignored."};

PyObject* raise_ms_error(const MsError& error) { return raise_value_error(error.message()); }

// An optional table name: None, absent or a str.
std::optional<std::optional<std::string>> optional_name(const Args& a, size_t i) {
    if (!a.given(i) || a[i] == Py_None) return std::optional<std::string>();
    if (!PyUnicode_Check(a[i])) return a.wrong_type(i, "str or None");
    auto text = utf8_of(a[i]);
    if (!text) return std::nullopt;
    return std::optional<std::string>(std::move(*text));
}

PyObject* schema_dict(const std::optional<std::string>& name, bool complete) {
    auto desc = schema_desc(ms_table_name(name), complete);
    if (!desc) return raise_ms_error(desc.error());
    // Without a table behind it, a description has no directory to resolve
    // subtable references against.
    return table_desc_dict(*desc, nullptr);
}

PyObject* describe(const Signature& signature, bool complete, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames) {
    Args a(signature);
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    auto name = optional_name(a, 0);
    if (!name) return nullptr;
    return schema_dict(*name, complete);
}

// The `table` factory called as `table(path)` or `table(path, tabledesc)`.
PyObject* call_table_factory(PyObject* path, PyObject* tabledesc) {
    PyRef factory = PyRef::steal(PyCFunction_NewEx(&table_factory_def, nullptr, nullptr));
    if (!factory) return nullptr;
    PyObject* argv[] = {path, tabledesc};
    return PyObject_Vectorcall(factory.get(), argv, tabledesc == nullptr ? 1 : 2, nullptr);
}

// A table was written at `dir` behind the back of the write registry: a
// state registered there holds the table that was replaced, so it is
// replaced by the new one (and handles that still hold the old state can
// no longer flush it over the new table).
bool refresh_registered(const std::string& dir) {
    if (!registry_find(dir)) return true;
    auto table = Table::open(dir);
    if (!table) return raise_core_error(table.error()), false;
    WritableTable wt = WritableTable::create(dir, (*table)->desc());
    wt.add_rows((*table)->nrow());
    registry_replace(dir, std::make_shared<WriteData>(WriteData{std::move(*table), std::move(wt)}));
    return true;
}

// The caller's columns for the main table as a record. Column keywords
// are given like putcolkeyword values (array shapes in C order) and keep
// their types; nothing goes through a JSON text, which would turn 2.0
// into 2 and keyword arrays into records.
std::optional<TableRecord> column_record(PyObject* tabdesc) {
    auto record = dict_to_table_record(tabdesc);
    if (!record) return std::nullopt;
    for (RecordValue& column : record->values) {
        auto* fields = std::get_if<TableRecord>(&column);
        if (fields == nullptr) continue;
        if (RecordValue* keywords = fields->get("keywords")) to_storage_order(*keywords);
    }
    return record;
}

PyObject* required_ms_desc_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* { return describe(kRequiredMsDesc, false, args, nargs, kwnames); });
}

PyObject* complete_ms_desc_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* { return describe(kCompleteMsDesc, true, args, nargs, kwnames); });
}

PyObject* default_ms_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kDefaultMs);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto path = target_path_text(a[0]);
        if (!path) return nullptr;
        std::optional<TableRecord> columns;
        if (a.given(1) && a[1] != Py_None) {
            if (!PyDict_Check(a[1])) return raise_value_error("tabdesc must be a dict");
            columns = column_record(a[1]);
            if (!columns) return nullptr;
        }
        // The tree goes where the handle returned below opens.
        std::string dir = dir_of(canonical_table_name(*path));
        auto created = create_default_ms(dir, columns ? &*columns : nullptr);
        if (!created) return raise_ms_error(created.error());
        if (!refresh_registered(*created)) return nullptr;
        for (std::string_view sub : kMsSubtables) {
            if (!refresh_registered(*created + "/" + std::string(sub))) return nullptr;
        }
        return call_table_factory(a[0], nullptr);
    });
}

PyObject* default_ms_subtable_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kDefaultMsSubtable);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto name = a.str(0);
        if (!name) return nullptr;
        auto path = target_path_text(a[1]);
        if (!path) return nullptr;
        if (a.given(2) && a[2] != Py_None) {
            // Checked here to name this function's parameter; the factory
            // would name its own.
            if (!PyDict_Check(a[2])) return raise_type_error("tabdesc must be a dict");
            return call_table_factory(a[1], a[2]);
        }
        // The schema's own description is written as it is: through a dict
        // its keyword arrays would change type (Int codes to Int64, an empty
        // String array to Double).
        auto desc = schema_desc(ms_table_name(*name), false);
        if (!desc) return raise_ms_error(desc.error());
        std::string dir = dir_of(canonical_table_name(*path));
        auto created = create_empty_table(dir, std::move(*desc));
        if (!created) return raise_ms_error(created.error());
        if (!refresh_registered(*created)) return nullptr;
        return call_table_factory(a[1], nullptr);
    });
}

}  // namespace

PyMethodDef required_ms_desc_def = method_def<kRequiredMsDesc>(required_ms_desc_fn);
PyMethodDef complete_ms_desc_def = method_def<kCompleteMsDesc>(complete_ms_desc_fn);
PyMethodDef default_ms_def = method_def<kDefaultMs>(default_ms_fn);
PyMethodDef default_ms_subtable_def = method_def<kDefaultMsSubtable>(default_ms_subtable_fn);

}  // namespace orvala::py
