/*
 * Parses a trimmed unit string by recursive descent into exponents of the base units and a factor
 * to SI, and supplies the checked exponent arithmetic that quantities share. parse_unit trims the
 * text and hands it to Parser. Parser's expression, factor and exponent methods advance one shared
 * position and fold table lookups into Term values. Every exponent change passes through narrow,
 * so a result outside 32 bits becomes an ExponentOutOfRange error instead of wrapping. Parser also
 * counts group depth, so nesting past kMaxUnitNesting fails before the recursion grows further.
 */
#include "quanta/unit.h"

#include <algorithm>
#include <limits>

#include "format/quoted.h"
#include "quanta/alphabetic.h"
#include "quanta/text.h"

namespace orvala::quanta {
namespace {

// Builds an error of the given kind with an optional detail text; its remaining member is left
// default.
QuantaError error(QuantaError::Kind kind, std::string text = {}) {
    return QuantaError{kind, std::move(text), {}};
}

// Brings a 64-bit intermediate exponent back to int32_t, so -2^31 fits while 2^31 fails.
std::expected<int32_t, QuantaError> narrow(int64_t v) {
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        return std::unexpected(error(QuantaError::Kind::ExponentOutOfRange));
    }
    return static_cast<int32_t>(v);
}

// Digits, '^', '-', operators and parentheses end a name, which is how "m2" splits into the name
// "m" and the exponent 2.
bool is_name_char(uint32_t c) { return c == '%' || is_alphabetic(c); }

// A unit row to the exponents and factor of a parsed term.
struct Term {
    Dims dims{};
    double factor = 1.0;
};

// Copies the row's exponents one by one and scales its factor by the prefix: a prefix factor of
// 1e3 on a row of factor 1 gives 1000.
Term term_of(const UnitRow& row, double prefix = 1.0) {
    Term t;
    for (size_t i = 0; i < kBaseCount; ++i) t.dims[i] = row.dims[i];
    t.factor = prefix * row.factor;
    return t;
}

// Linear search by exact byte comparison; the first matching row wins, so a later row of the same
// name is never reached.
const UnitRow* find_unit(std::string_view name) {
    for (const UnitRow& row : kUnits) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

// An exact unit name is tried before any prefix, so a table unit whose name begins with a prefix
// symbol keeps its own meaning. Otherwise prefixes are tried in table order, and the first whose
// remainder is a known unit wins. The size check keeps a bare prefix from matching an empty
// remainder.
std::expected<Term, QuantaError> lookup(std::string_view name) {
    if (const UnitRow* row = find_unit(name)) return term_of(*row);
    for (const PrefixRow& p : kPrefixes) {
        if (name.size() > p.symbol.size() && name.starts_with(p.symbol)) {
            if (const UnitRow* row = find_unit(name.substr(p.symbol.size()))) {
                return term_of(*row, p.factor);
            }
        }
    }
    return std::unexpected(error(QuantaError::Kind::UnknownUnit, quoted_form(name)));
}

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::expected<Term, QuantaError> parse() {
        auto t = expression();
        if (!t) return t;
        // expression stops at the first character it cannot use, such as an unmatched ')' or a
        // stray symbol, so leftover text means the whole string is rejected.
        if (pos_ != text_.size()) {
            return std::unexpected(error(QuantaError::Kind::InvalidUnitString, quoted_form(text_)));
        }
        return t;
    }

private:
    // Compares one byte. This is enough for the ASCII grammar symbols, because no byte of a
    // multi-byte UTF-8 sequence is below 0x80.
    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

    // A sign of +1 ('.' or '*') adds exponents and multiplies factors; -1 ('/') subtracts
    // exponents and divides factors. Exponent overflow comes back from dims_sum as an error.
    static std::expected<Term, QuantaError> combine(const Term& a, const Term& b, int sign) {
        auto dims = dims_sum(a.dims, b.dims, sign);
        if (!dims) return std::unexpected(dims.error());
        return Term{*dims, sign > 0 ? a.factor * b.factor : a.factor / b.factor};
    }

    // Folds factors left to right into acc, which starts as the dimensionless Term of factor 1. So
    // "m/s/s" is (m/s)/s = m.s-2, and an empty dividend leaves 1 to be divided.
    std::expected<Term, QuantaError> expression() {
        Term acc;
        // Only inside a group; at the top level a leading ')' is left for parse to reject as
        // leftover text.
        if (depth_ > 0 && at(')')) return acc;  // an empty group
        if (!at('/')) {                          // else an empty dividend
            auto first = factor();
            if (!first) return first;
            acc = *first;
        }
        while (pos_ < text_.size()) {
            char op = text_[pos_];
            if (op != '.' && op != '*' && op != '/') break;
            ++pos_;
            // After '.' or '*', a '/' starts an empty dividend: the loop goes round and that '/'
            // divides acc directly, so "m./(s)" is m.s-1.
            if (op != '/' && at('/')) continue;  // "a./(b)": times an empty dividend
            auto next = factor();
            if (!next) return next;
            auto combined = combine(acc, *next, op == '/' ? -1 : 1);
            if (!combined) return combined;
            acc = *combined;
        }
        return acc;
    }

    std::expected<Term, QuantaError> factor() {
        Term t;
        if (at('(')) {
            // Checked before descending, so the recursion depth stays bounded.
            if (depth_ >= kMaxUnitNesting) {
                return std::unexpected(error(QuantaError::Kind::NestedTooDeeply));
            }
            ++pos_;
            ++depth_;
            auto inner = expression();
            --depth_;
            if (!inner) return inner;
            bool closed = at(')');
            // Steps past the ')' when it is there; when it is not, the error below is returned
            // anyway, after depth_ has been restored.
            if (pos_ < text_.size()) pos_ += char_at(text_, pos_).size;
            if (!closed) return std::unexpected(error(QuantaError::Kind::UnbalancedParens));
            t = *inner;
        } else {
            size_t start = pos_;
            while (pos_ < text_.size()) {
                Char c = char_at(text_, pos_);
                if (!is_name_char(c.code)) break;
                pos_ += c.size;
            }
            if (pos_ == start) {
                std::string_view found;
                // Reports the whole character at the position, not one byte of it, or empty text
                // when the string has ended.
                if (pos_ < text_.size()) found = text_.substr(pos_, char_at(text_, pos_).size);
                return std::unexpected(error(QuantaError::Kind::ExpectedUnitName, quoted_form(found)));
            }
            auto named = lookup(text_.substr(start, pos_ - start));
            if (!named) return named;
            t = *named;
        }
        return exponent(t);
    }

    // '^' and '-' are taken even with no digits after them, so "m^" and "m-" both read as m to the
    // first power, and "s^-2" as s-2.
    std::expected<Term, QuantaError> exponent(Term t) {
        if (at('^')) ++pos_;
        bool negative = at('-');
        if (negative) ++pos_;
        size_t start = pos_;
        int64_t n = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            // Past 2^31 the exponent is out of range whatever follows; stop
            // growing so that a long run cannot overflow.
            if (n <= (int64_t{1} << 31)) n = n * 10 + (text_[pos_] - '0');
            ++pos_;
        }
        if (pos_ == start) return t;
        // After the cap n is at most about 2.1e10, so negating it cannot overflow int64. An
        // exponent of -2147483648 narrows; 2147483648 fails.
        auto e = narrow(negative ? -n : n);
        if (!e) return std::unexpected(e.error());
        // An exponent of 0 still goes through dims_times and power_int, which gives zero exponents
        // and factor 1.
        if (*e == 1) return t;
        auto dims = dims_times(t.dims, *e);
        if (!dims) return std::unexpected(dims.error());
        return Term{*dims, power_int(t.factor, *e)};
    }

    std::string_view text_;
    size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace

// The forward scan decodes characters from the start. The backward scan must first find where the
// last character begins.
std::string_view trim_white_space(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        Char c = char_at(text, begin);
        if (!is_white_space(c.code)) break;
        begin += c.size;
    }
    size_t end = text.size();
    while (end > begin) {
        // The last character: a lead byte and up to three continuation bytes.
        size_t lead = end - 1;
        while (lead > begin && end - lead < 4 &&
               (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) {
            --lead;
        }
        Char c = char_at(text, lead);
        // If decoding from the candidate lead byte does not end exactly at end (a stray
        // continuation byte or an invalid sequence), that character is not white space and
        // trimming stops there.
        if (lead + c.size != end || !is_white_space(c.code)) break;
        end = lead;
    }
    return text.substr(begin, end - begin);
}

// Blank text gives the default Unit: an empty name, zero exponents and factor 1. The stored name
// is the trimmed text as written, not a canonical form.
std::expected<Unit, QuantaError> parse_unit(std::string_view text) {
    std::string_view trimmed = trim_white_space(text);
    Unit unit;
    if (trimmed.empty()) return unit;
    auto term = Parser(trimmed).parse();
    if (!term) return std::unexpected(std::move(term.error()));
    unit.name.assign(trimmed);
    unit.dims = term->dims;
    unit.factor = term->factor;
    return unit;
}

// Base names are joined in table order by '.', each followed by its exponent unless that is 1, so
// exponents 1, 1, -2 on the first three bases give "m.kg.s-2".
std::string Unit::canonical_string() const {
    std::string out;
    for (size_t i = 0; i < kBaseCount; ++i) {
        if (dims[i] == 0) continue;
        if (!out.empty()) out += '.';
        out += kBaseNames[i];
        if (dims[i] != 1) out += std::to_string(dims[i]);
    }
    return out;
}

bool Unit::is_exactly(size_t base) const {
    for (size_t i = 0; i < kBaseCount; ++i) {
        if (dims[i] != (i == base ? 1 : 0)) return false;
    }
    return true;
}

// Each sum is formed in 64 bits and then narrowed, so only the final value can fail.
std::expected<Dims, QuantaError> dims_sum(const Dims& a, const Dims& b, int sign) {
    Dims out;
    for (size_t i = 0; i < kBaseCount; ++i) {
        auto v = narrow(int64_t{a[i]} + sign * int64_t{b[i]});
        if (!v) return std::unexpected(v.error());
        out[i] = *v;
    }
    return out;
}

// An int32 times an int32 always fits in int64, so only the narrowing can fail.
std::expected<Dims, QuantaError> dims_times(const Dims& a, int32_t n) {
    Dims out;
    for (size_t i = 0; i < kBaseCount; ++i) {
        auto v = narrow(int64_t{a[i]} * n);
        if (!v) return std::unexpected(v.error());
        out[i] = *v;
    }
    return out;
}

// C++ division truncates toward zero, and the correction turns that into Euclidean division. For
// -3 / 2: q=-1, r=-1, so q becomes -2 (remainder 1). For -3 / -2: q=1, so q becomes 2.
std::expected<Dims, QuantaError> dims_root(const Dims& a, int32_t n) {
    Dims out;
    for (size_t i = 0; i < kBaseCount; ++i) {
        // Euclidean: the remainder is never negative.
        int64_t q = int64_t{a[i]} / n, r = int64_t{a[i]} % n;
        if (r < 0) q += n > 0 ? -1 : 1;
        auto v = narrow(q);
        if (!v) return std::unexpected(v.error());
        out[i] = *v;
    }
    return out;
}

// k takes the magnitude of n through unsigned negation, which also covers INT64_MIN. The loop
// stops before squaring once the last bit is used. For n=5 (binary 101): r=x, x becomes x², then
// x⁴, and r becomes x⁵.
double power_int(double x, int64_t n) {
    uint64_t k = n < 0 ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    double r = 1.0;
    while (true) {
        if (k & 1) r *= x;
        k >>= 1;
        if (k == 0) break;
        x *= x;
    }
    return n < 0 ? 1.0 / r : r;
}

// Keeps the maximum of a running open-parenthesis count, byte by byte: "(m.(s))2" gives 2.
int nesting_depth(std::string_view name) {
    int depth = 0, deepest = 0;
    for (char c : name) {
        if (c == '(') deepest = std::max(deepest, ++depth);
        if (c == ')') --depth;
    }
    return deepest;
}

}  // namespace orvala::quanta
