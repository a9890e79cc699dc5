/*
 * Classifies a statement by its first word and drives the parse of a plain query. parse_query
 * builds a Parser over the tokens and reads one SELECT. It then requires expect_end to find
 * nothing more than an optional ';'. Any first word that is not recognised here is treated as a
 * query.
 */
#include "taql/parse/statement.h"

#include "taql/parse/parser.h"

namespace orvala::taql {

TaqlExpected<StatementKind> statement_kind(const std::vector<Tok>& tokens) {
    // An empty token list and a first token that is no identifier both report "empty query".
    if (tokens.empty() || !tokens[0].is_ident()) return parse_fail("empty query");
    const Tok& w = tokens[0];
    if (w.is_word("COUNT")) return StatementKind::Count;
    if (w.is_word("CREATE")) return StatementKind::Create;
    // SHOW and HELP give the same kind.
    if (w.is_word("SHOW") || w.is_word("HELP")) return StatementKind::Show;
    if (w.is_word("CALC")) return StatementKind::Calc;
    if (w.is_word("ALTER")) return StatementKind::Alter;
    if (w.is_word("UPDATE")) return StatementKind::Update;
    if (w.is_word("DELETE")) return StatementKind::Delete;
    if (w.is_word("INSERT")) return StatementKind::Insert;
    if (w.is_word("DROPTABLE")) return StatementKind::DropTable;
    return StatementKind::Query;
}

TaqlExpected<void> expect_end(Parser& p, std::string_view what) {
    // Only one ';' is skipped, so "q;;" fails and shows the second ';' as a trailing token.
    if (p.peek_op(";")) p.next();
    if (p.at_end()) return {};
    std::span<const Tok> rest(p.tokens().data() + p.pos(), p.tokens().size() - p.pos());
    return parse_fail("trailing tokens after " + std::string(what) + ": " + tokens_text(rest));
}

TaqlExpected<std::unique_ptr<Select>> parse_query(std::vector<Tok> tokens) {
    Parser p(std::move(tokens));
    ORVALA_TRY_ASSIGN(sel, p.parse_select(), TaqlError);
    ORVALA_TRY(expect_end(p, "query"), TaqlError);
    return sel;
}

}  // namespace orvala::taql
