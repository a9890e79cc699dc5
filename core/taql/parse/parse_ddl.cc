// Column specifications and keyword literals of CREATE TABLE and ALTER TABLE.
#include <limits>

#include "taql/parse/parser.h"

namespace orvala::taql {

namespace {

// Renders the token as written for the messages below; a null token, at the end of the tokens, is
// shown as the end of the statement.
std::string found(const Tok* t) { return token_text(t); }

// Looks up a type word case-insensitively: "R8" is lowered to "r8" and matches the Double entry.
// Any word not in the table gives nullopt, which the caller turns into "unknown DDL type".
std::optional<DataType> ddl_type(std::string_view word) {
    struct Entry {
        const char* words[4];
        DataType type;
    };
    // Each entry has room for four spellings. Slots left out of an initializer are null pointers,
    // and the name check in the inner loop skips them.
    static const Entry kTypes[] = {
        {{"b", "bool", "boolean"}, DataType::Bool},     {{"u1", "char", "uchar"}, DataType::UChar},
        {{"i2", "sh", "short"}, DataType::Short},       {{"i", "i4", "int"}, DataType::Int},
        {{"u4", "uint"}, DataType::UInt},               {{"i8", "int64"}, DataType::Int64},
        {{"f", "r4", "float"}, DataType::Float},        {{"d", "r8", "double"}, DataType::Double},
        {{"c", "c4", "cf", "complex"}, DataType::Complex}, {{"c8", "cd", "dcomplex"}, DataType::DComplex},
        {{"s", "string"}, DataType::String},
    };
    // The word is lowered once, so every spelling in the table must be written in lower case to be
    // found.
    const std::string w = ascii_lower(word);
    for (const auto& e : kTypes)
        for (const char* name : e.words)
            if (name && w == name) return e.type;
    return std::nullopt;
}

// An Int token that fits the 32-bit fields of a column description.
TaqlExpected<int32_t> int32_option(Parser& p, const char* what) {
    // The token is consumed even when it fails. A value above INT32_MAX, such as 3000000000, fails
    // here rather than wrapping in the cast.
    const Tok* t = p.next();
    if (!t || t->kind != Tok::Kind::Int || t->int_value > std::numeric_limits<int32_t>::max())
        return parse_fail(std::string("expected integer ") + what + ", found " + found(t));
    return static_cast<int32_t>(t->int_value);
}

}  // namespace

// The name and the type must both be identifier tokens. A quoted type therefore fails in
// expect_ident, before the type lookup runs.
TaqlExpected<ColumnDesc> parse_column_spec(Parser& p) {
    ORVALA_TRY_ASSIGN(name, p.expect_ident(), TaqlError);
    ORVALA_TRY_ASSIGN(type_word, p.expect_ident(), TaqlError);
    auto type = ddl_type(type_word);
    if (!type) return eval_fail("unknown DDL type: " + clipped(type_word));

    std::optional<int32_t> ndim;
    std::optional<std::vector<int64_t>> shape;
    int32_t option = 0, maxlen = 0;
    // The options may be wrapped in one pair of brackets. Only inside brackets are commas between
    // options accepted.
    const bool bracketed = p.peek_op("[");
    if (bracketed) p.next();
    // Options come in any order and may repeat, and a later one replaces an earlier one. The loop
    // stops at the first token that is not an option and leaves it for the caller.
    for (;;) {
        const Tok* t = p.peek();
        if (t && t->is_word("SHAPE")) {
            p.next();
            ORVALA_TRY(p.expect_op("="), TaqlError);
            ORVALA_TRY(p.expect_op("["), TaqlError);
            std::vector<int64_t> extents;
            for (;;) {
                const Tok* e = p.next();
                // Every extent must be an Int token, so an empty SHAPE=[] fails at once on the ].
                if (!e || e->kind != Tok::Kind::Int) return parse_fail("expected integer in SHAPE, found " + found(e));
                extents.push_back(e->int_value);
                const Tok* sep = p.next();
                if (sep && sep->is_op(",")) continue;
                if (sep && sep->is_op("]")) break;
                return parse_fail("expected , or ] in SHAPE, found " + found(sep));
            }
            // Extents are stored last-first: SHAPE=[3,4] gives the shape {4,3}.
            shape = std::vector<int64_t>(extents.rbegin(), extents.rend());
        } else if (t && t->is_word("NDIM")) {
            p.next();
            ORVALA_TRY(p.expect_op("="), TaqlError);
            ORVALA_TRY_ASSIGN(v, int32_option(p, "NDIM"), TaqlError);
            ndim = v;
        } else if (t && t->is_word("OPTION")) {
            p.next();
            ORVALA_TRY(p.expect_op("="), TaqlError);
            ORVALA_TRY_ASSIGN(v, int32_option(p, "OPTION"), TaqlError);
            option = v;
        } else if (t && t->is_word("MAXLEN")) {
            p.next();
            ORVALA_TRY(p.expect_op("="), TaqlError);
            ORVALA_TRY_ASSIGN(v, int32_option(p, "MAXLEN"), TaqlError);
            maxlen = v;
        } else if (t && t->is_word("COMMENT")) {
            p.next();
            ORVALA_TRY(p.expect_op("="), TaqlError);
            // COMMENT takes exactly one token after the =, of any kind, and records nothing.
            p.next();
        } else if (bracketed && t && t->is_op(",")) {
            p.next();
        } else {
            // Inside brackets the closing ] is consumed here. Any other token ends the spec and is
            // left unconsumed.
            if (bracketed && t && t->is_op("]")) p.next();
            break;
        }
    }
    // The check runs only when both options were given. For example, NDIM=2 with SHAPE=[3,4,5]
    // fails and names 3 extents.
    if (ndim && shape && static_cast<size_t>(*ndim) != shape->size())
        return parse_fail("NDIM=" + std::to_string(*ndim) + " does not match SHAPE with " +
                          std::to_string(shape->size()) + " extents");

    ColumnDesc c;
    c.name = std::move(name);
    c.data_type = *type;
    c.data_manager_type = "StandardStMan";
    c.data_manager_group = "StandardStMan";
    c.option = option;
    c.maxlen = maxlen;
    // -1 stands for no NDIM. Every array column has an explicit ndim, because NDIM alone makes a
    // column an array.
    c.ndim = ndim.value_or(-1);
    c.shape = std::move(shape);
    // A SHAPE without NDIM still gives a scalar column, which keeps that shape.
    if (ndim) {
        c.kind = ColumnKind::Array;
    } else {
        c.kind = ColumnKind::Scalar;
        // Scalar columns default to the zero of their type; array columns get no default value
        // here.
        c.default_value = zero_value(*type);
    }
    return c;
}

// Consumes exactly one token, whatever its kind.
TaqlExpected<RecordValue> parse_ddl_literal(Parser& p) {
    const Tok* t = p.next();
    if (t && t->is_word("TRUE")) return RecordValue(true);
    if (t && t->is_word("FALSE")) return RecordValue(false);
    if (t && t->kind == Tok::Kind::Int) {
        // An Int token up to INT32_MAX becomes a 32-bit value and a larger one keeps 64 bits: 7
        // gives Int, 5000000000 gives Int64.
        if (t->int_value <= std::numeric_limits<int32_t>::max()) return RecordValue(static_cast<int32_t>(t->int_value));
        return RecordValue(t->int_value);
    }
    if (t && t->kind == Tok::Kind::Float) return RecordValue(t->float_value);
    if (t && t->kind == Tok::Kind::Str) return RecordValue(t->text);
    return parse_fail("expected literal, found " + found(t));
}

}  // namespace orvala::taql
