// Whether a column description can join a table. The dict form of
// descriptions lets through columns that the table format or the writers
// cannot take; this finds them before anything is buffered, rather than at
// the flush.
#pragma once

#include <optional>
#include <string>

#include "meta/tabledesc.h"

namespace orvala {

// The problem with a new column, or none:
//   column names must not be empty
//   column name "a\0b" holds a NUL character
//   column C: ndim 2 does not match the shape [3]
//   column C: data manager type "X" cannot be written (StandardStMan,
//     IncrementalStMan, TiledColumnStMan and TiledShapeStMan can)
//   column C: TiledColumnStMan stores array columns of numbers and booleans only
// An "ndim" of 0 or below says nothing about the number of axes, so it
// agrees with any shape.
std::optional<std::string> column_problem(const ColumnDesc& column);

}  // namespace orvala
