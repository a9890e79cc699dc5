// Cells to Python: scalars, NumPy arrays, string lists and keyword dicts.
#include <algorithm>
#include <complex>
#include <cstring>

#include "convert.h"
#include "errors.h"
#include "meta/tabledesc.h"
#include "meta/tabledesc_dict.h"
#include "table/value_fit.h"

namespace orvala::py {
namespace {

// Returns a new str reference, or nullptr with a Python exception set; every caller hands the
// result straight to a list, a dict or a PyRef.
PyObject* str_of(const std::string& text) {
    // Strings in data files may hold invalid UTF-8; it is replaced, not refused.
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// Complex cells reach Python as a two-float tuple rather than a Python complex, so 1.5-2j comes
// out as (1.5, -2.0).
PyObject* complex_tuple(double re, double im) { return Py_BuildValue("(dd)", re, im); }

// Builds a list of Python ints; `reversed` writes the last value first, which array_to_dict uses
// for its shape. If an item fails, nullptr is returned and PyRef releases the partly filled list.
PyObject* int_list(std::span<const uint32_t> values, bool reversed) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < values.size(); ++i) {
        // With three values and reversed set, slot 0 takes values[2] and slot 2 takes values[0],
        // so {2, 3, 4} becomes [4, 3, 2].
        uint32_t v = reversed ? values[values.size() - 1 - i] : values[i];
        PyObject* item = PyLong_FromUnsignedLong(v);
        if (item == nullptr) return nullptr;
        // PyList_SET_ITEM steals the reference to item, so item needs no release of its own.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// Same pattern as int_list: on the first string that fails to decode, nullptr is returned and the
// partial list is released.
PyObject* string_list(const std::vector<std::string>& strings) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(strings.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < strings.size(); ++i) {
        PyObject* item = str_of(strings[i]);
        if (item == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// Takes ownership of both arguments, even when one of them is null. Callers can therefore pass the
// direct results of int_list and string_list, whose failure has already set the exception.
PyObject* shape_array_dict(PyObject* shape, PyObject* array) {
    PyRef s = PyRef::steal(shape), a = PyRef::steal(array);
    // Both are wrapped before the null check, so the one that did succeed is still released when
    // the other failed.
    if (!s || !a) return nullptr;
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict || PyDict_SetItemString(dict.get(), "shape", s.get()) < 0 ||
        PyDict_SetItemString(dict.get(), "array", a.get()) < 0) {
        return nullptr;
    }
    return dict.release();
}

// Converts `count` elements of `data` to T, storing at `out`; elements of
// another kind are converted numerically (complex to real keeps the real
// part; strings give zeros).
template <class T>
void copy_converted(T* out, const ArrayData& data, size_t count) {
    // One lambda is instantiated for each element type of the variant. The if constexpr chain
    // picks the conversion at compile time, so only branches valid for that source and target pair
    // are compiled.
    std::visit(
        [&](const auto& vec) {
            using E = typename std::decay_t<decltype(vec)>::value_type;
            for (size_t i = 0; i < count; ++i) {
                // A string source yields the value-initialised T: 0, false or 0+0i.
                if constexpr (std::is_same_v<E, std::string>) {
                    out[i] = T{};
                } else if constexpr (std::is_same_v<E, bool>) {
                    out[i] = static_cast<T>(vec[i] ? 1 : 0);
                } else if constexpr (requires { vec[i].real(); }) {
                    if constexpr (requires { out[i].real(); }) {
                        out[i] = T(vec[i].real(), vec[i].imag());
                    } else {
                        out[i] = static_cast<T>(vec[i].real());
                    }
                } else {
                    // Plain numeric conversion; a double 3.7 going into int16 becomes 3.
                    out[i] = static_cast<T>(vec[i]);
                }
            }
        },
        static_cast<const ArrayDataVariant&>(data));
}

// Copies the first `count` elements of `data` into `out`, an element buffer
// of NumPy type `npy_type`.
void copy_elements(void* out, int npy_type, const ArrayData& data, size_t count) {
    // `count` is clamped to the data actually held. Slots of `out` past it keep their old
    // contents, which are zeros for buffers from new_zeros.
    count = std::min(count, data.size());
    if (count == 0) return;
    // Fast path for data already in the target's element type. Bool is excluded because
    // std::vector<bool> is bit-packed and has no contiguous data() to copy from.
    if (npy_type_of(data.kind()) == npy_type && data.kind() != ArrayData::Kind::Bool) {
        std::visit(
            [&](const auto& vec) {
                using E = typename std::decay_t<decltype(vec)>::value_type;
                // This guard only lets the memcpy compile for vectors with contiguous element
                // storage; bool and string never reach here at run time.
                if constexpr (!std::is_same_v<E, bool> && !std::is_same_v<E, std::string>) {
                    std::memcpy(out, vec.data(), count * sizeof(E));
                }
            },
            static_cast<const ArrayDataVariant&>(data));
        return;
    }
    // Element-wise conversion for every other combination. A type number outside these cases
    // leaves `out` untouched.
    switch (npy_type) {
        case NPY_BOOL: copy_converted(static_cast<npy_bool*>(out), data, count); break;
        case NPY_UINT8: copy_converted(static_cast<uint8_t*>(out), data, count); break;
        case NPY_INT16: copy_converted(static_cast<int16_t*>(out), data, count); break;
        case NPY_UINT16: copy_converted(static_cast<uint16_t*>(out), data, count); break;
        case NPY_INT32: copy_converted(static_cast<int32_t*>(out), data, count); break;
        case NPY_UINT32: copy_converted(static_cast<uint32_t*>(out), data, count); break;
        case NPY_INT64: copy_converted(static_cast<int64_t*>(out), data, count); break;
        case NPY_FLOAT32: copy_converted(static_cast<float*>(out), data, count); break;
        case NPY_FLOAT64: copy_converted(static_cast<double*>(out), data, count); break;
        case NPY_COMPLEX64: copy_converted(static_cast<std::complex<float>*>(out), data, count); break;
        case NPY_COMPLEX128: copy_converted(static_cast<std::complex<double>*>(out), data, count); break;
        default: break;
    }
}

// Returns a new zero-filled array, or nullptr with an exception set. Callers rely on the zeros for
// every element they do not overwrite.
PyObject* new_zeros(int npy_type, std::span<const npy_intp> dims) {
    if (!ensure_numpy()) return nullptr;
    // Too many axes raise ValueError here instead of being passed to NumPy.
    if (dims.size() > NPY_MAXDIMS_LEGACY_ITERS) {
        return raise_value_error("array has too many axes");
    }
    // The last argument 0 asks for C order, which the row-offset arithmetic in array_column
    // depends on.
    return PyArray_ZEROS(static_cast<int>(dims.size()), const_cast<npy_intp*>(dims.data()),
                         npy_type, 0);
}

// Widens the stored uint32 extents to NumPy's signed index type.
std::vector<npy_intp> dims_of(std::span<const uint32_t> shape) {
    return std::vector<npy_intp>(shape.begin(), shape.end());
}

// Product of the extents. An empty shape gives 1, a scalar; {2, 3} gives 6; any zero extent gives
// 0.
size_t element_count(std::span<const uint32_t> shape) {
    size_t n = 1;
    for (uint32_t e : shape) n *= e;  // NumPy refuses the array first if this is absurd
    return n;
}

bool is_kind(const RecordValue& v, RecordValue::Kind k) { return v.kind() == k; }

// The element type of a scalar column read cell by cell: the first cell
// chooses it; other cells are taken over where the rules allow, else 0.
template <class T, class Take>
PyObject* scalar_column(std::span<const RecordValue> cells, int npy_type, Take take) {
    // A one-dimensional array with one slot per cell, in the NumPy type the caller pairs with T.
    npy_intp n = static_cast<npy_intp>(cells.size());
    PyRef array = PyRef::steal(new_zeros(npy_type, std::span<const npy_intp>(&n, 1)));
    if (!array) return nullptr;
    T* out = static_cast<T*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())));
    for (size_t i = 0; i < cells.size(); ++i) {
        // A cell that `take` refuses keeps the zero written by new_zeros.
        std::optional<T> v = take(cells[i]);
        if (v) out[i] = *v;
    }
    return array.release();
}

// Succeeds only when the variant holds exactly T, with no widening. An int32 cell asked for as
// int64_t gives nullopt.
template <class T>
std::optional<T> exactly(const RecordValue& v) {
    if (const T* p = std::get_if<T>(&v)) return *p;
    return std::nullopt;
}

// With json_for_others set, strings and table references become their text and every other cell
// becomes its JSON text. Otherwise each cell goes through cell_to_py. On any failure the partial
// list is released and nullptr returned.
PyObject* list_of_cells(std::span<const RecordValue> cells, bool json_for_others) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(cells.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < cells.size(); ++i) {
        PyObject* item = nullptr;
        const RecordValue& c = cells[i];
        if (json_for_others) {
            if (auto s = std::get_if<std::string>(&c)) {
                item = str_of(*s);
            } else if (auto t = std::get_if<TableRef>(&c)) {
                item = str_of(t->reference);
            } else {
                item = str_of(c.to_json_string_ctx());
            }
        } else {
            item = cell_to_py(c);
        }
        if (item == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// String cells of two or more axes as one string array: {"shape": [rows]
// + the first cell's shape, "array": every row's strings in C order}, each
// row cut or padded with "" to the first cell's element count, as numeric
// columns are.
PyObject* string_array_column(std::span<const RecordValue> cells, const ArrayValue& first) {
    // Every row is given the first cell's element count; the first cell's shape decides the layout
    // for all rows.
    size_t per_cell = element_count(first.shape);
    std::vector<std::string> all;
    all.reserve(cells.size() * per_cell);
    for (const RecordValue& cell : cells) {
        const auto* a = std::get_if<ArrayValue>(&cell);
        const auto* strings = a != nullptr ? std::get_if<std::vector<std::string>>(&a->data) : nullptr;
        // A row that is not a string array contributes no strings and is padded completely.
        size_t taken = strings != nullptr ? std::min(per_cell, strings->size()) : 0;
        if (taken > 0) all.insert(all.end(), strings->begin(), strings->begin() + static_cast<ptrdiff_t>(taken));
        // With per_cell 6, a row of 4 strings gets 2 "" appended and a row of 8 keeps its first 6,
        // so each row advances by exactly per_cell entries.
        all.resize(all.size() + per_cell - taken);
    }
    // The row count is prepended: 5 cells of shape {2, 3} give shape [5, 2, 3], written in stored
    // order rather than reversed.
    std::vector<uint32_t> shape{static_cast<uint32_t>(cells.size())};
    shape.insert(shape.end(), first.shape.begin(), first.shape.end());
    return shape_array_dict(int_list(shape, false), string_list(all));
}

// Numeric array cells become one NumPy array whose first axis runs over the rows. The first array
// cell's element type and shape apply to every row.
PyObject* array_column(std::span<const RecordValue> cells, const ArrayValue& first) {
    // Every row is converted to the first cell's element type, so a Double cell in an Int column's
    // rows is truncated by copy_elements.
    int npy_type = npy_type_of(first.data.kind());
    if (npy_type < 0) {
        // String arrays have no NumPy element type: cells of at most one
        // axis give one list per row, larger ones one string array.
        if (first.shape.size() >= 2) return string_array_column(cells, first);
        return list_of_cells(cells, false);
    }
    // Dims are the row count followed by the first cell's shape; 4 cells of shape {3} give a 4×3
    // array.
    std::vector<npy_intp> dims{static_cast<npy_intp>(cells.size())};
    for (uint32_t e : first.shape) dims.push_back(e);
    PyRef array = PyRef::steal(new_zeros(npy_type, dims));
    if (!array) return nullptr;
    auto* arr = reinterpret_cast<PyArrayObject*>(array.get());
    // Row r starts r * per_cell elements into the C-order buffer. With shape {3} of float64, row 2
    // starts at byte 2 * 3 * 8 = 48.
    size_t per_cell = element_count(first.shape);
    size_t itemsize = static_cast<size_t>(PyArray_ITEMSIZE(arr));
    auto* base = static_cast<char*>(PyArray_DATA(arr));
    for (size_t row = 0; row < cells.size(); ++row) {
        if (const auto* a = std::get_if<ArrayValue>(&cells[row])) {
            // copy_elements stops at per_cell and at the cell's own size, so longer cells are cut,
            // shorter ones leave trailing zeros, and non-array cells leave their whole row at
            // zero.
            copy_elements(base + row * per_cell * itemsize, npy_type, a->data, per_cell);
        }
    }
    return array.release();
}

}  // namespace

// Maps a cell's element kind to its NumPy type number. String, and any value outside the switch,
// give -1, which callers take to mean no numeric element type.
int npy_type_of(ArrayData::Kind kind) {
    switch (kind) {
        case ArrayData::Kind::Bool: return NPY_BOOL;
        case ArrayData::Kind::UChar: return NPY_UINT8;
        case ArrayData::Kind::Short: return NPY_INT16;
        case ArrayData::Kind::UShort: return NPY_UINT16;
        case ArrayData::Kind::Int: return NPY_INT32;
        case ArrayData::Kind::UInt: return NPY_UINT32;
        case ArrayData::Kind::Int64: return NPY_INT64;
        case ArrayData::Kind::Float: return NPY_FLOAT32;
        case ArrayData::Kind::Double: return NPY_FLOAT64;
        case ArrayData::Kind::Complex: return NPY_COMPLEX64;
        case ArrayData::Kind::DComplex: return NPY_COMPLEX128;
        case ArrayData::Kind::String: return -1;
    }
    return -1;
}

// Same mapping for a column's declared type; every non-numeric column type gives -1.
int npy_type_of(DataType type) {
    switch (type) {
        case DataType::Bool: return NPY_BOOL;
        case DataType::UChar: return NPY_UINT8;
        case DataType::Short: return NPY_INT16;
        case DataType::UShort: return NPY_UINT16;
        case DataType::Int: return NPY_INT32;
        case DataType::UInt: return NPY_UINT32;
        case DataType::Int64: return NPY_INT64;
        case DataType::Float: return NPY_FLOAT32;
        case DataType::Double: return NPY_FLOAT64;
        case DataType::Complex: return NPY_COMPLEX64;
        case DataType::DComplex: return NPY_COMPLEX128;
        default: return -1;
    }
}

// Converts a single cell to a new Python object, choosing by the alternative the variant holds.
PyObject* cell_to_py(const RecordValue& value) {
    return std::visit(
        [](const auto& v) -> PyObject* {
            using V = std::decay_t<decltype(v)>;
            // Bool has to be tested before is_integral_v, which also matches bool and would turn
            // True into 1.
            if constexpr (std::is_same_v<V, bool>) {
                return PyBool_FromLong(v ? 1 : 0);
            } else if constexpr (std::is_same_v<V, uint8_t> || std::is_same_v<V, uint16_t> ||
                                 std::is_same_v<V, uint32_t>) {
                // Unsigned widths go through unsigned long and signed ones through long long, so
                // no value changes sign.
                return PyLong_FromUnsignedLong(v);
            } else if constexpr (std::is_integral_v<V>) {
                return PyLong_FromLongLong(v);
            } else if constexpr (std::is_floating_point_v<V>) {
                // float cells are widened to a Python float (double).
                return PyFloat_FromDouble(static_cast<double>(v));
            } else if constexpr (std::is_same_v<V, std::complex<float>> ||
                                 std::is_same_v<V, std::complex<double>>) {
                return complex_tuple(v.real(), v.imag());
            } else if constexpr (std::is_same_v<V, std::string>) {
                return str_of(v);
            } else if constexpr (std::is_same_v<V, TableRef>) {
                return str_of(v.reference);
            } else if constexpr (std::is_same_v<V, TableRecord>) {
                // A null directory leaves table references inside the record unresolved.
                return table_record_to_dict_ctx(v, nullptr);
            } else {
                // The remaining alternative is an array cell.
                return array_to_numpy(v);
            }
        },
        static_cast<const RecordValueVariant&>(value));
}

// Converts one array cell to a new Python object: a NumPy array for numeric data, a list or a
// shape/array dict for strings.
PyObject* array_to_numpy(const ArrayValue& array) {
    if (const auto* strings = std::get_if<std::vector<std::string>>(&array.data)) {
        // String arrays of zero or one axis become a plain list; larger ones become {"shape",
        // "array"}, with the shape in stored order and the strings flat.
        if (array.shape.size() < 2) return string_list(*strings);
        return shape_array_dict(int_list(array.shape, false), string_list(*strings));
    }
    int npy_type = npy_type_of(array.data.kind());
    // Allocated in the cell's own shape, so a zero extent gives an empty
    // array of that shape rather than a failed reshape.
    std::vector<npy_intp> dims = dims_of(array.shape);
    // The array is sized from the shape, not from the data.
    PyRef out = PyRef::steal(new_zeros(npy_type, dims));
    if (!out) return nullptr;
    auto* arr = reinterpret_cast<PyArrayObject*>(out.get());
    // The count is the shape's element count. copy_elements clamps it to the data, so data shorter
    // than the shape leaves trailing zeros and longer data is cut.
    copy_elements(PyArray_DATA(arr), npy_type, array.data, static_cast<size_t>(PyArray_SIZE(arr)));
    return out.release();
}

// Unlike array_to_numpy, each element becomes its own Python object in a flat list, and the shape
// is written reversed: {2, 3} gives "shape": [3, 2].
PyObject* array_to_dict(const ArrayValue& array) {
    std::vector<RecordValue> elements = array.elements();
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(elements.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < elements.size(); ++i) {
        PyObject* item = cell_to_py(elements[i]);
        if (item == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return shape_array_dict(int_list(array.shape, true), list.release());
}

// Builds a dict of field name to value, recursing into sub-records with the same `dir`. A non-null
// `dir` resolves table references against it.
PyObject* table_record_to_dict_ctx(const TableRecord& record, const std::string* dir) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return nullptr;
    // Fields without a value and values without a field are both skipped.
    size_t n = std::min(record.desc.fields.size(), record.values.size());
    for (size_t i = 0; i < n; ++i) {
        const RecordValue& v = record.values[i];
        PyRef item;
        if (const auto* sub = std::get_if<TableRecord>(&v)) {
            // Nested records and arrays use the dict forms here, unlike cell_to_py, which returns
            // arrays as NumPy arrays.
            item = PyRef::steal(table_record_to_dict_ctx(*sub, dir));
        } else if (const auto* arr = std::get_if<ArrayValue>(&v)) {
            item = PyRef::steal(array_to_dict(*arr));
        } else if (const auto* ref = std::get_if<TableRef>(&v)) {
            std::string text = dir != nullptr ? resolve_subtable(ref->reference, *dir) : ref->reference;
            // Table references appear as text with a "Table: " prefix, resolved only when a
            // directory was given.
            item = PyRef::steal(str_of("Table: " + text));
        } else {
            item = PyRef::steal(cell_to_py(v));
        }
        if (!item) return nullptr;
        const std::string& name = record.desc.fields[i].name;
        PyRef key = PyRef::steal(str_of(name));
        // Should two fields share a name, PyDict_SetItem keeps the later value.
        if (!key || PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) return nullptr;
    }
    return dict.release();
}

PyObject* column_to_python(std::span<const RecordValue> cells) {
    // Leading String cells are skipped to find the first cell of another kind. If that cell is an
    // array, the column becomes an array column; if it is a record, the column becomes a list.
    size_t first = 0;
    while (first < cells.size() && is_kind(cells[first], RecordValue::Kind::String)) ++first;
    if (first < cells.size()) {
        if (const auto* a = std::get_if<ArrayValue>(&cells[first])) return array_column(cells, *a);
        if (is_kind(cells[first], RecordValue::Kind::Record)) return list_of_cells(cells, false);
    }
    using K = RecordValue::Kind;
    // Otherwise the kind of cells[0] itself chooses, so ["", 3, 4] is returned as a list of texts
    // through the String case. An empty column gives an empty int32 array.
    K kind = cells.empty() ? K::Int : cells[0].kind();
    switch (kind) {
        case K::Bool:
            return scalar_column<npy_bool>(cells, NPY_BOOL, [](const RecordValue& v) -> std::optional<npy_bool> {
                if (auto b = exactly<bool>(v)) return static_cast<npy_bool>(*b);
                return std::nullopt;
            });
        case K::UChar:
            // UChar cells go into a uint16 array, widened.
            return scalar_column<uint16_t>(cells, NPY_UINT16, [](const RecordValue& v) -> std::optional<uint16_t> {
                if (auto b = exactly<uint8_t>(v)) return *b;
                return std::nullopt;
            });
        case K::Short:
            return scalar_column<int16_t>(cells, NPY_INT16, [](const RecordValue& v) -> std::optional<int16_t> {
                if (auto s = exactly<int16_t>(v)) return *s;
                // A Short column also takes int32 cells, wrapped by the cast: 70000 becomes 4464.
                if (auto i = exactly<int32_t>(v)) return static_cast<int16_t>(*i);
                return std::nullopt;
            });
        case K::UShort:
            return scalar_column<uint16_t>(cells, NPY_UINT16, exactly<uint16_t>);
        case K::UInt:
            return scalar_column<uint32_t>(cells, NPY_UINT32, [](const RecordValue& v) -> std::optional<uint32_t> {
                if (auto u = exactly<uint32_t>(v)) return *u;
                // A UInt column takes int32 cells as their bit pattern: -1 becomes 4294967295.
                if (auto i = exactly<int32_t>(v)) return static_cast<uint32_t>(*i);
                return std::nullopt;
            });
        case K::Int64:
            return scalar_column<int64_t>(cells, NPY_INT64, [](const RecordValue& v) -> std::optional<int64_t> {
                if (auto l = exactly<int64_t>(v)) return *l;
                // An Int64 column takes int32 and uint8 cells as well, widened without loss.
                if (auto i = exactly<int32_t>(v)) return *i;
                if (auto c = exactly<uint8_t>(v)) return *c;
                return std::nullopt;
            });
        case K::Float:
            return scalar_column<float>(cells, NPY_FLOAT32, exactly<float>);
        case K::Double:
            return scalar_column<double>(cells, NPY_FLOAT64, [](const RecordValue& v) -> std::optional<double> {
                if (auto d = exactly<double>(v)) return *d;
                // A Double column takes float cells, widened.
                if (auto f = exactly<float>(v)) return *f;
                return std::nullopt;
            });
        case K::Complex:
            return scalar_column<std::complex<float>>(cells, NPY_COMPLEX64, exactly<std::complex<float>>);
        case K::DComplex:
            return scalar_column<std::complex<double>>(
                cells, NPY_COMPLEX128, [](const RecordValue& v) -> std::optional<std::complex<double>> {
                    if (auto d = exactly<std::complex<double>>(v)) return *d;
                    // A DComplex column takes complex<float> cells, widened part by part.
                    if (auto c = exactly<std::complex<float>>(v)) return std::complex<double>(*c);
                    return std::nullopt;
                });
        case K::String:
        case K::Table:
            // String and table-reference columns become lists of texts, with other cells given as
            // JSON text.
            return list_of_cells(cells, true);
        default:
            // Int and every kind not listed above give int32; int64 cells keep their low 32 bits,
            // so 2^32 + 5 becomes 5.
            return scalar_column<int32_t>(cells, NPY_INT32, [](const RecordValue& v) -> std::optional<int32_t> {
                if (auto i = exactly<int32_t>(v)) return *i;
                if (auto l = exactly<int64_t>(v)) return static_cast<int32_t>(*l);
                return std::nullopt;
            });
    }
}

// Non-numeric column types give a new reference to None instead of an array.
PyObject* zeros_for_column(DataType type, std::span<const npy_intp> shape) {
    int npy_type = npy_type_of(type);
    if (npy_type < 0) Py_RETURN_NONE;
    return new_zeros(npy_type, shape);
}

namespace {

// The inverse of npy_type_of(DataType) for its eleven numeric types; every other type number gives
// nullopt.
std::optional<DataType> data_type_of_npy(int npy_type) {
    switch (npy_type) {
        case NPY_BOOL: return DataType::Bool;
        case NPY_UINT8: return DataType::UChar;
        case NPY_INT16: return DataType::Short;
        case NPY_UINT16: return DataType::UShort;
        case NPY_INT32: return DataType::Int;
        case NPY_UINT32: return DataType::UInt;
        case NPY_INT64: return DataType::Int64;
        case NPY_FLOAT32: return DataType::Float;
        case NPY_FLOAT64: return DataType::Double;
        case NPY_COMPLEX64: return DataType::Complex;
        case NPY_COMPLEX128: return DataType::DComplex;
        default: return std::nullopt;
    }
}

}  // namespace

// The dtype text is computed first so both error messages can quote it. The buffer's dtype must
// map to a DataType that holds_exactly accepts for the column's type.
bool check_buffer_dtype(PyArrayObject* buffer, const ColumnDesc& column, const char* what) {
    PyRef text = PyRef::steal(PyObject_Str(reinterpret_cast<PyObject*>(PyArray_DESCR(buffer))));
    if (!text) return false;
    auto type = data_type_of_npy(PyArray_TYPE(buffer));
    if (!type) {
        PyErr_Format(PyExc_TypeError, "%s: unsupported buffer dtype %S", what, text.get());
        return false;
    }
    if (!holds_exactly(*type, column.data_type)) {
        PyErr_Format(PyExc_TypeError, "%s: buffer dtype %S cannot hold the values of column %s (valueType %s)", what,
                     text.get(), column.name.c_str(), desc_type_name(column.data_type));
        return false;
    }
    return true;
}

// Writes all cells into one caller-owned NumPy buffer, packed back to back. It fails with
// TypeError or ValueError before writing anything when the buffer is unusable or too small.
bool fill_buffer_by_dtype(PyObject* buffer, std::span<const RecordValue> cells, const char* what) {
    if (!ensure_numpy()) return false;
    if (!PyArray_Check(buffer)) {
        PyErr_Format(PyExc_TypeError, "%s: buffer must be a numpy array", what);
        return false;
    }
    auto* arr = reinterpret_cast<PyArrayObject*>(buffer);
    if (!PyArray_IS_C_CONTIGUOUS(arr)) {
        PyErr_Format(PyExc_ValueError, "%s: non-contiguous buffer", what);
        return false;
    }
    if (!PyArray_ISWRITEABLE(arr)) {
        PyErr_Format(PyExc_ValueError, "%s: read-only buffer", what);
        return false;
    }
    int npy_type = PyArray_TYPE(arr);
    // Only the eleven numeric types copy_elements can write are accepted.
    if (npy_type != NPY_BOOL && npy_type != NPY_UINT8 && npy_type != NPY_INT16 &&
        npy_type != NPY_UINT16 && npy_type != NPY_INT32 && npy_type != NPY_UINT32 &&
        npy_type != NPY_INT64 && npy_type != NPY_FLOAT32 && npy_type != NPY_FLOAT64 &&
        npy_type != NPY_COMPLEX64 && npy_type != NPY_COMPLEX128) {
        PyRef text = PyRef::steal(PyObject_Str(reinterpret_cast<PyObject*>(PyArray_DESCR(arr))));
        PyErr_Format(PyExc_TypeError, "%s: unsupported buffer dtype %S", what, text.get());
        return false;
    }
    // Count first: nothing is written unless everything fits.
    size_t needed = 0;
    // An array cell needs its data size and any other cell one slot; cells of 3, 0 and 2 elements
    // need 5.
    for (const RecordValue& c : cells) {
        const auto* a = std::get_if<ArrayValue>(&c);
        needed += a != nullptr ? a->data.size() : 1;
    }
    // Capacity is the total element count, whatever the buffer's shape; a larger buffer keeps its
    // unused tail.
    auto capacity = static_cast<size_t>(PyArray_SIZE(arr));
    if (needed > capacity) {
        PyErr_Format(PyExc_ValueError, "%s: buffer holds %zu elements, %zu needed", what, capacity,
                     needed);
        return false;
    }
    size_t itemsize = static_cast<size_t>(PyArray_ITEMSIZE(arr));
    auto* const start = static_cast<char*>(PyArray_DATA(arr));
    auto* out = start;
    for (const RecordValue& c : cells) {
        if (const auto* a = std::get_if<ArrayValue>(&c)) {
            copy_elements(out, npy_type, a->data, a->data.size());
            // No padding between cells: each cell starts right after the previous one's elements.
            out += a->data.size() * itemsize;
        } else {
            // A scalar cell: reuse the element conversion through a one-element array.
            ArrayValue one{{1}, {}};
            // Only numeric and complex cells fill `one`. A cell of any other kind leaves its data
            // as constructed, yet its slot is still counted and skipped.
            std::visit(
                [&](const auto& v) {
                    using V = std::decay_t<decltype(v)>;
                    if constexpr (std::is_arithmetic_v<V> || std::is_same_v<V, std::complex<float>> ||
                                  std::is_same_v<V, std::complex<double>>) {
                        one.data = ArrayData(std::vector<V>{v});
                    }
                },
                static_cast<const RecordValueVariant&>(c));
            copy_elements(out, npy_type, one.data, 1);
            out += itemsize;
        }
    }
    // The values went in in this machine's byte order; a buffer of the
    // other order (dtype ">f8" here) gets each element (each part of a
    // complex one) reversed, the rest of the buffer left as it was.
    if (PyArray_ISBYTESWAPPED(arr)) {
        // The swap unit is one element, or half of one for complex. A complex128 element of 16
        // bytes has its two 8-byte parts reversed separately.
        size_t unit = PyArray_ISCOMPLEX(arr) ? itemsize / 2 : itemsize;
        // Only the elements written in this call are swapped.
        for (char* p = start; p < out; p += unit) std::reverse(p, p + unit);
    }
    return true;
}

}  // namespace orvala::py
