// Building a record whose field names are known to be distinct (the keys of
// a dict, the names of a checked header), in time linear in its size.
#pragma once

#include <string_view>

#include "format/record.h"

namespace orvala {

// Appends a field as TableRecord::set does for a new name, without looking
// for an existing field of that name (set's search makes building a record
// of n fields cost n squared). The caller guarantees the name is new.
void append_new_field(TableRecord& record, std::string_view name, RecordValue value);

}  // namespace orvala
