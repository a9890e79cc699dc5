// Tokens of a statement text and the lexer that makes them.
//
// Five kinds: Ident (a word: letter, '_' or '$', then letters, digits, '_',
// '$', '.'; so t.col and $1 are one word), Int (digits only, signed 64-bit),
// Float (digits with a fraction and/or an exponent), Str (a single-quoted
// literal, '' standing for '), Op (punctuation of 1 to 3 characters). White
// space (bytes 9 to 13 and the blank) separates tokens; there is no sign in
// a number token. Each token keeps its text as written and whether white
// space stands before it: an unquoted table path is the run of tokens up to
// the next white space, and messages show a token as the statement has it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "taql/taql_error.h"

namespace orvala::taql {

struct Tok {
    enum class Kind { Ident, Int, Float, Str, Op };
    Kind kind = Kind::Op;
    // Ident, Str, Op: the payload. Int and Float: the characters as written
    // (table paths glue them back as they stand).
    std::string text;
    int64_t int_value = 0;
    double float_value = 0.0;
    // The token's bytes in the statement ('it''s' for the string it's).
    std::string raw;
    // White space (or the start of the text) comes right before it.
    bool spaced = true;

    bool is_op(std::string_view op) const { return kind == Kind::Op && text == op; }
    bool is_ident() const { return kind == Kind::Ident; }
    // An identifier equal to `word` in any ASCII case.
    bool is_word(std::string_view word) const;
};

// Lexes the whole text. Failures (Parse): "unterminated string",
// "invalid number DIGITS", "unexpected character 'C' at position N" (C the
// character whose code is the byte's value, N its byte offset from 0).
TaqlExpected<std::vector<Tok>> tokenize(std::string_view text);

// A token for a message: its text as written between backticks, cut after
// kMessageClip bytes ("`x = 1`"), or "end of statement" for a missing one.
std::string token_text(const Tok* tok);
// The tokens as written, one blank where the statement has white space,
// cut like token_text ("`GROUP BY x`").
std::string tokens_text(std::span<const Tok> toks);

// Debug forms of the lexer's output (tests): Ident("foo"), Int(3), Float(2.5), Str("x"),
// Op(","); Some(...) / None for a token that may be missing; a list as
// [tok, tok].
std::string token_debug(const Tok& tok);
std::string token_debug_optional(const Tok* tok);
std::string token_list_debug(std::span<const Tok> toks);

// The shortest text that reads back to `v`, with a fraction or an exponent
// (2.0, 1e21, NaN, inf, -inf).
std::string float_debug(double v);

// ASCII case folding of a word.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool iequals(std::string_view a, std::string_view b);

}  // namespace orvala::taql
