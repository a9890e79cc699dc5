// Angles in radians as sexagesimal texts. The parts are computed and printed
// as doubles: NaN, infinities and huge angles print as such rather than
// going through an integer conversion.
#include <cmath>
#include <cstdio>
#include <numbers>

#include "taql/func/library.h"

namespace orvala::taql {

namespace {

// "%0*.0f" of a whole number, and the seconds with three decimals.
std::string sexagesimal(double whole, int width, const char* unit1, double minutes, const char* unit2, double seconds) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%0*.0f%s%02.0f%s%06.3f", width, whole, unit1, minutes, unit2, seconds);
    return buf;
}

}  // namespace

std::string dms_str(double radians) {
    const double d = radians * 180.0 / std::numbers::pi;
    const double a = std::fabs(d);
    const double deg = std::floor(a);
    const double min = std::floor((a - deg) * 60);
    const double sec = (a - deg) * 3600 - 60 * min;
    return (d < 0 ? "-" : "+") + sexagesimal(deg, 3, "d", min, "m", sec);
}

std::string hms_str(double radians) {
    const double turns = radians / (2 * std::numbers::pi);
    const double f = turns - std::floor(turns);
    const double h = f * 24;
    const double hour = std::floor(h);
    const double min = std::floor((h - hour) * 60);
    const double sec = (h - hour) * 3600 - 60 * min;
    return sexagesimal(hour, 2, "h", min, "m", sec);
}

FuncAnswer angle_func(std::string_view name, Args args) {
    if (name == "HMS" || name == "DMS") {
        if (auto e = arity(name, args, 1)) return fail(*e);
        const auto v = as_f(args[0]);
        if (!v) return fail(std::string(name) + " on non-number");
        return TqValue(name == "HMS" ? hms_str(*v) : dms_str(*v));
    }
    if (name == "HDMS") {
        if (auto e = arity(name, args, 1)) return fail(*e);
        const auto* list = args[0].get<std::vector<TqValue>>();
        std::span<const TqValue> items = list ? std::span<const TqValue>(*list) : args.first(1);
        std::vector<TqValue> out;
        out.reserve(items.size());
        for (const auto& item : items) {
            const auto v = as_f(item);
            if (!v) return fail("hdms on non-number");
            out.emplace_back(dms_str(*v));
        }
        return TqValue(std::move(out));
    }
    return std::nullopt;
}

}  // namespace orvala::taql
