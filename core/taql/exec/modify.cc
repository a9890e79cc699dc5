#include "taql/exec/modify.h"

namespace orvala::taql {

TaqlExpected<TaqlResult> run_modifying(StatementKind, std::vector<Tok> tokens, CallerTables,
                                       std::vector<std::string>&) {
    return eval_fail(ascii_upper(tokens.front().text) + " statements are not available yet");
}

}  // namespace orvala::taql
