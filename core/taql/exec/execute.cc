/*
 * Runs one TaQL statement, or reads what it would write without running it. execute_into opens an
 * interrupt scope around execute_statement. execute_statement tokenizes the text and takes its
 * kind from the tokens. COUNT, CALC and SHOW go to their runners, and the modifying kinds go to
 * run_modifying. A query is parsed and run, or stored through run_select_into when it has INTO.
 * modifying_word and statement_targets repeat the tokenize, classify and parse steps but stop
 * before anything runs. The `touched` list is shared with the modifying runners, and a SELECT INTO
 * path is added only after its table is written.
 */
#include "taql/exec/execute.h"

#include "base/result.h"
#include "table/flush/create_table.h"
#include "table/table_path.h"
#include "taql/exec/modify.h"
#include "taql/exec/result_desc.h"
#include "taql/exec/select.h"
#include "taql/interrupt.h"
#include "taql/parse/parser.h"
#include "taql/parse/statement.h"

namespace orvala::taql {

TaqlExpected<std::string> run_select_into(const Select& select, CallerTables tables) {
    const std::string& path = *select.into;
    // The path is refused before the query runs, so a refused target costs no SELECT.
    if (auto why = target_refusal(path)) return eval_fail("SELECT INTO: " + *why);
    ORVALA_TRY_ASSIGN(result, run_select(select, tables), TaqlError);
    // The description is taken while `result` still holds its columns, which are moved into
    // create_table two steps later.
    ORVALA_TRY_ASSIGN(columns, desc_of_result(result), TaqlError);
    TableDesc desc;
    desc.columns = std::move(columns);
    // The last interrupt check before anything is written: an interrupted result never becomes a
    // table on disk.
    ORVALA_TRY(check_interrupt(), TaqlError);
    auto made = create_table(path, desc, std::move(result.columns));
    if (!made) return eval_fail("SELECT INTO " + path + ": " + made.error().message());
    // The path is returned as written after INTO, not resolved.
    return path;
}

namespace {

TaqlExpected<TaqlResult> execute_statement(std::string_view text, CallerTables tables,
                                           std::vector<std::string>& touched) {
    ORVALA_TRY_ASSIGN(tokens, tokenize(text), TaqlError);
    ORVALA_TRY_ASSIGN(kind, statement_kind(tokens), TaqlError);
    switch (kind) {
        case StatementKind::Count: return run_count(std::move(tokens), tables);
        case StatementKind::Calc: return run_calc(std::move(tokens), tables);
        case StatementKind::Show: return run_show(std::move(tokens), tables);
        case StatementKind::Create:
        case StatementKind::Alter:
        case StatementKind::Update:
        case StatementKind::Delete:
        case StatementKind::Insert:
        // These kinds share run_modifying, which appends to `touched` what each one writes.
        case StatementKind::DropTable: return run_modifying(kind, std::move(tokens), tables, touched);
        case StatementKind::Query: break;
    }
    ORVALA_TRY_ASSIGN(select, parse_query(std::move(tokens)), TaqlError);
    if (select->into) {
        ORVALA_TRY_ASSIGN(path, run_select_into(*select, tables), TaqlError);
        // The path is added only once run_select_into has succeeded, so a failed SELECT INTO
        // leaves `touched` unchanged.
        touched.push_back(path);
        return TaqlResult{TaqlResult::Created{std::move(path)}};
    }
    ORVALA_TRY_ASSIGN(table, run_select(*select, tables), TaqlError);
    return TaqlResult{TaqlResult::Query{std::move(table)}};
}

}  // namespace

TaqlExpected<TaqlResult> execute_into(std::string_view text, CallerTables tables, std::vector<std::string>& touched) {
    // The scope covers the whole statement, and interrupted() is checked below even when the
    // statement returned a value.
    InterruptScope scope;
    auto result = execute_statement(text, tables, touched);
    // Work cut short by an interrupt (a regex search ended early) may have
    // given a wrong value: the statement fails whatever it produced.
    if (interrupted()) return eval_fail("statement interrupted");
    return result;
}

std::string modifying_word(std::string_view text) {
    auto tokens = tokenize(text);
    if (!tokens) return {};
    auto kind = statement_kind(*tokens);
    if (!kind) return {};
    switch (*kind) {
        case StatementKind::Count:
        case StatementKind::Calc:
        case StatementKind::Show: return {};
        case StatementKind::Query: {
            // A SELECT creates a table only with INTO.
            auto select = parse_query(std::move(*tokens));
            // This is the debug text of the Created result the run itself would give for this
            // path.
            if (select && (*select)->into) return TaqlResult{TaqlResult::Created{*(*select)->into}}.debug();
            return {};
        }
        case StatementKind::Create: {
            Parser p(std::move(*tokens));
            // Skips CREATE; TABLE must follow for a path to be read.
            p.next();
            if (p.peek_word("TABLE")) {
                p.next();
                if (auto path = parse_create_path(p)) return TaqlResult{TaqlResult::Created{*path}}.debug();
            }
            // A CREATE whose path does not parse still counts as modifying, so the run can report
            // the error.
            return "CREATE";
        }
        // UPDATE, DELETE, INSERT, ALTER and DROPTABLE: the first token upper-cased, so "update t
        // set ..." gives "UPDATE".
        default: return ascii_upper((*tokens)[0].text);
    }
}

std::vector<StatementTarget> statement_targets(std::string_view text) {
    std::vector<StatementTarget> out;
    auto tokens = tokenize(text);
    if (!tokens) return out;
    auto kind = statement_kind(*tokens);
    if (!kind) return out;
    if (*kind == StatementKind::Query) {
        auto select = parse_query(std::move(*tokens));
        // A SELECT INTO target is made new, not edited in place.
        if (select && (*select)->into) out.push_back({TableRef{TableRef::Path{*(*select)->into}}, false});
        return out;
    }
    Parser p(std::move(*tokens));
    // Skips the statement's own word so the parser stands at the next word or the table.
    p.next();
    // The word that stands between the statement's word and its table.
    auto word = [&](std::string_view w) {
        if (!p.peek_word(w)) return false;
        p.next();
        return true;
    };
    auto edited = [&]() {
        // Nothing is added when the table reference does not parse.
        if (auto ref = parse_table_ref(p)) out.push_back({std::move(*ref), true});
    };
    switch (*kind) {
        case StatementKind::Update: edited(); break;
        case StatementKind::Delete:
            if (word("FROM")) edited();
            break;
        case StatementKind::Insert:
            if (word("INTO")) edited();
            break;
        case StatementKind::Alter:
            if (word("TABLE")) edited();
            break;
        case StatementKind::Create:
            if (word("TABLE"))
                if (auto path = parse_create_path(p)) out.push_back({TableRef{TableRef::Path{std::move(*path)}}, false});
            break;
        case StatementKind::DropTable:
            // For "DROPTABLE a, b" the first pass skips nothing, since `out` is empty, and reads
            // a; the comma keeps the loop going, the next pass skips it and reads b. Both are
            // marked not edited, and a reference that fails to parse ends the list.
            do {
                if (!out.empty()) p.next();  // ,
                auto ref = parse_table_ref(p);
                if (!ref) break;
                out.push_back({std::move(*ref), false});
            } while (p.peek_op(","));
            break;
        // COUNT, CALC and SHOW only read, so they have no targets.
        default: break;
    }
    return out;
}

}  // namespace orvala::taql
