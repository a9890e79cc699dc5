// The one error type of units and quantities. Every failure of parsing,
// conversion and quantity arithmetic is one of these kinds, each with a
// fixed message; the binding raises it as RuntimeError with that message.
#pragma once

#include <string>

namespace orvala::quanta {

struct QuantaError {
    enum class Kind {
        ExpectedUnitName,    // text: the offending character, quoted ("\"\"" at the end)
        UnbalancedParens,
        UnknownUnit,         // text: the name, quoted
        InvalidUnitString,   // text: the trimmed unit string, quoted
        NestedTooDeeply,
        ExponentOutOfRange,
        NotConforming,       // text: target unit name, other: own unit name
        AddDimensions,       // sum of quantities that do not conform
        SubtractDimensions,
        NonConforming,       // get_value with a Quantity target
        AssureNonConforming, // set_value and convert
        IllegalUnitType,     // text: function name, other: unit name
        Atan2Conform,
    };

    Kind kind;
    std::string text;
    std::string other;

    std::string message() const;
};

}  // namespace orvala::quanta
