// A query result stored as a scratch table (the tables handed to Python):
// the columns typed so that no cell changes (result_desc.h), arrays of one
// shape with that fixed shape.
#pragma once

#include <string>

#include "taql/eval/value.h"

namespace orvala::taql {

// Writes `table` into `dir`, an empty directory made for it. Errors: the
// typing errors of result_columns, then "cannot write result table DIR: E".
TaqlExpected<void> store_result(const std::string& dir, TaqlTable&& table);

}  // namespace orvala::taql
