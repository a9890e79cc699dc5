/*
 * Renders a TaqlResult as text: the quoted path for a created table, otherwise the query table's
 * debug form.
 */
#include "taql/exec/result.h"

#include "format/quoted.h"

namespace orvala::taql {

std::string TaqlResult::debug() const {
    if (const auto* c = std::get_if<Created>(&v)) return "Created(" + quoted_form(c->path) + ")";
    return "Query(" + table_debug(std::get<Query>(v).table) + ")";
}

}  // namespace orvala::taql
