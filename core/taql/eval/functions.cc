#include "taql/eval/functions.h"

namespace orvala::taql {

// The function library is not there yet: every name is unknown.
TaqlResult<TqValue> scalar_func(std::string_view upper_name, std::span<const TqValue>) {
    return std::unexpected(TaqlError(TaqlError::UnknownName{std::string(upper_name)}));
}

}  // namespace orvala::taql
