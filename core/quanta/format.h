// Number and sexagesimal texts of quantities.
#pragma once

#include <string>

namespace orvala::quanta {

// v with p significant digits (p from 1 to 17; others are clamped):
// scientific ("1.2346e+05", "1e-06") when the decimal exponent e is below
// -p or at least p, else fixed ("1234.6", "0.00001234"); trailing zeros and
// a trailing point are dropped, and 0 of either sign is "0". A finite value
// always prints as a number; the non-finite ones are "inf", "-inf", "nan".
std::string format_g(double v, int p);

// An angle given in radians as sign, degrees (at least three digits),
// minutes and seconds: "+045.30.00", "-000.00.36". Seconds are rounded
// half away from zero and carried into minutes and degrees.
std::string angle_text(double radians);

// The time of day of a time given in days, as "HH:MM:SS"; whole days are
// dropped (negative times count back from the next midnight). Seconds are
// rounded half away from zero and carried into minutes and hours, and a
// time that rounds up to midnight is "00:00:00".
std::string time_text(double days);

// Non-finite values have no sexagesimal form: both texts are then the
// format_g form ("inf", "-inf", "nan").

}  // namespace orvala::quanta
