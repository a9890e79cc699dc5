// TaQL from Python: the module function `taql` and the `table` methods
// `taql`, `query`, `select`, `sort` and `select_run`.
//
// Around each statement the binding
//   - flushes the buffered edits of the handles passed in, and of every
//     other handle on a directory the statement will rewrite, so the
//     statement sees them and nothing buffered is lost;
//   - refuses a read-only handle as the target of UPDATE, DELETE, INSERT or
//     ALTER TABLE ("table is not writable");
//   - marks the handles passed in (and their write states) in use while the
//     statement runs, each once however often it is passed;
//   - afterwards points the registered write state of every directory the
//     statement wrote at the new stored table, without loading its cells;
//   - hands a query's result back as a writable handle on a scratch
//     directory (scratch_dir.h) that is removed with its last handle.
//
// The query methods (`query`, `select`, `sort`, `select_run`) read the
// handle's table afresh from disk and run only statements that read: one
// that would write or create a table is refused before it runs.
#include <set>

#include "args.h"
#include "bindings.h"
#include "errors.h"
#include "scratch_dir.h"
#include "signature.h"
#include "table_object.h"
#include "table_state.h"
#include "taql/exec/execute.h"
#include "taql/exec/result_store.h"
#include "taql/interrupt.h"

namespace orvala::py {
namespace {

// The engine's interrupt check: runs the pending signal handlers (the GIL
// is held while a statement runs). A handler that raised, KeyboardInterrupt
// for Ctrl-C, stops the statement; its exception is the one the call raises.
bool python_interrupt_check() { return PyErr_CheckSignals() != 0; }

// Runs one statement with the interrupt check installed.
taql::TaqlExpected<taql::TaqlResult> run_statement(std::string_view text, taql::CallerTables tables,
                                                   std::vector<std::string>& touched) {
    taql::set_interrupt_check(&python_interrupt_check);
    return taql::execute_into(text, tables, touched);
}

// A failed statement's exception: the one a signal handler raised when the
// statement was interrupted, else RuntimeError with the engine's message.
PyObject* statement_failed(const taql::TaqlError& error) {
    if (PyErr_Occurred()) return nullptr;
    return raise_runtime(error.message());
}

PyObject* expected_select(const std::string& got) {
    return raise_runtime("taql: expected a SELECT result, got " + got);
}

// A query result as a handle on a new scratch directory.
PyObject* taql_result_to_table(taql::TaqlTable&& result) {
    auto scratch = ScratchDir::make();
    if (!scratch) return nullptr;
    const std::string& dir = (*scratch)->dir();
    if (auto stored = taql::store_result(dir, std::move(result)); !stored) return raise_runtime(stored.error().message());
    auto table = Table::open(dir);
    if (!table) return raise_core_error(table.error());
    WritableTable wt = WritableTable::create(dir, (*table)->desc());
    wt.add_rows((*table)->nrow());
    auto data = std::make_shared<WriteData>(WriteData{std::move(*table), std::move(wt), false, false, false});
    registry_replace(dir, data);
    TableHandle handle;
    handle.name = dir;
    handle.writable = true;
    handle.write = std::move(data);
    handle.scratch = std::move(*scratch);
    return new_table_object(std::move(handle));
}

// A statement's result as the handle handed back.
PyObject* result_handle(taql::TaqlResult&& result) {
    if (auto* created = std::get_if<taql::TaqlResult::Created>(&result.v)) {
        const std::string name = canonical_table_name(created->path);
        return open_table_handle(name, dir_of(name), true);
    }
    return taql_result_to_table(std::move(std::get<taql::TaqlResult::Query>(result.v).table));
}

// The handles passed to one statement, each (and each write state) marked
// in use once for as long as the statement runs.
class Passed {
public:
    ~Passed() {
        for (TableHandle* h : handles_) h->busy = false;
        for (WriteData* w : writes_) w->busy = false;
    }

    // False with ValueError set for an element that is no table handle or
    // one in use by another call.
    bool add(PyObject* obj) {
        if (!is_table_object(obj)) return raise_value_error("taql: expected table objects"), false;
        TableHandle* h = reinterpret_cast<PyTable*>(obj)->handle;
        order_.push_back(h);
        if (std::ranges::find(handles_, h) != handles_.end()) return true;
        WriteData* w = h->write.get();
        if (h->busy || (w && w->busy && std::ranges::find(writes_, w) == writes_.end()))
            return raise_value_error("taql: expected table objects"), false;
        // Its own edits go to disk first, so the statement reads them.
        if (w && w->dirty) {
            w->busy = true;
            const bool ok = flush_write_data(*w);
            w->busy = false;
            if (!ok) return false;
        }
        h->busy = true;
        handles_.push_back(h);
        if (w && std::ranges::find(writes_, w) == writes_.end()) {
            w->busy = true;
            writes_.push_back(w);
        }
        return true;
    }

    const std::vector<TableHandle*>& in_order() const { return order_; }

    // The Table each position stands for: the write state's stored table
    // (fresh after the flush above) or the read-only handle's own.
    std::vector<std::shared_ptr<const Table>> tables() const {
        std::vector<std::shared_ptr<const Table>> out;
        for (TableHandle* h : order_) out.push_back(h->write ? h->write->table : h->readonly);
        return out;
    }

private:
    std::vector<TableHandle*> order_;
    std::vector<TableHandle*> handles_;
    std::vector<WriteData*> writes_;
};

// The directory a statement's table reference names.
std::optional<std::string> target_dir(const taql::TableRef& ref, const Passed& passed) {
    if (const auto* p = std::get_if<taql::TableRef::Path>(&ref.v)) return absolute_dir(p->path);
    const uint64_t n = std::get<taql::TableRef::Table>(ref.v).n;
    if (n == 0 || n > passed.in_order().size()) return std::nullopt;
    return dir_of(passed.in_order()[n - 1]->name);
}

// Before a statement that writes tables: a read-only handle is no target,
// and the edits buffered for every directory it writes are flushed.
bool prepare_targets(const std::string& query, const Passed& passed) {
    const auto targets = taql::statement_targets(query);
    for (const auto& t : targets) {
        const auto* n = std::get_if<taql::TableRef::Table>(&t.table.v);
        if (t.edited && n && n->n >= 1 && n->n <= passed.in_order().size() && !passed.in_order()[n->n - 1]->writable)
            return raise_value_error("table is not writable"), false;
    }
    for (const auto& t : targets) {
        auto dir = target_dir(t.table, passed);
        if (!dir) continue;
        WriteDataPtr w = registry_find(*dir);
        if (!w || !w->dirty) continue;
        if (w->busy) {
            // A passed handle's state, flushed already when it was passed.
            continue;
        }
        w->busy = true;
        const bool ok = flush_write_data(*w);
        w->busy = false;
        if (!ok) return false;
    }
    return true;
}

// After a statement: the write state of each directory it wrote reads the
// new stored table (its cells are not loaded: reads go to the files); the
// state of a directory that no longer opens is dropped, so that its handles
// cannot write the old table back.
void refresh_touched(const std::vector<std::string>& touched) {
    for (const std::string& path : touched) {
        const std::string dir = absolute_dir(path);
        WriteDataPtr w = registry_find(dir);
        if (!w) continue;
        auto table = Table::open(dir);
        if (!table) {
            registry_forget_under(dir, "deleted");
            continue;
        }
        WritableTable wt = WritableTable::create(dir, (*table)->desc());
        wt.add_rows((*table)->nrow());
        w->table = std::move(*table);
        w->wt = std::move(wt);
        w->dirty = false;
        w->flush_failed = false;
    }
}

// The general runner: `query` over the handles in `tables` (borrowed).
PyObject* run_general(const std::string& query, std::span<PyObject* const> tables) {
    std::vector<std::string> touched;
    taql::TaqlExpected<taql::TaqlResult> result = std::unexpected(taql::TaqlError::eval(""));
    {
        Passed passed;
        for (PyObject* obj : tables)
            if (!passed.add(obj)) return nullptr;
        if (!prepare_targets(query, passed)) return nullptr;
        const auto opened = passed.tables();
        result = run_statement(query, opened, touched);
    }
    if (!result) return statement_failed(result.error());
    refresh_touched(touched);
    return result_handle(std::move(*result));
}

// The query runner: a reading statement over the table of `self` as stored.
PyObject* run_query(PyObject* self, const std::string& sql) {
    if (std::string got = taql::modifying_word(sql); !got.empty()) return expected_select(got);
    std::string dir;
    {
        auto acc = Access::take(self);
        if (!acc) return nullptr;
        if (acc->writable_inner() && acc->write().dirty && !flush_write_data(acc->write())) return nullptr;
        dir = absolute_dir(dir_of(acc->handle().name));
    }
    auto table = Table::open(dir);
    if (!table) return raise_core_error(table.error());
    std::vector<std::shared_ptr<const Table>> tables{std::move(*table)};
    std::vector<std::string> touched;
    auto result = run_statement(sql, tables, touched);
    if (!result) return statement_failed(result.error());
    if (std::holds_alternative<taql::TaqlResult::Created>(result->v)) return expected_select(result->debug());
    return taql_result_to_table(std::move(std::get<taql::TaqlResult::Query>(result->v).table));
}

// Each parameter in `indices`, when given, must be a bool.
bool check_bools(const Args& a, std::initializer_list<size_t> indices) {
    for (size_t i : indices)
        if (a.given(i) && !PyBool_Check(a[i])) return a.wrong_type(i, "bool"), false;
    return true;
}

constexpr Signature kTaql{
    "taql", Kind::Function, {{"query"}, {"tables", "None"}, {"style", "\"Python\""}, {"_readonly", "None"}},
    "Runs a TaQL statement; $1, $2, ... name the handles in the list `tables`.\n"
    "Returns a writable handle: on the table a statement created, or on a\n"
    "scratch table holding the query's result, removed with its last handle\n"
    "(copy it, or use SELECT INTO, to keep it)."};

PyObject* taql_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kTaql);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto query = a.str(0);
        if (!query) return nullptr;
        PyObject* tables = a.given(1) ? a[1] : Py_None;
        if (tables != Py_None && !PyList_Check(tables)) return a.wrong_type(1, "a list of tables or None"), nullptr;
        if (a.given(2) && !a.str(2)) return nullptr;
        if (a.given(3) && a[3] != Py_None && !PyBool_Check(a[3])) return a.wrong_type(3, "bool or None"), nullptr;
        // The list is copied first: converting nothing, the run cannot
        // change it, but its items are held for the call.
        std::vector<PyRef> held;
        if (tables != Py_None)
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(tables); ++i) held.push_back(PyRef::borrow(PyList_GET_ITEM(tables, i)));
        std::vector<PyObject*> objs;
        for (const auto& h : held) objs.push_back(h.get());
        return run_general(*query, objs);
    });
}

#define TABLE_METHOD(fn_name) \
    PyObject* fn_name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)

constexpr Signature kQuery{
    "query", Kind::Method, {{"query"}, {"_options", "None"}},
    "The rows for which the condition `query` holds, as a new table\n"
    "(SELECT * FROM the table WHERE query)."};
TABLE_METHOD(m_query) {
    return guarded([&]() -> PyObject* {
        Args a(kQuery);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto query = a.str(0);
        if (!query) return nullptr;
        return run_query(self, "SELECT * FROM $1 WHERE " + *query);
    });
}

constexpr Signature kSelect{
    "select", Kind::Method, {{"query"}, {"_sort", "False"}, {"_only_unnamed", "False"}},
    "The same as query()."};
TABLE_METHOD(m_select) {
    return guarded([&]() -> PyObject* {
        Args a(kSelect);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto query = a.str(0);
        if (!query || !check_bools(a, {1, 2})) return nullptr;
        return run_query(self, "SELECT * FROM $1 WHERE " + *query);
    });
}

constexpr Signature kSort{
    "sort", Kind::Method, {{"column"}, {"_addtoprefix", "False"}},
    "The rows ordered by `column` (any ORDERBY keys, e.g. \"TIME DESC\"), as a\n"
    "new table."};
TABLE_METHOD(m_sort) {
    return guarded([&]() -> PyObject* {
        Args a(kSort);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto column = a.str(0);
        if (!column || !check_bools(a, {1})) return nullptr;
        return run_query(self, "SELECT * FROM $1 ORDERBY " + *column);
    });
}

constexpr Signature kTaqlMethod{
    "taql", Kind::Method, {{"query"}},
    "Runs a TaQL statement with this table as $1 (see the module's taql)."};
TABLE_METHOD(m_taql) {
    return guarded([&]() -> PyObject* {
        Args a(kTaqlMethod);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto query = a.str(0);
        if (!query) return nullptr;
        PyObject* one[1] = {self};
        return run_general(*query, one);
    });
}

constexpr Signature kSelectRun{
    "select_run", Kind::Method, {{"sql"}},
    "Runs a statement that reads (SELECT, COUNT, CALC, SHOW) with this table,\n"
    "as stored, as $1; a statement that writes tables is refused."};
TABLE_METHOD(m_select_run) {
    return guarded([&]() -> PyObject* {
        Args a(kSelectRun);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto sql = a.str(0);
        if (!sql) return nullptr;
        return run_query(self, *sql);
    });
}

}  // namespace

PyMethodDef taql_def = method_def<kTaql>(taql_function);

PyMethodDef table_taql_methods[] = {
    method_def<kQuery>(m_query),
    method_def<kSelect>(m_select),
    method_def<kSort>(m_sort),
    method_def<kTaqlMethod>(m_taql),
    method_def<kSelectRun>(m_select_run),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace orvala::py
