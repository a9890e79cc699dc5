// Feeds raw bytes to the unit parser and the quantity-string reader, as
// Python hands them over from `quantity` and `from_dict`. A unit that parses
// must parse again from its own name and from its canonical string, every
// unit name that arithmetic makes from it must parse back to the same
// exponents, and a finite number never prints as inf or nan.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quanta/format.h"
#include "quanta/quantity.h"

namespace {

using namespace orvala::quanta;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool same_factor(double a, double b) {
    if (a == b || (std::isnan(a) && std::isnan(b))) return true;
    if (!std::isfinite(a) || !std::isfinite(b) || a == 0 || b == 0) return true;  // rounding at the ends
    return std::fabs(a / b - 1) < 1e-12;
}

void check_parses_back(const std::expected<Quantity, QuantaError>& made) {
    if (!made) {
        check(!made.error().message().empty());
        return;
    }
    auto again = parse_unit(made->unit.name);
    check(again.has_value());
    check(again->dims == made->unit.dims);
    check(same_factor(again->factor, made->unit.factor));
}

void check_number_text(double v) {
    for (int p : {5, 6}) {
        std::string s = format_g(v, p);
        if (std::isfinite(v)) check(s.find("inf") == std::string::npos && s.find("nan") == std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto unit = parse_unit(text);
    if (!unit) {
        check(!unit.error().message().empty());
    } else {
        auto again = parse_unit(unit->name);
        check(again.has_value() && again->dims == unit->dims);
        check(again->factor == unit->factor || (std::isnan(again->factor) && std::isnan(unit->factor)));
        auto canonical = parse_unit(unit->canonical_string());
        check(canonical.has_value() && canonical->dims == unit->dims && canonical->factor == 1.0);

        Quantity q{*unit, 1.5};
        Quantity one = Quantity::dimensionless(2);
        check_parses_back(multiply(q, q));
        check_parses_back(divide(q, q));
        check_parses_back(divide(one, q));
        check_parses_back(multiply(q, *divide(one, Quantity{*unit, 3})));
        check_parses_back(q.pow(2));
        check_parses_back(q.pow(-3));
        check_parses_back(q.root(2));
        check_parses_back(q.root(-1));
        check_parses_back(ceil(q));
        check_number_text(unit->factor);
        check(!formatted_form(q).empty() && !display_form(q).empty());
        (void)canonical_form(q);
    }
    if (auto split = split_quantity_text(text)) {
        auto q = Quantity::make(split->unit, split->number);
        check_number_text(split->number);
        if (q) check(!formatted_form(*q).empty());
    }
    return 0;
}
