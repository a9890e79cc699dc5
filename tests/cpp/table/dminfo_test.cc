// Data-manager info: what each manager's own header says, checked against
// the readers on tables of this system's writers and on the real
// Measurement Set.
#include <gtest/gtest.h>

#include <filesystem>

#include "storage/ism.h"
#include "storage/ssm.h"
#include "storage/tsm.h"
#include "support/flush_fixtures.h"
#include "table/dminfo.h"
#include "table/flush/create_table.h"

namespace orvala {
namespace {

using test::column;

// Measurement Set test data under the ORVALA_TEST_DATA directory; the last test reads it and its
// subtables.
const std::string kLwa = std::string(ORVALA_TEST_DATA) + "/lwa-downselected.ms";

// Opens the table at dir and reads its data-manager info; an error string is thrown as
// runtime_error so the test fails with that message.
DmInfoMap info_of(const std::string& dir) {
    auto t = test::open_table(dir);
    auto info = get_dminfo(t->dir(), t->dat());
    if (!info) throw std::runtime_error(info.error());
    return *info;
}

TEST(DmInfo, EveryManagerOfThisSystemsWriters) {
    TableDesc d;
    d.name = "dm";
    d.columns = {column("B", DataType::Int, "StandardStMan", "S"),
                 column("A", DataType::Double, "StandardStMan", "S"),
                 column("I", DataType::Int, "IncrementalStMan", "Inc"),
                 column("T", DataType::Float, "TiledColumnStMan", "Tc", ColumnKind::Array, std::vector<int64_t>{4, 2}),
                 column("V", DataType::Bool, "TiledShapeStMan", "Ts", ColumnKind::Array, std::vector<int64_t>{3})};
    std::vector<std::vector<RecordValue>> lists(5);
    for (int r = 0; r < 3; ++r) {
        lists[0].push_back(int32_t{r});
        lists[1].push_back(1.5 * r);
        lists[2].push_back(int32_t{7});
        lists[3].push_back(test::floats({2, 4}, std::vector<float>(8, 1.0f * r)));
        lists[4].push_back(ArrayValue{{3}, std::vector<bool>{true, false, r == 1}});
    }
    const std::string dir = test::scratch_dir("dminfo_writers");
    ASSERT_TRUE(create_table(dir, d, lists));
    DmInfoMap info = info_of(dir);
    // Five columns but four managers, since B and A share the StandardStMan group S.
    ASSERT_EQ(info.size(), 4u);

    // Keys are "*" followed by the manager's position counted from 1.
    const DmInfo& s = info.at("*1");
    EXPECT_EQ(s.type, "StandardStMan");
    EXPECT_EQ(s.name, "S");
    EXPECT_EQ(s.seqnr, 0u);
    EXPECT_EQ(s.columns, (std::vector<std::string>{"A", "B"}));  // sorted, not in table order
    // The spec's bucket size and index length must equal those in the manager file's own header.
    auto ssm = StandardStManFile::open(dir, 0, false);
    const auto& ss = std::get<DmSpec::Standard>(s.spec.v);
    EXPECT_EQ(ss.bucket_size, ssm->header().bucket_size);
    EXPECT_EQ(ss.index_length, ssm->header().index_length);
    EXPECT_EQ(ss.cache_size, 0u);

    const DmInfo& i = info.at("*2");
    EXPECT_EQ(i.name, "Inc");
    // 32768 is the bucket size the IncrementalStMan spec gives for this writer's table.
    EXPECT_EQ(std::get<DmSpec::Incremental>(i.spec.v).bucket_size, 32768u);

    const auto& tc = std::get<DmSpec::TiledColumn>(info.at("*3").spec.v);
    // The cube shape is the cell shape {4, 2} with the row count 3 appended.
    EXPECT_EQ(tc.cube_shapes, (std::vector<std::vector<int64_t>>{{4, 2, 3}}));
    const auto& ts = std::get<DmSpec::TiledShape>(info.at("*4").spec.v);
    ASSERT_EQ(ts.cubes.size(), 2u);  // the empty cube and the one holding the cells
    EXPECT_EQ(ts.cubes[1].cell_shape, (std::vector<int64_t>{3}));
    // Bool counts a byte an element here.
    EXPECT_EQ(ts.cubes[1].bucket_size, uint64_t{3} * static_cast<uint64_t>(ts.cubes[1].tile_shape[1]));
    // The fourth manager has seqnr 3, since sequence numbers count from 0.
    EXPECT_EQ(ts.seqnr, 3u);
}

TEST(DmInfo, KeysSortAsTextAndUnknownTypesOpenNothing) {
    // Eleven managers: keys *1, *10, *11, *2, ... in that order.
    TableDesc d;
    std::vector<std::vector<RecordValue>> lists;
    // Each column gets its own group, so there are eleven managers, one per column.
    for (int k = 0; k < 11; ++k) {
        d.columns.push_back(column("C" + std::to_string(k), DataType::Int, "StandardStMan", "G" + std::to_string(k)));
        lists.push_back({int32_t{k}});
    }
    const std::string dir = test::scratch_dir("dminfo_keys");
    ASSERT_TRUE(create_table(dir, d, lists));
    std::vector<std::string> keys, names;
    for (const auto& [key, dm] : info_of(dir)) {
        keys.push_back(key);
        names.push_back(dm.name);
    }
    // Keys sort as strings, so *10 and *11 come before *2.
    EXPECT_EQ(keys, (std::vector<std::string>{"*1", "*10", "*11", "*2", "*3", "*4", "*5", "*6", "*7", "*8", "*9"}));
    // names[1] belongs to key *10, the tenth manager, whose group is G9.
    EXPECT_EQ(names[1], "G9");

    // A type whose files this system does not read: its name only, no file
    // opened; managers it reads need their files (the first missing one is
    // named).
    const std::vector<DmBlob> blobs{{"TiledCellStMan", 0, {}}};
    // A table.dat of zero rows with one TiledCellStMan blob at sequence 0, every column mapped to
    // manager 0.
    auto dat = parse_table_dat(build_table_dat(0, d, blobs, std::vector<uint32_t>(d.columns.size(), 0)));
    ASSERT_TRUE(dat);
    const std::string empty = test::scratch_dir("dminfo_empty");
    // The empty directory holds no manager files, yet this succeeds because the type's files are
    // never opened.
    auto other = get_dminfo(empty, *dat);
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(std::get<DmSpec::Other>(other->at("*1").spec.v).type_name, "TiledCellStMan");
    EXPECT_EQ(other->at("*1").name, "TiledCellStMan");
    EXPECT_EQ(other->at("*1").columns.size(), 11u);
    auto stored = test::open_table(dir);
    // The stored table's managers are StandardStMan, whose files must be opened, so reading
    // against the empty directory fails and names table.f0.
    auto missing = get_dminfo(empty, stored->dat());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find(empty + "/table.f0"), std::string::npos) << missing.error();
}

TEST(DmInfo, RealMeasurementSetAgreesWithItsManagers) {
    int checked = 0;
    std::vector<std::string> tables{kLwa};
    // Each subtable of the Measurement Set is a directory and is checked too.
    for (const auto& entry : std::filesystem::directory_iterator(kLwa))
        if (entry.is_directory()) tables.push_back(entry.path().string());
    for (const std::string& dir : tables) {
        SCOPED_TRACE(dir);
        auto t = test::open_table(dir);
        DmInfoMap info = info_of(dir);
        ASSERT_EQ(info.size(), t->column_set().data_managers.size());
        size_t position = 0;
        for (const DataManager& dm : t->column_set().data_managers) {
            // Managers are visited in column-set order, so the key is built from the running
            // position.
            const DmInfo& i = info.at("*" + std::to_string(++position));
            EXPECT_EQ(i.type, dm.type_name);
            EXPECT_EQ(i.seqnr, dm.sequence);
            if (const auto* s = std::get_if<StandardStMan>(&dm.blob)) EXPECT_EQ(i.name, s->name);
            if (dm.kind() == DmKind::Incremental) {
                auto f = IsmFile::open(dir, dm.sequence, t->big_endian());
                EXPECT_EQ(std::get<DmSpec::Incremental>(i.spec.v).bucket_size, f->header().bucket_size);
            }
            if (is_tiled(dm.kind())) {
                auto f = TsmFile::open(dir, dm.sequence, t->big_endian());
                EXPECT_EQ(i.name, f->header().hypercolumn);  // table.dat keeps no name for them
                if (const auto* ts = std::get_if<DmSpec::TiledShape>(&i.spec.v)) {
                    ASSERT_EQ(ts->cubes.size(), f->header().cubes.size());
                    for (size_t c = 0; c < ts->cubes.size(); ++c)
                        EXPECT_EQ(ts->cubes[c].tile_shape, f->header().cubes[c].tile_shape);
                }
            }
            ++checked;
        }
    }
    // Guards against the loop visiting too few managers, which would let the test pass while
    // checking little.
    EXPECT_GT(checked, 20);
}

}  // namespace
}  // namespace orvala
