/*
 * Turns doubles into text. format_g rounds to p significant digits and chooses a fixed or a
 * scientific layout. angle_text and time_text split a value into sexagesimal fields, with seconds
 * rounded and carried. The helpers do the snprintf work: fixed prints a set count of decimals,
 * strip_zeros trims them, and append_padded writes zero-padded integers.
 */
#include "quanta/format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "quanta/unit.h"

namespace orvala::quanta {
namespace {

std::string fixed(double x, int digits) {
    char buf[400];  // |x| < 1e309: at most 309 integer digits
    std::snprintf(buf, sizeof buf, "%.*f", digits, x);
    return buf;
}

// Only a text with a point is trimmed, so "100" keeps its zeros while "1.2300" becomes "1.23" and
// "2.000" becomes "2".
void strip_zeros(std::string& s) {
    if (s.find('.') == std::string::npos) return;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
}

std::string non_finite(double v) {
    if (std::isnan(v)) return "nan";
    return v < 0 ? "-inf" : "inf";
}

void append_padded(std::string& out, long long v, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", width, v);
    out += buf;
}

}  // namespace

std::string format_g(double v, int p) {
    // -0 compares equal to 0, so both signs print "0".
    if (v == 0) return "0";
    if (!std::isfinite(v)) return non_finite(v);
    p = std::clamp(p, 1, 17);
    double a = std::fabs(v);
    int e = static_cast<int>(std::floor(std::log10(a)));
    double scale = power_int(10.0, p - 1);
    // p digits of a: a * 10^(p-1) / 10^e. Near the ends of the range the
    // product overflows or 10^e underflows; there the scale is applied in
    // two halves, so that no step leaves the range.
    double product = scale * a;
    double t;
    if (std::isfinite(product) && e >= -307) {
        t = product / power_int(10.0, e);
    } else {
        int s = p - 1 - e, half = s / 2;
        t = a * power_int(10.0, half) * power_int(10.0, s - half);
    }
    // t lies near [10^(p-1), 10^p), so r is a mantissa in [1, 10]. Rounding can reach 10: 9.99996
    // with p=5 gives t=99999.6, rounded to 100000, so r=10, which becomes 1 with e raised by one.
    double r = std::round(t) / scale;
    if (r >= 10) {
        r /= 10;
        ++e;
    }
    std::string out = v < 0 ? "-" : "";
    // Example with p=5: 123456 has e=5 and prints "1.2346e+05". 0.00001234 has e=-5, which is not
    // below -5, so it prints fixed with 9 decimals as "0.000012340", trimmed to "0.00001234".
    if (e < -p || e >= p) {
        std::string mantissa = fixed(r, p - 1);
        strip_zeros(mantissa);
        out += mantissa;
        out += e < 0 ? "e-" : "e+";
        append_padded(out, std::abs(e), 2);
    } else {
        std::string digits = fixed(power_int(10.0, e) * r, p - 1 - e);
        strip_zeros(digits);
        out += digits;
    }
    return out;
}

std::string angle_text(double radians) {
    double deg = radians * 180 / 3.141592653589793;
    if (!std::isfinite(deg)) return format_g(deg, 6);
    double a = std::fabs(deg);
    double d = std::floor(a);
    double m = std::floor((a - d) * 60);
    double s = std::round((a - d) * 3600 - 60 * m);
    if (s >= 60) {
        s -= 60;
        m += 1;
    }
    if (m >= 60) {
        m -= 60;
        d += 1;
    }
    // The fields come from the magnitude and the sign is put in front, so -0.01 degrees gives
    // "-000.00.36".
    std::string out = deg < 0 ? "-" : "+";
    char buf[400];
    std::snprintf(buf, sizeof buf, "%03.0f", d);
    out += buf;
    out += '.';
    append_padded(out, static_cast<long long>(m), 2);
    out += '.';
    append_padded(out, static_cast<long long>(s), 2);
    return out;
}

std::string time_text(double days) {
    if (!std::isfinite(days)) return format_g(days, 6);
    double f = days - std::trunc(days);
    if (f < 0) f += 1;
    double secs = f * 86400;
    double h = std::floor(secs / 3600);
    double m = std::floor((secs - 3600 * h) / 60);
    double s = std::round(secs - 3600 * h - 60 * m);
    if (s >= 60) {
        s -= 60;
        m += 1;
    }
    if (m >= 60) {
        m -= 60;
        h += 1;
    }
    // Carrying can reach 24 hours: 0.99999999 days rounds to 24:00:00, which wraps to "00:00:00".
    if (h >= 24) h -= 24;
    std::string out;
    append_padded(out, static_cast<long long>(h), 2);
    out += ':';
    append_padded(out, static_cast<long long>(m), 2);
    out += ':';
    append_padded(out, static_cast<long long>(s), 2);
    return out;
}

}  // namespace orvala::quanta
