// The schema against a real Measurement Set written by another program
// (tests/data/README.md): for every column both have, the same value type,
// number of axes, fixed shape where both fix one, and the same units and
// measure keywords where the real table has them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "format/value_debug.h"
#include "ms/ms_schema.h"
#include "table/table.h"

namespace orvala {
namespace {

const std::string kMs = std::string(ORVALA_TEST_DATA) + "/lwa-downselected.ms";

std::string shape_text(const std::optional<std::vector<int64_t>>& shape) {
    if (!shape) return "none";
    std::string out = "[";
    for (size_t i = 0; i < shape->size(); ++i) out += (i ? "," : "") + std::to_string((*shape)[i]);
    return out + "]";
}

// Records compare field by field, names and values in order.
bool same_record(const TableRecord& a, const TableRecord& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a.desc.fields[i].name != b.desc.fields[i].name) return false;
        const auto* ra = std::get_if<TableRecord>(&a.values[i]);
        const auto* rb = std::get_if<TableRecord>(&b.values[i]);
        if (ra && rb) {
            if (!same_record(*ra, *rb)) return false;
        } else if (!(a.values[i] == b.values[i])) {
            return false;
        }
    }
    return true;
}

std::string value_text(const RecordValue* v) { return v == nullptr ? "absent" : debug_form(*v); }

// Every disagreement as "TABLE.COLUMN: what".
std::vector<std::string> differences(const std::string& table, const TableDesc& real, const TableDesc& ours) {
    std::vector<std::string> out;
    for (const ColumnDesc& r : real.columns) {
        const ColumnDesc* s = ours.find_column(r.name);
        if (s == nullptr) continue;
        std::string where = table + "." + r.name + ": ";
        if (r.data_type != s->data_type || r.kind != s->kind) {
            out.push_back(where + "type " + std::string(data_type_name(r.data_type)) + " vs " +
                          data_type_name(s->data_type));
        }
        if (s->ndim > 0 && r.ndim != s->ndim) {
            out.push_back(where + "ndim " + std::to_string(r.ndim) + " vs " + std::to_string(s->ndim));
        }
        if (r.has_fixed_shape() && s->has_fixed_shape() && r.shape != s->shape) {
            out.push_back(where + "shape " + shape_text(r.shape) + " vs " + shape_text(s->shape));
        }
        for (const char* key : {"QuantumUnits", "MEASINFO"}) {
            const RecordValue* rv = r.keywords.get(key);
            const RecordValue* sv = s->keywords.get(key);
            if (rv == nullptr) continue;
            const auto* rr = std::get_if<TableRecord>(rv);
            const auto* sr = sv == nullptr ? nullptr : std::get_if<TableRecord>(sv);
            bool same = (rr && sr) ? same_record(*rr, *sr) : (sv != nullptr && *rv == *sv);
            if (!same) out.push_back(where + key + " " + value_text(rv) + " vs " + value_text(sv));
        }
    }
    return out;
}

TEST(MsRealSet, SchemaAgreesWithARealMeasurementSet) {
    std::vector<std::string> found;
    int compared = 0;
    std::vector<std::string> tables = {""};
    for (const auto& entry : std::filesystem::directory_iterator(kMs)) {
        if (entry.is_directory()) tables.push_back(entry.path().filename().string());
    }
    std::sort(tables.begin(), tables.end());
    for (const std::string& sub : tables) {
        std::string name = sub.empty() ? "MS" : sub;
        auto real = Table::open(sub.empty() ? kMs : kMs + "/" + sub);
        ASSERT_TRUE(real) << real.error().message();
        auto ours = schema_desc(name, true);
        ASSERT_TRUE(ours) << name;
        for (const ColumnDesc& c : (*real)->desc().columns) compared += ours->find_column(c.name) != nullptr;
        auto d = differences(name, (*real)->desc(), *ours);
        found.insert(found.end(), d.begin(), d.end());
    }
    EXPECT_EQ(compared, 138);
    // Where the real set differs, by its writer's choice: it stores the
    // frame codes as unsigned integers, which the schema's JSON text cannot
    // express (its integers read back as Int).
    std::vector<std::string> known;
    for (const char* column : {"CHAN_FREQ", "REF_FREQUENCY"}) {
        const std::string types = "\"TabRefTypes\": Array([10] String([\"REST\", \"LSRK\", \"LSRD\", \"BARY\", "
                                  "\"GEO\", \"TOPO\", \"GALACTO\", \"LGROUP\", \"CMB\", \"Undefined\"]))";
        auto measinfo = [&](const char* code_type) {
            return "Record({\"type\": String(\"frequency\"), \"VarRefCol\": String(\"MEAS_FREQ_REF\"), " + types +
                   ", \"TabRefCodes\": Array([10] " + code_type + "([0, 1, 2, 3, 4, 5, 6, 7, 8, 64]))})";
        };
        known.push_back("SPECTRAL_WINDOW." + std::string(column) + ": MEASINFO " + measinfo("UInt") + " vs " +
                        measinfo("Int"));
    }
    EXPECT_EQ(found, known);
}

}  // namespace
}  // namespace orvala
