// The function families behind scalar_func. Each answers the upper-cased
// names it has and gives none for any other name; scalar_func asks the
// aggregate forms first, then the families in turn.
#pragma once

#include "taql/func/args.h"

namespace orvala::taql {

// Constants, elementary functions, rounding, saturating powers, tests.
FuncAnswer number_func(std::string_view name, Args args);
// Complex numbers as [re, im] lists.
FuncAnswer complex_func(std::string_view name, Args args);
// Text functions and the pattern makers REGEX, PATTERN, SQLPATTERN.
FuncAnswer text_func(std::string_view name, Args args);
// Lists and IIF.
FuncAnswer list_func(std::string_view name, Args args);
// HMS, DMS, HDMS.
FuncAnswer angle_func(std::string_view name, Args args);
// Calendar dates.
FuncAnswer date_func(std::string_view name, Args args);
// SUM, SUMS, RUNNINGSUM, BOXEDSUM and the like.
FuncAnswer aggregate_func(std::string_view name, Args args);

// Texts of angles in radians: +028d38m52.403 and 12h00m00.000.
std::string dms_str(double radians);
std::string hms_str(double radians);

// The characters start to end (both included, clamped, negative positions
// counted from the end) of a text. `name` is for the messages ("NAME:
// start must be an integer", "NAME: end must be an integer").
TaqlExpected<std::string> substr_of(std::string_view name, const std::string& text, const TqValue& start,
                                  const TqValue* end);

enum class TrimMode { Both, Left, Right };
// The text without the characters of `set` at the chosen ends; an empty set
// means white space.
std::string str_trim(std::string_view text, TrimMode mode, std::string_view set);

// The MJD that a date function's argument stands for: Int and Float as
// they are, texts parsed ("invalid date string T", "invalid date string T:
// year"); NaN, infinities, days beyond the calendar's range and anything
// else fail with "date/time on non-date V".
TaqlExpected<double> date_arg(const TqValue& v);

}  // namespace orvala::taql
