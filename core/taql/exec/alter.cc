// ALTER TABLE table subcommand {subcommand}
//
//   ADD [COLUMN] column-spec
//   DROP [COLUMN] name
//   RENAME [COLUMN] old (TO | =) new
//   SET name = literal            (also CREATE)
//   REMOVE [KEYWORD] name         (also DELETE)
//
// The operations apply in the order written to one writable copy, flushed
// once. SET and REMOVE act on table keywords.
#include "base/result.h"
#include "table/column_check.h"
#include "table/default_cell.h"
#include "table/merged_column.h"
#include "taql/exec/modify_internal.h"
#include "taql/exec/select.h"
#include "taql/parse/parser.h"

namespace orvala::taql {
namespace {

// One parsed subcommand. Only the fields its kind uses are filled; the rest stay empty.
struct AlterOp {
    enum class Kind { Add, Drop, Rename, Set, Remove };
    Kind kind = Kind::Add;
    ColumnDesc column;  // Add
    std::string name;   // Drop, Set, Remove; Rename: the old name
    std::string new_name;
    ExprPtr value;  // Set
};

// parse_ops uses this both to start each subcommand and to end the list, so a null token or any
// other word stops parsing there.
bool is_subcommand(const Tok* t) {
    if (!t || t->kind != Tok::Kind::Ident) return false;
    for (const char* w : {"ADD", "DROP", "RENAME", "SET", "CREATE", "REMOVE", "DELETE"})
        if (t->is_word(w)) return true;
    return false;
}

// An optional noise word is consumed when present, and its absence is no error.
void skip_word(Parser& p, const char* word) {
    if (p.peek_word(word)) p.next();
}

// Reads subcommands while the next token is one of the seven words. CREATE parses as SET, and the
// final branch is reached only by REMOVE or DELETE. A statement with none, such as "ALTER TABLE t"
// alone, fails.
TaqlExpected<std::vector<AlterOp>> parse_ops(Parser& p) {
    std::vector<AlterOp> ops;
    while (is_subcommand(p.peek())) {
        const std::string word = ascii_upper(p.next()->text);
        AlterOp op;
        if (word == "ADD") {
            op.kind = AlterOp::Kind::Add;
            skip_word(p, "COLUMN");
            ORVALA_TRY_ASSIGN(column, parse_column_spec(p), TaqlError);
            op.column = std::move(column);
        } else if (word == "DROP") {
            op.kind = AlterOp::Kind::Drop;
            skip_word(p, "COLUMN");
            ORVALA_TRY_ASSIGN(name, p.expect_ident(), TaqlError);
            op.name = std::move(name);
        } else if (word == "RENAME") {
            op.kind = AlterOp::Kind::Rename;
            skip_word(p, "COLUMN");
            ORVALA_TRY_ASSIGN(old_name, p.expect_ident(), TaqlError);
            // Either TO or "=" may separate the names, so "RENAME a b" fails at expect_op.
            if (p.peek_word("TO")) {
                p.next();
            } else {
                ORVALA_TRY(p.expect_op("="), TaqlError);
            }
            ORVALA_TRY_ASSIGN(new_name, p.expect_ident(), TaqlError);
            op.name = std::move(old_name);
            op.new_name = std::move(new_name);
        } else if (word == "SET" || word == "CREATE") {
            op.kind = AlterOp::Kind::Set;
            ORVALA_TRY_ASSIGN(name, p.expect_ident(), TaqlError);
            ORVALA_TRY(p.expect_op("="), TaqlError);
            // The value is parsed as a full expression here; only literal_value, at run time,
            // decides whether it is usable as a keyword value.
            ORVALA_TRY_ASSIGN(value, p.parse_or(), TaqlError);
            op.name = std::move(name);
            op.value = std::move(value);
        } else {
            op.kind = AlterOp::Kind::Remove;
            skip_word(p, "KEYWORD");
            ORVALA_TRY_ASSIGN(name, p.expect_ident(), TaqlError);
            op.name = std::move(name);
        }
        ops.push_back(std::move(op));
    }
    if (ops.empty()) return parse_fail("ALTER TABLE requires ADD/DROP/RENAME/SET/REMOVE sub-commands");
    return ops;
}

// Gives the index of the first column whose name matches exactly, or nullopt. It reads the copy as
// it stands, so earlier subcommands of the same statement are visible.
std::optional<size_t> column_named(const WritableTable& wt, std::string_view name) {
    const auto& columns = wt.desc().columns;
    for (size_t c = 0; c < columns.size(); ++c)
        if (columns[c].name == name) return c;
    return std::nullopt;
}

// True if any subcommand adds, drops or renames a column; SET and REMOVE alone do not count.
bool changes_columns(const std::vector<AlterOp>& ops) {
    for (const AlterOp& op : ops)
        if (op.kind == AlterOp::Kind::Add || op.kind == AlterOp::Kind::Drop || op.kind == AlterOp::Kind::Rename)
            return true;
    return false;
}

}  // namespace

// The statement is fully parsed before the table is resolved, so a syntax error reaches no table.
// Subcommands apply in order to one copy, and "ADD c ..., RENAME c TO d" works because the rename
// sees the added column. A failing subcommand returns before flush_edit is reached.
TaqlExpected<TaqlResult> run_alter(std::vector<Tok> tokens, CallerTables tables, std::vector<std::string>& touched) {
    Parser p(std::move(tokens));
    p.next();  // ALTER
    if (!p.peek_word("TABLE")) return parse_fail("expected TABLE after ALTER");
    p.next();
    ORVALA_TRY_ASSIGN(ref, parse_table_ref(p), TaqlError);
    ORVALA_TRY_ASSIGN(ops, parse_ops(p), TaqlError);
    ORVALA_TRY(expect_end(p, "ALTER TABLE"), TaqlError);

    ORVALA_TRY_ASSIGN(table, resolve_table(ref, tables), TaqlError);
    // The table is recorded as touched before any subcommand is checked.
    touched.push_back(table->name());
    // Cells follow their column through renames and drops only when every
    // one of them is buffered; keyword changes alone need none.
    std::optional<WritableTable> copy;
    if (changes_columns(ops)) {
        ORVALA_TRY_ASSIGN(edit, writable_edit(*table), TaqlError);
        copy.emplace(std::move(edit));
    } else {
        copy.emplace(writable_over(*table));
    }
    WritableTable& wt = *copy;

    for (const AlterOp& op : ops) {
        switch (op.kind) {
            case AlterOp::Kind::Add: {
                // An earlier DROP in the same statement frees the name, so that column can be
                // added again here.
                if (column_named(wt, op.column.name))
                    return eval_fail("column " + clipped(op.column.name) + " already exists");
                if (auto problem = column_problem(op.column)) return eval_fail("ALTER ADD: " + *problem);
                // Cell size is checked only when rows exist to hold cells, as in CREATE TABLE.
                if (wt.nrow() > 0)
                    if (auto size = check_cell_size(op.column); !size) return eval_fail("ALTER ADD: " + size.error().detail());
                wt.addcol(op.column);
                // The new column is the last one. fill_defaults gives existing rows their default
                // cells, with the original table passed alongside the copy.
                ORVALA_TRY(fill_defaults(wt, *table, wt.desc().columns.size() - 1), TaqlError);
                break;
            }
            case AlterOp::Kind::Drop: {
                const auto col = column_named(wt, op.name);
                if (!col) return eval_fail("ALTER DROP: no column " + op.name);
                wt.removecol(*col);
                break;
            }
            case AlterOp::Kind::Rename:
                // Two columns of one name would leave one of them unreachable.
                if (op.new_name != op.name && column_named(wt, op.name) && column_named(wt, op.new_name))
                    return eval_fail("column " + clipped(op.new_name) + " already exists");
                if (auto renamed = wt.renamecol(op.name, op.new_name); !renamed)
                    return std::unexpected(TaqlError(renamed.error()));
                break;
            case AlterOp::Kind::Set: {
                // A value that literal_value cannot turn into a keyword value ends the whole
                // statement.
                ORVALA_TRY_ASSIGN(value, literal_value(*op.value), TaqlError);
                wt.putkeyword(op.name, std::move(value));
                break;
            }
            case AlterOp::Kind::Remove: wt.removekeyword(op.name); break;
        }
    }
    // One flush writes the result of every subcommand together.
    ORVALA_TRY(flush_edit(wt), TaqlError);
    return no_columns();
}

}  // namespace orvala::taql
