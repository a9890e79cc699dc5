// The scalar functions of TaQL, called by name (upper case) with evaluated
// arguments. Every function is pure: the same arguments give the same
// value, so calls with constant arguments are folded.
#pragma once

#include <span>
#include <string_view>

#include "taql/eval/value.h"

namespace orvala::taql {

// UnknownName for a name that is not a function.
TaqlExpected<TqValue> scalar_func(std::string_view upper_name, std::span<const TqValue> args);

}  // namespace orvala::taql
