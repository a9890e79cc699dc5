/*
 * Turns statement text into tokens in one left-to-right scan: the byte at the cursor picks the
 * string, number, word or punctuation branch, and that branch moves the cursor past its token.
 * White space makes no token; it only marks the next token as spaced. Each token keeps the exact
 * slice from its first byte to the cursor as raw. The ASCII case helpers serve Tok::is_word, and
 * the debug and message forms read the finished tokens.
 */
#include <charconv>
#include <cmath>

#include "format/quoted.h"
#include "format/utf8.h"
#include "taql/parse/token.h"

namespace orvala::taql {

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool word_start(unsigned char c) { return is_alpha(c) || c == '_' || c == '$'; }
// '.' may continue a word but never start one, so t.col is one Ident while ".5" lexes as Op(".")
// then Int(5).
bool word_char(unsigned char c) { return word_start(c) || is_digit(c) || c == '.'; }
// Printable ASCII other than letters, digits, the quote, '_' and '$'. Control bytes that are not
// white space, and every byte from 127 up, reach the unexpected-character failure.
bool punct(unsigned char c) {
    return c > 32 && c < 127 && !is_alpha(c) && !is_digit(c) && c != '\'' && c != '_' && c != '$';
}

// The value of a float literal as written ("1.", "2e5", "1E+5"); literals
// beyond the double range give an infinity or 0.
double float_literal(std::string text) {
    // The lexer only calls this with text that starts with a digit, so back() has a byte to read;
    // "1." is converted as "1.0".
    if (text.back() == '.') text += '0';
    double v = 0.0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // On out of range from_chars leaves v alone, and the exponent's sign decides the result:
    // "1e-400" gives 0.0 and "1e400" gives HUGE_VAL. Number tokens carry no sign, so the result is
    // never negative.
    if (r.ec == std::errc::result_out_of_range) {
        const auto e = text.find_first_of("eE");
        const bool tiny = e != std::string::npos && e + 1 < text.size() && text[e + 1] == '-';
        return tiny ? 0.0 : HUGE_VAL;
    }
    return v;
}

}  // namespace

bool Tok::is_word(std::string_view word) const { return kind == Kind::Ident && iequals(text, word); }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Only A to Z are folded; other bytes, UTF-8 included, must match exactly, and strings of
// different lengths never match.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

TaqlExpected<std::vector<Tok>> tokenize(std::string_view text) {
    std::vector<Tok> out;
    const size_t n = text.size();
    size_t i = 0;
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    // Starts true, so the first token counts as spaced (the start of the text).
    bool spaced = true;
    while (i < n) {
        const unsigned char c = byte(i);
        if (c == ' ' || (c >= 9 && c <= 13)) {
            ++i;
            spaced = true;
            continue;
        }
        const size_t start = i;
        Tok t;
        // Bytes are copied up to a lone quote; a doubled quote adds one quote and skips both, so
        // 'it''s' gives text it's. If the text ends first the statement fails, and i = k + 1 steps
        // past the closing quote.
        if (c == '\'') {
            t.kind = Tok::Kind::Str;
            size_t k = i + 1;
            for (;;) {
                if (k >= n) return parse_fail("unterminated string");
                if (text[k] == '\'') {
                    if (k + 1 < n && text[k + 1] == '\'') {
                        t.text += '\'';
                        k += 2;
                        continue;
                    }
                    break;
                }
                t.text += text[k++];
            }
            i = k + 1;
        } else if (is_digit(c)) {
            size_t k = i;
            while (k < n && is_digit(byte(k))) ++k;
            bool is_float = false;
            if (k < n && text[k] == '.') {
                is_float = true;
                ++k;
                while (k < n && is_digit(byte(k))) ++k;
            }
            if (k < n && (text[k] == 'e' || text[k] == 'E')) {
                size_t d = k + 1;
                if (d < n && (text[d] == '+' || text[d] == '-')) ++d;
                if (d < n && is_digit(byte(d))) {
                    is_float = true;
                    k = d;
                    while (k < n && is_digit(byte(k))) ++k;
                }
            }
            t.text = std::string(text.substr(i, k - i));
            if (is_float) {
                t.kind = Tok::Kind::Float;
                t.float_value = float_literal(t.text);
            } else {
                t.kind = Tok::Kind::Int;
                // A run of digits above the int64 maximum, such as 9223372036854775808, makes
                // from_chars fail, and the statement fails with "invalid number
                // 9223372036854775808".
                auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), t.int_value);
                if (r.ec != std::errc() || r.ptr != t.text.data() + t.text.size())
                    return parse_fail("invalid number " + t.text);
            }
            i = k;
        } else if (word_start(c)) {
            size_t k = i + 1;
            while (k < n && word_char(byte(k))) ++k;
            t.kind = Tok::Kind::Ident;
            t.text = std::string(text.substr(i, k - i));
            i = k;
        } else if (punct(c)) {
            t.kind = Tok::Kind::Op;
            const std::string_view rest = text.substr(i);
            static constexpr std::string_view kTwo[] = {"==", "!=", "<=", ">=", "<>", "&&", "||", "!~"};
            size_t len = 1;
            if (rest.size() >= 3 && rest.substr(0, 3) == "<=>") {
                len = 3;
            } else if (rest.size() >= 2) {
                for (auto op : kTwo)
                    if (rest.substr(0, 2) == op) len = 2;
                // "!<" and "!>" only as the last two characters of the text.
                if (rest.size() == 2 && (rest == "!<" || rest == "!>")) len = 2;
            }
            t.text = std::string(rest.substr(0, len));
            i += len;
        } else {
            std::string ch = "'";
            append_utf8(ch, c);
            ch += "'";
            return parse_fail("unexpected character " + ch + " at position " + std::to_string(i));
        }
        // raw keeps quotes and doubled quotes as written. spaced is cleared after each token, so
        // only the first token after white space carries true.
        t.raw = std::string(text.substr(start, i - start));
        t.spaced = spaced;
        spaced = false;
        out.push_back(std::move(t));
    }
    return out;
}

// to_chars without a precision gives the shortest text that reads back to v: 3 becomes "3" and
// then "3.0", and 1e21 takes the scientific branch.
std::string float_debug(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // Plain digits for magnitudes from 1e-4 up to 1e16, an exponent beyond.
    const double a = std::fabs(v);
    const bool plain = a == 0.0 || (a >= 1e-4 && a < 1e16);
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, v, plain ? std::chars_format::fixed : std::chars_format::scientific);
    std::string s(buf, res.ptr);
    if (plain) {
        if (s.find('.') == std::string::npos) s += ".0";
        return s;
    }
    // 1.5e+20 -> 1.5e20, 1e-05 -> 1e-5
    const auto e = s.find('e');
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    bool neg = exp[0] == '-';
    size_t k = (exp[0] == '-' || exp[0] == '+') ? 1 : 0;
    while (k + 1 < exp.size() && exp[k] == '0') ++k;
    return mant + "e" + (neg ? "-" : "") + exp.substr(k);
}

std::string token_debug(const Tok& tok) {
    switch (tok.kind) {
        case Tok::Kind::Ident: return "Ident(" + quoted_form(tok.text) + ")";
        case Tok::Kind::Int: return "Int(" + std::to_string(tok.int_value) + ")";
        case Tok::Kind::Float: return "Float(" + float_debug(tok.float_value) + ")";
        case Tok::Kind::Str: return "Str(" + quoted_form(tok.text) + ")";
        case Tok::Kind::Op: return "Op(" + quoted_form(tok.text) + ")";
    }
    return {};
}

std::string token_text(const Tok* tok) {
    if (!tok) return "end of statement";
    return "`" + clipped(tok->raw) + "`";
}

// A blank goes only before a spaced token that is not first, so "GROUP   BY x" comes out as "GROUP
// BY x". Appending stops once past kMessageClip, since clipped would cut the rest anyway.
std::string tokens_text(std::span<const Tok> toks) {
    std::string s;
    for (const Tok& t : toks) {
        if (!s.empty() && t.spaced) s += ' ';
        s += t.raw;
        if (s.size() > kMessageClip) break;
    }
    return "`" + clipped(s) + "`";
}

std::string token_debug_optional(const Tok* tok) { return tok ? "Some(" + token_debug(*tok) + ")" : "None"; }

// Tokens are joined with ", " between them, so two tokens read as [Ident("a"), Op(",")].
std::string token_list_debug(std::span<const Tok> toks) {
    std::string s = "[";
    for (size_t i = 0; i < toks.size(); ++i) {
        if (i) s += ", ";
        s += token_debug(toks[i]);
    }
    return s + "]";
}

}  // namespace orvala::taql
