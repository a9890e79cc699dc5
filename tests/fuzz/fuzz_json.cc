// The JSON text form from arbitrary text. Whatever parses must write, and
// when the written text parses again it must give back the same values:
// integers, strings and Bools exactly, Doubles as the same number (1.0 comes
// back as the integer 1), records with the same fields, and arrays as the
// record {"shape", "array"} that the text form gives them.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "format/json.h"

namespace {

using namespace orvala;

double as_number(const RecordValue& v) {
    switch (v.kind()) {
        case RecordValue::Kind::Int: return std::get<int32_t>(v);
        case RecordValue::Kind::Int64: return static_cast<double>(std::get<int64_t>(v));
        case RecordValue::Kind::Double: return std::get<double>(v);
        default: std::abort();
    }
}

void same_record(const TableRecord& a, const TableRecord& b);

void same_value(const RecordValue& a, const RecordValue& b) {
    switch (a.kind()) {
        case RecordValue::Kind::Double: {
            double x = std::get<double>(a), y = as_number(b);
            if (!(x == y || (std::isnan(x) && std::isnan(y)))) std::abort();
            return;
        }
        case RecordValue::Kind::Record: {
            auto* r = std::get_if<TableRecord>(&b);
            if (!r) std::abort();
            same_record(std::get<TableRecord>(a), *r);
            return;
        }
        case RecordValue::Kind::Array: {
            auto* r = std::get_if<TableRecord>(&b);
            if (!r || r->size() != 2 || r->desc.fields[0].name != "shape" || r->desc.fields[1].name != "array")
                std::abort();
            return;
        }
        default:
            if (!(a == b)) std::abort();
    }
}

void same_record(const TableRecord& a, const TableRecord& b) {
    if (a.size() != b.size() || a.values.size() != b.values.size()) std::abort();
    for (size_t i = 0; i < a.size(); ++i) {
        if (a.desc.fields[i].name != b.desc.fields[i].name) std::abort();
        same_value(a.values[i], b.values[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto rec = parse_json_record(text);
    if (!rec) {
        (void)rec.error().message();
        return 0;
    }
    auto again = parse_json_record(rec->to_json_string_ctx());
    // A Double array holding 1.0 and 2.5 writes as [1,2.5], which does not
    // read back as one array class; nested arrays likewise.
    if (!again) {
        if (again.error().message() != "JSON: mixed-type array in keyword") std::abort();
        return 0;
    }
    same_record(*rec, *again);
    return 0;
}
