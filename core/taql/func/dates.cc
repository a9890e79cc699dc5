// Calendar dates as Modified Julian Dates (days, MJD 0 = 1858-11-17, a
// Wednesday), read from numbers or from texts such as 2024-01-05T12:30.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "format/quoted.h"
#include "base/result.h"
#include "quanta/calendar.h"
#include "taql/func/library.h"

namespace orvala::taql {

namespace {

using quanta::kCalendarLimit;

// The MJD of 1970-01-01, the origin of civil_days.
constexpr int64_t kUnixEpochMjd = 40587;
// Years whose days all stay within the calendar's exact range.
constexpr int64_t kYearLimit = kCalendarLimit / 400;

// Indexed by the day of week computed in date_func, where 0 is Monday.
const char* const kDayNames[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Splits at any one of the separator characters. With keep_empty, empty pieces between adjacent
// separators are kept: "1--2" on "-/" gives "1", "", "2". Without it, "2024-01-05T12:30" on "T"
// and white space gives "2024-01-05" and "12:30".
std::vector<std::string_view> split(std::string_view s, std::string_view seps, bool keep_empty) {
    std::vector<std::string_view> out;
    size_t p = 0;
    while (true) {
        const size_t q = s.find_first_of(seps, p);
        const std::string_view piece = s.substr(p, q == std::string_view::npos ? std::string_view::npos : q - p);
        if (keep_empty || !piece.empty()) out.push_back(piece);
        if (q == std::string_view::npos) return out;
        p = q + 1;
    }
}

// A decimal integer with an optional sign. Too many digits for 64 bits is
// not an error here: the value is then out of every range and marked so.
struct Parsed {
    bool ok = false;
    bool huge = false;
    int64_t value = 0;
};

// Rejects an empty body after the sign and any character that is not a digit. Once v reaches
// 10^17, later digits only set huge and no longer accumulate, so callers test huge before trusting
// value.
Parsed parse_int(std::string_view s) {
    Parsed out;
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return out;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return out;
        if (v >= 100000000000000000ULL) out.huge = true;  // beyond every range checked below
        else v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    out.ok = true;
    out.value = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return out;
}

// Seconds: digits with an optional fraction (and sign).
std::optional<double> parse_seconds(std::string_view s) {
    std::string_view body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
    size_t digits = 0, dots = 0;
    for (char c : body) {
        if (c >= '0' && c <= '9') ++digits;
        else if (c == '.') ++dots;
        else return std::nullopt;
    }
    if (digits == 0 || dots > 1) return std::nullopt;
    return std::strtod(std::string(s).c_str(), nullptr);
}

// The date part is Y-M-D with - or / between the parts. The day is checked only against 1 to 31,
// and the year lies strictly inside ±kYearLimit. The time part has one to three colon-separated
// parts, where a missing minute or seconds part counts as 0. Pieces after the second are not
// examined. For example, "2024-01-05T12:30" adds (43200+1800)/86400 = 0.5208333 to the day's MJD.
TaqlExpected<double> parse_date(const std::string& text) {
    const std::string shown = quoted_form(text);
    auto bad = [&]() { return eval_fail("invalid date string " + shown); };
    auto bad_part = [&](const char* part) { return eval_fail("invalid date string " + shown + ": " + part); };
    std::string_view t = text;
    const auto pieces = split(t, "T \t\n\r\f\v", false);
    if (pieces.empty()) return bad();
    const auto ymd = split(pieces[0], "-/", true);
    if (ymd.size() != 3) return bad();
    const Parsed y = parse_int(ymd[0]), m = parse_int(ymd[1]), d = parse_int(ymd[2]);
    if (!y.ok) return bad_part("year");
    if (!m.ok) return bad_part("month");
    if (!d.ok) return bad_part("day");
    if (m.huge || m.value < 1 || m.value > 12 || d.huge || d.value < 1 || d.value > 31) return bad();
    if (y.huge || y.value <= -kYearLimit || y.value >= kYearLimit) return bad();
    double mjd = static_cast<double>(quanta::civil_days(y.value, static_cast<int>(m.value), static_cast<int>(d.value)) +
                                     kUnixEpochMjd);
    if (pieces.size() > 1) {
        const auto hms = split(pieces[1], ":", true);
        if (hms.size() > 3) return bad();
        const Parsed h = parse_int(hms[0]);
        if (!h.ok) return bad_part("hour");
        Parsed mi{true, false, 0};
        if (hms.size() > 1) {
            mi = parse_int(hms[1]);
            if (!mi.ok) return bad_part("minute");
        }
        double s = 0;
        if (hms.size() > 2) {
            const auto sec = parse_seconds(hms[2]);
            if (!sec) return bad();
            s = *sec;
        }
        if (h.huge || h.value < 0 || h.value > 23 || mi.huge || mi.value < 0 || mi.value > 59 || !(s >= 0 && s < 60))
            return bad();
        mjd += (3600.0 * static_cast<double>(h.value) + 60.0 * static_cast<double>(mi.value) + s) / 86400.0;
    }
    return mjd;
}

TaqlError non_date(const TqValue& v) { return TaqlError::eval("date/time on non-date " + value_debug(v)); }

bool date_name(std::string_view n) {
    static const std::string_view names[] = {"MJD",  "DATETIME", "MJDTODATE", "DATE",     "TIME",   "YEAR",
                                             "MONTH", "DAY",     "DOW",       "WEEKDAY",  "CDOW",   "CWEEKDAY",
                                             "WEEK", "CMONTH",   "CDATE",     "CTIME",    "CTOD",   "CDATETIME"};
    for (auto x : names)
        if (x == n) return true;
    return false;
}

std::string ctime_text(double mjd) {
    const auto t = quanta::mjd_hms(mjd);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%06.3f", t.hour, t.minute, t.second);
    return buf;
}

}  // namespace

// Bool is not a date, and takes the non_date error with any other type. The negated comparison
// lets NaN fail too, since every comparison with NaN is false.
TaqlExpected<double> date_arg(const TqValue& v) {
    double m;
    if (const auto* i = v.get<int64_t>()) {
        m = static_cast<double>(*i);
    } else if (const auto* f = v.get<double>()) {
        m = *f;
    } else if (const auto* s = v.get<std::string>()) {
        ORVALA_TRY_ASSIGN(parsed, parse_date(*s), TaqlError);
        m = parsed;
    } else {
        return std::unexpected(non_date(v));
    }
    // NaN, infinities and days whose year the calendar cannot give exactly.
    if (!(std::fabs(m) < static_cast<double>(kCalendarLimit))) return std::unexpected(non_date(v));
    return m;
}

// The day is floored, so -0.25 falls on day -1. As a day-of-week example, MJD 0 gives
// floor_mod(2,7)=2, which is "Wed", and DOW returns 3. TIME keeps the fraction of a day in [0,1):
// -0.25 gives -0.25+1=0.75, then 0.75·2π radians.
FuncAnswer date_func(std::string_view name, Args args) {
    if (!date_name(name)) return std::nullopt;
    if (auto e = arity(name, args, 1)) return fail(*e);
    ORVALA_TRY_ASSIGN(m, date_arg(args[0]), TaqlError);
    const int64_t day = static_cast<int64_t>(std::floor(m));
    if (name == "MJD" || name == "DATETIME" || name == "MJDTODATE") return TqValue(m);
    if (name == "DATE") return TqValue(std::floor(m));
    if (name == "TIME") {
        double f = m - std::trunc(m);
        if (f < 0) f += 1;
        return TqValue(f * 2 * std::numbers::pi);
    }
    const int64_t dow = quanta::calendar_detail::floor_mod(day + 2, 7);
    if (name == "DOW" || name == "WEEKDAY") return TqValue(dow + 1);
    if (name == "CDOW" || name == "CWEEKDAY") return TqValue(kDayNames[dow]);
    if (name == "WEEK") return TqValue(int64_t{quanta::mjd_yearweek(day)});
    const auto ymd = quanta::mjd_ymd(day);
    if (name == "YEAR") return TqValue(ymd.year);
    if (name == "MONTH") return TqValue(int64_t{ymd.month});
    if (name == "DAY") return TqValue(int64_t{ymd.day});
    // The calendar gives months 1 to 12 for every day date_arg lets through.
    const char* month_name = kMonthNames[std::clamp(ymd.month, 1, 12) - 1];
    if (name == "CMONTH") return TqValue(month_name);
    char buf[96];
    // For example, CDATE prints "05-Jan-2024".
    if (name == "CDATE") {
        std::snprintf(buf, sizeof buf, "%02d-%s-%04lld", ymd.day, month_name, static_cast<long long>(ymd.year));
        return TqValue(std::string(buf));
    }
    if (name == "CTIME") return TqValue(ctime_text(m));
    // CTOD and CDATETIME both fall through to here, giving the form "2024/01/05/12:30:00.000".
    std::snprintf(buf, sizeof buf, "%04lld/%02d/%02d/", static_cast<long long>(ymd.year), ymd.month, ymd.day);
    return TqValue(std::string(buf) + ctime_text(m));
}

}  // namespace orvala::taql
