// The column descriptions under which a query result is stored, chosen so
// that storing loses or changes no cell: every column gets a type that
// holds each of its cells as it is.
//
//   one scalar type throughout      that type (a table reference as its
//                                   text, in a String column)
//   integers of several types       Int64
//   integers and reals              Double (an integer beyond 2^53 in such
//                                   a mix has no exact type: an error)
//   complex numbers with others     Complex when all are Complex, else
//                                   DComplex
//   records                         a record column
//   arrays                          an array column of the element type
//                                   joined the same way
//
// Anything else (a String beside a number, a Bool beside an Int, arrays
// beside scalars) is an error naming the column, as are two columns of one
// name; both are found before anything is written.
#pragma once

#include <vector>

#include "meta/tabledesc.h"
#include "taql/eval/value.h"

namespace orvala::taql {

enum class ResultStore {
    // SELECT INTO: arrays without a fixed shape (their number of axes when
    // every cell has the same), an empty column Int64.
    Into,
    // The scratch tables handed to Python: arrays of one shape throughout
    // get it as their fixed shape, an empty column Int.
    Scratch,
};

// One StandardStMan description per result column, named by its result
// name. Table-reference cells are replaced by their text in `table`.
TaqlExpected<std::vector<ColumnDesc>> result_columns(TaqlTable& table, ResultStore store);

// The descriptions SELECT INTO stores a result under.
TaqlExpected<std::vector<ColumnDesc>> desc_of_result(TaqlTable& table);

}  // namespace orvala::taql
