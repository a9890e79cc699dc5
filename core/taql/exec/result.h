// What a statement gives back: a query's table of cells, or the path of a
// table it created.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <variant>

#include "table/table.h"
#include "taql/eval/value.h"

namespace orvala::taql {

// The tables handed in by the caller: $1 is the first.
using CallerTables = std::span<const std::shared_ptr<const Table>>;

struct TaqlResult {
    struct Query {
        TaqlTable table;
    };
    struct Created {
        std::string path;  // as written in the statement
    };
    std::variant<Query, Created> v;

    // Query(TaqlTable { ... }) or Created("path").
    std::string debug() const;
};

}  // namespace orvala::taql
