// Reading the plain-text table format (ascii_table.h).
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <locale.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "format/datafile.h"
#include "base/internal_error.h"
#include "base/unique_fd.h"
#include "format/utf8.h"
#include "table/ascii_table.h"

namespace orvala {

// Renders each alternative of the error variant as one line of text. NoTextForm names the row only
// when has_row is set.
std::string AsciiError::message() const {
    struct Visitor {
        std::string operator()(const Unreadable& e) const { return "cannot read " + e.path + ": " + e.reason; }
        std::string operator()(const Unwritable& e) const { return "cannot write " + e.path + ": " + e.reason; }
        std::string operator()(const Empty&) const { return "empty ascii table"; }
        std::string operator()(const MissingTypeLine&) const { return "missing type line"; }
        std::string operator()(const CountMismatch&) const { return "header/type column count mismatch"; }
        std::string operator()(const UnknownType& e) const { return "unknown ascii type " + e.token; }
        std::string operator()(const DuplicateName& e) const { return "duplicate column name " + e.name; }
        std::string operator()(const ReservedName& e) const { return "reserved column name " + e.name; }
        std::string operator()(const ShortRow& e) const {
            return "line " + std::to_string(e.line) + ": expected " + std::to_string(e.expected) + " values, found " +
                   std::to_string(e.found);
        }
        std::string operator()(const BadValue& e) const {
            return "line " + std::to_string(e.line) + ": column " + e.column + ": cannot read " + e.token + " as " +
                   e.type;
        }
        std::string operator()(const NoTextForm& e) const {
            return "cannot write column " + e.column + (e.has_row ? " row " + std::to_string(e.row) : "") +
                   " as ascii: " + e.what;
        }
    };
    return std::visit(Visitor{}, v);
}

namespace {

// ---- the file ----

bool all_ascii(std::string_view text, size_t& first_other) {
    // Tests 8 bytes at a time for a set top bit, using memcpy to read each word without alignment
    // needs. At the first such word it rescans byte by byte from that word's start, so first_other
    // is the exact index of the first byte of 0x80 or above. first_other is written only when the
    // result is false.
    const char* p = text.data();
    size_t n = text.size(), i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ull) break;
    }
    for (; i < n; ++i) {
        if (static_cast<unsigned char>(p[i]) >= 0x80) {
            first_other = i;
            return false;
        }
    }
    return true;
}

// ---- white space ----

// The length of the White_Space character at p (before end), 0 for none.
// ASCII: tab, line feed, vertical tab, form feed, carriage return, space;
// beyond it U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000.
inline size_t space_at(const unsigned char* p, const unsigned char* end) {
    // Matches UTF-8 byte sequences directly. C2 85 and C2 A0 are U+0085 and U+00A0, and E1 9A 80
    // is U+1680. E2 80 followed by 80 to 8A, A8, A9 or AF gives U+2000 to U+200A, U+2028, U+2029
    // and U+202F. E2 81 9F is U+205F and E3 80 80 is U+3000. A lead byte too close to `end`
    // returns 0 before reading past it, and a continuation byte never matches.
    unsigned char b = *p;
    // The range from tab to carriage return covers bytes 9 to 13, so a carriage return before a
    // line feed never ends up in a token.
    if (b < 0x80) return (b == ' ' || (b >= '\t' && b <= '\r')) ? 1 : 0;
    if (b == 0xC2) return end - p >= 2 && (p[1] == 0x85 || p[1] == 0xA0) ? 2 : 0;
    if (b < 0xE1 || b > 0xE3 || end - p < 3) return 0;
    if (b == 0xE1) return p[1] == 0x9A && p[2] == 0x80 ? 3 : 0;
    if (b == 0xE3) return p[1] == 0x80 && p[2] == 0x80 ? 3 : 0;
    if (p[1] == 0x80) return (p[2] <= 0x8A && p[2] >= 0x80) || p[2] == 0xA8 || p[2] == 0xA9 || p[2] == 0xAF ? 3 : 0;
    if (p[1] == 0x81) return p[2] == 0x9F ? 3 : 0;
    return 0;
}

// The tokens of one line, appended to `out`.
void split_tokens(std::string_view line, std::vector<std::string_view>& out) {
    // A token is a maximal run of bytes that start no white space. A multi-byte character that is
    // not white space is stepped over byte by byte, which holds because space_at never matches at
    // a continuation byte. Example: a, U+00A0, b gives the two tokens a and b.
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    const auto* end = p + line.size();
    while (p < end) {
        size_t s = space_at(p, end);
        if (s != 0) {
            p += s;
            continue;
        }
        const unsigned char* start = p;
        do {
            ++p;
        } while (p < end && space_at(p, end) == 0);
        out.emplace_back(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
    }
}

// Walks the lines that hold a token, with their 1-based line numbers.
class LineCursor {
public:
    explicit LineCursor(std::string_view text) : rest_(text) {}

    // The next line with a token; false at the end of the text.
    bool next(std::vector<std::string_view>& tokens, uint64_t& line_number) {
        // line_ counts every line, blank or not, so the numbers returned match the file's lines. A
        // text ending in a line feed yields one last empty line, which has no token.
        while (!done_) {
            ++line_;
            size_t nl = rest_.find('\n');
            std::string_view line = rest_.substr(0, nl);
            if (nl == std::string_view::npos) {
                done_ = true;
            } else {
                rest_.remove_prefix(nl + 1);
            }
            tokens.clear();
            split_tokens(line, tokens);
            if (!tokens.empty()) {
                line_number = line_;
                return true;
            }
        }
        return false;
    }

    // A bound on the lines left (for reserving).
    size_t lines_left() const {
        // Counts the line feeds left plus one. Lines without tokens are included, so the bound may
        // exceed the rows but never falls below them.
        return done_ ? 0 : static_cast<size_t>(std::count(rest_.begin(), rest_.end(), '\n')) + 1;
    }

private:
    std::string_view rest_;
    uint64_t line_ = 0;
    bool done_ = false;
};

// ---- numbers ----


bool same_word(std::string_view token, std::string_view word) {
    // Compares case-insensitively for ASCII letters only, lowering the token's letters; `word`
    // must already be lowercase.
    if (token.size() != word.size()) return false;
    for (size_t i = 0; i < token.size(); ++i) {
        char c = token[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

// 1, 0, true or false in any letter case.
bool parse_bool(std::string_view token, bool& out) {
    if (token == "1" || same_word(token, "true")) {
        out = true;
    } else if (token == "0" || same_word(token, "false")) {
        out = false;
    } else {
        return false;
    }
    return true;
}

// A value beyond double's range: strtod's rounding (an infinity, or zero
// or the nearest denormal), under the C locale whatever the process set.
double out_of_range_value(std::string_view digits) {
    // The locale is created once and kept, so strtod_l reads '.' as the decimal point whatever
    // locale the process has set. from_chars gives no value on out_of_range, so the digits are
    // parsed again here: 1e400 gives infinity and 1e-400 gives zero.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    std::string text(digits);
    if (c_locale == static_cast<locale_t>(0)) throw InternalError("no C locale for number parsing");
    return strtod_l(text.c_str(), nullptr, c_locale);
}

// An optional sign, then digits with an optional point and exponent, or
// one of the words inf, infinity, nan (any letter case).
bool parse_real(std::string_view token, double& out) {
    // The sign is taken off first, since from_chars does not accept '+', and applied at the end,
    // so -inf and -nan work too. from_chars must consume the whole token, so 1.5x and 1.5e fail. A
    // second sign, as in +-1, is refused because the rest starts with neither a digit nor a point.
    bool negative = false;
    if (!token.empty() && (token[0] == '+' || token[0] == '-')) {
        negative = token[0] == '-';
        token.remove_prefix(1);
    }
    if (token.empty()) return false;
    double value = 0;
    char c = token[0];
    if ((c >= '0' && c <= '9') || c == '.') {
        const char* end = token.data() + token.size();
        auto [ptr, ec] = std::from_chars(token.data(), end, value, std::chars_format::general);
        if (ptr != end) return false;
        if (ec == std::errc::result_out_of_range) {
            value = out_of_range_value(token);
        } else if (ec != std::errc{}) {
            return false;
        }
    } else if (same_word(token, "inf") || same_word(token, "infinity")) {
        value = std::numeric_limits<double>::infinity();
    } else if (same_word(token, "nan")) {
        value = std::numeric_limits<double>::quiet_NaN();
    } else {
        return false;
    }
    out = negative ? -value : value;
    return true;
}

// An optional sign and decimal digits, within 32 bits.
bool parse_int(std::string_view token, int32_t& out) {
    // Digits only, with no spaces or points. The running value is checked against 2^31, so
    // -2147483648 passes while 2147483648 is refused by the positive check after the loop. Leading
    // zeros are accepted, since the value stays small.
    bool negative = false;
    if (!token.empty() && (token[0] == '+' || token[0] == '-')) {
        negative = token[0] == '-';
        token.remove_prefix(1);
    }
    if (token.empty()) return false;
    int64_t value = 0;
    for (char c : token) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > int64_t{1} << 31) return false;  // also stops long digit runs early
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return false;
    out = static_cast<int32_t>(value);
    return true;
}

// A finite double that rounds to an infinity as a float.
bool overflows_float(double v) { return std::isfinite(v) && std::fabs(v) >= 0x1.ffffffp127; }

const char* type_word(char letter) {
    switch (letter) {
        case 'D': return "double";
        case 'R': return "float";
        case 'I': return "int";
        case 'X': return "dcomplex";
        case 'B': return "boolean";
        default: return "string";
    }
}

// One column while rows are read: its values and where its tokens start.
struct Reading {
    char letter;
    // Index of the column's first token in a row. An X column takes two tokens, so every later
    // column shifts by one.
    size_t position;
    std::vector<double> doubles;
    std::vector<float> floats;
    std::vector<int32_t> ints;
    std::vector<std::complex<double>> complexes;
    std::vector<bool> bools;
    std::vector<std::string> strings;

    // Reserves only the vector that the letter uses; the others stay empty.
    void reserve(size_t n) {
        switch (letter) {
            case 'D': doubles.reserve(n); break;
            case 'R': floats.reserve(n); break;
            case 'I': ints.reserve(n); break;
            case 'X': complexes.reserve(n); break;
            case 'B': bools.reserve(n); break;
            default: strings.reserve(n); break;
        }
    }

    // The value of one row; false for a token that is not one.
    bool take(const std::vector<std::string_view>& tokens, std::string_view& bad) {
        std::string_view t = tokens[position];
        switch (letter) {
            case 'D': {
                double v;
                if (!parse_real(t, v)) break;
                doubles.push_back(v);
                return true;
            }
            case 'R': {
                double v;
                if (!parse_real(t, v) || overflows_float(v)) break;
                floats.push_back(static_cast<float>(v));
                return true;
            }
            case 'I': {
                int32_t v;
                if (!parse_int(t, v)) break;
                ints.push_back(v);
                return true;
            }
            case 'X': {
                double re, im;
                if (!parse_real(t, re)) break;
                if (!parse_real(tokens[position + 1], im)) {
                    t = tokens[position + 1];
                    break;
                }
                complexes.emplace_back(re, im);
                return true;
            }
            case 'B': {
                bool v;
                if (!parse_bool(t, v)) break;
                bools.push_back(v);
                return true;
            }
            default: strings.emplace_back(t); return true;
        }
        bad = t;
        return false;
    }

    // Moves out the vector for the letter; callable only on an rvalue, since it empties the
    // Reading.
    ArrayData values() && {
        switch (letter) {
            case 'D': return ArrayData(std::move(doubles));
            case 'R': return ArrayData(std::move(floats));
            case 'I': return ArrayData(std::move(ints));
            case 'X': return ArrayData(std::move(complexes));
            case 'B': return ArrayData(std::move(bools));
            default: return ArrayData(std::move(strings));
        }
    }
};

bool reserved_name(std::string_view name) {
    // Names that a table-description dict gives another meaning.
    return name == "_keywords_" || name == "_private_keywords_" || name == "_define_hypercolumn_";
}

}  // namespace

// Opens with O_CLOEXEC and reads to end of file. The buffer is one byte larger than a regular
// file's size, so the read that finds the end needs no growth. When full it grows by its own size,
// at least 64 KiB, which covers pipes and files that grow while read. EINTR is retried; open and
// other read errors become Unreadable with the OS text. Only the part from the first non-ASCII
// byte is checked as UTF-8.
AsciiResult<std::string> read_ascii_file(const std::string& path) {
    auto unreadable = [&](std::string reason) {
        return std::unexpected(AsciiError(AsciiError::Unreadable{path, std::move(reason)}));
    };
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return unreadable(os_error_text(std::error_code(errno, std::generic_category())));
    // Read straight into the text, sized from the file's size when it has
    // one (and grown for what comes beyond it, or for pipes).
    std::string text;
    struct stat st {};
    size_t expect = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0
                        ? static_cast<size_t>(st.st_size)
                        : 0;
    size_t have = 0;
    text.resize(expect + 1);
    for (;;) {
        if (have == text.size()) text.resize(text.size() + std::max<size_t>(text.size(), 1 << 16));
        ssize_t got = ::read(fd.get(), text.data() + have, text.size() - have);
        if (got < 0) {
            if (errno == EINTR) continue;
            return unreadable(os_error_text(std::error_code(errno, std::generic_category())));
        }
        if (got == 0) break;
        have += static_cast<size_t>(got);
    }
    text.resize(have);
    size_t first_other = 0;
    if (!all_ascii(text, first_other) && !is_valid_utf8(std::string_view(text).substr(first_other))) {
        return unreadable("stream did not contain valid UTF-8");
    }
    return text;
}

// True when any byte offset starts a white-space character, by the same rules that split tokens.
bool has_white_space(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    for (; p < end; ++p) {
        if (space_at(p, end) != 0) return true;
    }
    return false;
}

// The first line with a token gives the names, the second the types, and every later token line
// one row. A type is judged by its first character only, so any word starting with D, R, I, X, B
// or S is accepted. A row needs at least `needed` tokens, and extra tokens are ignored. The first
// bad value stops parsing, reporting its line and column.
AsciiResult<AsciiTable> parse_ascii_table(std::string_view text) {
    // Editors on some systems start UTF-8 files with a byte-order mark; it
    // is not part of the first name.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    LineCursor lines(text);
    std::vector<std::string_view> names, types, tokens;
    uint64_t line = 0;
    if (!lines.next(names, line)) return std::unexpected(AsciiError(AsciiError::Empty{}));
    if (!lines.next(types, line)) return std::unexpected(AsciiError(AsciiError::MissingTypeLine{}));
    if (names.size() != types.size()) return std::unexpected(AsciiError(AsciiError::CountMismatch{}));

    std::vector<Reading> columns;
    columns.reserve(names.size());
    size_t needed = 0;  // tokens a row must have
    for (std::string_view type : types) {
        char letter = type[0];
        if (letter != 'D' && letter != 'R' && letter != 'I' && letter != 'X' && letter != 'B' && letter != 'S') {
            return std::unexpected(AsciiError(AsciiError::UnknownType{std::string(type)}));
        }
        columns.push_back(Reading{letter, needed, {}, {}, {}, {}, {}, {}});
        needed += letter == 'X' ? 2 : 1;
    }
    // The set holds views into the text, which outlives the loop. Reserved names are refused
    // before duplicates are looked for.
    std::set<std::string_view> seen;
    for (std::string_view name : names) {
        if (reserved_name(name)) return std::unexpected(AsciiError(AsciiError::ReservedName{std::string(name)}));
        if (!seen.insert(name).second) return std::unexpected(AsciiError(AsciiError::DuplicateName{std::string(name)}));
    }

    size_t expect_rows = lines.lines_left();
    for (Reading& c : columns) c.reserve(expect_rows);
    uint64_t nrow = 0;
    while (lines.next(tokens, line)) {
        if (tokens.size() < needed) {
            return std::unexpected(AsciiError(AsciiError::ShortRow{line, needed, tokens.size()}));
        }
        for (size_t i = 0; i < columns.size(); ++i) {
            std::string_view bad;
            if (!columns[i].take(tokens, bad)) {
                return std::unexpected(AsciiError(AsciiError::BadValue{
                    line, std::string(names[i]), std::string(bad), type_word(columns[i].letter)}));
            }
        }
        ++nrow;
    }

    AsciiTable table;
    table.nrow = nrow;
    table.columns.reserve(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
        char letter = columns[i].letter;
        // Each Reading's values are moved into the table, leaving the Reading empty.
        table.columns.push_back(AsciiColumn{std::string(names[i]), letter, std::move(columns[i]).values()});
    }
    return table;
}

}  // namespace orvala
