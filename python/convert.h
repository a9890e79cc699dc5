// Conversion between Python values and cells.
//
// Reading: cells become Python scalars, NumPy arrays (C order: a stored
// (4, 3) cell is a (3, 4) array; a column puts the row axis first), lists of
// str (string arrays of at most one axis) or {"shape", "array"} dicts, and
// keyword records become dicts. Writing: Python objects become RecordValues,
// coerced to a column's type where the rules allow.
//
// Every function that returns a PyObject* returns a new reference, or
// nullptr with a Python error set; std::optional results are nullopt with a
// Python error set.
#pragma once

#include "numpy_api.h"
#include "pyref.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/record.h"

namespace orvala {
struct ColumnDesc;
}

namespace orvala::py {

// ---- element types ----

// The NumPy type number of array cells and raw reads of a data type (UChar
// is uint8); -1 for types without one (Char, String, Record, ...).
int npy_type_of(DataType scalar_type);
int npy_type_of(ArrayData::Kind kind);

// ---- cells to Python ----

// One cell or keyword value: bool, int, float, (re, im) tuple, str (String
// and Table as stored), dict (Record), or array_to_numpy (Array).
PyObject* cell_to_py(const RecordValue& value);
// An array cell (shape in C order): a NumPy array, or for strings a list
// (at most one axis) or {"shape": [...], "array": [...]}.
PyObject* array_to_numpy(const ArrayValue& array);
// A keyword array: {"shape": shape reversed, "array": elements as cells}.
PyObject* array_to_dict(const ArrayValue& array);
// Keywords as a dict; Table references become "Table: <absolute path>"
// resolved against `dir` when given, the stored text otherwise.
PyObject* table_record_to_dict_ctx(const TableRecord& record, const std::string* dir);
// A column read cell by cell: one NumPy array with the row axis first, or a
// list of str for strings.
PyObject* column_to_python(std::span<const RecordValue> cells);
// A zero-filled array of the column's element type and the given shape;
// Py_None (new reference) for types without an element type.
PyObject* zeros_for_column(DataType type, std::span<const npy_intp> shape);

// A caller's buffer for the values of `column`: one of the eleven element
// types (TypeError "unsupported buffer dtype" otherwise) that holds every
// value of the column exactly (value_fit.h's holds_exactly; TypeError
// otherwise). `what` names the calling method in messages.
bool check_buffer_dtype(PyArrayObject* buffer, const ColumnDesc& column, const char* what);

// Fills a caller's C-contiguous buffer from cells, flattened row by row.
// `what` names the calling method in messages ("getcolnp").
bool fill_buffer_by_dtype(PyObject* buffer, std::span<const RecordValue> cells, const char* what);

// ---- Python to cells ----

// The elements of a NumPy array as this machine reads them: the array
// itself (a new reference) when it is C-contiguous, aligned and in native
// byte order, else a copy that is. Arrays from files or other machines may
// be big-endian (dtype ">f8"); their bytes are never taken as they are.
PyRef native_contiguous(PyArrayObject* array);

// The general conversion (keywords, single values). A value that nests
// dicts, lists and tuples too deeply (or contains itself) raises ValueError
// "value nested too deeply".
std::optional<RecordValue> pyobject_to_record(PyObject* obj);
std::optional<RecordValue> list_to_array(PyObject* list);
std::optional<TableRecord> dict_to_table_record(PyObject* dict);
// A String array cell from a list of str or a {"shape", "array"} dict.
std::optional<ArrayValue> py_to_string_array(PyObject* obj);

// An object that has a `dtype` but is no NumPy array (a NumPy scalar, an
// array type of another library): NumPy strings become their `tolist`;
// other kinds that are not the column's element type go through their own
// `astype` to it. What comes out that is still neither a NumPy array nor a
// scalar becomes an array (NumPy's asarray). Anything else is returned
// as it is; null with the error set when a call fails.
PyRef through_dtype(PyObject* value, const ColumnDesc& column);

// Values for `count` rows (or one cell when `single`) of a column, after
// through_dtype.
std::optional<std::vector<RecordValue>> value_to_cells(const ColumnDesc& column, PyObject* value,
                                                       size_t count, bool is_array, bool single);
// Splits a typed NumPy array into at most `count` Array cells (the first
// axis is the row unless `single`).
std::optional<std::vector<RecordValue>> numpy_cells_typed(PyArrayObject* array, size_t count,
                                                          bool single);

// Coerces a scalar to the column's type where the rules allow (otherwise
// unchanged); a number the column cannot hold raises (raise_fit_error).
std::optional<RecordValue> cast_scalar_to(const ColumnDesc& column, RecordValue value);

// Whether an array holds numbers (NumPy kinds b, i, u, f, c).
bool is_numeric_array(PyArrayObject* array);
// A numeric array as a native, C-contiguous array of the column's element
// type; values the column cannot hold raise (raise_fit_error) and nothing
// is converted.
PyRef numeric_array_for_column(PyArrayObject* array, const ColumnDesc& column);
// Any value as an array of the column's element type: numbers through
// numeric_array_for_column, everything else through NumPy's asarray with
// the type name ("object" for columns without one).
PyRef array_for_column(PyObject* value, const ColumnDesc& column);

}  // namespace orvala::py
