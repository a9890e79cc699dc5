// The first word of a statement says which statement it is; everything not
// named here is a query (a SELECT). A query is parsed whole by parse_query;
// the other statements are parsed by their runners from the shared pieces
// of parser.h.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "taql/parse/ast.h"
#include "taql/parse/token.h"

namespace orvala::taql {

enum class StatementKind { Count, Create, Show, Calc, Alter, Update, Delete, Insert, DropTable, Query };

// "empty query" when there is no token or the first is not an identifier.
TaqlExpected<StatementKind> statement_kind(const std::vector<Tok>& tokens);

// A SELECT, then one optional ';'; anything after fails with
// "trailing tokens after query: `TEXT`".
TaqlExpected<std::unique_ptr<Select>> parse_query(std::vector<Tok> tokens);

}  // namespace orvala::taql
