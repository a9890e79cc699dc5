// The class `table`: its type object, the factory `table()`, and the methods
// that deal with names, descriptions, keywords, columns, rows and flushing.
// The cell methods are in table_cells.cc.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>

#include "args.h"
#include "bindings.h"
#include "table/column_check.h"
#include "convert.h"
#include "errors.h"
#include "format/quoted.h"
#include "table/relativize.h"
#include "table/table_path.h"
#include "scratch_dir.h"
#include "table_object.h"
#include "type_builder.h"
#include "meta/tabledesc_dict.h"
#include "format/record_append.h"

namespace orvala::py {
namespace {

// Null until make_table_type runs; is_table_object then answers false for every object.
PyTypeObject* g_table_type = nullptr;

PyTable* as_table(PyObject* self) { return reinterpret_cast<PyTable*>(self); }

// The handle pointer can be null, since PyType_GenericAlloc zero-fills the object before
// new_table_object stores the handle.
void table_dealloc(PyObject* self) {
    TableHandle* handle = as_table(self)->handle;
    if (handle != nullptr && handle->write) {
        // The last handle of a state without edits lets its mappings go.
        WriteDataPtr write = std::move(handle->write);
        // The directory is computed before the delete because the name lives in the handle.
        std::string dir = dir_of(handle->name);
        delete handle;
        registry_release_clean(dir, write);
    } else {
        delete handle;
    }
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    // Instances of a type built from a PyType_Spec hold a reference to their type, which is
    // dropped here.
    Py_DECREF(type);
}

PyObject* table_repr(PyObject* self) {
    const TableHandle* h = as_table(self)->handle;
    // Shows the `writable` flag the handle was opened with.
    return PyUnicode_FromFormat("<table %s (%s)>", h->name.c_str(),
                                h->writable ? "writable" : "read-only");
}

// ---- helpers ----

PyObject* keywords_dict(const TableRecord& record, const std::string& dir) {
    // Passes the directory so table references in the keywords are resolved against it.
    return table_record_to_dict_ctx(record, &dir);
}

PyObject* coldesc_dict(const ColumnDesc& column, const std::string* dir) {
    TableRecord rec = column_to_desc_dict(column);
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return nullptr;
    // The loop stops at the shorter of the field and value lists.
    for (size_t i = 0; i < rec.desc.fields.size() && i < rec.values.size(); ++i) {
        const std::string& key = rec.desc.fields[i].name;
        const RecordValue& v = rec.values[i];
        PyRef item;
        // Only a "keywords" field holding a record is converted with the directory context; other
        // records go through cell_to_py.
        if (key == "keywords" && std::holds_alternative<TableRecord>(v)) {
            item = PyRef::steal(table_record_to_dict_ctx(std::get<TableRecord>(v), dir));
        } else if (const auto* a = std::get_if<ArrayValue>(&v)) {
            // The shape: a list of ints.
            PyRef list = PyRef::steal(PyList_New(0));
            if (!list) return nullptr;
            for (const RecordValue& e : a->elements()) {
                PyRef n = PyRef::steal(cell_to_py(e));
                if (!n || PyList_Append(list.get(), n.get()) < 0) return nullptr;
            }
            item = list;
        } else {
            item = PyRef::steal(cell_to_py(v));
        }
        if (!item || PyDict_SetItemString(dict.get(), key.c_str(), item.get()) < 0) return nullptr;
    }
    return dict.release();
}

}  // namespace

std::string canonical_table_name(const std::string& name) {
    size_t sep = name.find("::");
    // Only the part before "::" is made absolute, and the subtable name is kept as given:
    // "x.ms::SUB" with current directory /data gives "/data/x.ms::SUB".
    if (sep == std::string::npos) return absolute_dir(name);
    return absolute_dir(name.substr(0, sep)) + "::" + name.substr(sep + 2);
}

PyObject* table_desc_dict(const TableDesc& desc, const std::string* dir) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return nullptr;
    // Column entries come first, in column order, so the dict's key order follows the description.
    for (const ColumnDesc& c : desc.columns) {
        PyRef cd = PyRef::steal(coldesc_dict(c, dir));
        if (!cd || PyDict_SetItemString(dict.get(), c.name.c_str(), cd.get()) < 0) return nullptr;
    }
    PyRef kw = PyRef::steal(table_record_to_dict_ctx(desc.keywords, dir));
    PyRef pk = PyRef::steal(table_record_to_dict_ctx(desc.private_keywords, dir));
    // The hypercolumn entry is always an empty dict.
    PyRef hc = PyRef::steal(PyDict_New());
    if (!kw || !pk || !hc) return nullptr;
    if (PyDict_SetItemString(dict.get(), "_keywords_", kw.get()) < 0 ||
        PyDict_SetItemString(dict.get(), "_private_keywords_", pk.get()) < 0 ||
        PyDict_SetItemString(dict.get(), "_define_hypercolumn_", hc.get()) < 0) {
        return nullptr;
    }
    return dict.release();
}

namespace {

// Keywords given in a description dict, converted as putkeyword (table
// keywords: a `table` or a "Table: ..." text is a table reference) or
// putcolkeyword (column keywords) converts them, arrays in storage order.
std::optional<TableRecord> description_keywords(PyObject* dict, bool table_keywords) {
    TableRecord record;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (!PyUnicode_Check(key)) {
            PyErr_SetString(PyExc_TypeError, "keyword names must be strings");
            return std::nullopt;
        }
        auto name = utf8_of(key);
        if (!name) return std::nullopt;
        // Table keywords go through keyword_value, so `table` objects and "Table: ..." texts
        // become table references; column keywords use the general conversion and stay plain
        // values.
        auto v = table_keywords ? keyword_value(value) : pyobject_to_record(value);
        if (!v) return std::nullopt;
        // Arrays from Python carry C-order shapes, so they are flipped before being stored.
        to_storage_order(*v);
        record.set(*name, std::move(*v));
    }
    return record;
}

// One column's description dict; its "keywords" as description_keywords.
std::optional<RecordValue> column_desc_value(PyObject* column) {
    // The keyword dict is borrowed; without a dict under "keywords", the whole column dict takes
    // the general conversion.
    PyObject* keywords = PyDict_GetItemString(column, "keywords");  // borrowed
    if (keywords == nullptr || !PyDict_Check(keywords)) return pyobject_to_record(column);
    // A copy is edited so the caller's dict keeps its "keywords" entry.
    PyRef rest = PyRef::steal(PyDict_Copy(column));
    if (!rest || PyDict_DelItemString(rest.get(), "keywords") < 0) return std::nullopt;
    auto record = dict_to_table_record(rest.get());
    // When the rest of the dict fails to convert, the keywords are not converted, and the error
    // already set is returned.
    auto converted = record ? description_keywords(keywords, false) : std::nullopt;
    if (!converted) return std::nullopt;
    record->set("keywords", std::move(*converted));
    return RecordValue(std::move(*record));
}

// A table-description dict into a TableDesc. Keyword values keep their
// types and shapes (no JSON text in between); table references among the
// table keywords are made relative to `dir` when it is given (a new
// table's directory). Columns that no table can take (column_check.h)
// raise ValueError.
std::optional<TableDesc> desc_from_dict(PyObject* dict, const std::string* dir) {
    TableRecord record;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (!PyUnicode_Check(key)) {
            PyErr_SetString(PyExc_TypeError, "keyword names must be strings");
            return std::nullopt;
        }
        auto name = utf8_of(key);
        if (!name) return std::nullopt;
        std::optional<RecordValue> v;
        // Only dict values under these two names are read as keyword sets; any other value under
        // those names takes the general conversion.
        if ((*name == "_keywords_" || *name == "_private_keywords_") && PyDict_Check(value)) {
            auto keywords = description_keywords(value, true);
            if (keywords) v = RecordValue(std::move(*keywords));
        } else if (PyDict_Check(value)) {
            v = column_desc_value(value);
        } else {
            v = pyobject_to_record(value);
        }
        if (!v) return std::nullopt;
        append_new_field(record, *name, std::move(*v));  // dict keys are distinct
    }
    // The record's field names and values decide the columns and keywords; a malformed record
    // raises the core error.
    auto desc = TableDesc::from_desc_record(record);
    if (!desc) {
        raise_core_error(desc.error());
        return std::nullopt;
    }
    // The first column no table can take stops the whole conversion, so nothing reaches the table.
    for (const ColumnDesc& c : desc->columns) {
        if (auto problem = column_problem(c)) {
            raise_value_error(*problem);
            return std::nullopt;
        }
    }
    // Only table creation passes a directory; addcols passes none and its table keywords are
    // discarded.
    if (dir != nullptr) {
        for (TableRecord* keywords : {&desc->keywords, &desc->private_keywords}) {
            *keywords = std::get<TableRecord>(relativize_subtables(RecordValue(std::move(*keywords)), dir));
        }
    }
    return std::move(*desc);
}

// ---- opening and creating ----

PyObject* create_table_handle(const std::string& name, const std::string& dir, TableDesc desc,
                              int64_t nrow, bool writable) {
    WritableTable wt = WritableTable::create(dir, std::move(desc));
    // The new rows hold each column's default: zeros of its fixed shape for
    // an array column, so the first flush writes zero-filled cells without a
    // buffered cell being put (and without memory for them, file_bytes.h).
    if (nrow > 0) wt.add_rows(static_cast<uint64_t>(nrow));
    // new_table_handle writes the table to disk at once, so creation fails here rather than at a
    // later flush.
    return new_table_handle(name, std::move(wt), writable);
}

constexpr Signature kTableFactory{
    "table", Kind::Function,
    {{"name"}, {"tabledesc", "None"}, {"nrow", "0"}, {"_dminfo", "None"}, {"readonly", "False"}, {"_ack", "True"}},
    "Opens the table directory `name` (writable unless readonly=True), or creates\n"
    "it from the table-description dict `tabledesc` with `nrow` rows.",
    Extra::Ignored};
// All arguments are checked before anything touches the disk; `_dminfo` is not read and `_ack` is
// only type-checked.
PyObject* table_factory(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kTableFactory);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto path = path_text(a[0]);
        if (!path) return nullptr;
        const std::string& given = *path;
        // A tabledesc of None counts as not given, so the call opens instead of creating.
        PyObject* tabledesc = a.given(1) && a[1] != Py_None ? a[1] : nullptr;
        if (tabledesc != nullptr && !PyDict_Check(tabledesc)) {
            return raise_type_error("tabledesc must be a dict");
        }
        // nrow is parsed even when opening, where it is then ignored; its sign is only checked on
        // creation.
        int64_t nrow = 0;
        if (a.given(2)) {
            auto n = a.int64(2);
            if (!n) return nullptr;
            nrow = *n;
        }
        bool readonly = false;
        if (a.given(4)) {
            if (!PyBool_Check(a[4])) return a.wrong_type(4, "bool"), nullptr;
            readonly = a[4] == Py_True;
        }
        if (a.given(5) && !PyBool_Check(a[5])) return a.wrong_type(5, "bool"), nullptr;

        std::string name = canonical_table_name(given);
        // For "x.ms::SUB" the name is "/abs/x.ms::SUB" and the directory "/abs/x.ms/SUB".
        std::string dir = dir_of(name);
        if (tabledesc != nullptr) {
            // (Only a new table takes a row count.)
            if (nrow < 0) return raise_value_error("nrow must not be negative (got " + std::to_string(nrow) + ")");
            // The refusal is judged on the path as the caller gave it.
            if (auto why = target_refusal(given)) return raise_value_error(*why);
            auto desc = desc_from_dict(tabledesc, &dir);
            if (!desc) return nullptr;
            return create_table_handle(name, dir, std::move(*desc), nrow, !readonly);
        }
        // readonly defaults to False, so a plain table(name) opens for writing.
        return open_table_handle(name, dir, !readonly);
    });
}

// ---- methods ----

#define TABLE_METHOD(fn_name) \
    PyObject* fn_name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)

constexpr Signature kName{"name", Kind::Method, {}, "The handle's canonical table name."};
TABLE_METHOD(m_name) {
    return guarded([&]() -> PyObject* {
        Args a(kName);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        // The name is read without the busy guard; "replace" keeps path bytes that are not UTF-8
        // from raising.
        const std::string& n = as_table(self)->handle->name;
        return PyUnicode_DecodeUTF8(n.data(), static_cast<Py_ssize_t>(n.size()), "replace");
    });
}

constexpr Signature kIswritable{"iswritable", Kind::Method, {}, "Whether the handle was opened for writing."};
TABLE_METHOD(m_iswritable) {
    return guarded([&]() -> PyObject* {
        Args a(kIswritable);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        return PyBool_FromLong(as_table(self)->handle->writable);
    });
}

constexpr Signature kNrows{"nrows", Kind::Method, {}, "The number of rows."};
TABLE_METHOD(m_nrows) {
    return guarded([&]() -> PyObject* {
        Args a(kNrows);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto acc = Access::take(self);
        if (!acc) return nullptr;
        // Access::nrows reports the buffered row count for writable handles, which can differ from
        // the stored one.
        return PyLong_FromUnsignedLongLong(acc->nrows());
    });
}

// colnames and colnames2 share this body and differ only in the Signature their arguments are
// parsed with.
PyObject* colnames_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                        const Signature& sig) {
    return guarded([&]() -> PyObject* {
        Args a(sig);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto acc = Access::take(self);
        if (!acc) return nullptr;
        PyRef list = PyRef::steal(PyList_New(0));
        if (!list) return nullptr;
        // For a writable handle this is the edited description, so columns added or removed but
        // not yet flushed are shown.
        for (const ColumnDesc& c : acc->desc().columns) {
            PyRef s = PyRef::steal(PyUnicode_DecodeUTF8(c.name.data(), static_cast<Py_ssize_t>(c.name.size()), "replace"));
            if (!s || PyList_Append(list.get(), s.get()) < 0) return nullptr;
        }
        return list.release();
    });
}

constexpr Signature kColnames{"colnames", Kind::Method, {}, "The column names, in order."};
TABLE_METHOD(m_colnames) { return colnames_impl(self, args, nargs, kwnames, kColnames); }
constexpr Signature kColnames2{"colnames2", Kind::Method, {}, "The column names, in order."};
TABLE_METHOD(m_colnames2) { return colnames_impl(self, args, nargs, kwnames, kColnames2); }

constexpr Signature kGetcoldesc{"getcoldesc", Kind::Method, {{"column"}}, "The column's description dict."};
TABLE_METHOD(m_getcoldesc) {
    return guarded([&]() -> PyObject* {
        Args a(kGetcoldesc);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto acc = Access::take(self);
        if (!acc) return nullptr;
        auto c = acc->column(a[0]);
        if (!c) return nullptr;
        // Table references in the column's keywords are shown resolved against this directory.
        std::string dir = acc->base_dir();
        return coldesc_dict(acc->desc().columns[*c], &dir);
    });
}

constexpr Signature kGetdesc{"_getdesc", Kind::Method, {{"actual", "True"}}, "The table's description dict."};
TABLE_METHOD(m_getdesc) {
    return guarded([&]() -> PyObject* {
        Args a(kGetdesc);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        // `actual` is only type-checked; both values give the same dict.
        if (a.given(0) && !PyBool_Check(a[0])) return a.wrong_type(0, "bool"), nullptr;
        auto acc = Access::take(self);
        if (!acc) return nullptr;
        std::string dir = acc->base_dir();
        return table_desc_dict(acc->desc(), &dir);
    });
}

constexpr Signature kGetkeywords{"getkeywords", Kind::Method, {}, "All table keywords as a dict."};
TABLE_METHOD(m_getkeywords) {
    return guarded([&]() -> PyObject* {
        Args a(kGetkeywords);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto acc = Access::take(self);
        if (!acc) return nullptr;
        return keywords_dict(acc->desc().keywords, acc->base_dir());
    });
}

constexpr Signature kGetkeyword{"getkeyword", Kind::Method, {{"name"}}, "One table keyword, or None."};
TABLE_METHOD(m_getkeyword) {
    return guarded([&]() -> PyObject* {
        Args a(kGetkeyword);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto name = a.str(0);
        if (!name) return nullptr;
        auto acc = Access::take(self);
        if (!acc) return nullptr;
        // The whole keyword dict is converted and then one entry is looked up.
        PyRef all = PyRef::steal(keywords_dict(acc->desc().keywords, acc->base_dir()));
        if (!all) return nullptr;
        // The lookup uses the original str object; a missing keyword gives None rather than
        // KeyError.
        PyObject* v = PyDict_GetItemWithError(all.get(), a[0]);
        if (v == nullptr) {
            if (PyErr_Occurred()) return nullptr;
            Py_RETURN_NONE;
        }
        return Py_NewRef(v);
    });
}

constexpr Signature kGetcolkeywords{"getcolkeywords", Kind::Method, {{"column"}}, "A column's keywords as a dict."};
TABLE_METHOD(m_getcolkeywords) {
    return guarded([&]() -> PyObject* {
        Args a(kGetcolkeywords);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto acc = Access::take(self);
        if (!acc) return nullptr;
        auto c = acc->column(a[0]);
        if (!c) return nullptr;
        return keywords_dict(acc->desc().columns[*c].keywords, acc->base_dir());
    });
}

// Walks nested records depth first, keeping the first occurrence of each reference in order:
// references "A", "B", "A" give ["A", "B"]. Arrays are not searched.
void collect_table_refs(const TableRecord& record, std::vector<std::string>& out) {
    for (const RecordValue& v : record.values) {
        if (const auto* t = std::get_if<TableRef>(&v)) {
            if (std::find(out.begin(), out.end(), t->reference) == out.end()) out.push_back(t->reference);
        } else if (const auto* r = std::get_if<TableRecord>(&v)) {
            collect_table_refs(*r, out);
        }
    }
}

constexpr Signature kGetsubtables{
    "getsubtables", Kind::Method, {},
    "Absolute paths of the subtables named by keywords."};
TABLE_METHOD(m_getsubtables) {
    return guarded([&]() -> PyObject* {
        Args a(kGetsubtables);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto acc = Access::take(self);
        if (!acc) return nullptr;
        std::vector<std::string> refs;
        collect_table_refs(acc->desc().keywords, refs);
        collect_table_refs(acc->desc().private_keywords, refs);
        std::string base = acc->base_dir();
        // realpath resolves symbolic links in the base so returned paths are absolute and real;
        // when it fails, the base is used as it is. The buffer it allocates is freed with free.
        if (char* real = realpath(base.c_str(), nullptr)) {
            base = real;
            std::free(real);
        }
        PyRef list = PyRef::steal(PyList_New(0));
        if (!list) return nullptr;
        for (const std::string& r : refs) {
            // Each reference, relative or absolute, is turned into a path against the resolved
            // base.
            std::string path = resolve_subtable(r, base);
            PyRef s = PyRef::steal(PyUnicode_DecodeUTF8(path.data(), static_cast<Py_ssize_t>(path.size()), "replace"));
            if (!s || PyList_Append(list.get(), s.get()) < 0) return nullptr;
        }
        return list.release();
    });
}

// Shared by putkeyword and putkeywords; on any failure the error is set and nothing is stored.
bool put_table_keyword(Access& acc, PyObject* key, PyObject* value) {
    if (!PyUnicode_Check(key)) {
        PyErr_SetString(PyExc_TypeError, "keyword names must be strings");
        return false;
    }
    auto name = utf8_of(key);
    if (!name) return false;
    auto v = keyword_value(value);
    if (!v) return false;
    to_storage_order(*v);
    acc.write().wt.putkeyword(*name, std::move(*v));
    // mark_dirty also clears flush_failed, so a later read-only open tries the flush again.
    acc.mark_dirty();
    return true;
}

constexpr Signature kPutkeyword{"putkeyword", Kind::Method, {{"name"}, {"value"}}, "Sets a table keyword."};
TABLE_METHOD(m_putkeyword) {
    return guarded([&]() -> PyObject* {
        Args a(kPutkeyword);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        // The name's type is checked before the busy guard is taken.
        if (!PyUnicode_Check(a[0])) return a.wrong_type(0, "str"), nullptr;
        auto acc = Access::take(self);
        if (!acc || !acc->require_writable()) return nullptr;
        if (!put_table_keyword(*acc, a[0], a[1])) return nullptr;
        Py_RETURN_NONE;
    });
}

constexpr Signature kPutkeywords{"putkeywords", Kind::Method, {{"value"}}, "Sets table keywords from a dict."};
TABLE_METHOD(m_putkeywords) {
    return guarded([&]() -> PyObject* {
        Args a(kPutkeywords);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        if (!PyDict_Check(a[0])) return a.wrong_type(0, "dict"), nullptr;
        auto acc = Access::take(self);
        if (!acc || !acc->require_writable()) return nullptr;
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        // Entries are applied one at a time; on the first bad entry the call raises, and earlier
        // entries stay buffered as edits.
        while (PyDict_Next(a[0], &pos, &key, &value)) {
            if (!put_table_keyword(*acc, key, value)) return nullptr;
        }
        Py_RETURN_NONE;
    });
}

constexpr Signature kRemovekeyword{"removekeyword", Kind::Method, {{"name"}}, "Removes a table keyword."};
TABLE_METHOD(m_removekeyword) {
    return guarded([&]() -> PyObject* {
        Args a(kRemovekeyword);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto name = a.str(0);
        if (!name) return nullptr;
        auto acc = Access::take(self);
        if (!acc || !acc->require_writable()) return nullptr;
        // The table is marked dirty after the removal call, without looking at whether such a
        // keyword existed.
        acc->write().wt.removekeyword(*name);
        acc->mark_dirty();
        Py_RETURN_NONE;
    });
}

// Column keywords take the general conversion, so a "Table: ..." text stays a string here.
bool put_column_keyword(Access& acc, size_t col, PyObject* key, PyObject* value) {
    if (!PyUnicode_Check(key)) {
        PyErr_SetString(PyExc_TypeError, "keyword names must be strings");
        return false;
    }
    auto name = utf8_of(key);
    if (!name) return false;
    auto v = pyobject_to_record(value);
    if (!v) return false;
    to_storage_order(*v);
    auto put = acc.write().wt.putcolkeyword(col, *name, std::move(*v));
    // A refused keyword raises the core error and leaves the dirty flag untouched.
    if (!put) {
        raise_core_error(put.error());
        return false;
    }
    acc.mark_dirty();
    return true;
}

constexpr Signature kPutcolkeyword{
    "putcolkeyword", Kind::Method, {{"column"}, {"name"}, {"value"}},
    "Sets a column keyword."};
TABLE_METHOD(m_putcolkeyword) {
    return guarded([&]() -> PyObject* {
        Args a(kPutcolkeyword);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        if (!PyUnicode_Check(a[1])) return a.wrong_type(1, "str"), nullptr;
        auto acc = Access::take(self);
        if (!acc) return nullptr;
        // The column is resolved before the writable check, so an unknown column on a read-only
        // handle raises KeyError, not ValueError.
        auto c = acc->column(a[0]);
        if (!c || !acc->require_writable()) return nullptr;
        if (!put_column_keyword(*acc, *c, a[1], a[2])) return nullptr;
        Py_RETURN_NONE;
    });
}

constexpr Signature kPutcolkeywords{
    "putcolkeywords", Kind::Method, {{"column"}, {"value"}},
    "Sets column keywords from a dict."};
TABLE_METHOD(m_putcolkeywords) {
    return guarded([&]() -> PyObject* {
        Args a(kPutcolkeywords);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        if (!PyDict_Check(a[1])) return a.wrong_type(1, "dict"), nullptr;
        auto acc = Access::take(self);
        if (!acc) return nullptr;
        auto c = acc->column(a[0]);
        if (!c || !acc->require_writable()) return nullptr;
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        // As with putkeywords, entries before a failing one stay applied.
        while (PyDict_Next(a[1], &pos, &key, &value)) {
            if (!put_column_keyword(*acc, *c, key, value)) return nullptr;
        }
        Py_RETURN_NONE;
    });
}

constexpr Signature kRemovecolkeyword{
    "removecolkeyword", Kind::Method, {{"column"}, {"name"}},
    "Removes a column keyword."};
TABLE_METHOD(m_removecolkeyword) {
    return guarded([&]() -> PyObject* {
        Args a(kRemovecolkeyword);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto name = a.str(1);
        if (!name) return nullptr;
        auto acc = Access::take(self);
        if (!acc) return nullptr;
        auto c = acc->column(a[0]);
        if (!c || !acc->require_writable()) return nullptr;
        auto removed = acc->write().wt.removecolkeyword(*c, *name);
        // A failed removal raises the core error and does not mark the table dirty.
        if (!removed) return raise_core_error(removed.error());
        acc->mark_dirty();
        Py_RETURN_NONE;
    });
}

constexpr Signature kAddcols{
    "addcols", Kind::Method, {{"coldesc"}, {"dminfo", "None"}},
    "Adds the columns of a table-description dict."};
// `dminfo` is not read; the columns pass the same column_problem checks as a new table's.
TABLE_METHOD(m_addcols) {
    return guarded([&]() -> PyObject* {
        Args a(kAddcols);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        if (!PyDict_Check(a[0])) return a.wrong_type(0, "dict"), nullptr;
        auto acc = Access::take(self);
        if (!acc || !acc->require_writable()) return nullptr;
        auto desc = desc_from_dict(a[0], nullptr);  // its table keywords are not used
        if (!desc) return nullptr;
        // Nothing is added unless every name is new and distinct.
        std::set<std::string> names;
        // Seeding the set with existing names makes an insert fail for a clash: existing A with
        // new B and A raises "column A already exists", and B is not added either.
        for (const ColumnDesc& c : acc->desc().columns) names.insert(c.name);
        for (const ColumnDesc& c : desc->columns) {
            if (!names.insert(c.name).second) {
                return raise_value_error("column " + c.name + " already exists");
            }
        }
        // Columns are appended in the order the description lists them.
        for (ColumnDesc& c : desc->columns) acc->write().wt.addcol(std::move(c));
        acc->mark_dirty();
        Py_RETURN_NONE;
    });
}

// Accepts a str, a list or a tuple of str. All names are resolved before anything is removed, so
// one unknown name leaves every column in place.
PyObject* remove_columns(PyObject* self, PyObject* columns, const Args& a) {
    std::vector<std::string> names;
    if (PyUnicode_Check(columns)) {
        auto s = utf8_of(columns);
        if (!s) return nullptr;
        names.push_back(*s);
    } else if (PyList_Check(columns) || PyTuple_Check(columns)) {
        // The list or tuple is read through the fast sequence form to index it directly.
        PyRef seq = PyRef::steal(PySequence_Fast(columns, "columns must be a str or a list of str"));
        if (!seq) return nullptr;
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
            PyObject* item = PySequence_Fast_GET_ITEM(seq.get(), i);
            if (!PyUnicode_Check(item)) return raise_type_error("columns must be a str or a list of str");
            auto s = utf8_of(item);
            if (!s) return nullptr;
            names.push_back(*s);
        }
    } else {
        return a.wrong_type(0, "str or list of str"), nullptr;
    }
    auto acc = Access::take(self);
    if (!acc) return nullptr;
    // The set drops repeated names and orders the indexes.
    std::set<size_t> indexes;
    for (const std::string& n : names) {
        auto c = acc->column(n);
        if (!c) return nullptr;
        indexes.insert(*c);
    }
    if (!acc->require_writable()) return nullptr;
    // Removing from the highest index down keeps the lower indexes valid: for [A, B, C, D],
    // removing B and D takes index 3 first, then index 1; taking 1 first would move D to index 2.
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) acc->write().wt.removecol(*it);
    acc->mark_dirty();
    Py_RETURN_NONE;
}

constexpr Signature kRemovecols{"removecols", Kind::Method, {{"columns"}}, "Removes columns by name."};
TABLE_METHOD(m_removecols) {
    return guarded([&]() -> PyObject* {
        Args a(kRemovecols);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        // removecols and removecol share this path, so removecol also accepts a list.
        return remove_columns(self, a[0], a);
    });
}

constexpr Signature kRemovecol{"removecol", Kind::Method, {{"column"}}, "Removes a column."};
TABLE_METHOD(m_removecol) {
    return guarded([&]() -> PyObject* {
        Args a(kRemovecol);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        return remove_columns(self, a[0], a);
    });
}

constexpr Signature kAddrows{"addrows", Kind::Method, {{"n"}}, "Adds n rows holding default values."};
TABLE_METHOD(m_addrows) {
    return guarded([&]() -> PyObject* {
        Args a(kAddrows);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto n = a.int64(0);
        if (!n) return nullptr;
        // After this check the cast to unsigned keeps the value.
        if (*n < 0) return raise_value_error("addrows: the row count must not be negative");
        auto acc = Access::take(self);
        if (!acc || !acc->require_writable()) return nullptr;
        acc->write().wt.add_rows(static_cast<uint64_t>(*n));
        acc->mark_dirty();
        Py_RETURN_NONE;
    });
}

// Shared by flush, close and __exit__; a read-only handle has no buffered edits and returns None
// at once.
PyObject* flush_handle(PyObject* self) {
    auto acc = Access::take(self);
    if (!acc) return nullptr;
    if (acc->writable_inner() && !flush_write_data(acc->write())) return nullptr;
    Py_RETURN_NONE;
}

constexpr Signature kDiscardedits{
    "discardedits", Kind::Method, {},
    "Drops the edits buffered for this table's directory (by every handle on it)\n"
    "and reloads the table as stored."};
// Works for read-only handles too, dropping the edits of the shared write state registered for
// their directory.
TABLE_METHOD(m_discardedits) {
    return guarded([&]() -> PyObject* {
        Args a(kDiscardedits);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto acc = Access::take(self);
        if (!acc) return nullptr;
        if (acc->writable_inner()) {
            // The state is shared, so every writable handle of the directory loses its edits.
            if (!discard_write_data(acc->write())) return nullptr;
            Py_RETURN_NONE;
        }
        // A read-only handle drops the edits that writable handles of its
        // directory keep.
        WriteDataPtr data = registry_find(dir_of(acc->handle().name));
        if (!data) Py_RETURN_NONE;
        // This state is not the handle's own, so its busy flag is set by hand around the discard,
        // as InUse would.
        if (data->busy) return raise_runtime("table is in use by another call (re-entered from a callback)");
        data->busy = true;
        bool ok = discard_write_data(*data);
        // The flag is cleared before the result is checked, so a failed discard does not leave the
        // state busy.
        data->busy = false;
        if (!ok) return nullptr;
        Py_RETURN_NONE;
    });
}

constexpr Signature kFlush{"flush", Kind::Method, {}, "Writes buffered edits to disk."};
TABLE_METHOD(m_flush) {
    return guarded([&]() -> PyObject* {
        Args a(kFlush);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        return flush_handle(self);
    });
}

constexpr Signature kClose{"close", Kind::Method, {}, "Flushes; the handle stays usable."};
TABLE_METHOD(m_close) {
    return guarded([&]() -> PyObject* {
        Args a(kClose);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        return flush_handle(self);
    });
}

constexpr Signature kEnter{"__enter__", Kind::Method, {}, ""};
TABLE_METHOD(m_enter) {
    return guarded([&]() -> PyObject* {
        Args a(kEnter);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        return Py_NewRef(self);
    });
}

constexpr Signature kExit{
    "__exit__", Kind::Method, {{"_ty", "None"}, {"_value", "None"}, {"_tb", "None"}},
    "Flushes on leaving a with block."};
TABLE_METHOD(m_exit) {
    return guarded([&]() -> PyObject* {
        Args a(kExit);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        // A failed flush makes __exit__ raise its RuntimeError.
        PyRef done = PyRef::steal(flush_handle(self));
        if (!done) return nullptr;
        Py_RETURN_FALSE;  // an exception raised in the block propagates
    });
}

constexpr Signature kLock{
    "lock", Kind::Method, {{"write", "False"}, {"_read", "False"}, {"_opt", "None"}},
    "Advisory; does nothing."};
// The arguments are checked as if they mattered, then ignored.
TABLE_METHOD(m_lock) {
    return guarded([&]() -> PyObject* {
        Args a(kLock);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        // `write` and `_read` must be bool; `_opt` must be None or a non-negative int.
        for (size_t i : {0, 1}) {
            if (a.given(i) && !PyBool_Check(a[i])) return a.wrong_type(i, "bool"), nullptr;
        }
        if (a.given(2) && a[2] != Py_None) {
            auto v = a.int64(2);
            if (!v) return nullptr;
            if (*v < 0) return raise_value_error("lock: _opt must not be negative");
        }
        Py_RETURN_NONE;
    });
}

constexpr Signature kUnlock{"unlock", Kind::Method, {}, "Advisory; does nothing."};
TABLE_METHOD(m_unlock) {
    return guarded([&]() -> PyObject* {
        Args a(kUnlock);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        Py_RETURN_NONE;
    });
}

constexpr Signature kSetmaxcachesize{"setmaxcachesize", Kind::Method, {{"_col"}, {"_size"}}, "Advisory; does nothing."};
TABLE_METHOD(m_setmaxcachesize) {
    return guarded([&]() -> PyObject* {
        Args a(kSetmaxcachesize);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        // Checks only that `_col` is a str and `_size` an int.
        if (!a.str(0) || !a.int64(1)) return nullptr;
        Py_RETURN_NONE;
    });
}

constexpr Signature kStoreColLen{
    "store_col_len", Kind::Method, {{"col_idx"}},
    "The row count a column is stored with."};
// For a writable handle and a valid column index, this is the buffered row count shared by every
// column. A read-only handle or an index out of range gives 0: with 3 columns and 10 rows, index 2
// gives 10, index 3 and index -1 give 0.
TABLE_METHOD(m_store_col_len) {
    return guarded([&]() -> PyObject* {
        Args a(kStoreColLen);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto idx = a.int64(0);
        if (!idx) return nullptr;
        auto acc = Access::take(self);
        if (!acc) return nullptr;
        if (acc->writable_inner() && *idx >= 0 &&
            static_cast<size_t>(*idx) < acc->write().wt.desc().columns.size()) {
            return PyLong_FromUnsignedLongLong(acc->write().wt.nrow());
        }
        return PyLong_FromLong(0);
    });
}

// The null entry ends the table for build_type.
PyMethodDef kMetaMethods[] = {
    method_def<kName>(m_name),
    method_def<kIswritable>(m_iswritable),
    method_def<kNrows>(m_nrows),
    method_def<kColnames>(m_colnames),
    method_def<kColnames2>(m_colnames2),
    method_def<kGetcoldesc>(m_getcoldesc),
    method_def<kGetdesc>(m_getdesc),
    method_def<kGetkeyword>(m_getkeyword),
    method_def<kGetkeywords>(m_getkeywords),
    method_def<kGetcolkeywords>(m_getcolkeywords),
    method_def<kGetsubtables>(m_getsubtables),
    method_def<kPutkeyword>(m_putkeyword),
    method_def<kPutkeywords>(m_putkeywords),
    method_def<kRemovekeyword>(m_removekeyword),
    method_def<kPutcolkeyword>(m_putcolkeyword),
    method_def<kPutcolkeywords>(m_putcolkeywords),
    method_def<kRemovecolkeyword>(m_removecolkeyword),
    method_def<kAddcols>(m_addcols),
    method_def<kRemovecols>(m_removecols),
    method_def<kRemovecol>(m_removecol),
    method_def<kAddrows>(m_addrows),
    method_def<kFlush>(m_flush),
    method_def<kClose>(m_close),
    method_def<kDiscardedits>(m_discardedits),
    method_def<kEnter>(m_enter),
    method_def<kExit>(m_exit),
    method_def<kLock>(m_lock),
    method_def<kUnlock>(m_unlock),
    method_def<kSetmaxcachesize>(m_setmaxcachesize),
    method_def<kStoreColLen>(m_store_col_len),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* open_table_handle(const std::string& name, const std::string& dir, bool writable) {
    // Writable handles of one directory share one state. When none is registered, a state is built
    // from the stored table, with its rows as default rows in the writable view.
    WriteDataPtr existing = registry_find(dir);
    TableHandle handle;
    handle.name = name;
    // A query result opened by name keeps its directory alive too.
    handle.scratch = ScratchDir::find(dir);
    if (writable) {
        if (!existing) {
            auto table = Table::open(dir);
            if (!table) return raise_core_error(table.error());
            WritableTable wt = WritableTable::create(dir, (*table)->desc());
            wt.add_rows((*table)->nrow());
            // Starts clean, idle and not superseded; registry_find found no entry at this key, so
            // registry_replace marks nothing superseded.
            existing = std::make_shared<WriteData>(WriteData{std::move(*table), std::move(wt), false, false, false});
            registry_replace(dir, existing);
        }
        handle.writable = true;
        // An existing state is reused even when it holds edits, so the new handle sees them.
        handle.write = std::move(existing);
        return new_table_object(std::move(handle));
    }
    // Pending edits are flushed first, unless the last flush of them failed
    // (and nothing changed since): the stored table then opens as it is.
    if (existing && existing->dirty && !existing->flush_failed) {
        // The state belongs to no handle of this call, so its busy flag is handled by hand, as in
        // discardedits.
        if (existing->busy) {
            return raise_runtime("table is in use by another call (re-entered from a callback)");
        }
        existing->busy = true;
        bool ok = flush_write_data(*existing);
        existing->busy = false;
        if (!ok) return nullptr;
    }
    // A read-only handle holds its own Table from this open; edits flushed later are not seen
    // until the directory is opened again.
    auto table = Table::open(dir);
    if (!table) return raise_core_error(table.error());
    handle.writable = false;
    handle.readonly = std::move(*table);
    return new_table_object(std::move(handle));
}

PyObject* new_table_handle(const std::string& name, WritableTable wt, bool writable) {
    std::string dir = wt.dir();
    // The new table is written to disk first, then reopened, so the state's Table matches what was
    // stored.
    auto flushed = wt.flush();
    if (!flushed) return raise_core_error(flushed.error());
    auto table = Table::open(dir);
    if (!table) return raise_core_error(table.error());
    auto data = std::make_shared<WriteData>(WriteData{std::move(*table), std::move(wt), false, false, false});
    // Any state already registered for this directory is marked superseded, so handles on the old
    // table cannot flush over the new one.
    registry_replace(dir, data);
    TableHandle handle;
    handle.name = name;
    handle.writable = writable;
    handle.write = std::move(data);
    return new_table_object(std::move(handle));
}

PyMethodDef table_factory_def = method_def<kTableFactory>(table_factory);

// The type is built on the first call; every call returns a new reference to the same type.
PyObject* make_table_type() {
    if (g_table_type == nullptr) {
        static PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(table_dealloc)},
            {Py_tp_repr, reinterpret_cast<void*>(table_repr)},
            {Py_tp_doc, const_cast<char*>("A handle on one table directory; made by the function table().")},
            {0, nullptr},
        };
        // Each instance is sized for a PyTable, holding one handle pointer.
        static PyType_Spec spec = {"orvala.tables.table", sizeof(PyTable), 0, Py_TPFLAGS_DEFAULT, slots};
        // One method table per file of methods; a new file adds its table here.
        g_table_type = build_type(spec, {kMetaMethods, table_cell_methods, table_file_methods, table_taql_methods,
                                           table_dminfo_methods, table_ascii_methods});
        if (g_table_type == nullptr) return nullptr;
    }
    return Py_NewRef(reinterpret_cast<PyObject*>(g_table_type));
}

PyTypeObject* table_type() { return g_table_type; }

bool is_table_object(PyObject* obj) {
    return g_table_type != nullptr && PyObject_TypeCheck(obj, g_table_type);
}

// The type is built here when no registration has done so yet.
PyObject* new_table_object(TableHandle handle) {
    if (g_table_type == nullptr) {
        PyRef t = PyRef::steal(make_table_type());
        if (!t) return nullptr;
    }
    PyObject* obj = PyType_GenericAlloc(g_table_type, 0);
    if (obj == nullptr) return nullptr;
    // The object owns the heap-allocated handle; table_dealloc deletes it.
    as_table(obj)->handle = new TableHandle(std::move(handle));
    return obj;
}

// The guard marks the handle and its state busy; it is released when the returned Access is
// destroyed, at the end of the calling scope.
std::optional<Access> Access::take(PyObject* self) {
    TableHandle* h = as_table(self)->handle;
    auto guard = InUse::take(*h);
    if (!guard) return std::nullopt;
    return Access(h, std::move(*guard));
}

uint64_t Access::nrows() const {
    if (handle_->write) {
        const WritableTable& wt = handle_->write->wt;
        // A writable table without columns reports 0 rows even after rows were added: addrows(5)
        // on it still gives nrows() 0.
        return wt.desc().columns.empty() ? 0 : wt.nrow();
    }
    return handle_->readonly->nrow();
}

std::string Access::base_dir() const {
    // Writable handles take the directory from the canonical name, with "::SUB" as a subdirectory;
    // read-only ones ask the opened Table.
    return handle_->write ? dir_of(handle_->name) : handle_->readonly->dir();
}

std::optional<size_t> Access::column(const std::string& name) {
    const auto& cols = desc().columns;
    // A linear search; the first column with the name wins.
    for (size_t i = 0; i < cols.size(); ++i) {
        if (cols[i].name == name) return i;
    }
    // The name in the message passes through clipped.
    raise_key_error("no such column: " + clipped(name));
    return std::nullopt;
}

std::optional<size_t> Access::column(PyObject* name) {
    if (!PyUnicode_Check(name)) {
        // The message names the given object's type.
        PyErr_Format(PyExc_TypeError, "column name must be str, not %.200s", Py_TYPE(name)->tp_name);
        return std::nullopt;
    }
    auto s = utf8_of(name);
    if (!s) return std::nullopt;
    return column(*s);
}

bool Access::require_writable() {
    if (handle_->write) return true;
    raise_value_error("table is not writable");
    return false;
}

void to_storage_order(RecordValue& value) {
    if (auto* a = std::get_if<ArrayValue>(&value)) {
        // Only the extents are reversed; the flat data stays in place. A shape given as [2, 3] is
        // stored as [3, 2].
        std::reverse(a->shape.begin(), a->shape.end());
    } else if (auto* r = std::get_if<TableRecord>(&value)) {
        // Records are walked so arrays nested inside them are flipped too.
        for (auto& v : r->values) to_storage_order(v);
    }
}

std::optional<RecordValue> keyword_value(PyObject* value) {
    // A `table` object becomes a reference to its canonical name.
    if (is_table_object(value)) return RecordValue(TableRef{as_table(value)->handle->name});
    if (PyUnicode_Check(value)) {
        auto s = utf8_of(value);
        if (!s) return std::nullopt;
        // The prefix is matched case-sensitively at the start of the text; other strings stay
        // strings.
        if (s->rfind("Table:", 0) == 0) {
            std::string rest = s->substr(6);
            size_t b = rest.find_first_not_of(" \t\r\n\f\v");
            size_t e = rest.find_last_not_of(" \t\r\n\f\v");
            // Surrounding whitespace is stripped: "Table:  x.ms " gives the reference "x.ms", and
            // "Table:" alone gives an empty reference.
            return RecordValue(TableRef{b == std::string::npos ? std::string() : rest.substr(b, e - b + 1)});
        }
        return RecordValue(std::move(*s));
    }
    // Any value that is neither a `table` nor a str takes the general conversion.
    return pyobject_to_record(value);
}

}  // namespace orvala::py
