// The description helpers of `orvala.tables`: dicts describing columns,
// tables and data managers before a table is created. Nothing here touches
// the file system; the dicts are the ones the table factory takes.
#include <algorithm>
#include <string>
#include <vector>

#include "args.h"
#include "signature.h"
#include "bindings.h"
#include "errors.h"

namespace orvala::py {
namespace {

// Sets d[key] = value, taking the new reference `value`.
bool put(PyObject* d, const char* key, PyObject* value) {
    // The PyRef owns the new reference before any check, so a nullptr from a failed constructor
    // such as text() makes put return false with that call's exception still set.
    // PyDict_SetItemString adds its own reference, and the PyRef gives up its reference at scope
    // end.
    PyRef v = PyRef::steal(value);
    return v && PyDict_SetItemString(d, key, v.get()) == 0;
}

// Builds the str from the byte length rather than a terminator, so embedded NUL bytes in s are
// kept. The bytes are decoded as UTF-8, and invalid input yields nullptr with an exception set.
PyObject* text(const std::string& s) {
    return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// The value type a Python value stands for; bool before int, since a bool
// is an int to Python.
std::optional<std::string> derived_value_type(PyObject* value) {
    // For example, True yields "boolean" rather than "int", 1+2j yields "dcomplex", and a list
    // falls through to the TypeError.
    if (PyBool_Check(value)) return "boolean";
    if (PyLong_Check(value)) return "int";
    if (PyFloat_Check(value)) return "double";
    if (PyComplex_Check(value)) return "dcomplex";
    if (PyUnicode_Check(value)) return "string";
    if (PyDict_Check(value)) return "record";
    // The nullopt after raising tells read_params to fail with the TypeError already set.
    raise_type_error("Value type could not be derived for " + message_text(value, true));
    return std::nullopt;
}

// The parameters shared by both column helpers, read from `a` at the
// indices after the column name and value (and, for arrays, ndim and shape).
struct ColumnParams {
    // Every string starts empty; an empty value_type after reading means it is derived from the
    // value argument.
    std::string name, value_type, dm_type, dm_group, comment;
    int64_t options = 0, maxlen = 0;
    PyObject* keywords = nullptr;  // borrowed; nullptr for a new empty dict
};

// `first` is the index of datamanagertype; the order after it is
// datamanagergroup, options, maxlen, comment, valuetype, keywords.
bool read_params(const Args& a, size_t first, ColumnParams& p) {
    // Leaves out unchanged when the argument was not passed, so the defaults of ColumnParams
    // survive. It returns false only when conversion fails.
    auto str_or = [&](size_t i, std::string& out) {
        if (!a.given(i)) return true;
        auto s = a.str(i);
        if (!s) return false;
        out = std::move(*s);
        return true;
    };
    auto int_or = [&](size_t i, int64_t& out) {
        if (!a.given(i)) return true;
        auto n = a.int64(i);
        if (!n) return false;
        out = *n;
        return true;
    };
    // Index 0 is the column name in both signatures; the value at index 1 is read only when
    // value_type stays empty.
    auto name = a.str(0);
    if (!name) return false;
    p.name = std::move(*name);
    // For makescacoldesc first is 2: datamanagertype 2, group 3, options 4, maxlen 5, comment 6,
    // valuetype 7, keywords 8. For makearrcoldesc first is 4, so keywords lands at 10.
    if (!str_or(first, p.dm_type) || !str_or(first + 1, p.dm_group) || !int_or(first + 2, p.options) ||
        !int_or(first + 3, p.maxlen) || !str_or(first + 4, p.comment) || !str_or(first + 5, p.value_type))
        return false;
    const size_t kw = first + 6;
    // An explicit None is treated like omission and leaves keywords as nullptr.
    if (a.given(kw) && a[kw] != Py_None) {
        if (!PyDict_Check(a[kw])) return a.wrong_type(kw, "dict or None"), false;
        p.keywords = a[kw];
    }
    // An explicitly passed valuetype of '' also triggers derivation, just as omitting it does.
    if (p.value_type.empty()) {
        auto derived = derived_value_type(a[1]);
        if (!derived) return false;
        p.value_type = std::move(*derived);
    }
    return true;
}

bool put_keywords(PyObject* d, const ColumnParams& p) {
    // A nullptr yields a fresh empty dict on each call, so descriptions never share a default
    // dict. A given dict is stored with a new reference, not copied.
    return put(d, "keywords", p.keywords != nullptr ? Py_NewRef(p.keywords) : PyDict_New());
}

// {"name": name, "desc": desc}, taking the new reference `desc`.
PyObject* named(const std::string& name, PyObject* desc) {
    // desc is owned before any check, so it is released on every failure path. The "desc" entry
    // uses PyDict_SetItemString directly because the dict takes its own reference while d keeps
    // its own.
    PyRef d = PyRef::steal(desc);
    PyRef out = PyRef::steal(PyDict_New());
    if (!d || !out || !put(out.get(), "name", text(name)) || PyDict_SetItemString(out.get(), "desc", d.get()) != 0)
        return nullptr;
    return out.release();
}

constexpr Signature kMakescacoldesc{
    "makescacoldesc", Kind::Function,
    {{"columnname"}, {"value"}, {"datamanagertype", "''"}, {"datamanagergroup", "''"}, {"options", "0"},
     {"maxlen", "0"}, {"comment", "''"}, {"valuetype", "''"}, {"keywords", "None"}},
    "A named description of a scalar column; the value type comes from `value`\n"
    "unless `valuetype` is given."};

// The result has the form {"name": columnname, "desc": {...}}. The options parameter is stored
// under the singular key "option".
PyObject* makescacoldesc(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kMakescacoldesc);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        ColumnParams p;
        if (!read_params(a, 2, p)) return nullptr;
        PyRef d = PyRef::steal(PyDict_New());
        if (!d) return nullptr;
        PyObject* o = d.get();
        if (!put(o, "valueType", text(p.value_type)) || !put(o, "dataManagerType", text(p.dm_type)) ||
            !put(o, "dataManagerGroup", text(p.dm_group)) || !put(o, "option", PyLong_FromLongLong(p.options)) ||
            !put(o, "maxlen", PyLong_FromLongLong(p.maxlen)) || !put(o, "comment", text(p.comment)) ||
            !put_keywords(o, p))
            return nullptr;
        return named(p.name, d.release());
    });
}

// The shape parameter: a sequence of integers, or None for no shape.
std::optional<std::vector<int64_t>> shape_of(const Args& a, size_t i) {
    // An empty vector means no shape; failure is signalled separately by nullopt.
    std::vector<int64_t> shape;
    if (!a.given(i) || a[i] == Py_None) return shape;
    // str and bytes count as sequences to Python, so they are rejected explicitly; otherwise "34"
    // would be walked item by item.
    if (PyUnicode_Check(a[i]) || PyBytes_Check(a[i]) || !PySequence_Check(a[i]))
        return a.wrong_type(i, "sequence of int");
    // A copy: the items are read after Python code may have run.
    PyRef items = PyRef::steal(PySequence_List(a[i]));
    if (!items) return std::nullopt;
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(items.get()); ++k) {
        PyObject* item = PyList_GET_ITEM(items.get(), k);
        // A bool is rejected even though it is an int to Python; without this check True would
        // become an extent of 1.
        if (PyBool_Check(item) || !PyLong_Check(item)) return a.wrong_type(i, "sequence of int");
        int overflow = 0;
        // An out-of-range int sets overflow instead of raising. For example, 2**63 gives overflow
        // 1, which is reported as an OverflowError. Negative extents pass through unchanged.
        const long long n = PyLong_AsLongLongAndOverflow(item, &overflow);
        if (overflow != 0) {
            raise_overflow(std::string(a.function()) + "() argument 'shape' has an extent that does not fit in a 64-bit integer");
            return std::nullopt;
        }
        shape.push_back(n);
    }
    return shape;
}

constexpr Signature kMakearrcoldesc{
    "makearrcoldesc", Kind::Function,
    {{"columnname"}, {"value"}, {"ndim", "0"}, {"shape", "None"}, {"datamanagertype", "''"},
     {"datamanagergroup", "''"}, {"options", "0"}, {"maxlen", "0"}, {"comment", "''"}, {"valuetype", "''"},
     {"keywords", "None"}},
    "A named description of an array column (shape in C order)."};

PyObject* makearrcoldesc(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kMakearrcoldesc);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        // Stays 0 when ndim is omitted; the shape may raise it further down.
        int64_t ndim = 0;
        if (a.given(2)) {
            auto n = a.int64(2);
            if (!n) return nullptr;
            ndim = *n;
        }
        auto shape = shape_of(a, 3);
        if (!shape) return nullptr;
        ColumnParams p;
        if (!read_params(a, 4, p)) return nullptr;
        // Only ndim of 0 or less is replaced. Shape [3,4] with ndim omitted gives ndim 2, while
        // ndim 5 with shape [3,4] stays 5. An empty shape leaves ndim as given.
        if (!shape->empty() && ndim <= 0) ndim = static_cast<int64_t>(shape->size());
        // The shape is always rebuilt as a list of ints, so a tuple input such as (3,4) is stored
        // as [3,4].
        PyRef shape_list = PyRef::steal(PyList_New(0));
        if (!shape_list) return nullptr;
        for (int64_t n : *shape) {
            PyRef v = PyRef::steal(PyLong_FromLongLong(n));
            if (!v || PyList_Append(shape_list.get(), v.get()) < 0) return nullptr;
        }
        PyRef d = PyRef::steal(PyDict_New());
        if (!d) return nullptr;
        PyObject* o = d.get();
        // "_c_order" is always True, marking the stored shape as C order.
        if (!put(o, "valueType", text(p.value_type)) || !put(o, "dataManagerType", text(p.dm_type)) ||
            !put(o, "dataManagerGroup", text(p.dm_group)) || !put(o, "ndim", PyLong_FromLongLong(ndim)) ||
            !put(o, "shape", shape_list.release()) || !put(o, "_c_order", Py_NewRef(Py_True)) ||
            !put(o, "option", PyLong_FromLongLong(p.options)) || !put(o, "maxlen", PyLong_FromLongLong(p.maxlen)) ||
            !put(o, "comment", text(p.comment)) || !put_keywords(o, p))
            return nullptr;
        return named(p.name, d.release());
    });
}

constexpr Signature kMakecoldesc{
    "makecoldesc", Kind::Function, {{"columnname"}, {"desc"}},
    "A column description dict under a column name."};

// The desc argument is not checked; any object is stored under "desc" with a new reference.
PyObject* makecoldesc(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kMakecoldesc);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto name = a.str(0);
        if (!name) return nullptr;
        // Py_NewRef is needed because named takes over the reference it is given.
        return named(*name, Py_NewRef(a[1]));
    });
}

constexpr Signature kMaketabdesc{
    "maketabdesc", Kind::Function, {{"descs", "None"}},
    "A table description from one named column description or a list of them."};

PyObject* maketabdesc(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kMaketabdesc);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        // An omitted or None argument returns this empty dict.
        PyRef result = PyRef::steal(PyDict_New());
        if (!result) return nullptr;
        if (!a.given(0) || a[0] == Py_None) return result.release();
        PyRef items;
        // A single dict is wrapped into a one-element list so the loop handles both cases. Other
        // iterables, such as generators, are rejected.
        if (PyDict_Check(a[0])) {
            items = PyRef::steal(PyList_New(0));
            if (!items || PyList_Append(items.get(), a[0]) < 0) return nullptr;
        } else if (PyList_Check(a[0]) || PyTuple_Check(a[0])) {
            // A copy of the sequence: the lookups below may run Python code.
            items = PyRef::steal(PySequence_List(a[0]));
            if (!items) return nullptr;
        } else {
            return raise_type_error("maketabdesc expects a dict or a list of column descriptions");
        }
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            PyRef item = PyRef::borrow(PyList_GET_ITEM(items.get(), i));
            // Entries are read by subscription, so any mapping with "name" and "desc" keys works.
            // A missing key leaves the lookup's exception set and returns nullptr.
            PyRef name = PyRef::steal(PyObject_GetItem(item.get(), PyRef::steal(text("name")).get()));
            if (!name) return nullptr;
            // Names are passed through str(), so the name 5 becomes the key "5". Duplicates are
            // compared after this conversion, so 5 and "5" collide.
            PyRef name_text = PyRef::steal(PyObject_Str(name.get()));
            if (!name_text) return nullptr;
            PyRef desc = PyRef::steal(PyObject_GetItem(item.get(), PyRef::steal(text("desc")).get()));
            if (!desc) return nullptr;
            // The result dict keeps the order in which the column descriptions were given.
            const int present = PyDict_Contains(result.get(), name_text.get());
            if (present < 0) return nullptr;
            if (present == 1) {
                return raise_value_error("Column name " + message_text(name_text.get()) +
                                         " multiply used in table description");
            }
            if (PyDict_SetItem(result.get(), name_text.get(), desc.get()) < 0) return nullptr;
        }
        return result.release();
    });
}

// A non-empty str entry of a column description, or "StandardStMan".
std::string dm_setting(PyObject* column_desc, const char* key) {
    // PyDict_GetItemString does not report lookup errors. A missing, non-str or empty value falls
    // back to the default; for example, dataManagerGroup "" gives "StandardStMan".
    PyObject* v = PyDict_GetItemString(column_desc, key);  // borrowed
    if (v != nullptr && PyUnicode_Check(v) && PyUnicode_GetLength(v) > 0) return message_text(v);
    return "StandardStMan";
}

constexpr Signature kMakedminfo{
    "makedminfo", Kind::Function, {{"tabdesc"}, {"group_spec", "None"}},
    "Data-manager info grouping a table description's columns by their\n"
    "data-manager group."};

PyObject* makedminfo(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kMakedminfo);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        // The tabdesc argument has no default, so a[0] is always present after a successful parse.
        if (!PyDict_Check(a[0])) return a.wrong_type(0, "dict"), nullptr;
        PyObject* group_spec = a.given(1) && a[1] != Py_None ? a[1] : nullptr;
        if (group_spec != nullptr && !PyDict_Check(group_spec)) return a.wrong_type(1, "dict or None"), nullptr;

        struct Group {
            std::string name, type;
            PyRef columns;  // list of column-name strs
        };
        std::vector<Group> groups;
        // A copy of the items: nothing below may see the dict change.
        PyRef items = PyRef::steal(PyDict_Items(a[0]));
        if (!items) return nullptr;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            PyObject* pair = PyList_GET_ITEM(items.get(), i);
            PyObject* key = PyTuple_GET_ITEM(pair, 0);
            PyObject* value = PyTuple_GET_ITEM(pair, 1);
            // Non-str keys and non-dict values are skipped without error, as are the three
            // reserved table-level names below.
            if (!PyUnicode_Check(key) || !PyDict_Check(value)) continue;
            const std::string name = message_text(key);
            if (name == "_keywords_" || name == "_private_keywords_" || name == "_define_hypercolumn_") continue;
            const std::string group = dm_setting(value, "dataManagerGroup");
            const std::string type = dm_setting(value, "dataManagerType");
            // Linear search by group name; the first column seen fixes the group's type. Column a
            // in group "g" of type "X" followed by column b in "g" with no type ("StandardStMan")
            // raises ValueError.
            auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.name == group; });
            if (it == groups.end()) {
                groups.push_back({group, type, PyRef::steal(PyList_New(0))});
                // Re-taken after push_back, which may invalidate earlier iterators.
                it = groups.end() - 1;
                if (!it->columns) return nullptr;
            } else if (it->type != type) {
                return raise_value_error("Mismatched dataManagerType '" + type + "' for dataManagerGroup '" +
                                         group + "' Previously, the type was '" + it->type + "'");
            }
            if (PyList_Append(it->columns.get(), key) < 0) return nullptr;
        }
        PyRef result = PyRef::steal(PyDict_New());
        if (!result) return nullptr;
        for (size_t i = 0; i < groups.size(); ++i) {
            const Group& g = groups[i];
            PyRef spec;
            if (group_spec != nullptr) {
                PyRef group_name = PyRef::steal(text(g.name));
                if (!group_name) return nullptr;
                // A nullptr means either a missing key or a lookup error; PyErr_Occurred tells the
                // two apart.
                PyObject* given = PyDict_GetItemWithError(group_spec, group_name.get());  // borrowed
                if (given == nullptr && PyErr_Occurred()) return nullptr;
                if (given != nullptr) spec = PyRef::borrow(given);
            }
            // A group missing from group_spec, or any group when group_spec is None, gets a fresh
            // empty SPEC dict.
            if (!spec) spec = PyRef::steal(PyDict_New());
            PyRef entry = PyRef::steal(PyDict_New());
            if (!spec || !entry) return nullptr;
            PyObject* e = entry.get();
            // COLUMNS stores the group's own list, not a copy. SEQNR counts from 0.
            if (PyDict_SetItemString(e, "COLUMNS", g.columns.get()) != 0 || !put(e, "TYPE", text(g.type)) ||
                !put(e, "NAME", text(g.name)) || PyDict_SetItemString(e, "SPEC", spec.get()) != 0 ||
                !put(e, "SEQNR", PyLong_FromSize_t(i)))
                return nullptr;
            // The key counts from 1 while SEQNR counts from 0, so the first group is stored under
            // "*1" with SEQNR 0.
            std::string key = "*";
            key += std::to_string(i + 1);
            if (PyDict_SetItemString(result.get(), key.c_str(), e) != 0) return nullptr;
        }
        return result.release();
    });
}

}  // namespace

// These definitions sit outside the anonymous namespace, so other translation units can link to
// them. Each pairs a Signature with its function.
PyMethodDef makescacoldesc_def = method_def<kMakescacoldesc>(makescacoldesc);
PyMethodDef makearrcoldesc_def = method_def<kMakearrcoldesc>(makearrcoldesc);
PyMethodDef makecoldesc_def = method_def<kMakecoldesc>(makecoldesc);
PyMethodDef maketabdesc_def = method_def<kMaketabdesc>(maketabdesc);
PyMethodDef makedminfo_def = method_def<kMakedminfo>(makedminfo);

}  // namespace orvala::py
