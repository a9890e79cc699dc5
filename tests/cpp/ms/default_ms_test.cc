// Creating an empty Measurement Set tree from the schema.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "format/value_debug.h"
#include "meta/tabledesc_dict.h"
#include "ms/default_ms.h"
#include "support/table_fixture.h"
#include "table/table.h"

namespace orvala {
namespace {

using test::TempDir;

// Throws with the open error's message, so a failed open ends the calling test with that message
// instead of returning null.
std::shared_ptr<const Table> open_table(const std::string& dir) {
    auto t = Table::open(dir);
    if (!t) throw std::runtime_error(t.error().message());
    return *t;
}

std::vector<std::string> names_of(const TableDesc& d) {
    std::vector<std::string> out;
    for (const ColumnDesc& c : d.columns) out.push_back(c.name);
    return out;
}

// The columns as their description dicts show them (what a table.dat
// keeps of a description).
std::vector<std::string> dict_forms(const TableDesc& d) {
    std::vector<std::string> out;
    // Compares columns through their dict forms as text, so a mismatch shows the column name and
    // the differing entries.
    for (const ColumnDesc& c : d.columns) out.push_back(c.name + " " + debug_form(RecordValue(column_to_desc_dict(c))));
    return out;
}

// A column-description dict as a record.
RecordValue column_dict(std::string type, std::optional<int32_t> ndim = std::nullopt) {
    // ndim is set only when given, so the default gives a scalar column.
    TableRecord r;
    r.set("valueType", RecordValue(std::move(type)));
    if (ndim) r.set("ndim", RecordValue(*ndim));
    return r;
}

// With no caller columns, the main table and each subtable in kMsSubtables are made empty, with
// the schema's columns. The main keywords list MS_VERSION 2.0 first, then one TableRef per
// subtable in kMsSubtables order. resolve_subtable turns "././NAME" into the tree's NAME
// directory.
TEST(MsCreate, TreeOfRequiredTablesLinkedByKeywords) {
    TempDir tmp;
    auto dir = create_default_ms(tmp / "x.ms", nullptr);
    ASSERT_TRUE(dir) << dir.error().message();
    EXPECT_EQ(*dir, tmp / "x.ms");

    auto main = open_table(*dir);
    EXPECT_EQ(main->nrow(), 0u);
    EXPECT_EQ(dict_forms(main->desc()), dict_forms(*schema_desc("MS", false)));
    const TableRecord& kw = main->desc().keywords;
    ASSERT_EQ(kw.size(), 13u);
    EXPECT_EQ(kw.desc.fields[0].name, "MS_VERSION");
    EXPECT_EQ(kw.values[0], RecordValue(2.0));
    for (size_t i = 0; i < kMsSubtables.size(); ++i) {
        std::string sub(kMsSubtables[i]);
        SCOPED_TRACE(sub);
        EXPECT_EQ(kw.desc.fields[i + 1].name, sub);
        // Stored relative to the main table, so the tree can move.
        EXPECT_EQ(kw.values[i + 1], RecordValue(TableRef{"././" + sub}));
        auto t = open_table(resolve_subtable("././" + sub, *dir));
        EXPECT_EQ(t->dir(), *dir + "/" + sub);
        EXPECT_EQ(t->nrow(), 0u);
        EXPECT_EQ(dict_forms(t->desc()), dict_forms(*schema_desc(sub, false)));
        EXPECT_EQ(t->desc().keywords.size(), 0u);
    }
    // The optional subtables are not made.
    EXPECT_FALSE(std::filesystem::exists(*dir + "/SOURCE"));
}

// A caller column with a schema name replaces that column at its place, so UVW stays first. New
// names are appended in the order given. Caller _keywords_ and other underscore keys are dropped,
// so MS_VERSION stays 2.0 and OWN is absent.
TEST(MsCreate, CallerColumnsReplaceInPlaceOrAppendKeywordsIgnored) {
    TempDir tmp;
    TableRecord columns;
    columns.set("DATA", column_dict("complex", 2));
    columns.set("UVW", column_dict("float", 1));
    columns.set("EXTRA", column_dict("int"));
    TableRecord keywords;
    keywords.set("MS_VERSION", RecordValue(3.0));
    keywords.set("OWN", RecordValue(int32_t{1}));
    columns.set("_keywords_", keywords);
    columns.set("_anything_", RecordValue(int32_t{5}));

    auto dir = create_default_ms(tmp / "x.ms", &columns);
    ASSERT_TRUE(dir) << dir.error().message();
    auto main = open_table(*dir);
    std::vector<std::string> want = names_of(*schema_desc("MS", false));
    want.push_back("DATA");
    want.push_back("EXTRA");
    EXPECT_EQ(names_of(main->desc()), want);
    const ColumnDesc& uvw = main->desc().columns[0];
    EXPECT_EQ(uvw.data_type, DataType::Float);
    EXPECT_EQ(uvw.ndim, 1);
    EXPECT_EQ(uvw.keywords.size(), 0u);  // replaced whole, keywords too
    EXPECT_EQ(main->desc().find_column("DATA")->data_type, DataType::Complex);
    EXPECT_EQ(main->desc().find_column("DATA")->kind, ColumnKind::Array);
    EXPECT_EQ(main->desc().keywords.size(), 13u);
    EXPECT_EQ(*main->desc().keywords.get("MS_VERSION"), RecordValue(2.0));
    EXPECT_EQ(main->desc().keywords.get("OWN"), nullptr);
}

// Each bad column yields an MsError::Desc whose message matches column_from_desc_dict's. The
// directory is never created, so the check runs before anything is written.
TEST(MsCreate, BadCallerColumnFailsBeforeAnythingIsWritten) {
    TempDir tmp;
    const std::pair<RecordValue, const char*> cases[] = {
        {RecordValue(int32_t{5}), "column BAD: expected a desc dict, got Int(5)"},
        {column_dict("text"), "column BAD: bad valueType text"},
        {TableRecord{}, "column BAD: missing string valueType (None)"},
    };
    for (const auto& [value, message] : cases) {
        TableRecord columns;
        columns.set("DATA", column_dict("complex", 2));
        columns.set("BAD", value);
        auto dir = create_default_ms(tmp / "x.ms", &columns);
        ASSERT_FALSE(dir);
        EXPECT_EQ(dir.error().message(), message);
        EXPECT_TRUE(std::holds_alternative<MsError::Desc>(dir.error().v));
        EXPECT_FALSE(std::filesystem::exists(tmp / "x.ms"));
    }
    // A column that converts but that no table can hold is refused as well.
    TableRecord columns;
    TableRecord bad = std::get<TableRecord>(column_dict("double", 2));
    bad.set("dataManagerType", RecordValue(std::string("NoSuchStMan")));
    columns.set("BAD", bad);
    auto dir = create_default_ms(tmp / "x.ms", &columns);
    ASSERT_FALSE(dir);
    EXPECT_NE(dir.error().message().find("NoSuchStMan"), std::string::npos) << dir.error().message();
    EXPECT_FALSE(std::filesystem::exists(tmp / "x.ms"));
}

// The parent path is a regular file, so the first write fails. The Write variant's message is the
// inner error's message and names that path.
TEST(MsCreate, WriteFailureCarriesTheWriteMessage) {
    TempDir tmp;
    std::ofstream(tmp / "file") << "not a directory";
    auto dir = create_default_ms(tmp / "file/x.ms", nullptr);
    ASSERT_FALSE(dir);
    ASSERT_TRUE(std::holds_alternative<MsError::Write>(dir.error().v));
    EXPECT_EQ(dir.error().message(), std::get<MsError::Write>(dir.error().v).error.message());
    EXPECT_NE(dir.error().message().find(tmp / "file"), std::string::npos) << dir.error().message();
}

// A file occupies FEED's place. Subtables are written in order, so DATA_DESCRIPTION, made earlier,
// is kept, and FIELD, which would come after, is never made.
TEST(MsCreate, SubtableWriteFailureKeepsWhatWasWritten) {
    TempDir tmp;
    std::filesystem::create_directories(tmp / "x.ms");
    std::ofstream(tmp / "x.ms/FEED") << "a file where the FEED table must go";
    auto dir = create_default_ms(tmp / "x.ms", nullptr);
    ASSERT_FALSE(dir);
    ASSERT_TRUE(std::holds_alternative<MsError::Write>(dir.error().v));
    EXPECT_NE(dir.error().message().find(tmp / "x.ms/FEED"), std::string::npos) << dir.error().message();
    // The main table and the subtables before FEED stay; none after it is made.
    EXPECT_EQ(open_table(tmp / "x.ms")->desc().keywords.size(), 13u);
    EXPECT_EQ(open_table(tmp / "x.ms/DATA_DESCRIPTION")->nrow(), 0u);
    EXPECT_FALSE(std::filesystem::exists(tmp / "x.ms/FIELD"));
}

// The second call without caller columns replaces the first tree. DATA is gone and only the 21
// schema columns remain.
TEST(MsCreate, RecreatingOverAnExistingTreeGivesTheNewOne) {
    TempDir tmp;
    TableRecord columns;
    columns.set("DATA", column_dict("complex", 2));
    ASSERT_TRUE(create_default_ms(tmp / "x.ms", &columns));
    auto dir = create_default_ms(tmp / "x.ms", nullptr);
    ASSERT_TRUE(dir) << dir.error().message();
    auto main = open_table(*dir);
    EXPECT_EQ(main->desc().find_column("DATA"), nullptr);
    EXPECT_EQ(main->desc().columns.size(), 21u);
}

}  // namespace
}  // namespace orvala
