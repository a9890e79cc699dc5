/*
 * Checks column_problem, which gives no value for a column description the writers can store and
 * otherwise a message with the reason. The accepted cases cover each of the four writable managers
 * with scalar, array and record kinds. The refused cases cover empty or NUL-holding names, an ndim
 * at odds with the shape, an unknown manager, and tiled managers given anything but arrays of
 * numbers or booleans.
 */
#include "table/column_check.h"

#include <gtest/gtest.h>

namespace orvala {
namespace {

// The data-manager group is set to the same string as the manager type.
ColumnDesc column(std::string name, DataType type, std::string manager, ColumnKind kind) {
    ColumnDesc c;
    c.name = std::move(name);
    c.data_type = type;
    c.data_manager_type = std::move(manager);
    c.data_manager_group = c.data_manager_type;
    c.kind = kind;
    return c;
}

TEST(ColumnCheck, ColumnsTheWritersTake) {
    const ColumnDesc good[] = {
        column("A", DataType::Double, "StandardStMan", ColumnKind::Scalar),
        column("B", DataType::Int, "IncrementalStMan", ColumnKind::Scalar),
        column("C", DataType::Bool, "TiledColumnStMan", ColumnKind::Array),
        column("D", DataType::DComplex, "TiledShapeStMan", ColumnKind::Array),
        column("R", DataType::Record, "StandardStMan", ColumnKind::Record),
        column("name with blanks and é", DataType::String, "StandardStMan", ColumnKind::Array),
    };
    for (const auto& c : good) EXPECT_EQ(column_problem(c), std::nullopt) << c.name;
}

TEST(ColumnCheck, ColumnsRefusedWithTheirReason) {
    auto shaped = [](int32_t ndim, std::vector<int64_t> storage_shape) {
        ColumnDesc c = column("S", DataType::Float, "StandardStMan", ColumnKind::Array);
        c.ndim = ndim;
        c.shape = std::move(storage_shape);
        return c;
    };
    // ndim 2 with a two-entry shape passes. So do ndim -1 and 0 with a one-entry shape, and an
    // empty shape with ndim 5.
    EXPECT_EQ(column_problem(shaped(2, {4, 3})), std::nullopt);
    EXPECT_EQ(column_problem(shaped(-1, {3})), std::nullopt);
    EXPECT_EQ(column_problem(shaped(0, {3})), std::nullopt);
    EXPECT_EQ(column_problem(shaped(5, {})), std::nullopt);

    struct Case { ColumnDesc column; std::string message; };
    // The message prints the shape reversed from the storage shape {4, 3}, as [3, 4], and the NUL
    // as an escape.
    const Case cases[] = {
        {column("", DataType::Int, "StandardStMan", ColumnKind::Scalar), "column names must not be empty"},
        {column(std::string("a\0b", 3), DataType::Int, "StandardStMan", ColumnKind::Scalar),
         "column name \"a\\0b\" holds a NUL character"},
        {shaped(1, {4, 3}), "column S: ndim 1 does not match the shape [3, 4]"},
        {column("M", DataType::Int, "MyStMan", ColumnKind::Scalar),
         "column M: data manager type \"MyStMan\" cannot be written (StandardStMan, IncrementalStMan, "
         "TiledColumnStMan and TiledShapeStMan can)"},
        {column("T", DataType::Double, "TiledColumnStMan", ColumnKind::Scalar),
         "column T: TiledColumnStMan stores array columns of numbers and booleans only"},
        {column("T", DataType::String, "TiledShapeStMan", ColumnKind::Array),
         "column T: TiledShapeStMan stores array columns of numbers and booleans only"},
        {column("T", DataType::Record, "TiledShapeStMan", ColumnKind::Record),
         "column T: TiledShapeStMan stores array columns of numbers and booleans only"},
    };
    for (const auto& c : cases) EXPECT_EQ(column_problem(c.column), c.message);
}

}  // namespace
}  // namespace orvala
