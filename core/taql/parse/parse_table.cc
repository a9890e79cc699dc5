// Table references and unquoted table paths.
#include <charconv>

#include "taql/parse/parser.h"

namespace orvala::taql {

namespace {

bool path_op(const Tok& t) { return t.is_op("/") || t.is_op(".") || t.is_op("-") || t.is_op(":"); }
bool is_number(const Tok& t) { return t.kind == Tok::Kind::Int || t.kind == Tok::Kind::Float; }

// Glues the path tokens from the parser's position, each as written.
std::string glue(Parser& p, bool number_may_start) {
    std::string path;
    bool first = true;
    while (const Tok* t = p.peek()) {
        if (t->is_ident()) {
            if (!first && is_clause_word(t->text)) break;
        } else if (is_number(*t)) {
            if (first && !number_may_start) break;
        } else if (!path_op(*t)) {
            break;
        }
        path += t->text;
        p.next();
        first = false;
    }
    return path;
}

}  // namespace

bool is_clause_word(std::string_view ident) {
    static constexpr std::string_view kWords[] = {
        "as",     "or",     "asc",    "and",    "not",    "set",    "add",     "desc",    "from",     "into",
        "drop",   "calc",   "show",   "help",   "ndim",   "where",  "limit",   "count",   "alter",    "table",
        "shape",  "having", "offset", "unique", "rename", "remove", "insert",  "update",  "delete",   "select",
        "create", "values", "column", "option", "maxlen", "orderby", "groupby", "keyword", "comment",
        "keywords", "droptable"};
    for (auto w : kWords)
        if (iequals(ident, w)) return true;
    return false;
}

TaqlExpected<TableRef> parse_table_ref(Parser& p) {
    const Tok* t = p.peek();
    if (t && t->is_ident() && t->text.starts_with('$')) {
        p.next();
        const std::string digits = t->text.substr(1);
        uint64_t n = 0;
        const bool all_digits =
            !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (!all_digits || r.ec != std::errc()) return parse_fail("invalid table reference " + t->text);
        if (n == 0) return parse_fail("table references are 1-based");
        return TableRef{TableRef::Table{n}};
    }
    ORVALA_TRY_ASSIGN(path, parse_table_path(p), TaqlError);
    return TableRef{TableRef::Path{std::move(path)}};
}

TaqlExpected<std::string> parse_table_path(Parser& p) {
    const Tok* t = p.peek();
    if (t && t->kind == Tok::Kind::Str) {
        p.next();
        return t->text;
    }
    if (!t || !(t->is_ident() || path_op(*t))) return parse_fail("expected table path, found " + token_debug_optional(t));
    std::string path = glue(p, false);
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

TaqlExpected<std::string> parse_create_path(Parser& p) {
    const Tok* t = p.peek();
    if (t && t->kind == Tok::Kind::Str) {
        p.next();
        return t->text;
    }
    std::string path = glue(p, true);
    if (path.empty()) return parse_fail("expected table path");
    return path;
}

}  // namespace orvala::taql
