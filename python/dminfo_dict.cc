// The `table` method getdminfo: the data-manager-info dict of the stored
// table, one entry "*N" per data manager of table.dat.
#include <string_view>
#include <variant>

#include "args.h"
#include "signature.h"
#include "bindings.h"
#include "errors.h"
#include "base/result.h"
#include "table/dminfo.h"
#include "table_object.h"

namespace orvala::py {
namespace {

// Decodes with "replace", so invalid UTF-8 becomes U+FFFD instead of failing. Returns a new
// reference, or nullptr with an error set.
PyObject* text(std::string_view s) {
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

// Sets d[key] = value, taking the new reference `value`.
bool put(PyObject* d, const char* key, PyObject* value) {
    // value may be nullptr from a failed constructor call, whose error stays set. put then returns
    // false, so callers chain puts with && and stop at the first failure. Our reference is dropped
    // on every path, since the dict takes its own.
    PyRef v = PyRef::steal(value);
    return v && PyDict_SetItemString(d, key, v.get()) == 0;
}

// A failed PyLong_FromLongLong returns nullptr. The partly filled list is then released by the
// PyRef.
PyObject* int_list(const std::vector<int64_t>& values) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < values.size(); ++i) {
        PyObject* n = PyLong_FromLongLong(values[i]);
        if (n == nullptr) return nullptr;
        // PyList_SET_ITEM takes over n's reference and does no bounds check. i stays below the
        // length given to PyList_New.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), n);
    }
    return list.release();
}

// std::visit runs the lambda for the alternative held in spec.v. A lambda returns false at its
// first failed insertion. The half-built dict is then dropped and nullptr is returned with the
// Python error set.
PyObject* spec_dict(const DmSpec& spec) {
    PyRef d = PyRef::steal(PyDict_New());
    if (!d) return nullptr;
    PyObject* o = d.get();
    const bool ok = std::visit(
        Overload{
            [&](const DmSpec::Standard& s) {
                return put(o, "MaxCacheSize", PyLong_FromUnsignedLong(s.pers_cache_size)) &&
                       put(o, "BUCKETSIZE", PyLong_FromUnsignedLong(s.bucket_size)) &&
                       put(o, "PERSCACHESIZE", PyLong_FromUnsignedLong(s.pers_cache_size)) &&
                       put(o, "IndexLength", PyLong_FromUnsignedLong(s.index_length));
            },
            [&](const DmSpec::Incremental& s) {
                return put(o, "MaxCacheSize", PyLong_FromUnsignedLong(s.pers_cache_size)) &&
                       put(o, "BUCKETSIZE", PyLong_FromUnsignedLong(s.bucket_size)) &&
                       put(o, "PERSCACHESIZE", PyLong_FromUnsignedLong(s.pers_cache_size));
            },
            [&](const DmSpec::TiledColumn& s) {
                // The first hypercube's shapes, when there is one.
                if (s.tile_shapes.empty() || s.cube_shapes.empty()) return true;
                // Only the first entry of each shape list is shown. For example, tile_shapes
                // {{4,8},{2,2}} gives DEFAULTTILESHAPE [4, 8].
                return put(o, "DEFAULTTILESHAPE", int_list(s.tile_shapes[0])) &&
                       put(o, "DEFAULTCUBESHAPE", int_list(s.cube_shapes[0]));
            },
            [&](const DmSpec::TiledShape& s) {
                // Collects one dict per hypercube, in the order of s.cubes.
                PyRef cubes = PyRef::steal(PyDict_New());
                if (!cubes) return false;
                for (size_t i = 0; i < s.cubes.size(); ++i) {
                    const auto& c = s.cubes[i];
                    PyRef cube = PyRef::steal(PyDict_New());
                    PyRef id = PyRef::steal(PyDict_New());
                    // Each cube's ID is an empty dict.
                    if (!cube || !id) return false;
                    if (!put(cube.get(), "CubeShape", int_list(c.cube_shape)) ||
                        !put(cube.get(), "TileShape", int_list(c.tile_shape)) ||
                        !put(cube.get(), "CellShape", int_list(c.cell_shape)) ||
                        !put(cube.get(), "BucketSize", PyLong_FromUnsignedLongLong(c.bucket_size)) ||
                        PyDict_SetItemString(cube.get(), "ID", id.get()) != 0)
                        return false;
                    // Keys count from 1, so the cube at i = 2 is stored under "*3".
                    std::string key = "*";
            key += std::to_string(i + 1);
                    // The dict takes its own reference, so cube can be released at the end of the
                    // iteration.
                    if (PyDict_SetItemString(cubes.get(), key.c_str(), cube.get()) != 0) return false;
                }
                // HYPERCUBES is set with PyDict_SetItemString rather than put, because cubes is
                // still owned by its PyRef. IndexSize is the number of cubes.
                return put(o, "MaxCacheSize", PyLong_FromLong(0)) &&
                       put(o, "DEFAULTTILESHAPE", int_list(s.default_tile_shape)) &&
                       put(o, "MAXIMUMCACHESIZE", PyLong_FromLong(0)) &&
                       PyDict_SetItemString(o, "HYPERCUBES", cubes.get()) == 0 &&
                       put(o, "SEQNR", PyLong_FromUnsignedLong(s.seqnr)) &&
                       put(o, "IndexSize", PyLong_FromUnsignedLongLong(s.cubes.size()));
            },
            [&](const DmSpec::Other& s) { return put(o, "SPEC", text(s.type_name)); },
        },
        spec.v);
    return ok ? d.release() : nullptr;
}

// Builds one "*N" entry. COLUMNS keeps the order of dm.columns. A nullptr from text or spec_dict
// makes put fail, so any failure inside returns nullptr.
PyObject* dm_dict(const DmInfo& dm) {
    PyRef d = PyRef::steal(PyDict_New());
    PyRef columns = PyRef::steal(PyList_New(0));
    if (!d || !columns) return nullptr;
    for (const std::string& c : dm.columns) {
        PyRef s = PyRef::steal(text(c));
        if (!s || PyList_Append(columns.get(), s.get()) < 0) return nullptr;
    }
    if (!put(d.get(), "TYPE", text(dm.type)) || !put(d.get(), "NAME", text(dm.name)) ||
        !put(d.get(), "SEQNR", PyLong_FromUnsignedLong(dm.seqnr)) || !put(d.get(), "SPEC", spec_dict(dm.spec)) ||
        PyDict_SetItemString(d.get(), "COLUMNS", columns.get()) != 0)
        return nullptr;
    return d.release();
}

// Takes no parameters; the text is the method's docstring.
constexpr Signature kGetdminfo{
    "getdminfo", Kind::Method, {},
    "How the columns are stored: per data manager ('*1', '*2', ...) its type,\n"
    "name, sequence number, settings and columns."};

PyObject* m_getdminfo(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kGetdminfo);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        // A false acc ends the call with nullptr.
        auto acc = Access::take(self);
        if (!acc) return nullptr;
        // The files must be current: pending edits are written first.
        if (acc->writable_inner() && !flush_write_data(acc->write())) return nullptr;
        const Table& t = acc->stored();
        auto info = get_dminfo(t.dir(), t.dat());
        // A core failure becomes a RuntimeError carrying its message.
        if (!info) return raise_runtime(info.error());
        PyRef d = PyRef::steal(PyDict_New());
        if (!d) return nullptr;
        // Each key of info becomes a dict key as it stands, in info's iteration order.
        for (const auto& [key, dm] : *info) {
            if (!put(d.get(), key.c_str(), dm_dict(dm))) return nullptr;
        }
        return d.release();
    });
}

}  // namespace

// The all-null entry ends the array, as CPython requires of PyMethodDef tables.
PyMethodDef table_dminfo_methods[] = {
    method_def<kGetdminfo>(m_getdminfo),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace orvala::py
