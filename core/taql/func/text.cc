// Text functions. Positions and lengths count characters (code points);
// case mapping changes ASCII letters only, so it works on the bytes.
#include <algorithm>

#include "base/result.h"
#include "format/utf8.h"
#include "taql/func/library.h"

namespace orvala::taql {

namespace {

// The code points a text function treats as white space (Unicode
// White_Space).
bool is_space(char32_t c) {
    // Tests ranges and single code points directly, with no table. str_trim calls it only when no
    // trim set is given.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Reserves one byte per code point, which is the exact size for ASCII text; longer encodings just
// grow the string. It turns the code points the text functions work on back into UTF-8.
std::string utf8_of(std::u32string_view points) {
    std::string out;
    out.reserve(points.size());
    for (char32_t c : points) append_utf8(out, c);
    return out;
}

// Adding or subtracting 32 moves between the ASCII cases. Every other byte passes unchanged,
// including each byte of a multi-byte UTF-8 sequence (all at or above 0x80), so the encoding stays
// valid.
char up(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
char down(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

TaqlError non_string(std::string_view name, const TqValue& v) {
    return TaqlError::eval(std::string(name) + " on non-string " + value_debug(v));
}

// Matches whole words only. For example, with names "UPPER UPCASE" and name "UPCASE": first p=0
// and q=5 give "UPPER", which differs; then p=6, q becomes 12 and "UPCASE" matches. Looping while
// p <= size lets the last word be checked, and then p becomes size+1. "UP" never matches "UPPER".
bool in(std::string_view names, std::string_view name) {
    // `names` is a list of words separated by single blanks.
    size_t p = 0;
    while (p <= names.size()) {
        size_t q = names.find(' ', p);
        if (q == std::string_view::npos) q = names.size();
        if (names.substr(p, q - p) == name) return true;
        p = q + 1;
    }
    return false;
}

// Replaces matches left to right without overlap, each search resuming just past the previous
// match. For example, replacing "aa" by "b" in "aaa" gives "ba".
std::string replace_all(const std::string& text, const std::string& from, const std::string& to) {
    std::string out;
    // An empty pattern would match at every position without moving p forward, so it is handled
    // separately. For example, "ab" with to "-" becomes "-a-b-". Inserting between code points
    // keeps multi-byte characters whole.
    if (from.empty()) {
        // The replacement before every character and at the end.
        for (char32_t c : code_points(text)) {
            out += to;
            append_utf8(out, c);
        }
        return out + to;
    }
    size_t p = 0;
    while (true) {
        const size_t q = text.find(from, p);
        if (q == std::string::npos) break;
        out.append(text, p, q - p);
        out += to;
        p = q + from.size();
    }
    // Copies what follows the last match, or the whole text when nothing matched.
    out.append(text, p);
    return out;
}

}  // namespace

// Positions count code points and end is inclusive. Without end, the slice runs to the last
// character. For example, "hello" with start 1 and end -2: n=5, so -2 becomes 3 and the result is
// "ell".
TaqlExpected<std::string> substr_of(std::string_view name, const std::string& text, const TqValue& start,
                                  const TqValue* end) {
    const std::u32string t = code_points(text);
    const int64_t n = static_cast<int64_t>(t.size());
    // Empty text returns an empty string before start or end is examined.
    if (n == 0) return std::string();
    const auto s = as_int(start);
    if (!s) return eval_fail(std::string(name) + ": start must be an integer");
    std::optional<int64_t> e = n - 1;
    if (end) {
        e = as_int(*end);
        if (!e) return eval_fail(std::string(name) + ": end must be an integer");
    }
    // Negative positions count from the end; both are then clamped into the
    // text (the additions cannot overflow: n is far below the limits).
    auto place = [&](int64_t p) {
        // A position below -n becomes -1, which the clamp then moves to 0 (for n=5, p=-7 gives 0).
        // Positions past the end clamp to n-1.
        if (p < 0) p = p < -n ? -1 : p + n;
        return std::clamp<int64_t>(p, 0, n - 1);
    };
    const int64_t a = place(*s), b = place(*e);
    // A start after the end, such as start 3 with end 1, gives an empty string rather than an
    // error.
    if (b < a) return std::string();
    return utf8_of(std::u32string_view(t).substr(static_cast<size_t>(a), static_cast<size_t>(b - a + 1)));
}

std::string str_trim(std::string_view text, TrimMode mode, std::string_view set) {
    const std::u32string t = code_points(text);
    const std::u32string s = code_points(set);
    // The set is compared as code points, so a multi-byte character in it is matched whole. An
    // empty set falls back to white space.
    auto drop = [&](char32_t c) { return s.empty() ? is_space(c) : s.find(c) != std::u32string::npos; };
    size_t a = 0, b = t.size();
    if (mode != TrimMode::Right)
        while (a < b && drop(t[a])) ++a;
    if (mode != TrimMode::Left)
        while (b > a && drop(t[b - 1])) --b;
    return utf8_of(std::u32string_view(t).substr(a, b - a));
}

// Returns no answer for a name it does not handle, so scalar_func goes on to the next family. An
// answer holds either a value or an error.
FuncAnswer text_func(std::string_view name, Args args) {
    if (name == "STRING" || name == "STR") {
        if (auto e = arity(name, args, 1)) return fail(*e);
        return TqValue(stringify(args[0]));
    }
    if (name == "REGEX" || name == "PATTERN" || name == "SQLPATTERN") {
        if (auto e = arity(name, args, 1)) return fail(*e);
        const auto* s = args[0].get<std::string>();
        if (!s) return fail(std::string(name) + " expects a string pattern, got " + value_debug(args[0]));
        const PatternKind k = name == "REGEX" ? PatternKind::Regex : name == "PATTERN" ? PatternKind::Pattern : PatternKind::SqlPattern;
        return TqValue(RegexValue{k, *s});
    }
    // Every text argument must be a Str.
    auto texts = [&](size_t count) -> std::optional<TaqlError> {
        for (size_t k = 0; k < count && k < args.size(); ++k)
            if (!args[k].get<std::string>()) return non_string(name, args[k]);
        return std::nullopt;
    };
    auto str = [&](size_t k) -> const std::string& { return *args[k].get<std::string>(); };
    const bool upper = in("UPPER UPCASE TOUPPER TO_UPPER", name), lower = in("LOWER DOWNCASE TOLOWER TO_LOWER", name);
    if (upper || lower || name == "CAPITALIZE" || in("SREVERSE REVERSESTRING STRLENGTH LEN", name)) {
        if (auto e = arity(name, args, 1)) return fail(*e);
        if (auto e = texts(1)) return fail(*e);
        std::string s = str(0);
        if (upper) {
            for (char& c : s) c = up(c);
        } else if (lower) {
            for (char& c : s) c = down(c);
        } else if (name == "CAPITALIZE") {
            // Upper-cases the first byte and lower-cases all the rest, so "hELLO wORLD" becomes
            // "Hello world".
            for (size_t k = 0; k < s.size(); ++k) s[k] = k == 0 ? up(s[k]) : down(s[k]);
        } else if (name == "STRLENGTH" || name == "LEN") {
            // Counts code points, not bytes.
            return TqValue(static_cast<int64_t>(code_points(s).size()));
        } else {
            std::u32string t = code_points(s);
            std::reverse(t.begin(), t.end());
            s = utf8_of(t);
        }
        return TqValue(std::move(s));
    }
    if (name == "SUBSTR" || name == "SUBSTRING") {
        if (auto e = arity_range(name, args, 2, 3)) return fail(*e);
        if (auto e = texts(1)) return fail(*e);
        ORVALA_TRY_ASSIGN(s, substr_of(name, str(0), args[1], args.size() == 3 ? &args[2] : nullptr), TaqlError);
        return TqValue(std::move(s));
    }
    if (name == "TRIM" || name == "LTRIM" || name == "RTRIM") {
        if (auto e = arity_range(name, args, 1, 2)) return fail(*e);
        // Also checks the optional trim set when it is given.
        if (auto e = texts(2)) return fail(*e);
        const TrimMode m = name == "TRIM" ? TrimMode::Both : name == "LTRIM" ? TrimMode::Left : TrimMode::Right;
        return TqValue(str_trim(str(0), m, args.size() == 2 ? std::string_view(str(1)) : std::string_view()));
    }
    if (name == "REPLACE") {
        if (auto e = arity(name, args, 3)) return fail(*e);
        if (auto e = texts(3)) return fail(*e);
        return TqValue(replace_all(str(0), str(1), str(2)));
    }
    return std::nullopt;
}

}  // namespace orvala::taql
