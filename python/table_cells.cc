// The cell methods of `table`: reading cells, runs of rows and slices (with
// the merged view of buffered edits for writable handles), and writing them.
#include <algorithm>
#include <bit>
#include <cstring>

#include "args.h"
#include "convert.h"
#include "errors.h"
#include "base/huge_pages.h"
#include "base/shape_text.h"
#include "table_object.h"
#include "table/cell_fit.h"
#include "table/merged_column.h"
#include "meta/tabledesc_dict.h"

namespace orvala::py {
namespace {

// Compared with the stored table's byte order in fill_raw: when the two differ, the raw bytes are
// swapped as they are copied into the NumPy buffer.
constexpr bool kMachineBigEndian = std::endian::native == std::endian::big;

// A run of rows resolved from Python's startrow and nrow; count is not clamped to the table here,
// so every reader checks the range itself (check_range, check_row or its own bounds test).
struct RowRange {
    uint64_t first = 0;
    uint64_t count = 0;
};

// startrow < 0 counts from the end (clamped at 0); nrow < 0 reads to the
// end: every `step`-th row from the first, so the count is the number of
// rows that step reaches before the end.
RowRange row_args(int64_t startrow, int64_t nrow, uint64_t n, uint64_t step = 1) {
    // Example with n = 10: startrow -3 gives first 7, and startrow -20 gives from_end -10, clamped
    // to first 0; a non-negative startrow is taken as given, even past the end.
    RowRange r;
    if (startrow >= 0) {
        r.first = static_cast<uint64_t>(startrow);
    } else {
        int64_t from_end = static_cast<int64_t>(n) + startrow;
        r.first = from_end < 0 ? 0 : static_cast<uint64_t>(from_end);
    }
    if (nrow >= 0) {
        r.count = static_cast<uint64_t>(nrow);
    } else {
        // Reading to the end: with n = 10, first 7 and step 2, count is (10 - 7 - 1) / 2 + 1 = 2
        // (rows 7 and 9); a first at or past n gives 0 rather than wrapping the unsigned
        // subtraction.
        r.count = r.first >= n ? 0 : (n - r.first - 1) / step + 1;
    }
    return r;
}

// Column `c` of a writable handle as its reads see it (merged_column.h).
MergedColumn merged(const WriteData& wd, size_t c) { return MergedColumn(wd.wt, wd.table.get(), c); }

// Raises ValueError naming the row and the row count, and returns false with that error set, so
// callers only return nullptr.
bool check_row(uint64_t row, uint64_t n) {
    if (row < n) return true;
    raise_value_error("row " + std::to_string(row) + " is out of range (table has " + std::to_string(n) + " rows)");
    return false;
}

// Written as count <= n - first rather than first + count <= n, so that a huge count cannot wrap
// the sum: first 5, count near UINT64_MAX, n 10 is refused.
bool check_range(uint64_t first, uint64_t count, uint64_t n) {
    if (first <= n && count <= n - first) return true;
    raise_value_error("row range " + std::to_string(first) + ".." + std::to_string(first + count) +
                      " is outside the table (" + std::to_string(n) + " rows)");
    return false;
}

// The part of a stored cell that has no buffered edit, read by the core's
// slice (only the part's elements are read); none, with `failed` clear, when
// the merged view must be read whole instead (an edited, cached or default
// cell), or with `failed` set when an error is raised.
std::optional<RecordValue> stored_cell_slice(Access& acc, size_t c, uint64_t row, const std::vector<int64_t>& blc,
                                             const std::vector<int64_t>& trc, bool& failed) {
    // The row is checked against the handle's row count before anything else, so a bad row always
    // sets `failed` rather than falling back to the merged read.
    if (!check_row(row, acc.nrows())) {
        failed = true;
        return std::nullopt;
    }
    const Table* table = &acc.stored();
    size_t column = c;
    // On a writable handle the handle's row need not be a stored row: the merged view maps it, and
    // any buffered edit of this one row makes the stored bytes stale.
    if (acc.writable_inner()) {
        const WriteData& wd = acc.write();
        bool edited = false;
        // Only the single row [row, row + 1) is scanned for edits.
        wd.wt.edits(c).for_each_edited(row, row + 1, [&](const EditedCell&) { edited = true; });
        MergedColumn m = merged(wd, c);
        // Null when the merged row has no stored counterpart; then, as with an edit, the caller
        // must read the whole merged cell and slice it itself.
        auto stored_row = m.stored_row(row);
        if (edited || !stored_row) return std::nullopt;
        // From here the read goes to the underlying stored table with its own column index and
        // row, not the handle's.
        table = wd.table.get();
        column = *m.stored_column();
        row = *stored_row;
    }
    // The core reads only the elements between the corners; its failure is raised as a Python
    // error and flagged through `failed`, so the caller does not retry through the whole cell.
    auto part = table->getcellslice(column, row, blc, trc);
    if (!part) {
        raise_core_error(part.error());
        failed = true;
        return std::nullopt;
    }
    return std::move(*part);
}

// Writable handles read through the merged view (buffered edits included), read-only ones straight
// from the stored table; either way the row is checked first, so the core never sees a row past
// the end.
std::optional<RecordValue> read_cell(Access& acc, size_t c, uint64_t row) {
    if (!check_row(row, acc.nrows())) return std::nullopt;
    auto v = acc.writable_inner() ? merged(acc.write(), c).cell(row) : acc.stored().read_cell(c, row);
    if (!v) {
        raise_core_error(v.error());
        return std::nullopt;
    }
    return std::move(*v);
}

// Only the writable path checks the range here, against the buffered row count; the read-only path
// passes the range to the stored table's getcol, whose error, if any, is raised through
// raise_core_error.
std::optional<std::vector<RecordValue>> read_col(Access& acc, size_t c, uint64_t first, uint64_t count) {
    if (acc.writable_inner() && !check_range(first, count, acc.write().wt.nrow())) return std::nullopt;
    auto cells = acc.writable_inner() ? merged(acc.write(), c).cells(first, count) : acc.stored().getcol(c, first, count);
    if (!cells) {
        raise_core_error(cells.error());
        return std::nullopt;
    }
    return std::move(*cells);
}

// ---- the raw path: stored bytes straight into a NumPy buffer ----

size_t swap_unit_of(int npy_type, size_t itemsize) {
    if (npy_type == NPY_COMPLEX64 || npy_type == NPY_COMPLEX128) return itemsize / 2;
    return itemsize;
}

// Done: the array is filled. NotHandled: the raw path cannot serve the read and no error is set,
// so the caller falls back to the cell path. Failed: an error is set.
enum class RawResult { Done, NotHandled, Failed };

// Fills `array` (C-contiguous, `count` rows of the column's raw cell shape
// and element type) with stored rows [first, first+count) of column `c`.
// The array may come uninitialised: when the read succeeds every byte of it
// has been written (any a reader left, which none should, is zeroed).
RawResult fill_raw(const Table& table, size_t c, uint64_t first, uint64_t count, PyArrayObject* array) {
    // The byte capacity bounds every write into the array; the bytes per cell come from the
    // element count of the raw cell shape times the array's item size.
    auto* data = static_cast<uint8_t*>(PyArray_DATA(array));
    size_t capacity = static_cast<size_t>(PyArray_NBYTES(array));
    const ColumnDesc& col = table.desc().columns[c];
    int npy_type = npy_type_of(col.data_type);
    size_t itemsize = static_cast<size_t>(PyArray_ITEMSIZE(array));
    size_t cell_elements = 1;
    // A scalar column's raw cell shape is empty, so the product stays 1.
    for (uint64_t e : table.raw_cell_shape(c)) cell_elements *= e;
    // Nothing is read for zero rows; the array then has no bytes that need filling.
    if (count == 0) return RawResult::Done;
    // Bool cells come through a bit-level reader; the filled size assumes one byte per element,
    // the item size of NumPy's bool, so 3 rows of 4 elements fill 12 bytes and the rest is zeroed.
    if (col.data_type == DataType::Bool) {
        auto r = table.getcol_raw_bits(c, first, count, data, capacity);
        if (r) {
            const size_t filled = std::min<size_t>(capacity, count * cell_elements);
            std::memset(data + filled, 0, capacity - filled);
            return RawResult::Done;
        }
        // RawUnsupported is not an error for Python: the caller takes the cell path instead.
        if (std::holds_alternative<TableReadError::RawUnsupported>(r.error().v)) return RawResult::NotHandled;
        raise_core_error(r.error());
        return RawResult::Failed;
    }
    // A swap unit of 0 tells the sink not to swap; otherwise it gets the unit from swap_unit_of.
    bool swap = table.big_endian() != kMachineBigEndian;
    BufferSink sink(data, capacity, cell_elements * itemsize, swap ? swap_unit_of(npy_type, itemsize) : 0);
    auto r = table.getcol_raw(c, first, count, sink);
    if (r) {
        // Whatever the sink did not write, up to the capacity, is zeroed so an array made by
        // PyArray_EMPTY holds no leftover memory.
        std::memset(data + sink.written(), 0, capacity - sink.written());
        return RawResult::Done;
    }
    if (std::holds_alternative<TableReadError::RawUnsupported>(r.error().v)) return RawResult::NotHandled;
    raise_core_error(r.error());
    return RawResult::Failed;
}

// A new array of `count` cells, zeroed or (for fill_raw, which writes all
// of it) left as the allocator gives it: zeroing memory that is about to be
// overwritten costs a pass over it whenever the allocator hands out reused
// memory rather than fresh pages.
PyObject* new_column_array(int npy_type, uint64_t count, std::span<const uint64_t> cell_shape, bool zeroed) {
    // The row axis comes first, then the cell shape: 5 rows of 2 x 3 cells give a (5, 2, 3) array.
    std::vector<npy_intp> dims{static_cast<npy_intp>(count)};
    for (uint64_t e : cell_shape) dims.push_back(static_cast<npy_intp>(e));
    // All callers in this file pass false, as each fills the array through fill_raw or the merged
    // raw reader.
    if (zeroed) return PyArray_ZEROS(static_cast<int>(dims.size()), dims.data(), npy_type, 0);
    return PyArray_EMPTY(static_cast<int>(dims.size()), dims.data(), npy_type, 0);
}

// The generic path's result type for UChar scalar columns is uint16.
PyObject* as_generic_dtype(PyObject* array, const ColumnDesc& col) {
    // Takes over the reference to `array`: for a UChar scalar column the uint8 array is released
    // and astype's new uint16 array (or null with the error set) is returned in its place; other
    // columns and a null array pass through unchanged.
    if (array == nullptr || col.kind != ColumnKind::Scalar || col.data_type != DataType::UChar) return array;
    PyRef a = PyRef::steal(array);
    return PyObject_CallMethod(a.get(), "astype", "s", "uint16");
}

// getcol by copying stored bytes; nullptr with no error set when the raw
// path does not serve this read.
PyObject* getcol_fast(Access& acc, size_t c, uint64_t first, uint64_t count) {
    // Null with no error set means only that the caller must take the cell path; null with an
    // error set means the read failed and m_getcol returns at once.
    const Table& table = acc.stored();
    if (!acc.writable_inner()) {
        // The fast path needs a non-empty run wholly inside the stored rows and a column whose
        // cells the raw reader supports.
        if (count == 0 || first + count > table.nrow() || !table.raw_column_supported(c)) return nullptr;
        int npy_type = npy_type_of(table.desc().columns[c].data_type);
        PyRef array = PyRef::steal(new_column_array(npy_type, count, table.raw_cell_shape(c), false));
        if (!array) return nullptr;
        // NotHandled and Failed both return null; only Failed has set an error, which is how the
        // caller tells them apart.
        switch (fill_raw(table, c, first, count, reinterpret_cast<PyArrayObject*>(array.get()))) {
            case RawResult::Done: return array.release();
            case RawResult::NotHandled: return nullptr;
            case RawResult::Failed: return nullptr;
        }
        // Reached only if the switch falls through, which no RawResult value does.
        return nullptr;
    }
    // Writable: stored rows through the raw path, then the edits laid over
    // them; the result equals the cell-by-cell path's.
    const WriteData& wd = acc.write();
    // A writable handle's row count is the buffered one, which may differ from the stored table's.
    if (count == 0 || first + count > wd.wt.nrow()) return nullptr;
    MergedColumn m = merged(wd, c);
    // Zero raw bytes per cell means the merged column has no fixed raw form, so the cell path must
    // serve it.
    if (m.raw_cell_bytes() == 0) return nullptr;
    const ColumnDesc& col = wd.wt.desc().columns[c];
    auto shape = m.raw_cell_shape();
    std::vector<uint64_t> cell_shape(shape.begin(), shape.end());
    PyRef array = PyRef::steal(new_column_array(npy_type_of(col.data_type), count, cell_shape, false));
    if (!array) return nullptr;
    auto* arr = reinterpret_cast<PyArrayObject*>(array.get());
    // The result is an error (raised below), false when the merged view cannot serve the run as
    // raw bytes (cell path, no error), or true when the array is filled.
    auto served = m.raw(first, count, static_cast<uint8_t*>(PyArray_DATA(arr)), static_cast<size_t>(PyArray_NBYTES(arr)));
    if (!served) {
        raise_core_error(served.error());
        return nullptr;
    }
    if (!*served) return nullptr;
    // Brings a UChar scalar column to uint16 so that this path returns the same dtype as the
    // cell-by-cell path on writable handles.
    return as_generic_dtype(array.release(), col);
}

// ---- argument helpers ----

std::optional<int64_t> int_arg(const Args& a, size_t i, int64_t fallback) {
    if (!a.given(i)) return fallback;
    return a.int64(i);
}

// Missing or None means no corners, the empty vector; callers read an empty corner as the whole
// cell (or, in putcolslice, as a plain putcol).
std::optional<std::vector<int64_t>> corner_arg(const Args& a, size_t i) {
    PyObject* obj = a[i];
    if (obj == nullptr || obj == Py_None) return std::vector<int64_t>{};
    PyRef seq = PyRef::steal(PySequence_Fast(obj, ""));
    if (!seq) {
        PyErr_Clear();
        return a.wrong_type(i, "a sequence of int");
    }
    std::vector<int64_t> out;
    for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(seq.get()); ++k) {
        PyObject* item = PySequence_Fast_GET_ITEM(seq.get(), k);
        // Objects with __index__ are accepted as well as ints; floats and strings are refused as a
        // wrong type.
        if (!PyLong_Check(item) && !PyIndex_Check(item)) return a.wrong_type(i, "a sequence of int");
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(item, &overflow);
        if (overflow) {
            PyErr_Format(PyExc_OverflowError, "%s() argument '%s' does not fit in 64-bit integers", a.function(), a.name(i));
            return std::nullopt;
        }
        // -1 is a valid coordinate, so only an -1 that comes with a pending error is a failure.
        if (v == -1 && PyErr_Occurred()) return std::nullopt;
        out.push_back(v);
    }
    return out;
}

// Each row is served by the core's partial read when the stored cell can be used, else by reading
// the whole merged cell and slicing it here; a cell that is not an array is kept whole.
std::optional<std::vector<RecordValue>> read_colslice(Access& acc, size_t c, uint64_t first, uint64_t count,
                                                      const std::vector<int64_t>& blc, const std::vector<int64_t>& trc) {
    if (!check_range(first, count, acc.nrows())) return std::nullopt;
    std::vector<RecordValue> out;
    out.reserve(count);
    for (uint64_t row = first; row < first + count; ++row) {
        bool failed = false;
        auto part = stored_cell_slice(acc, c, row, blc, trc, failed);
        if (failed) return std::nullopt;
        if (part) {
            out.push_back(std::move(*part));
            continue;
        }
        auto cell = read_cell(acc, c, row);
        if (!cell) return std::nullopt;
        if (auto* a = std::get_if<ArrayValue>(&*cell)) {
            auto sliced = slice_array_value(*a, blc, trc);
            if (!sliced) {
                raise_core_error(sliced.error());
                return std::nullopt;
            }
            out.emplace_back(std::move(*sliced));
        } else {
            out.push_back(std::move(*cell));
        }
    }
    return out;
}

// For a zero-row read: a zero-length array of the column's element type, or, for a type with no
// NumPy equivalent, whatever column_to_python makes of no cells.
PyObject* empty_column(Access& acc, size_t c) {
    int npy_type = npy_type_of(acc.desc().columns[c].data_type);
    if (npy_type < 0) return column_to_python({});
    npy_intp zero = 0;
    // Matches the uint16 that as_generic_dtype gives UChar scalar columns on writable handles, so
    // an empty read has the same dtype as a non-empty one.
    if (acc.desc().columns[c].kind == ColumnKind::Scalar && acc.desc().columns[c].data_type == DataType::UChar &&
        acc.writable_inner()) {
        npy_type = NPY_UINT16;
    }
    return PyArray_ZEROS(1, &zero, npy_type, 0);
}

// The vectorcall parameter list of every cell method, as FastcallFunction in signature.h expects.
#define CELL_METHOD(fn_name) \
    PyObject* fn_name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)

// A view of rows [row, row + count) of a C-contiguous array whose first
// axis is the row (the rows of one column read).
PyRef row_view(PyArrayObject* array, uint64_t row, uint64_t count) {
    // The view keeps all of the array's dimensions but the first, which becomes `count`; the data
    // pointer moves `row` strides of the row axis.
    std::vector<npy_intp> dims(PyArray_DIMS(array), PyArray_DIMS(array) + PyArray_NDIM(array));
    dims[0] = static_cast<npy_intp>(count);
    auto* data = static_cast<char*>(PyArray_DATA(array)) + static_cast<npy_intp>(row) * PyArray_STRIDE(array, 0);
    // PyArray_NewFromDescr takes over a reference to the descriptor, hence the increment; the view
    // does not own its memory and sets no base, so `array` must outlive it, as it does in
    // getcol_stepped.
    Py_INCREF(PyArray_DESCR(array));
    return PyRef::steal(PyArray_NewFromDescr(&PyArray_Type, PyArray_DESCR(array), static_cast<int>(dims.size()),
                                             dims.data(), nullptr, data, NPY_ARRAY_CARRAY, nullptr));
}

// getcol of every `step`-th row: the raw path row by row on read-only
// handles, else one merged cell per row.
PyObject* getcol_stepped(Access& acc, size_t c, const RowRange& r, uint64_t step) {
    // Every row asked for must exist; the message names the first that does not.
    const uint64_t n = acc.nrows();
    // With n = 0 any first row fails here, so the division below never sees n - 1 wrap.
    if (!check_row(r.first, n)) return nullptr;
    // Rows first, first + step, ... that lie before n: with n = 10, first 7 and step 2, reachable
    // is (10 - 1 - 7) / 2 + 1 = 2.
    uint64_t reachable = (n - 1 - r.first) / step + 1;
    // An explicit nrow may ask for more: nrow 3 in that example makes beyond 4, and row 11, the
    // first missing one, is named; the sum saturates at UINT64_MAX instead of wrapping.
    if (r.count > reachable) {
        uint64_t beyond = reachable * step;
        check_row(r.first > UINT64_MAX - beyond ? UINT64_MAX : r.first + beyond, n);
        return nullptr;
    }
    // Each stepped row is filled through a one-row view into the result; a NotHandled row stops
    // the loop and the whole read falls back to the cell path, dropping the partly filled array.
    if (!acc.writable_inner() && acc.stored().raw_column_supported(c)) {
        const Table& table = acc.stored();
        int npy_type = npy_type_of(table.desc().columns[c].data_type);
        PyRef array = PyRef::steal(new_column_array(npy_type, r.count, table.raw_cell_shape(c), false));
        if (!array) return nullptr;
        auto* arr = reinterpret_cast<PyArrayObject*>(array.get());
        bool handled = true;
        for (uint64_t i = 0; i < r.count && handled; ++i) {
            PyRef view = row_view(arr, i, 1);
            if (!view) return nullptr;
            switch (fill_raw(table, c, r.first + i * step, 1, reinterpret_cast<PyArrayObject*>(view.get()))) {
                case RawResult::Done: break;
                case RawResult::Failed: return nullptr;
                case RawResult::NotHandled: handled = false; break;
            }
        }
        if (handled) return array.release();
    }
    // The cell path reads one merged or stored cell per stepped row and converts them together.
    std::vector<RecordValue> cells;
    cells.reserve(r.count);
    for (uint64_t i = 0; i < r.count; ++i) {
        auto cell = read_cell(acc, c, r.first + i * step);
        if (!cell) return nullptr;
        cells.push_back(std::move(*cell));
    }
    return column_to_python(cells);
}

constexpr Signature kGetcol{
    "getcol", Kind::Method, {{"column"}, {"startrow", "0"}, {"nrow", "-1"}, {"_rowincr", "1"}},
    "Rows startrow, startrow + _rowincr, ... of a column: a NumPy array with the row axis\n"
    "first, a list of str, or a string-array dict."};
// Each argument is parsed only if the one before it succeeded, so at most one error is ever set
// and the single `step` check covers all three.
CELL_METHOD(m_getcol) {
    return guarded([&]() -> PyObject* {
        Args a(kGetcol);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto start = int_arg(a, 1, 0);
        auto nrow = start ? int_arg(a, 2, -1) : std::nullopt;
        auto step = nrow ? int_arg(a, 3, 1) : std::nullopt;
        if (!step) return nullptr;
        // A step of 0 or less is refused before any table access.
        if (*step < 1) return raise_value_error("getcol: rowincr must be at least 1 (got " + std::to_string(*step) + ")");
        if (!ensure_numpy()) return nullptr;
        auto acc = Access::take(self);
        if (!acc) return nullptr;
        auto c = acc->column(a[0]);
        if (!c) return nullptr;
        RowRange r = row_args(*start, *nrow, acc->nrows(), static_cast<uint64_t>(*step));
        // An empty run returns a typed empty array instead of going through the readers.
        if (r.count == 0) return empty_column(*acc, *c);
        if (*step > 1) return getcol_stepped(*acc, *c, r, static_cast<uint64_t>(*step));
        // A null result with an error pending is a failed read; with none, the cell path below
        // serves the run.
        if (PyObject* fast = getcol_fast(*acc, *c, r.first, r.count)) return fast;
        if (PyErr_Occurred()) return nullptr;
        auto cells = read_col(*acc, *c, r.first, r.count);
        if (!cells) return nullptr;
        return column_to_python(*cells);
    });
}

constexpr Signature kGetcolnp{
    "getcolnp", Kind::Method, {{"column"}, {"buf"}, {"startrow", "0"}, {"nrow", "-1"}},
    "Reads a run of rows into a caller's array."};
// Fills the caller's array in place and returns None.
CELL_METHOD(m_getcolnp) {
    return guarded([&]() -> PyObject* {
        Args a(kGetcolnp);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto start = int_arg(a, 2, 0);
        auto nrow = start ? int_arg(a, 3, -1) : std::nullopt;
        if (!start || !nrow) return nullptr;
        if (!ensure_numpy()) return nullptr;
        // wrong_type sets the TypeError; the comma operator then returns nullptr from the lambda.
        if (!PyArray_Check(a[1])) return a.wrong_type(1, "numpy.ndarray"), nullptr;
        auto acc = Access::take(self);
        if (!acc) return nullptr;
        auto c = acc->column(a[0]);
        if (!c) return nullptr;
        auto* buf = reinterpret_cast<PyArrayObject*>(a[1]);
        // The buffer's dtype is checked against the column before any rows are resolved.
        if (!check_buffer_dtype(buf, acc->desc().columns[*c], "getcolnp")) return nullptr;
        RowRange r = row_args(*start, *nrow, acc->nrows());
        const Table& table = acc->stored();
        // Raw bytes go straight into the caller's array only when it is C-contiguous, writable,
        // native byte order and of exactly the column's NumPy type, on a read-only handle with the
        // run inside the stored rows.
        if (!acc->writable_inner() && r.count > 0 && r.first + r.count <= table.nrow() &&
            table.raw_column_supported(*c) && PyArray_IS_C_CONTIGUOUS(buf) && PyArray_ISWRITEABLE(buf) &&
            PyArray_ISNOTSWAPPED(buf) && PyArray_TYPE(buf) == npy_type_of(table.desc().columns[*c].data_type)) {
            size_t cell_elements = 1;
            for (uint64_t e : table.raw_cell_shape(*c)) cell_elements *= e;
            // The buffer must have room for every element of the run, e.g. 10 rows of 2 x 3 cells
            // need at least 60 elements.
            if (static_cast<uint64_t>(PyArray_SIZE(buf)) >= r.count * cell_elements) {
                switch (fill_raw(table, *c, r.first, r.count, buf)) {
                    case RawResult::Done: Py_RETURN_NONE;
                    case RawResult::Failed: return nullptr;
                    case RawResult::NotHandled: break;
                }
            }
        }
        // The generic path: cells read whole (merged on writable handles), then converted into the
        // buffer by its dtype.
        auto cells = read_col(*acc, *c, r.first, r.count);
        if (!cells) return nullptr;
        if (!fill_buffer_by_dtype(a[1], *cells, "getcolnp")) return nullptr;
        Py_RETURN_NONE;
    });
}

constexpr Signature kGetcell{"getcell", Kind::Method, {{"column"}, {"row"}}, "One cell."};
// A negative row is refused with the same message check_row gives for a row past the end; it does
// not count from the end as getcol's startrow does.
CELL_METHOD(m_getcell) {
    return guarded([&]() -> PyObject* {
        Args a(kGetcell);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto row = a.int64(1);
        if (!row) return nullptr;
        auto acc = Access::take(self);
        if (!acc) return nullptr;
        auto c = acc->column(a[0]);
        if (!c) return nullptr;
        if (*row < 0) return raise_value_error("row " + std::to_string(*row) + " is out of range (table has " + std::to_string(acc->nrows()) + " rows)");
        auto cell = read_cell(*acc, *c, static_cast<uint64_t>(*row));
        if (!cell) return nullptr;
        return cell_to_py(*cell);
    });
}

constexpr Signature kGetcellslice{
    "getcellslice", Kind::Method, {{"column"}, {"row"}, {"blc"}, {"trc"}},
    "A block of one array cell (corners inclusive, C order)."};
// Corners are parsed before the handle is taken, so a bad corner fails without touching the table.
CELL_METHOD(m_getcellslice) {
    return guarded([&]() -> PyObject* {
        Args a(kGetcellslice);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto row = a.int64(1);
        if (!row) return nullptr;
        auto blc = corner_arg(a, 2);
        auto trc = blc ? corner_arg(a, 3) : std::nullopt;
        if (!blc || !trc) return nullptr;
        auto acc = Access::take(self);
        if (!acc) return nullptr;
        auto c = acc->column(a[0]);
        if (!c) return nullptr;
        if (*row < 0) return raise_value_error("row " + std::to_string(*row) + " is out of range (table has " + std::to_string(acc->nrows()) + " rows)");
        // Any negative corner coordinate returns the whole cell instead of a block.
        bool whole = std::any_of(blc->begin(), blc->end(), [](int64_t v) { return v < 0; }) ||
                     std::any_of(trc->begin(), trc->end(), [](int64_t v) { return v < 0; });
        // The stored partial read is tried first; it declines for edited or unmapped cells, which
        // are then read whole and sliced below.
        if (!whole) {
            bool failed = false;
            auto part = stored_cell_slice(*acc, *c, static_cast<uint64_t>(*row), *blc, *trc, failed);
            if (failed) return nullptr;
            if (part) {
                const auto* arr = std::get_if<ArrayValue>(&*part);
                // An array part becomes a NumPy array; any other value goes through cell_to_py.
                return arr ? array_to_numpy(*arr) : cell_to_py(*part);
            }
        }
        auto cell = read_cell(*acc, *c, static_cast<uint64_t>(*row));
        if (!cell) return nullptr;
        const auto* arr = std::get_if<ArrayValue>(&*cell);
        // A cell that is not an array is returned as it is, whatever the corners.
        if (whole || arr == nullptr) return cell_to_py(*cell);
        auto sliced = slice_array_value(*arr, *blc, *trc);
        if (!sliced) return raise_core_error(sliced.error());
        return array_to_numpy(*sliced);
    });
}

constexpr Signature kGetcolslice{
    "getcolslice", Kind::Method, {{"column"}, {"blc"}, {"trc"}, {"startrow", "0"}, {"nrow", "-1"}},
    "The same block of every cell of a run of rows."};
constexpr Signature kGetcolslicenp{
    "getcolslicenp", Kind::Method, {{"column"}, {"buf"}, {"blc"}, {"trc"}, {"startrow", "0"}, {"nrow", "-1"}},
    "getcolslice into a caller's array."};
// Serves both getcolslice and getcolslicenp; the two signatures differ only in `buf`, which sits
// at index 1.
PyObject* getcolslice_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, bool into) {
    Args a(into ? kGetcolslicenp : kGetcolslice);
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    const char* fname = a.function();
    // k shifts every later index past `buf`: with `into`, blc is argument 2 and nrow argument 5.
    size_t k = into ? 1 : 0;
    auto blc = corner_arg(a, 1 + k);
    auto trc = blc ? corner_arg(a, 2 + k) : std::nullopt;
    auto start = trc ? int_arg(a, 3 + k, 0) : std::nullopt;
    auto nrow = start ? int_arg(a, 4 + k, -1) : std::nullopt;
    if (!nrow) return nullptr;
    if (!ensure_numpy()) return nullptr;
    if (into && !PyArray_Check(a[1])) return a.wrong_type(1, "numpy.ndarray"), nullptr;
    auto acc = Access::take(self);
    if (!acc) return nullptr;
    auto c = acc->column(a[0]);
    if (!c) return nullptr;
    if (into && !check_buffer_dtype(reinterpret_cast<PyArrayObject*>(a[1]), acc->desc().columns[*c], fname)) {
        return nullptr;
    }
    // No step here; a negative startrow counts from the end and a negative nrow reads to the end.
    RowRange r = row_args(*start, *nrow, acc->nrows());
    auto cells = read_colslice(*acc, *c, r.first, r.count, *blc, *trc);
    if (!cells) return nullptr;
    // With `into`, the sliced cells are converted into the caller's buffer and None is returned.
    if (into) {
        if (!fill_buffer_by_dtype(a[1], *cells, fname)) return nullptr;
        Py_RETURN_NONE;
    }
    return column_to_python(*cells);
}

// Returns a new object built from the sliced cells.
CELL_METHOD(m_getcolslice) {
    return guarded([&]() -> PyObject* { return getcolslice_impl(self, args, nargs, kwnames, false); });
}

// Fills the caller's buffer and returns None.
CELL_METHOD(m_getcolslicenp) {
    return guarded([&]() -> PyObject* { return getcolslice_impl(self, args, nargs, kwnames, true); });
}

constexpr Signature kGetvarcol{
    "getvarcol", Kind::Method, {{"column"}, {"startrow", "0"}, {"nrow", "-1"}},
    "Cells of a run of rows as a dict r1, r2, ..."};
// Each cell is converted alone, so rows of different shapes can sit side by side in the dict.
CELL_METHOD(m_getvarcol) {
    return guarded([&]() -> PyObject* {
        Args a(kGetvarcol);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto start = int_arg(a, 1, 0);
        auto nrow = start ? int_arg(a, 2, -1) : std::nullopt;
        if (!nrow) return nullptr;
        auto acc = Access::take(self);
        if (!acc) return nullptr;
        auto c = acc->column(a[0]);
        if (!c) return nullptr;
        // A negative startrow is clamped to 0 rather than counted from the end: startrow -3 reads
        // from row 0.
        RowRange r = row_args(std::max<int64_t>(*start, 0), *nrow, acc->nrows());
        PyRef dict = PyRef::steal(PyDict_New());
        if (!dict) return nullptr;
        // Keys count from the first row read, not from row 0: startrow 5 gives row 5 the key "r1".
        for (uint64_t i = 0; i < r.count; ++i) {
            auto cell = read_cell(*acc, *c, r.first + i);
            if (!cell) return nullptr;
            PyRef v = PyRef::steal(cell_to_py(*cell));
            if (!v) return nullptr;
            std::string key = "r";
            key += std::to_string(i + 1);  // (not "r" + ...: g++ 12 warns falsely there)
            if (PyDict_SetItemString(dict.get(), key.c_str(), v.get()) < 0) return nullptr;
        }
        return dict.release();
    });
}

// ---- writing ----

// A negative start row names no row: refused as a row out of range, the
// way putcell refuses it (RuntimeError, the core's message).
bool check_start_row(Access& acc, int64_t start) {
    // RuntimeError rather than ValueError, and the count named is the buffered one of the writable
    // handle.
    if (start >= 0) return true;
    raise_runtime("row " + std::to_string(start) + " is out of range (table has " +
                  std::to_string(acc.write().wt.nrow()) + " rows)");
    return false;
}

// Row first + offset must lie inside the table (no wrap-around for absurd
// offsets from row-dict keys).
bool check_put_row(uint64_t first, uint64_t offset, uint64_t nrow) {
    // Tested without computing first + offset: with nrow 10, first 8 and offset 3, 3 < 10 holds
    // but 8 < 7 fails, so row 11 is named; a sum past UINT64_MAX is named as UINT64_MAX.
    if (offset < nrow && first < nrow - offset) return true;
    uint64_t row = first > UINT64_MAX - offset ? UINT64_MAX : first + offset;
    raise_core_error(WriteTableError(WriteTableError::RowOutOfRange{row, nrow}));
    return false;
}

// The value must be of the column's type and, for a fixed-shape array
// column, of its shape.
bool check_put_value(const ColumnDesc& col, const RecordValue& value) {
    // WrongType gives a TypeError naming the value's kind and the column's type; any other misfit
    // is a shape mismatch against the fixed shape, a ValueError.
    auto misfit = cell_misfit(col, value);
    if (!misfit) return true;
    if (misfit->kind == CellMisfit::Kind::WrongType) {
        PyErr_Format(PyExc_TypeError, "putcol/putcell: %s cannot be stored in column %s (valueType %s)",
                     value_kind_name(value), col.name.c_str(), desc_type_name(col.data_type));
    } else {
        raise_value_error("putcol: cell shape " + shape_text(misfit->shape) + " does not match column " + col.name +
                          " fixed shape " + shape_text(misfit->fixed));
    }
    return false;
}

// Cells of one put: (offset from the first row, value).
using PutCells = std::vector<std::pair<uint64_t, RecordValue>>;

// Checks every cell, then buffers them all: a put that fails writes nothing.
bool put_cells(Access& acc, size_t c, uint64_t first, PutCells cells) {
    // Every cell's row and value are checked before the first is buffered, so a refused value
    // leaves the table unchanged.
    if (!acc.require_writable()) return false;
    const ColumnDesc& col = acc.desc().columns[c];
    WritableTable& wt = acc.write().wt;
    for (const auto& [offset, value] : cells) {
        if (!check_put_row(first, offset, wt.nrow()) || !check_put_value(col, value)) return false;
    }
    // An empty put succeeds without marking the handle dirty.
    if (cells.empty()) return true;
    for (auto& [offset, value] : cells) {
        // Record values are reordered in place before buffering, which is why `cells` is taken by
        // value.
        if (col.kind == ColumnKind::Record) to_storage_order(value);
        auto put = wt.putcell(c, first + offset, std::move(value));
        if (!put) {
            acc.mark_dirty();  // cells before this one are buffered
            raise_core_error(put.error());
            return false;
        }
    }
    acc.mark_dirty();
    return true;
}

// One cell at offset 0 from `row`, so the same row and value checks as a multi-cell put apply.
bool put_cell(Access& acc, size_t c, uint64_t row, RecordValue value) {
    PutCells one;
    one.emplace_back(0, std::move(value));
    return put_cells(acc, c, row, std::move(one));
}

// Cells for consecutive rows from the first.
PutCells consecutive(std::vector<RecordValue> values) {
    // Offsets 0, 1, 2, ... in the order the values were made.
    PutCells cells;
    cells.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i) cells.emplace_back(i, std::move(values[i]));
    return cells;
}

// Puts a whole typed array as one dense run when the column and the array
// allow it; false with no error set when the caller must take the cell path.
bool put_dense(Access& acc, size_t c, uint64_t first, PyObject* value, int64_t nrow) {
    // Every condition that does not hold returns false with no error, leaving the value to the
    // cell path; true means either done or an error set.
    if (!PyArray_Check(value)) return false;
    const ColumnDesc& col = acc.desc().columns[c];
    int npy_type = npy_type_of(col.data_type);
    if (npy_type < 0 || col.kind == ColumnKind::Record) return false;
    auto* arr = reinterpret_cast<PyArrayObject*>(value);
    if (PyArray_TYPE(arr) != npy_type || PyArray_NDIM(arr) < 1) return false;
    std::vector<uint32_t> cell_shape;
    // Only fixed-shape array columns qualify; the column's shape is reversed into the array's axis
    // order with negative extents as 0, so a column shape {4, 2} requires an array of shape (rows,
    // 2, 4).
    if (col.kind == ColumnKind::Array) {
        if (!col.has_fixed_shape()) return false;
        for (auto it = col.shape->rbegin(); it != col.shape->rend(); ++it) {
            cell_shape.push_back(static_cast<uint32_t>(std::max<int64_t>(*it, 0)));
        }
        if (static_cast<size_t>(PyArray_NDIM(arr)) != cell_shape.size() + 1) return false;
        for (size_t i = 0; i < cell_shape.size(); ++i) {
            if (static_cast<uint64_t>(PyArray_DIM(arr, static_cast<int>(i) + 1)) != cell_shape[i]) return false;
        }
    } else if (PyArray_NDIM(arr) != 1) {
        return false;
    }
    auto rows = static_cast<uint64_t>(PyArray_DIM(arr, 0));
    // A positive nrow caps the rows taken: 100 array rows with nrow 30 put 30; nrow 0 or less puts
    // all 100.
    uint64_t n = nrow > 0 ? std::min<uint64_t>(static_cast<uint64_t>(nrow), rows) : rows;
    // Rows beyond the table: refused before anything is buffered, naming
    // the first of them as the cell path does.
    uint64_t table_rows = acc.write().wt.nrow();
    // check_put_row is always false here and names the first row past the table: with 10 rows,
    // first 8 and n 5 it names row 10; with first 12 it names row 12.
    if (n > 0 && !(first < table_rows && n <= table_rows - first) &&
        !check_put_row(std::max(first, table_rows), 0, table_rows)) {
        return true;  // an error is set; the caller reports it
    }
    PyRef contiguous = native_contiguous(arr);
    if (!contiguous) return true;  // an error is set; the caller reports it
    auto* carr = reinterpret_cast<PyArrayObject*>(contiguous.get());
    size_t per_cell = 1;
    for (uint32_t e : cell_shape) per_cell *= e;
    size_t elements = static_cast<size_t>(n) * per_cell;
    // Copies the first `elements` items of the contiguous array's data as element type T.
    auto make = [&](auto tag) {
        using T = decltype(tag);
        const T* p = static_cast<const T*>(PyArray_DATA(carr));
        return ArrayData(copy_into_vector(p, elements));
    };
    ArrayData data;
    switch (npy_type) {
        // NumPy bools are converted one by one into a vector<bool>.
        case NPY_BOOL: {
            const auto* p = static_cast<const npy_bool*>(PyArray_DATA(carr));
            std::vector<bool> v(elements);
            for (size_t i = 0; i < elements; ++i) v[i] = p[i] != 0;
            data = ArrayData(std::move(v));
            break;
        }
        case NPY_UINT8: data = make(uint8_t{}); break;
        case NPY_INT16: data = make(int16_t{}); break;
        case NPY_UINT16: data = make(uint16_t{}); break;
        case NPY_INT32: data = make(int32_t{}); break;
        case NPY_UINT32: data = make(uint32_t{}); break;
        case NPY_INT64: data = make(int64_t{}); break;
        case NPY_FLOAT32: data = make(float{}); break;
        case NPY_FLOAT64: data = make(double{}); break;
        case NPY_COMPLEX64: data = make(std::complex<float>{}); break;
        case NPY_COMPLEX128: data = make(std::complex<double>{}); break;
        // An element type not listed here takes the cell path, with no error set.
        default: return false;
    }
    // The whole run is handed to the writable table as one dense put of n rows.
    auto put = acc.write().wt.putcol_dense(c, first, n, std::move(data), cell_shape);
    if (!put) {
        raise_core_error(put.error());
        return true;  // an error is set; the caller reports it
    }
    acc.mark_dirty();
    return true;
}

// Row dict keys: r-letters followed by a row number.
std::optional<uint64_t> row_key_number(PyObject* key) {
    // A key that is not a str, or whose text has no UTF-8 form, is refused with ValueError, its
    // pending error cleared first.
    std::optional<std::string> text;
    if (PyUnicode_Check(key)) text = utf8_of(key);
    if (!text) {
        PyErr_Clear();
        raise_value_error("bad row key " + message_text(key));
        return std::nullopt;
    }
    size_t i = 0;
    while (i < text->size() && (*text)[i] == 'r') ++i;
    // One or more leading r's then only digits: "r12" and "rr12" both give 12, "r01" gives 1,
    // while "r", "x3" and "r1a" are refused; at most 19 digits keeps stoull inside uint64.
    if (i == 0 || i == text->size() || text->size() - i > 19 ||
        !std::all_of(text->begin() + static_cast<ptrdiff_t>(i), text->end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
        raise_value_error("bad row key " + *text);
        return std::nullopt;
    }
    return std::stoull(text->substr(i));
}

// Items of a row dict sorted by row number: (offset from the smallest, value).
std::optional<std::vector<std::pair<uint64_t, PyObject*>>> row_dict_items(PyObject* dict) {
    // Row numbers are relative: keys "r5" and "r3" become offsets 2 and 0, so the value of "r3"
    // lands on startrow and that of "r5" two rows later.
    std::vector<std::pair<uint64_t, PyObject*>> items;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        auto n = row_key_number(key);
        if (!n) return std::nullopt;
        items.emplace_back(*n, value);
    }
    // A stable sort, so keys with the same number (such as "r3" and "rr3") stay in dict order.
    std::stable_sort(items.begin(), items.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    if (!items.empty()) {
        uint64_t base = items.front().first;
        for (auto& it : items) it.first -= base;
    }
    return items;
}

// The cells of a row dict, each value converted as one cell (the last cell
// it makes; a value that makes none puts the Int 0).
std::optional<PutCells> row_dict_cells(const ColumnDesc& col, PyObject* dict) {
    // Each value is converted as a single cell, as an array cell when the column is an array
    // column.
    auto items = row_dict_items(dict);
    if (!items) return std::nullopt;
    PutCells cells;
    cells.reserve(items->size());
    for (auto& [offset, v] : *items) {
        auto made = value_to_cells(col, v, 1, col.kind == ColumnKind::Array, true);
        if (!made) return std::nullopt;
        cells.emplace_back(offset, made->empty() ? RecordValue(int32_t{0}) : std::move(made->back()));
    }
    return cells;
}

// putcol on parsed arguments; also putcolslice without corners.
PyObject* put_column(PyObject* self, PyObject* column, PyObject* value, int64_t start, int64_t nrow) {
    // Order of checks: NumPy, handle, column, writability, then a non-negative start row, before
    // the value is looked at.
    if (!ensure_numpy()) return nullptr;
    auto acc = Access::take(self);
    if (!acc) return nullptr;
    auto c = acc->column(column);
    if (!c || !acc->require_writable() || !check_start_row(*acc, start)) return nullptr;
    auto first = static_cast<uint64_t>(start);
    const ColumnDesc col = acc->desc().columns[*c];
    bool is_array = col.kind == ColumnKind::Array;

    // A dict is either a string-array dict (keys "shape" and "array") or a row dict of "r<number>"
    // keys.
    if (PyDict_Check(value)) {
        if (PyDict_GetItemString(value, "shape") != nullptr && PyDict_GetItemString(value, "array") != nullptr) {
            auto strings = py_to_string_array(value);
            if (!strings) {
                // Unusable values (text with no UTF-8 form, bad extents)
                // keep their ValueError; other failures say what was given.
                if (PyErr_ExceptionMatches(PyExc_ValueError)) return nullptr;
                PyErr_Clear();
                return raise_type_error("expected a string array dict, got " + message_text(value, true));
            }
            if (strings->shape.empty()) return raise_value_error("string array dict has no shape");
            // The first extent is the row count, the rest the cell shape: shape {3, 2} makes 3
            // cells of 2 strings.
            std::vector<uint32_t> cell_shape(strings->shape.begin() + 1, strings->shape.end());
            size_t per_cell = 1;
            for (uint32_t e : cell_shape) per_cell *= e;
            auto& all = std::get<std::vector<std::string>>(strings->data);
            PutCells cells;
            for (uint32_t r = 0; r < strings->shape[0]; ++r) {
                // Row r takes strings [r * per_cell, (r + 1) * per_cell), clamped to the data, so
                // short data gives shorter or empty cells, which put_cells may then refuse for a
                // fixed-shape column.
                size_t b = std::min(all.size(), r * per_cell), e = std::min(all.size(), b + per_cell);
                ArrayValue cell{cell_shape, ArrayData(std::vector<std::string>(all.begin() + b, all.begin() + e))};
                cells.emplace_back(r, RecordValue(std::move(cell)));
            }
            if (!put_cells(*acc, *c, first, std::move(cells))) return nullptr;
            Py_RETURN_NONE;
        }
        auto cells = row_dict_cells(col, value);
        if (!cells || !put_cells(*acc, *c, first, std::move(*cells))) return nullptr;
        Py_RETURN_NONE;
    }

    // Arrays of numbers, brought to the column's element type (checked),
    // go in as one dense run; other objects with a dtype through their
    // astype first.
    PyRef converted = through_dtype(value, col);
    if (!converted) return nullptr;
    value = converted.get();
    // Only numeric arrays are converted to the column's element type, and only for columns that
    // have a NumPy type.
    if (PyArray_Check(value) && npy_type_of(col.data_type) >= 0 &&
        is_numeric_array(reinterpret_cast<PyArrayObject*>(value))) {
        converted = numeric_array_for_column(reinterpret_cast<PyArrayObject*>(value), col);
        if (!converted) return nullptr;
    }
    // True covers both success and a failure with the error set; false with no error falls through
    // to the cell path.
    if (put_dense(*acc, *c, first, converted.get(), nrow)) {
        if (PyErr_Occurred()) return nullptr;
        Py_RETURN_NONE;
    }
    if (PyErr_Occurred()) return nullptr;

    // A positive nrow fixes the cell count; otherwise it is the value's length, or 1 when the
    // value has none, so putcol(column, 5.0) puts one cell.
    size_t n = 0;
    if (nrow > 0) {
        n = static_cast<size_t>(nrow);
    } else {
        Py_ssize_t len = PyObject_Length(converted.get());
        if (len < 0) {
            PyErr_Clear();
            len = 1;
        }
        n = static_cast<size_t>(len);
    }
    // Cells go to consecutive rows from `first`.
    auto cells = value_to_cells(col, converted.get(), n, is_array, false);
    if (!cells || !put_cells(*acc, *c, first, consecutive(std::move(*cells)))) return nullptr;
    Py_RETURN_NONE;
}

constexpr Signature kPutcol{
    "putcol", Kind::Method, {{"column"}, {"value"}, {"startrow", "0"}, {"nrow", "0"}},
    "Writes a run of rows, converting to the column's type."};
constexpr Signature kPutcolnp{
    "putcolnp", Kind::Method, {{"column"}, {"value"}, {"startrow", "0"}, {"nrow", "0"}},
    "The same as putcol."};
// putcol and putcolnp share this body; the signature only supplies the name used in argument
// errors. An nrow of 0 means the value decides how many rows are written.
PyObject* putcol_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const Signature& sig) {
    Args a(sig);
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    auto start = int_arg(a, 2, 0);
    auto nrow = start ? int_arg(a, 3, 0) : std::nullopt;
    if (!nrow) return nullptr;
    return put_column(self, a[0], a[1], *start, *nrow);
}

CELL_METHOD(m_putcol) {
    return guarded([&]() -> PyObject* { return putcol_impl(self, args, nargs, kwnames, kPutcol); });
}

CELL_METHOD(m_putcolnp) {
    return guarded([&]() -> PyObject* { return putcol_impl(self, args, nargs, kwnames, kPutcolnp); });
}

constexpr Signature kPutcell{
    "putcell", Kind::Method, {{"column"}, {"row"}, {"value"}},
    "Writes one cell (no type coercion)."};
// The value is converted as it stands; a value of another type than the column's is refused by
// put_cells with TypeError rather than converted.
CELL_METHOD(m_putcell) {
    return guarded([&]() -> PyObject* {
        Args a(kPutcell);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto row = a.int64(1);
        if (!row) return nullptr;
        auto acc = Access::take(self);
        if (!acc) return nullptr;
        auto c = acc->column(a[0]);
        if (!c || !acc->require_writable() || !check_start_row(*acc, *row)) return nullptr;
        auto value = keyword_value(a[2]);
        if (!value) return nullptr;
        if (!put_cell(*acc, *c, static_cast<uint64_t>(*row), std::move(*value))) return nullptr;
        Py_RETURN_NONE;
    });
}

constexpr Signature kPutvarcol{
    "putvarcol", Kind::Method, {{"column"}, {"rows"}, {"startrow", "0"}, {"nrow", "-1"}},
    "Writes cells from a dict r1, r2, ..."};
// The dict is checked before the handle is taken; its cells go to startrow plus each key's offset
// from the smallest key number.
CELL_METHOD(m_putvarcol) {
    return guarded([&]() -> PyObject* {
        Args a(kPutvarcol);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto start = int_arg(a, 2, 0);
        if (!start || !int_arg(a, 3, -1)) return nullptr;
        if (!PyDict_Check(a[1])) return a.wrong_type(1, "dict"), nullptr;
        auto acc = Access::take(self);
        if (!acc) return nullptr;
        auto c = acc->column(a[0]);
        if (!c || !acc->require_writable() || !check_start_row(*acc, *start)) return nullptr;
        const ColumnDesc col = acc->desc().columns[*c];
        auto cells = row_dict_cells(col, a[1]);
        if (!cells || !put_cells(*acc, *c, static_cast<uint64_t>(*start), std::move(*cells))) return nullptr;
        Py_RETURN_NONE;
    });
}

// Writes `src` (shape = the block between the corners) into `cell` at the block.
bool place_block(ArrayValue& cell, const std::vector<int64_t>& blc, const std::vector<int64_t>& trc, const ArrayValue& src) {
    // Corners must have one coordinate per axis, each within 0 .. extent - 1 with blc <= trc; the
    // source must hold at least the block's element count.
    const auto& d = cell.shape;
    if (blc.size() != d.size() || trc.size() != d.size()) return false;
    size_t block = 1;
    for (size_t i = 0; i < d.size(); ++i) {
        if (blc[i] < 0 || blc[i] > trc[i] || trc[i] >= static_cast<int64_t>(d[i])) return false;
        block *= static_cast<size_t>(trc[i] - blc[i] + 1);
    }
    if (src.data.size() < block) return false;
    // C-order strides: shape {3, 4} gives strides {4, 1}.
    std::vector<size_t> stride(d.size(), 1);
    for (size_t i = d.size(); i-- > 1;) stride[i - 1] = stride[i] * d[i];
    // k is an odometer over the block, last axis fastest: blc {1, 1} and trc {2, 2} in a {3, 4}
    // cell write flat positions 5, 6, 9 and 10 from src elements 0 to 3.
    std::vector<int64_t> k(d.size(), 0);
    return std::visit(
        [&](auto& dst) -> bool {
            using Vec = std::decay_t<decltype(dst)>;
            // The source's element vector must be of the same type as the cell's; otherwise
            // nothing is written and false is returned.
            const Vec* s = std::get_if<Vec>(&src.data);
            if (s == nullptr) return false;
            for (size_t n = 0; n < block; ++n) {
                size_t at = 0;
                for (size_t i = 0; i < d.size(); ++i) at += static_cast<size_t>(blc[i] + k[i]) * stride[i];
                // Guards against cell data shorter than its shape implies.
                if (at >= dst.size()) return false;
                dst[at] = (*s)[n];
                for (size_t i = d.size(); i-- > 0;) {
                    if (++k[i] <= trc[i] - blc[i]) break;
                    k[i] = 0;
                }
            }
            return true;
        },
        static_cast<ArrayDataVariant&>(cell.data));
}

// The corners may be left out (a plain putcol), though the signature shows
// no default for them.
constexpr Signature kPutcolslice{
    "putcolslice", Kind::Method,
    {{"column"}, {"value"}, {"blc", kDefaultNotShown}, {"trc", kDefaultNotShown}, {"startrow", "0"}, {"nrow", "0"}},
    "Writes the same block of every cell of a run of rows."};
// Corners are parsed before the empty-corner shortcut, so a malformed corner is an error even when
// both end up empty.
CELL_METHOD(m_putcolslice) {
    return guarded([&]() -> PyObject* {
        Args a(kPutcolslice);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto blc = corner_arg(a, 2);
        auto trc = blc ? corner_arg(a, 3) : std::nullopt;
        auto start = trc ? int_arg(a, 4, 0) : std::nullopt;
        auto nrow = start ? int_arg(a, 5, 0) : std::nullopt;
        if (!nrow) return nullptr;
        // Reaching here means every parse succeeded, so blc and trc hold values.
        if (blc->empty() && trc->empty()) return put_column(self, a[0], a[1], *start, *nrow);
        if (!ensure_numpy()) return nullptr;
        auto acc = Access::take(self);
        if (!acc) return nullptr;
        auto c = acc->column(a[0]);
        if (!c || !acc->require_writable() || !check_start_row(*acc, *start)) return nullptr;
        const ColumnDesc col = acc->desc().columns[*c];
        int npy_type = npy_type_of(col.data_type);
        if (npy_type < 0) return raise_type_error("putcolslice: unsupported element type");
        // The value is brought to the column's element type before its shape is checked.
        PyRef arr = array_for_column(a[1], col);
        if (!arr) return nullptr;
        auto* value = reinterpret_cast<PyArrayObject*>(arr.get());
        if (PyArray_SIZE(value) == 0) return raise_value_error("putcolslice: empty value");
        if (blc->size() != trc->size()) return raise_value_error("putcolslice: corners of different lengths");
        size_t block = 1;
        std::vector<int64_t> slice_shape;
        // Corners {0, 1} and {1, 3} give slice shape {2, 3} and 6 elements per row.
        for (size_t i = 0; i < blc->size(); ++i) {
            if ((*blc)[i] < 0 || (*trc)[i] < (*blc)[i]) return raise_value_error("putcolslice: bad corners");
            slice_shape.push_back((*trc)[i] - (*blc)[i] + 1);
            block *= static_cast<size_t>(slice_shape.back());
        }
        auto first = static_cast<uint64_t>(*start);
        // The value's shape is the slice's over the rows, row axis first: n
        // rows (nrow, else the value's first axis), or the slice's own
        // shape for one row. Elements are never taken in another layout.
        std::vector<int64_t> value_shape(PyArray_DIMS(value), PyArray_DIMS(value) + PyArray_NDIM(value));
        bool has_row_axis = value_shape.size() == slice_shape.size() + 1;
        // With slice {2, 3} and nrow 0, a value of shape (4, 2, 3) covers 4 rows and one of shape
        // (2, 3) covers 1 row.
        uint64_t n = *nrow > 0 ? static_cast<uint64_t>(*nrow)
                               : has_row_axis ? static_cast<uint64_t>(value_shape[0]) : 1;
        std::vector<int64_t> expected{static_cast<int64_t>(n)};
        expected.insert(expected.end(), slice_shape.begin(), slice_shape.end());
        // Accepted shapes are (n, slice...) or, for one row, the slice shape itself.
        if (value_shape != expected && !(n == 1 && value_shape == slice_shape)) {
            // Named in the form the value seems to use.
            bool one_row = n == 1 && value_shape.size() == slice_shape.size();
            return raise_value_error("putcolslice: value shape " + shape_text(value_shape) +
                                     " does not match the slice shape " + shape_text(one_row ? slice_shape : expected));
        }
        // The whole value is taken as one flat array cell in C order; row i uses elements [i *
        // block, (i + 1) * block).
        auto all = numpy_cells_typed(value, 1, true);
        if (!all) return nullptr;
        const auto& flat = std::get<ArrayValue>(all->front());
        PutCells cells;
        for (uint64_t i = 0; i < n; ++i) {
            // Each target cell is read through the handle's view, buffered edits included, and
            // only its block is replaced.
            auto cell = read_cell(*acc, *c, first + i);
            if (!cell) return nullptr;
            ArrayValue target;
            if (auto* existing = std::get_if<ArrayValue>(&*cell)) {
                target = std::move(*existing);
            } else {
                auto d = default_cell_value(col);
                if (!d || !std::holds_alternative<ArrayValue>(*d)) return raise_type_error("putcolslice: unsupported element type");
                target = std::get<ArrayValue>(std::move(*d));
            }
            ArrayValue part{{}, std::visit(
                [&](const auto& vec) -> ArrayData {
                    using Vec = std::decay_t<decltype(vec)>;
                    return ArrayData(Vec(vec.begin() + static_cast<ptrdiff_t>(i * block),
                                         vec.begin() + static_cast<ptrdiff_t>((i + 1) * block)));
                },
                static_cast<const ArrayDataVariant&>(flat.data))};
            if (target.data.kind() != part.data.kind()) return raise_type_error("putcolslice: unsupported element type");
            // When the block does not fit, slicing the target with the same corners yields the
            // core's message for them if it has one.
            if (!place_block(target, *blc, *trc, part)) {
                auto check = slice_array_value(target, *blc, *trc);
                if (!check) return raise_value_error(check.error().message());
                return raise_value_error("putcolslice: the block does not fit the cell");
            }
            cells.emplace_back(i, RecordValue(std::move(target)));
        }
        // All rows are built first and put together, so a row that fails to build leaves every row
        // unwritten.
        if (!put_cells(*acc, *c, first, std::move(cells))) return nullptr;
        Py_RETURN_NONE;
    });
}

}  // namespace

// The table ends with the null entry Python's method tables require.
PyMethodDef table_cell_methods[] = {
    method_def<kGetcol>(m_getcol),
    method_def<kGetcolnp>(m_getcolnp),
    method_def<kGetcolslice>(m_getcolslice),
    method_def<kGetcolslicenp>(m_getcolslicenp),
    method_def<kGetcell>(m_getcell),
    method_def<kGetcellslice>(m_getcellslice),
    method_def<kGetvarcol>(m_getvarcol),
    method_def<kPutcell>(m_putcell),
    method_def<kPutcol>(m_putcol),
    method_def<kPutcolnp>(m_putcolnp),
    method_def<kPutvarcol>(m_putvarcol),
    method_def<kPutcolslice>(m_putcolslice),
    {nullptr, nullptr, 0, nullptr},
};

// The run read that toascii uses: merged cells on writable handles, stored cells otherwise, with
// the same range checks as getcol's cell path.
std::optional<std::vector<RecordValue>> read_column_cells(Access& acc, size_t c, uint64_t first, uint64_t count) {
    return read_col(acc, c, first, count);
}

}  // namespace orvala::py
