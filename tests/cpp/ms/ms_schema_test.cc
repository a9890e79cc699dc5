// The Measurement Set schema: the 36 descriptions made from the column
// tables, the name rule, the lookup errors.
#include <gtest/gtest.h>

#include <set>

#include "format/json.h"
#include "meta/tabledesc_dict.h"
#include "ms/ms_schema.h"

namespace orvala {
namespace {

// Unwraps schema_desc's expected result: a lookup failure becomes a runtime_error carrying the
// error's own message, so a test stops at once instead of reading a missing descriptor. The
// descriptor is moved out of the expected.
TableDesc desc_of(std::string_view name, bool complete) {
    auto d = schema_desc(name, complete);
    if (!d) throw std::runtime_error(d.error().message());
    return std::move(*d);
}

// A record's get reports an absent field as null, so that case throws here before any dereference.
// std::get then throws bad_variant_access if the field holds something other than an ArrayValue,
// so a wrongly typed keyword also fails the test.
const ArrayValue& array_of(const RecordValue* v) {
    if (v == nullptr) throw std::runtime_error("missing value");
    return std::get<ArrayValue>(*v);
}

// The registry holds the 18 table names twice, in the order of the list below. The first 18
// entries are the complete forms and the last 18 the required forms, and the set rejects any
// repeated name and form pair.
TEST(MsSchema, ThirtySixEntriesCompleteFormsFirstEachPairOnce) {
    const auto& entries = ms_schemas();
    ASSERT_EQ(entries.size(), 36u);
    const std::vector<std::string> names = {
        "ANTENNA", "DATA_DESCRIPTION", "DOPPLER", "FEED", "FIELD", "FLAG_CMD", "FREQ_OFFSET",
        "HISTORY", "MS", "OBSERVATION", "POINTING", "POLARIZATION", "PROCESSOR", "SOURCE",
        "SPECTRAL_WINDOW", "STATE", "SYSCAL", "WEATHER"};
    std::set<std::pair<std::string, bool>> seen;
    for (size_t i = 0; i < entries.size(); ++i) {
        // i % 18 maps both halves onto the same list. For example, i = 20 must be DOPPLER
        // (names[2]) with complete false, and entries 8 and 26 must both be MS.
        EXPECT_EQ(entries[i].name, names[i % 18]) << i;
        EXPECT_EQ(entries[i].complete, i < 18) << i;
        EXPECT_TRUE(seen.insert({entries[i].name, entries[i].complete}).second) << i;
    }
}

// Counts, first and last columns of every table in both forms.
TEST(MsSchema, ColumnCountsAndOrderOfEveryTable) {
    // For each table: the column counts of the required and complete forms, the first column
    // (shared by both forms), the last required column and the last complete column. Where the two
    // counts match, as with DOPPLER at 4 and 4, both last names are the same.
    struct Case {
        const char* table;
        size_t required, complete;
        const char *first, *last_required, *last_complete;
    };
    const Case cases[] = {
        {"MS", 21, 39, "UVW", "TIME_CENTROID", "CORRECTED_WEIGHT_SPECTRUM"},
        {"ANTENNA", 8, 11, "OFFSET", "STATION", "PHASED_ARRAY_ID"},
        {"DATA_DESCRIPTION", 3, 4, "FLAG_ROW", "SPECTRAL_WINDOW_ID", "LAG_ID"},
        {"DOPPLER", 4, 4, "DOPPLER_ID", "VELDEF", "VELDEF"},
        {"FEED", 12, 14, "POSITION", "TIME", "PHASED_FEED_ID"},
        {"FIELD", 9, 10, "DELAY_DIR", "TIME", "EPHEMERIS_ID"},
        {"FLAG_CMD", 8, 8, "APPLIED", "TYPE", "TYPE"},
        {"FREQ_OFFSET", 7, 7, "ANTENNA1", "TIME", "TIME"},
        {"HISTORY", 9, 9, "APP_PARAMS", "TIME", "TIME"},
        {"OBSERVATION", 9, 9, "TIME_RANGE", "TELESCOPE_NAME", "TELESCOPE_NAME"},
        {"POINTING", 9, 15, "DIRECTION", "TRACKING", "SOURCE_OFFSET"},
        {"POLARIZATION", 4, 4, "CORR_TYPE", "NUM_CORR", "NUM_CORR"},
        {"PROCESSOR", 5, 6, "FLAG_ROW", "SUB_TYPE", "PASS_ID"},
        {"SOURCE", 10, 16, "DIRECTION", "TIME", "TRANSITION"},
        {"SPECTRAL_WINDOW", 14, 20, "MEAS_FREQ_REF", "TOTAL_BANDWIDTH", "RECEIVER_ID"},
        {"STATE", 7, 7, "CAL", "SUB_SCAN", "SUB_SCAN"},
        {"SYSCAL", 5, 25, "ANTENNA_ID", "TIME", "TSYS_SPECTRUM"},
        {"WEATHER", 3, 19, "ANTENNA_ID", "TIME", "WIND_SPEED_FLAG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        TableDesc req = desc_of(c.table, false);
        TableDesc all = desc_of(c.table, true);
        ASSERT_EQ(req.columns.size(), c.required);
        ASSERT_EQ(all.columns.size(), c.complete);
        EXPECT_EQ(req.columns.front().name, c.first);
        EXPECT_EQ(req.columns.back().name, c.last_required);
        EXPECT_EQ(all.columns.back().name, c.last_complete);
        // Column names within the complete form must be distinct; a repeated name fails its insert
        // into the set and is printed.
        std::set<std::string> unique;
        for (const ColumnDesc& col : all.columns) EXPECT_TRUE(unique.insert(col.name).second) << col.name;
        // The complete form starts with the required one, column for column
        // (the main table's FLAG_CATEGORY keywords apart).
        for (size_t i = 0; i < c.required; ++i) {
            // A copy, so that patching its keywords leaves the complete descriptor untouched for
            // later checks.
            ColumnDesc a = all.columns[i];
            // Only the complete form gives FLAG_CATEGORY a CATEGORY keyword, as a later test
            // checks. The required form's keywords are put in before the whole-column comparison,
            // so that this one difference does not fail it.
            if (a.name == "FLAG_CATEGORY") a.keywords = req.columns[i].keywords;
            EXPECT_EQ(a, req.columns[i]) << a.name;
        }
        // Table-level keywords, such as MS_VERSION on the main table, must be identical in both
        // forms.
        EXPECT_EQ(req.keywords, all.keywords);
    }
}

// What every column shares, and what the array markers mean.
TEST(MsSchema, EveryColumnOnStandardStManWithShapeAndOptionAgreeing) {
    // Walks all 36 entries, so each rule below is checked for both forms of every table.
    for (const MsSchemaEntry& e : ms_schemas()) {
        TableDesc d = desc_of(e.name, e.complete);
        for (const ColumnDesc& c : d.columns) {
            SCOPED_TRACE(e.name + "." + c.name);
            EXPECT_EQ(c.data_manager_type, "StandardStMan");
            EXPECT_EQ(c.data_manager_group, "StandardStMan");
            EXPECT_EQ(c.maxlen, 0);
            EXPECT_FALSE(c.comment.empty());
            // A column has option 5 exactly when its shape is fixed and 0 otherwise. UVW, with
            // shape [3], has option 5 in its JSON text; FLAG, with two dimensions but no shape,
            // has 0.
            EXPECT_EQ(c.option, c.has_fixed_shape() ? 5 : 0);
            // Scalar and record columns carry no shape, and -1 as their dimension count.
            if (c.kind != ColumnKind::Array) {
                EXPECT_FALSE(c.shape.has_value());
                EXPECT_EQ(c.ndim, -1);
            }
            // Every fixed shape in the schema is one-dimensional with a single extent, like UVW's
            // [3].
            if (c.has_fixed_shape()) {
                EXPECT_EQ(c.ndim, 1);
                EXPECT_EQ(c.shape->size(), 1u);
            }
        }
        // None of the descriptors carries private keywords.
        EXPECT_TRUE(d.private_keywords.size() == 0);
    }
}

// The stored text is compared byte for byte: compact JSON with the columns in table order, then
// the three trailing members _define_hypercolumn_, _keywords_ and _private_keywords_.
TEST(MsSchema, TextFormIsCompactJsonInMemberOrder) {
    const MsSchemaEntry* dd = nullptr;
    for (const MsSchemaEntry& e : ms_schemas()) {
        // Found by name and form rather than by index, so only the name and form of the entry
        // matter here.
        if (e.name == "DATA_DESCRIPTION" && !e.complete) dd = &e;
    }
    ASSERT_NE(dd, nullptr);
    // The fields every column of this table shares, in their fixed order between valueType and the
    // comment text.
    const std::string col = "\"dataManagerType\":\"StandardStMan\",\"dataManagerGroup\":\"StandardStMan\","
                            "\"option\":0,\"maxlen\":0,\"comment\":";
    EXPECT_EQ(dd->text,
              "{\"FLAG_ROW\":{\"valueType\":\"boolean\"," + col + "\"Flag set when the row is bad\",\"keywords\":{}},"
              "\"POLARIZATION_ID\":{\"valueType\":\"int\"," + col +
              "\"Index of the row in the POLARIZATION table\",\"keywords\":{}},"
              "\"SPECTRAL_WINDOW_ID\":{\"valueType\":\"int\"," + col +
              "\"Index of the row in the SPECTRAL_WINDOW table\",\"keywords\":{}},"
              "\"_define_hypercolumn_\":{},\"_keywords_\":{},\"_private_keywords_\":{}}");
    // Index 8 is MS in the complete half, following the order checked by the first test.
    const MsSchemaEntry& main = ms_schemas()[8];
    ASSERT_EQ(main.name, "MS");
    // Array columns add ndim, shape and _c_order after the comment and before the keywords. Only
    // the first column, UVW, is compared here, as a prefix of the whole text.
    const std::string uvw =
              "{\"UVW\":{\"valueType\":\"double\",\"dataManagerType\":\"StandardStMan\","
              "\"dataManagerGroup\":\"StandardStMan\",\"option\":5,\"maxlen\":0,"
              "\"comment\":\"Vector with uvw coordinates (in meters)\",\"ndim\":1,\"shape\":[3],"
              "\"_c_order\":true,\"keywords\":{\"QuantumUnits\":[\"m\",\"m\",\"m\"],"
              "\"MEASINFO\":{\"type\":\"uvw\",\"Ref\":\"ITRF\"}}},";
    EXPECT_EQ(main.text.substr(0, uvw.size()), uvw);
    // The version is written as 2.0; the next test checks that it reads back as a Double rather
    // than an integer.
    EXPECT_NE(main.text.find(",\"_keywords_\":{\"MS_VERSION\":2.0},"), std::string::npos);
}

TEST(MsSchema, ParsedColumnsCarryTypesShapesAndMeasures) {
    TableDesc ms = desc_of("MS", true);
    const ColumnDesc* uvw = ms.find_column("UVW");
    ASSERT_NE(uvw, nullptr);
    EXPECT_EQ(uvw->data_type, DataType::Double);
    EXPECT_EQ(uvw->kind, ColumnKind::Array);
    EXPECT_EQ(uvw->shape, std::vector<int64_t>{3});
    EXPECT_EQ(array_of(uvw->keywords.get("QuantumUnits")).data,
              ArrayData(std::vector<std::string>{"m", "m", "m"}));
    // std::get throws if MEASINFO is not a nested record, so a wrongly typed measure fails the
    // test rather than passing silently.
    const auto& uvw_meas = std::get<TableRecord>(*uvw->keywords.get("MEASINFO"));
    EXPECT_EQ(*uvw_meas.get("type"), RecordValue(std::string("uvw")));
    EXPECT_EQ(*uvw_meas.get("Ref"), RecordValue(std::string("ITRF")));

    const ColumnDesc* flag = ms.find_column("FLAG");
    EXPECT_EQ(flag->data_type, DataType::Bool);
    EXPECT_EQ(flag->kind, ColumnKind::Array);
    // FLAG fixes its dimension count at 2 but leaves its extents open, so has_fixed_shape is
    // false; DATA below leaves even the count open.
    EXPECT_EQ(flag->ndim, 2);
    EXPECT_FALSE(flag->has_fixed_shape());
    EXPECT_EQ(flag->keywords.size(), 0u);
    EXPECT_EQ(ms.find_column("DATA")->data_type, DataType::Complex);
    EXPECT_EQ(ms.find_column("DATA")->ndim, -1);
    EXPECT_EQ(ms.find_column("ANTENNA1")->kind, ColumnKind::Scalar);
    // Scalar columns carry a typed default: ANTENNA1's is an int32_t zero, not a plain int or a
    // double.
    EXPECT_EQ(ms.find_column("ANTENNA1")->default_value, RecordValue(int32_t{0}));
    EXPECT_EQ(desc_of("SOURCE", true).find_column("SOURCE_MODEL")->kind, ColumnKind::Record);
    EXPECT_EQ(desc_of("SOURCE", true).find_column("TRANSITION")->data_type, DataType::String);

    // MS_VERSION reads back as a Double in both forms.
    for (bool complete : {false, true}) {
        TableDesc d = desc_of("MS", complete);
        // The main table has exactly one table keyword in either form.
        ASSERT_EQ(d.keywords.size(), 1u);
        EXPECT_EQ(*d.keywords.get("MS_VERSION"), RecordValue(2.0));
    }
    EXPECT_EQ(desc_of("ANTENNA", false).keywords.size(), 0u);

    // FLAG_CATEGORY: an empty string array of categories in the complete
    // form only.
    const ColumnDesc* cat = ms.find_column("FLAG_CATEGORY");
    ASSERT_EQ(cat->keywords.size(), 1u);
    const ArrayValue& categories = array_of(cat->keywords.get("CATEGORY"));
    EXPECT_EQ(categories.data, ArrayData(std::vector<std::string>{}));
    EXPECT_EQ(desc_of("MS", false).find_column("FLAG_CATEGORY")->keywords.size(), 0u);

    // A frequency whose frame is given per row by MEAS_FREQ_REF.
    TableDesc spw = desc_of("SPECTRAL_WINDOW", false);
    // Both frequency columns carry the same four-field MEASINFO, and the order of its first two
    // fields is checked as well as their values.
    for (const char* name : {"CHAN_FREQ", "REF_FREQUENCY"}) {
        const ColumnDesc* c = spw.find_column(name);
        const auto& m = std::get<TableRecord>(*c->keywords.get("MEASINFO"));
        ASSERT_EQ(m.size(), 4u);
        EXPECT_EQ(m.desc.fields[0].name, "type");
        EXPECT_EQ(*m.get("type"), RecordValue(std::string("frequency")));
        EXPECT_EQ(m.desc.fields[1].name, "VarRefCol");
        EXPECT_EQ(*m.get("VarRefCol"), RecordValue(std::string("MEAS_FREQ_REF")));
        // TabRefTypes and TabRefCodes are parallel lists of ten, so each type goes with the code
        // at the same position; for example, "Undefined" pairs with 64.
        EXPECT_EQ(array_of(m.get("TabRefTypes")).data,
                  ArrayData(std::vector<std::string>{"REST", "LSRK", "LSRD", "BARY", "GEO", "TOPO", "GALACTO",
                                                     "LGROUP", "CMB", "Undefined"}));
        EXPECT_EQ(array_of(m.get("TabRefCodes")).data,
                  ArrayData(std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 64}));
        EXPECT_EQ(array_of(c->keywords.get("QuantumUnits")).data, ArrayData(std::vector<std::string>{"Hz"}));
    }
}

TEST(MsSchema, NameRule) {
    // ms_table_name maps nullopt and any ASCII letter case of "main" to "MS", and returns every
    // other name unchanged, including "ms", "mains" and the empty string.
    const std::pair<std::optional<std::string_view>, const char*> cases[] = {
        {std::nullopt, "MS"}, {"main", "MS"},   {"MAIN", "MS"},         {"mAiN", "MS"},
        {"MS", "MS"},         {"ms", "ms"},     {"", ""},               {"mains", "mains"},
        {"mai", "mai"},       {"ANTENNA", "ANTENNA"}, {"antenna", "antenna"},
        // Only ASCII letters fold: a dotless i is not an i.
        {"ma\xc4\xb1n", "ma\xc4\xb1n"},
    };
    for (const auto& [given, want] : cases) EXPECT_EQ(ms_table_name(given), want);

    // required_ms_desc applies the name rule and then returns the required form, so "Main" yields
    // the 21 columns of MS.
    auto main = required_ms_desc("Main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->columns.size(), 21u);
    EXPECT_EQ(required_ms_desc(std::nullopt)->columns.size(), 21u);
    EXPECT_EQ(required_ms_desc("SOURCE")->columns.size(), 10u);
}

TEST(MsSchema, UnknownNamesNameThemselves) {
    // The message quotes the name as given. "MAIN " keeps its trailing space, giving two spaces
    // before "could", and the empty name likewise leaves two spaces.
    const std::pair<std::optional<std::string_view>, const char*> cases[] = {
        {"ms", "descriptor for ms could not be read from the vendored schema"},
        {"", "descriptor for  could not be read from the vendored schema"},
        {"antenna", "descriptor for antenna could not be read from the vendored schema"},
        {"MAIN ", "descriptor for MAIN  could not be read from the vendored schema"},
    };
    for (const auto& [name, message] : cases) {
        auto d = required_ms_desc(name);
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error().message(), message);
    }
    // The lookup itself is exact: "main" is only a name rule.
    EXPECT_EQ(schema_desc("main", true).error().message(),
              "descriptor for main could not be read from the vendored schema");
}

// Each of the three wrapped error kinds passes its own message through MsError unchanged, with no
// added prefix.
TEST(MsSchema, WrappedErrorsPrintTheirOwnMessage) {
    TableDescError desc = TableDescError::msg("column X: bad valueType foo");
    RecordError record = RecordError::msg("JSON: expected '{'");
    WriteTableError write = WriteTableError::storage("/x: No such file or directory");
    EXPECT_EQ(MsError(desc).message(), "column X: bad valueType foo");
    EXPECT_EQ(MsError(record).message(), record.message());
    EXPECT_EQ(MsError(write).message(), write.message());
}

}  // namespace
}  // namespace orvala
