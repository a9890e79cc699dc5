// Whether a value may be put into a column as it is: of the column's kind
// (a record for a record column, an array for an array column, a single
// value otherwise), of its element type, and for an array column with a
// fixed shape, of that shape. Numbers are brought to the column's type
// before this check (value_fit.h: coerce_scalar); here a type is either the
// column's or it is not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/record.h"
#include "meta/tabledesc.h"

namespace orvala {

struct CellMisfit {
    enum class Kind {
        WrongType,   // not of the column's kind or element type
        WrongShape,  // an array of another shape than the column's fixed one
    };
    Kind kind = Kind::WrongType;
    // WrongShape: the value's shape and the column's, both in C order.
    std::vector<uint32_t> shape;
    std::vector<uint32_t> fixed;
};

// The reason `value` cannot go into column `col`, or none when it can.
std::optional<CellMisfit> cell_misfit(const ColumnDesc& col, const RecordValue& value);

// The name of a value's kind in messages: "boolean", "int", "double",
// "string", "record", "array", ...
const char* value_kind_name(const RecordValue& value);

}  // namespace orvala
