// The Python `table` object and the per-call access to its state.
#pragma once

#include "pyref.h"

#include <optional>
#include <string>

#include "table_state.h"

namespace orvala::py {

struct PyTable {
    PyObject_HEAD
    TableHandle* handle;
};

// The class `table`, created on first use (at module registration).
PyTypeObject* table_type();
PyObject* make_table_type();  // a new reference, for the registration list
// Wraps a handle in a new `table` object.
PyObject* new_table_object(TableHandle handle);
bool is_table_object(PyObject* obj);

// One call's exclusive use of a handle (and its WriteData).
class Access {
public:
    static std::optional<Access> take(PyObject* self);

    TableHandle& handle() { return *handle_; }
    bool writable_inner() const { return handle_->write != nullptr; }
    WriteData& write() { return *handle_->write; }
    // The Table to read stored cells from.
    const Table& stored() const {
        return handle_->write ? *handle_->write->table : *handle_->readonly;
    }
    // The current description: edited for writable handles.
    const TableDesc& desc() const {
        return handle_->write ? handle_->write->wt.desc() : handle_->readonly->desc();
    }
    uint64_t nrows() const;
    // The directory subtable references are relative to.
    std::string base_dir() const;

    // Column by name; KeyError "no such column: NAME" when absent.
    std::optional<size_t> column(PyObject* name);
    std::optional<size_t> column(const std::string& name);
    // ValueError "table is not writable" for read-only handles.
    bool require_writable();
    void mark_dirty() {
        handle_->write->dirty = true;
        handle_->write->flush_failed = false;
    }

private:
    Access(TableHandle* h, InUse guard) : handle_(h), guard_(std::move(guard)) {}
    TableHandle* handle_;
    InUse guard_;
};

// The canonical name of a handle opened or created under `name`:
// "/abs/dir", or "/abs/dir::SUB" for "dir::SUB" (dir_of gives its directory).
std::string canonical_table_name(const std::string& name);

// A table-description dict: each column's description dict in column order,
// then "_keywords_", "_private_keywords_" and "_define_hypercolumn_" (empty).
// Table references in keywords are resolved against `dir` when given, and
// shown as stored otherwise.
PyObject* table_desc_dict(const TableDesc& desc, const std::string* dir);

// Table methods defined in other files.
extern PyMethodDef table_cell_methods[];
extern PyMethodDef table_file_methods[];
extern PyMethodDef table_dminfo_methods[];
extern PyMethodDef table_ascii_methods[];
extern PyMethodDef table_taql_methods[];

// Flushes a new table (its description, rows and cells in `wt`), enters
// its write state in the registry and returns a handle on it named `name`;
// nullptr with RuntimeError set when the flush fails.
PyObject* new_table_handle(const std::string& name, WritableTable wt, bool writable);
// Opens the table at `dir` under the handle name `name`: writable handles
// share the registered write state of `dir` (entered when there is none),
// read-only ones flush it first when it holds edits.
PyObject* open_table_handle(const std::string& name, const std::string& dir, bool writable);

// Cells [first, first + count) of column `c` as the handle sees them
// (buffered edits over stored cells); nullopt with the error set.
std::optional<std::vector<RecordValue>> read_column_cells(Access& acc, size_t c, uint64_t first, uint64_t count);

// Converts a value given for a table keyword or a cell: a `table` object
// or a "Table: path" text becomes a table reference, anything else follows
// the general conversion.
std::optional<RecordValue> keyword_value(PyObject* value);

// Arrays in keywords and record cells given from Python carry C-order
// shapes; the stored form lists extents first axis fastest. Reversing the
// extents of every array inside (the flat data is the same) makes them read
// back with the shape they were given.
void to_storage_order(RecordValue& value);

}  // namespace orvala::py
