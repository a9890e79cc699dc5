// scalar_func: the aggregate forms first, then each family in turn.
#include "taql/eval/functions.h"
#include "taql/func/library.h"

namespace orvala::taql {

TaqlExpected<TqValue> scalar_func(std::string_view name, std::span<const TqValue> args) {
    for (auto family : {aggregate_func, number_func, complex_func, text_func, list_func, angle_func, date_func})
        if (auto answer = family(name, args)) return answer.take();
    return std::unexpected(TaqlError(TaqlError::UnknownName{std::string(name)}));
}

}  // namespace orvala::taql
