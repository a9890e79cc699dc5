// table.dat with only its table description replaced.
//
// A keyword edit changes nothing but the description: the row count, the
// byte order flag, the table type and the column set with every data
// manager's settings stay byte for byte as the program that wrote them left
// them, so a keyword costs one small file and never moves a column to
// another storage layout.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "meta/tabledesc.h"

namespace orvala {

// The stored table.dat `stored` with its "TableDesc" object replaced by
// `desc` and the enclosing "Table" object's length adjusted. nullopt when
// the stored bytes do not decode, or when the result would not decode to
// the stored table with `desc` as its description and everything else as
// it was (the caller then rewrites the table whole).
std::optional<std::vector<uint8_t>> splice_table_desc(std::span<const uint8_t> stored, const TableDesc& desc);

}  // namespace orvala
