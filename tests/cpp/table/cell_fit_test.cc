/*
 * Checks cell_misfit against a table of cases, each pairing a column description with a value and
 * the misfit kind expected, or none. The cases cover scalar, fixed-shape array, varying array and
 * record columns. A wrong-shape result must also report both shapes.
 */
#include "table/cell_fit.h"

#include <gtest/gtest.h>

#include "support/flush_fixtures.h"

namespace orvala {
namespace {

TEST(CellFit, KindTypeAndFixedShape) {
    using test::column;
    const ColumnDesc scalar = column("A", DataType::Int, "StandardStMan", "S");
    const ColumnDesc fixed = column("F", DataType::Float, "StandardStMan", "S", ColumnKind::Array,
                                    std::vector<int64_t>{3, 2});  // cells of C-order shape [2, 3]
    const ColumnDesc varying = column("V", DataType::Float, "StandardStMan", "S", ColumnKind::Array);
    const ColumnDesc record = column("R", DataType::Record, "StandardStMan", "S", ColumnKind::Record);
    const RecordValue f23 = ArrayValue{{2, 3}, std::vector<float>(6)};
    const RecordValue f32 = ArrayValue{{3, 2}, std::vector<float>(6)};
    const RecordValue d23 = ArrayValue{{2, 3}, std::vector<double>(6)};
    using K = CellMisfit::Kind;
    struct Case {
        const ColumnDesc* col;
        RecordValue value;
        std::optional<K> misfit;
    };
    const Case cases[] = {
        {&scalar, RecordValue(int32_t{1}), std::nullopt},
        {&scalar, RecordValue(int64_t{1}), K::WrongType},  // numbers are coerced before this check
        {&scalar, f23, K::WrongType},
        {&fixed, f23, std::nullopt},
        {&fixed, f32, K::WrongShape},
        {&fixed, d23, K::WrongType},
        {&fixed, RecordValue(1.0f), K::WrongType},
        {&varying, f32, std::nullopt},
        {&record, RecordValue(TableRecord{}), std::nullopt},
        {&record, RecordValue(std::string("x")), K::WrongType},
    };
    for (const auto& c : cases) {
        auto m = cell_misfit(*c.col, c.value);
        // ASSERT rather than EXPECT: when a misfit is present or absent against expectation, the
        // loop stops, so the kind and shape checks below never read an empty optional.
        ASSERT_EQ(m.has_value(), c.misfit.has_value()) << c.col->name << " " << value_kind_name(c.value);
        if (!m) continue;
        EXPECT_EQ(m->kind, *c.misfit);
        if (m->kind == K::WrongShape) {
            // shape is the value's own shape, {3, 2}. fixed is the column's shape in the value's C
            // order, {2, 3}, which is the storage shape given to column() reversed.
            EXPECT_EQ(m->shape, (std::vector<uint32_t>{3, 2}));
            EXPECT_EQ(m->fixed, (std::vector<uint32_t>{2, 3}));
        }
    }
}

}  // namespace
}  // namespace orvala
