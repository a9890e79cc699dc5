/*
 * Stores a query result as a scratch table: it types the columns in Scratch mode, then writes them
 * with their converted cells into dir.
 */
#include "taql/exec/result_store.h"

#include "base/result.h"
#include "table/flush/create_table.h"
#include "taql/exec/result_desc.h"

namespace orvala::taql {

TaqlExpected<void> store_result(const std::string& dir, TaqlTable&& table) {
    ORVALA_TRY_ASSIGN(columns, result_columns(table, ResultStore::Scratch), TaqlError);
    TableDesc desc;
    desc.columns = std::move(columns);
    // The cells are moved only after typing, because result_columns rewrote them in place to match
    // `desc`.
    auto made = write_scratch_table(dir, desc, std::move(table.columns));
    if (!made) return eval_fail("cannot write result table " + dir + ": " + made.error().message());
    return {};
}

}  // namespace orvala::taql
