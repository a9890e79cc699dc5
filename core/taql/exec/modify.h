// The statements that change tables on disk: CREATE TABLE, UPDATE, DELETE,
// INSERT, ALTER TABLE and DROPTABLE. Each appends to `touched` the
// directories it writes or removes (execute.h).
#pragma once

#include <string>
#include <vector>

#include "taql/exec/result.h"
#include "taql/parse/statement.h"
#include "taql/parse/token.h"

namespace orvala::taql {

TaqlExpected<TaqlResult> run_modifying(StatementKind kind, std::vector<Tok> tokens, CallerTables tables,
                                       std::vector<std::string>& touched);

}  // namespace orvala::taql
