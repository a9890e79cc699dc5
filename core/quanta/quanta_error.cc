/*
 * Maps each error kind to its fixed message, splicing in the text and other fields where the kind
 * uses them.
 */
#include "quanta/quanta_error.h"

namespace orvala::quanta {

std::string QuantaError::message() const {
    switch (kind) {
        case Kind::ExpectedUnitName: return "expected a unit name, found " + text;
        case Kind::UnbalancedParens: return "unbalanced parentheses in unit";
        case Kind::UnknownUnit: return "unknown unit " + text;
        case Kind::InvalidUnitString: return "invalid unit string " + text;
        case Kind::NestedTooDeeply: return "unit nested too deeply";
        case Kind::ExponentOutOfRange: return "unit exponent out of range";
        // text holds the target unit and other the own unit, so asking for a km quantity in s
        // reads "unit s is not conforming to km".
        case Kind::NotConforming: return "unit " + text + " is not conforming to " + other;
        case Kind::AddDimensions: return "cannot add quantities of different dimensions";
        case Kind::SubtractDimensions: return "cannot subtract quantities of different dimensions";
        case Kind::NonConforming: return "non-conforming unit type";
        case Kind::AssureNonConforming: return "Quantum::assure non-conforming unit type";
        case Kind::IllegalUnitType: return "Quantum::" + text + " illegal unit type '" + other + "'";
        case Kind::Atan2Conform: return "atan2: quantities must conform";
    }
    // Reached only by a value outside the listed kinds, since each listed kind returns inside the
    // switch.
    return "unknown quanta error";
}

}  // namespace orvala::quanta
