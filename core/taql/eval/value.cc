/*
 * Implements the value rules every TaQL operator shares: bit-exact equality and hashing of TqValue
 * for grouping keys, debug and display text, truthiness and numeric views, the ordering compare()
 * and the equality values_equal() built on it, conversion between table cells (RecordValue) and
 * TqValue in both directions, and coercion of a cell to a column's DataType. It also decodes UTF-8
 * into code points and runs LIKE and wildcard patterns: TextPattern::sql or ::wildcard turns a
 * pattern into Run, One and Lit items once, and matches() walks a whole text against those items.
 */
#include "taql/eval/value.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale.h>
#include <wctype.h>

#include "format/json.h"
#include "format/quoted.h"
#include "base/result.h"
#include "format/utf8.h"
#include "format/value_debug.h"
#include "taql/parse/token.h"

namespace orvala::taql {

namespace {

// 2^63 as a double, exactly representable: doubles in [-kTwo63, kTwo63) convert to int64 without
// overflow, and kTwo63 itself is one past INT64_MAX.
constexpr double kTwo63 = 9223372036854775808.0;

// The double nearest an integer view of Bool/Int, for mixed comparisons.
bool int_view(const TqValue& v, int64_t& out) {
    // Bool reads as 0 or 1 and Int as itself; any other kind returns false and leaves out
    // untouched, so callers read out only after a true result.
    if (const auto* b = v.get<bool>()) {
        out = *b ? 1 : 0;
        return true;
    }
    if (const auto* i = v.get<int64_t>()) {
        out = *i;
        return true;
    }
    return false;
}

// Orders by < and > alone, so -0.0 and 0.0 come out equal, as they do under ==.
std::strong_ordering float_order(double a, double b) {
    if (a < b) return std::strong_ordering::less;
    if (a > b) return std::strong_ordering::greater;
    return std::strong_ordering::equal;  // equal, or a NaN on either side
}

// Mixes x into the running hash h with a shift-and-add combine whose result depends on the order
// of mixing, as the element order of an Arr must.
void hash_mix(size_t& h, uint64_t x) { h ^= std::hash<uint64_t>{}(x) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); }

}  // namespace

bool TqValue::operator==(const TqValue& o) const {
    // Different alternatives are never equal here, so Bool(true) differs from Int(1) and Int(1)
    // from Float(1.0), although compare() calls both pairs equal.
    if (v.index() != o.v.index()) return false;
    switch (kind()) {
        case Kind::Bool: return *get<bool>() == *o.get<bool>();
        case Kind::Int: return *get<int64_t>() == *o.get<int64_t>();
        // Comparing bit patterns makes a NaN equal to a NaN with the same bits and keeps 0.0 and
        // -0.0 apart, matching TqValueHash, which hashes the same bits.
        case Kind::Float: return std::bit_cast<uint64_t>(*get<double>()) == std::bit_cast<uint64_t>(*o.get<double>());
        case Kind::Str: return *get<std::string>() == *o.get<std::string>();
        case Kind::Arr: return *get<std::vector<TqValue>>() == *o.get<std::vector<TqValue>>();
        // A Subtable never equals anything, itself included.
        case Kind::Subtable: return false;
        case Kind::Regex: return *get<RegexValue>() == *o.get<RegexValue>();
    }
    return false;
}

size_t TqValueHash::operator()(const TqValue& v) const {
    // Seeding with the alternative index keeps equal payloads of different kinds, such as Int(1)
    // and Bool(true), from starting from the same hash.
    size_t h = v.v.index();
    switch (v.kind()) {
        case TqValue::Kind::Bool: hash_mix(h, *v.get<bool>()); break;
        case TqValue::Kind::Int: hash_mix(h, static_cast<uint64_t>(*v.get<int64_t>())); break;
        case TqValue::Kind::Float: hash_mix(h, std::bit_cast<uint64_t>(*v.get<double>())); break;
        case TqValue::Kind::Str: hash_mix(h, std::hash<std::string>{}(*v.get<std::string>())); break;
        case TqValue::Kind::Arr:
            for (const auto& e : *v.get<std::vector<TqValue>>()) hash_mix(h, (*this)(e));
            break;
        // A Subtable hashes by the address of its shared table; since it never compares equal,
        // this only spreads Subtables over buckets.
        case TqValue::Kind::Subtable: hash_mix(h, reinterpret_cast<uintptr_t>(v.get<TqValue::Subtable>()->get())); break;
        case TqValue::Kind::Regex:
            hash_mix(h, static_cast<uint64_t>(v.get<RegexValue>()->kind));
            hash_mix(h, std::hash<std::string>{}(v.get<RegexValue>()->text));
            break;
    }
    return h;
}

std::string table_debug(const TaqlTable& t) {
    std::string s = "TaqlTable { colnames: [";
    for (size_t i = 0; i < t.colnames.size(); ++i) s += (i ? ", " : "") + quoted_form(t.colnames[i]);
    s += "], columns: [";
    for (size_t c = 0; c < t.columns.size(); ++c) {
        s += c ? ", [" : "[";
        for (size_t r = 0; r < t.columns[c].size(); ++r) s += (r ? ", " : "") + debug_form(t.columns[c][r]);
        s += "]";
    }
    return s + "] }";
}

std::string value_debug(const TqValue& v) {
    return std::visit(
        Overload{
            [](bool b) { return std::string(b ? "Bool(true)" : "Bool(false)"); },
            [](int64_t i) { return "Int(" + std::to_string(i) + ")"; },
            [](double f) { return "Float(" + float_debug(f) + ")"; },
            [](const std::string& s) { return "Str(" + quoted_form(s) + ")"; },
            [](const std::vector<TqValue>& a) {
                std::string s = "Arr([";
                for (size_t i = 0; i < a.size(); ++i) s += (i ? ", " : "") + value_debug(a[i]);
                return s + "])";
            },
            [](const TqValue::Subtable& t) { return table_debug(*t); },
            [](const RegexValue& r) {
                // Maps PatternKind to its name; any kind that is neither Regex nor Pattern prints
                // as SqlPattern.
                const char* k = r.kind == PatternKind::Regex ? "Regex" : r.kind == PatternKind::Pattern ? "Pattern" : "SqlPattern";
                return std::string("Regex(") + k + ", " + quoted_form(r.text) + ")";
            },
        },
        v.v);
}

bool truthy(const TqValue& v) {
    if (const auto* b = v.get<bool>()) return *b;
    if (const auto* i = v.get<int64_t>()) return *i != 0;
    if (const auto* f = v.get<double>()) return *f != 0.0;
    return true;
}

std::optional<double> as_f(const TqValue& v) {
    if (const auto* f = v.get<double>()) return *f;
    // Int values beyond 2^53 round to the nearest double: 9007199254740993 becomes
    // 9007199254740992.
    if (const auto* i = v.get<int64_t>()) return static_cast<double>(*i);
    if (const auto* b = v.get<bool>()) return *b ? 1.0 : 0.0;
    return std::nullopt;
}

std::pair<double, double> complex_parts(const TqValue& v) {
    if (const auto* a = v.get<std::vector<TqValue>>()) {
        if (a->size() == 2) return {as_f((*a)[0]).value_or(0.0), as_f((*a)[1]).value_or(0.0)};
        return {0.0, 0.0};
    }
    return {as_f(v).value_or(0.0), 0.0};
}

std::string stringify_float(double f) {
    // The range test comes before the cast because converting an out-of-range double to int64 is
    // undefined; 3.0 gives "3", while 2.5, 1e19, inf and NaN go to json_number.
    if (std::isfinite(f) && f >= -kTwo63 && f < kTwo63 && f == std::trunc(f))
        return std::to_string(static_cast<int64_t>(f));
    return json_number(f);
}

std::string stringify(const TqValue& v) {
    return std::visit(Overload{
                          [](bool b) { return std::string(b ? "true" : "false"); },
                          [](int64_t i) { return std::to_string(i); },
                          [](double f) { return stringify_float(f); },
                          [](const std::string& s) { return s; },
                          [](const std::vector<TqValue>&) { return std::string("[array]"); },
                          [](const TqValue::Subtable&) { return std::string("[query]"); },
                          [](const RegexValue&) { return std::string("[regex]"); },
                      },
                      v.v);
}

std::strong_ordering compare(const TqValue& a, const TqValue& b) {
    using K = TqValue::Kind;
    const K ka = a.kind(), kb = b.kind();
    // Two Bools compare directly, false before true; a Bool against an Int or Float goes through
    // int_view below as 0 or 1.
    if (ka == K::Bool && kb == K::Bool) return *a.get<bool>() <=> *b.get<bool>();
    int64_t ia, ib;
    const bool a_int = int_view(a, ia), b_int = int_view(b, ib);
    // Integers against integers stay exact in int64, so 2^53 and 2^53 + 1 stay distinct, which
    // they would not as doubles.
    if (a_int && b_int) return ia <=> ib;
    if (a_int && kb == K::Float) return float_order(static_cast<double>(ia), *b.get<double>());
    if (ka == K::Float && kb == K::Float) return float_order(*a.get<double>(), *b.get<double>());
    if (ka == K::Float && b_int) {
        const double x = *a.get<double>();
        if (std::isnan(x)) return std::strong_ordering::less;
        return float_order(x, static_cast<double>(ib));
    }
    // A byte-wise comparison of the UTF-8 texts, so "B" sorts before "a" and no locale is
    // consulted.
    if (ka == K::Str && kb == K::Str) return a.get<std::string>()->compare(*b.get<std::string>()) <=> 0;
    if (ka == K::Str) return std::strong_ordering::less;
    if (kb == K::Str) return std::strong_ordering::greater;
    // Only the lengths count, so Arr([1, 2]) and Arr([3, 4]) are equal here; values_equal compares
    // array elements itself before reaching compare().
    if (ka == K::Arr && kb == K::Arr) return a.get<std::vector<TqValue>>()->size() <=> b.get<std::vector<TqValue>>()->size();
    if (ka == K::Subtable && kb == K::Subtable) {
        auto rows = [](const TqValue& v) -> size_t {
            const auto& t = **v.get<TqValue::Subtable>();
            // A subtable with no columns counts as zero rows.
            return t.columns.empty() ? 0 : t.columns[0].size();
        };
        return rows(a) <=> rows(b);
    }
    return std::strong_ordering::equal;
}

TaqlExpected<bool> values_equal(const TqValue& a, const TqValue& b) {
    using K = TqValue::Kind;
    const K ka = a.kind(), kb = b.kind();
    // Int against Str is no mismatch: it reaches compare(), which gives less, so the result is
    // false rather than a failure; Arr against Int, or a Regex against a Str, fails.
    const bool mismatch = (ka == K::Arr) != (kb == K::Arr) ||
                          ((ka == K::Regex || kb == K::Regex || ka == K::Subtable || kb == K::Subtable) && ka != kb);
    if (mismatch) return eval_fail("cannot compare " + value_debug(a) + " with " + value_debug(b));
    if (ka == K::Arr) {
        const auto& x = *a.get<std::vector<TqValue>>();
        const auto& y = *b.get<std::vector<TqValue>>();
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i) {
            // A failing element pair ends the whole comparison with that failure; an unequal pair
            // before it returns false first.
            ORVALA_TRY_ASSIGN(eq, values_equal(x[i], y[i]), TaqlError);
            if (!eq) return false;
        }
        return true;
    }
    return compare(a, b) == std::strong_ordering::equal;
}

// Every integer cell type fits in int64, uint32_t included, so no value is clamped or wrapped.
TqValue cell_value(const RecordValue& cell) {
    return std::visit(
        Overload{
            [](bool b) { return TqValue(b); },
            [](uint8_t x) { return TqValue(int64_t{x}); },
            [](int16_t x) { return TqValue(int64_t{x}); },
            [](uint16_t x) { return TqValue(int64_t{x}); },
            [](int32_t x) { return TqValue(int64_t{x}); },
            [](uint32_t x) { return TqValue(int64_t{x}); },
            [](int64_t x) { return TqValue(x); },
            [](float x) { return TqValue(static_cast<double>(x)); },
            [](double x) { return TqValue(x); },
            [](std::complex<float> x) {
                return TqValue(std::vector<TqValue>{TqValue(double{x.real()}), TqValue(double{x.imag()})});
            },
            [](std::complex<double> x) {
                return TqValue(std::vector<TqValue>{TqValue(x.real()), TqValue(x.imag())});
            },
            [](const std::string& s) { return TqValue(s); },
            [](const TableRecord& r) { return TqValue(r.to_json_string_ctx()); },
            [](const orvala::TableRef& t) { return TqValue(t.reference); },
            [](const ArrayValue& a) {
                std::vector<TqValue> out;
                out.reserve(a.data.size());
                // Visits the element vector of whatever type the array stores and wraps each
                // element back into a RecordValue, so each element converts by the same rules as a
                // single cell and the shape is dropped.
                std::visit(
                    [&](const auto& vec) {
                        for (const auto& e : vec) out.push_back(cell_value(RecordValue(e)));
                    },
                    static_cast<const ArrayDataVariant&>(a.data));
                return TqValue(std::move(out));
            },
        },
        static_cast<const RecordValueVariant&>(cell));
}

RecordValue to_record(const TqValue& v) {
    return std::visit(
        Overload{
            [](bool b) { return RecordValue(b); },
            [](int64_t i) { return RecordValue(i); },
            [](double f) { return RecordValue(f); },
            [](const std::string& s) { return RecordValue(s); },
            [](const TqValue::Subtable&) { return RecordValue(int64_t{0}); },
            [](const RegexValue&) { return RecordValue(int64_t{0}); },
            [](const std::vector<TqValue>& a) {
                std::vector<RecordValue> cells;
                cells.reserve(a.size());
                for (const auto& e : a) cells.push_back(to_record(e));
                // all() is true for an empty list, so an empty Arr becomes an empty Int64 array
                // through the first test.
                auto all = [&](RecordValue::Kind k) {
                    for (const auto& c : cells)
                        if (c.kind() != k) return false;
                    return true;
                };
                ArrayValue out;
                out.shape = {static_cast<uint32_t>(cells.size())};
                // Copies the cells into a typed vector; the kind checked by all() beforehand means
                // std::get<T> finds that alternative in every cell.
                auto collect = [&]<class T>(std::vector<T> vec) {
                    for (const auto& c : cells) vec.push_back(std::get<T>(c));
                    out.data = ArrayData(std::move(vec));
                };
                using K = RecordValue::Kind;
                if (all(K::Int64)) collect(std::vector<int64_t>{});
                else if (all(K::Double)) collect(std::vector<double>{});
                else if (all(K::String)) collect(std::vector<std::string>{});
                else if (all(K::Bool)) collect(std::vector<bool>{});
                else if (all(K::Complex)) collect(std::vector<std::complex<float>>{});
                else if (all(K::DComplex)) collect(std::vector<std::complex<double>>{});
                else {
                    // Mixed arrays become doubles: Int64 and Double cells convert, and any other
                    // kind, such as a String or a nested array, becomes 0.0, so [Int(1), Str("x")]
                    // gives {1.0, 0.0}.
                    std::vector<double> d;
                    for (const auto& c : cells) {
                        switch (c.kind()) {
                            case K::Int64: d.push_back(static_cast<double>(std::get<int64_t>(c))); break;
                            case K::Int: d.push_back(std::get<int32_t>(c)); break;
                            case K::UInt: d.push_back(std::get<uint32_t>(c)); break;
                            case K::Float: d.push_back(std::get<float>(c)); break;
                            case K::Double: d.push_back(std::get<double>(c)); break;
                            default: d.push_back(0.0);
                        }
                    }
                    out.data = ArrayData(std::move(d));
                }
                return RecordValue(std::move(out));
            },
        },
        v.v);
}

namespace {

// The numeric reading of a cell for coercion: none for non-numeric cells.
struct Numeric {
    bool is_float = false;
    int64_t i = 0;
    double f = 0.0;
};

// Bool reads as 0/1, floats and complex values keep their real part as a float, and every other
// integral alternative keeps its exact integer; strings, records, table references and arrays give
// none.
std::optional<Numeric> numeric_of(const RecordValue& v) {
    return std::visit(Overload{
                          [](bool b) -> std::optional<Numeric> { return Numeric{false, b ? 1 : 0, b ? 1.0 : 0.0}; },
                          [](float x) -> std::optional<Numeric> { return Numeric{true, 0, x}; },
                          [](double x) -> std::optional<Numeric> { return Numeric{true, 0, x}; },
                          [](std::complex<float> x) -> std::optional<Numeric> { return Numeric{true, 0, x.real()}; },
                          [](std::complex<double> x) -> std::optional<Numeric> { return Numeric{true, 0, x.real()}; },
                          []<class T>(T x) -> std::optional<Numeric> {
                              if constexpr (std::is_integral_v<T>)
                                  return Numeric{false, static_cast<int64_t>(x), static_cast<double>(x)};
                              else
                                  return std::nullopt;
                          },
                      },
                      static_cast<const RecordValueVariant&>(v));
}

// Floats truncated toward zero, saturating at the 64-bit limits (NaN 0).
int64_t saturating_int(double f) {
    // Truncates toward zero: 3.9 gives 3, -3.9 gives -3, 1e19 gives INT64_MAX and -1e19 gives
    // INT64_MIN, while -kTwo63 itself converts exactly.
    if (std::isnan(f)) return 0;
    if (f >= kTwo63) return std::numeric_limits<int64_t>::max();
    if (f < -kTwo63) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(f);
}

}  // namespace

TaqlExpected<RecordValue> coerce_to(DataType target, const RecordValue& v) {
    const auto num = numeric_of(v);
    // iv is worked out once for all integer targets: floats truncated and saturated, integers and
    // Bools taken as they are, non-numeric sources 0.
    const int64_t iv = !num ? 0 : num->is_float ? saturating_int(num->f) : num->i;
    const double fv = num ? num->f : 0.0;
    auto fit = [&]<class T>(T) -> TaqlExpected<RecordValue> {
        // The range test runs in int64: 300 to an 8-bit target fails with "value 300 does not fit
        // in ...", and -1 to UInt fails too, while 0 and 255 fit in 8 bits.
        if (iv < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
            iv > static_cast<int64_t>(std::numeric_limits<T>::max()))
            return eval_fail("value " + std::to_string(iv) + " does not fit in " + data_type_name(target));
        return RecordValue(static_cast<T>(iv));
    };
    switch (target) {
        case DataType::Bool:
            // A Bool source is kept; a non-numeric source gives false; a float source gives true
            // for NaN, since NaN != 0.0.
            if (const auto* b = std::get_if<bool>(&v)) return RecordValue(*b);
            if (!num) return RecordValue(false);
            return RecordValue(num->is_float ? num->f != 0.0 : num->i != 0);
        case DataType::Char:
        // Char and UChar both take the unsigned 8-bit range, 0 to 255.
        case DataType::UChar: return fit(uint8_t{});
        case DataType::Short: return fit(int16_t{});
        case DataType::UShort: return fit(uint16_t{});
        case DataType::Int: return fit(int32_t{});
        case DataType::UInt: return fit(uint32_t{});
        // No range test: after saturation iv always lies in int64.
        case DataType::Int64: return RecordValue(iv);
        case DataType::Float: return RecordValue(static_cast<float>(fv));
        case DataType::Double: return RecordValue(fv);
        case DataType::Complex:
        case DataType::DComplex: {
            std::complex<double> c(fv, 0.0);
            // A complex source keeps both parts; any other source gives (fv, 0), so Int 3 becomes
            // 3+0i.
            if (const auto* x = std::get_if<std::complex<float>>(&v)) c = {x->real(), x->imag()};
            if (const auto* x = std::get_if<std::complex<double>>(&v)) c = *x;
            if (target == DataType::Complex)
                return RecordValue(std::complex<float>(static_cast<float>(c.real()), static_cast<float>(c.imag())));
            return RecordValue(c);
        }
        case DataType::String:
            if (std::holds_alternative<std::string>(v)) return v;
            // Other sources go through their TqValue and stringify, so Double 2.0 is stored as "2"
            // and Bool true as "true".
            return RecordValue(stringify(cell_value(v)));
        // A target not listed above passes the value through unchanged.
        default: return v;
    }
}

std::u32string code_points(std::string_view text) {
    std::u32string out;
    // The byte count bounds the number of code points, so one reservation suffices.
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        // Sequence length from the lead byte: F0 to F4 start 4 bytes, other bytes from E0 up 3, C2
        // to DF 2; continuation bytes and the leads C0 and C1 give 0.
        int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        // An invalid or truncated sequence yields one U+FFFD and resumes at the very next byte, so
        // one bad 3-byte sequence can yield up to three replacements.
        if (len == 0 || i + len > n || !is_valid_utf8(text.substr(i, len))) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // 0x7F >> len keeps the lead byte's payload bits, 5 for 2 bytes, 4 for 3, 3 for 4; "é" as
        // C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        char32_t cp = c & (0x7F >> len);
        for (int k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

namespace {

locale_t utf8_locale() {
    // Created once on first use through thread-safe static initialisation; when newlocale fails
    // the handle is null and non-ASCII characters are left unchanged.
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

std::u32string lower_points(std::u32string s) {
    locale_t loc = utf8_locale();
    for (char32_t& c : s) {
        // ASCII letters are lowered directly, without the locale.
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z') c += 32;
        } else if (loc) {
            c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
        }
    }
    return s;
}

}  // namespace

// Whole-text match: greedy, returning to the last run on a mismatch, so the
// cost is at most the product of the two lengths.
bool TextPattern::matches(std::string_view text) const {
    std::u32string t = code_points(text);
    if (lower_) t = lower_points(std::move(t));
    const auto& p = items_;
    size_t ti = 0, pi = 0;
    // star_p is the item index of the most recent Run, SIZE_MAX while there is none, and star_t
    // the text position from which that Run is taken to absorb characters.
    size_t star_p = SIZE_MAX, star_t = 0;
    while (ti < t.size()) {
        if (pi < p.size() && p[pi].kind != Item::Run && (p[pi].kind == Item::One || p[pi].c == t[ti])) {
            ++pi;
            ++ti;
        } else if (pi < p.size() && p[pi].kind == Item::Run) {
            star_p = pi++;
            star_t = ti;
        } else if (star_p != SIZE_MAX) {
            pi = star_p + 1;
            ti = ++star_t;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi].kind == Item::Run) ++pi;
    return pi == p.size();
}

TextPattern TextPattern::sql(std::string_view pattern, bool case_insensitive) {
    TextPattern out;
    out.lower_ = case_insensitive;
    std::u32string p = code_points(pattern);
    if (case_insensitive) p = lower_points(std::move(p));
    for (size_t i = 0; i < p.size(); ++i) {
        // A backslash followed by a character makes that character a Lit, even % or _; a backslash
        // at the very end stays a literal backslash. A case-insensitive pattern is lowered before
        // this scan.
        if (p[i] == U'%') out.items_.push_back({Item::Run});
        else if (p[i] == U'_') out.items_.push_back({Item::One});
        else if (p[i] == U'\\' && i + 1 < p.size()) out.items_.push_back({Item::Lit, p[++i]});
        else out.items_.push_back({Item::Lit, p[i]});
    }
    return out;
}

TextPattern TextPattern::wildcard(std::string_view pattern) {
    TextPattern out;
    // There is no escape character: every * and ? is a wildcard, and matching is case-sensitive.
    for (char32_t c : code_points(pattern)) {
        if (c == U'*') out.items_.push_back({Item::Run});
        else if (c == U'?') out.items_.push_back({Item::One});
        else out.items_.push_back({Item::Lit, c});
    }
    return out;
}

bool sql_like(std::string_view text, std::string_view pattern, bool case_insensitive) {
    // Builds a fresh TextPattern on each call; LikeNode keeps one across rows instead.
    return TextPattern::sql(pattern, case_insensitive).matches(text);
}

bool wildcard_match(std::string_view text, std::string_view pattern) {
    return TextPattern::wildcard(pattern).matches(text);
}

}  // namespace orvala::taql
