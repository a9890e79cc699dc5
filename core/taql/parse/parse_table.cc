// Table references and unquoted table paths.
#include <charconv>

#include "taql/parse/parser.h"

namespace orvala::taql {

namespace {

bool path_op(const Tok& t) {
    return t.is_op("/") || t.is_op(".") || t.is_op("-") || t.is_op(":") || t.is_op("~");
}
bool is_number(const Tok& t) { return t.kind == Tok::Kind::Int || t.kind == Tok::Kind::Float; }
// Punctuation that ends a path even without white space: the separators
// of the statements around it (DROPTABLE a,b; INSERT INTO t(a) ...;
// [SELECT ... FROM t]; a final ;).
bool ends_path(const Tok& t) {
    return t.is_op(";") || t.is_op(",") || t.is_op("(") || t.is_op(")") || t.is_op("[") || t.is_op("]");
}

// The unquoted path from the parser's position: every token up to the next
// white space, each as written, words of the language included, so that
// dir/main.tab/where/sub.tab names that whole path and never a shorter one.
// A quoted string glued to it leaves no sure reading and is refused.
TaqlExpected<std::string> glue(Parser& p) {
    std::string path = p.next()->raw;
    while (const Tok* t = p.peek()) {
        if (t->spaced || ends_path(*t)) break;
        if (t->kind == Tok::Kind::Str)
            return parse_fail("table path " + clipped(path + t->raw) + ": quote the whole path");
        path += t->raw;
        p.next();
    }
    return path;
}

}  // namespace

TaqlExpected<TableRef> parse_table_ref(Parser& p) {
    const Tok* t = p.peek();
    if (t && t->is_ident() && t->text.starts_with('$')) {
        p.next();
        const std::string digits = t->text.substr(1);
        uint64_t n = 0;
        const bool all_digits =
            !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (!all_digits || r.ec != std::errc()) return parse_fail("invalid table reference " + clipped(t->text));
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
    if (!t || !(t->is_ident() || path_op(*t))) return parse_fail("expected table path, found " + token_text(t));
    ORVALA_TRY_ASSIGN(path, glue(p), TaqlError);
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

TaqlExpected<std::string> parse_create_path(Parser& p) {
    const Tok* t = p.peek();
    if (t && t->kind == Tok::Kind::Str) {
        p.next();
        return t->text;
    }
    if (!t || !(t->is_ident() || path_op(*t) || is_number(*t))) return parse_fail("expected table path, found " + token_text(t));
    return glue(p);
}

}  // namespace orvala::taql
