// A table with a column of every element type under every data manager
// that stores it, scalars and arrays of fixed and of varying shape, with
// values that differ from row to row (and that IncrementalStMan keeps in
// runs of equal values).
#pragma once

#include <gtest/gtest.h>

#include <complex>
#include <string>
#include <vector>

#include "support/flush_fixtures.h"

namespace orvala::test {

// The twelve element types, in the order all_types_columns walks them, so this order is also the
// table's column order.
inline const std::vector<DataType>& all_element_types() {
    static const std::vector<DataType> types{DataType::Bool,  DataType::UChar,   DataType::Short,    DataType::UShort,
                                             DataType::Int,   DataType::UInt,    DataType::Int64,    DataType::Float,
                                             DataType::Double, DataType::Complex, DataType::DComplex, DataType::String};
    return types;
}

// The element numbered `k` of a column of type `t`.
inline RecordValue typed_value(DataType t, uint64_t k) {
    // A signed copy of k, so the negations below happen before narrowing rather than on an
    // unsigned value.
    const auto i = static_cast<int64_t>(k);
    switch (t) {
        case DataType::Bool: return k % 3 == 0;
        // The cast wraps the product modulo 256: k = 40 gives 280, which is stored as 24.
        case DataType::UChar: return static_cast<uint8_t>(k * 7);
        case DataType::Short: return static_cast<int16_t>(-i * 100);
        case DataType::UShort: return static_cast<uint16_t>(k * 1000);
        case DataType::Int: return static_cast<int32_t>(-i * 100000);
        // Counts down from 4000000000, so the values lie above the largest 32-bit signed integer.
        case DataType::UInt: return static_cast<uint32_t>(4000000000u - k);
        // Already past 32 bits at k = 1 (999999999995); k = 0 gives -5.
        case DataType::Int64: return i * 1000000000000 - 5;
        case DataType::Float: return static_cast<float>(k) * 0.25f;
        case DataType::Double: return static_cast<double>(k) * 1.5 - 3;
        case DataType::Complex: return std::complex<float>(static_cast<float>(k), -0.5f * static_cast<float>(k));
        case DataType::DComplex: return std::complex<double>(0.1 * static_cast<double>(k), static_cast<double>(k));
        // Strings: every fifth one is empty, the others grow with k; k = 9 gives "v" plus 9 % 7 =
        // 2 x's plus "9", which is "vxx9".
        default: return k % 5 == 0 ? std::string() : "v" + std::string(k % 7, 'x') + std::to_string(k);
    }
}

// An array of `shape` (C order) whose elements are typed_value(t, seed + i).
inline ArrayValue typed_array(DataType t, std::vector<uint32_t> shape, uint64_t seed) {
    // n is the product of the extents: an empty shape gives 1 element, and any zero extent gives
    // none.
    uint64_t n = 1;
    for (uint32_t e : shape) n *= e;
    ArrayData data = *ArrayData::empty_of(t);
    std::visit(
        [&](auto& vec) {
            using E = typename std::decay_t<decltype(vec)>::value_type;
            // std::get throws std::bad_variant_access if typed_value's alternative for t is not
            // the vector's element type.
            for (uint64_t i = 0; i < n; ++i) vec.push_back(std::get<E>(typed_value(t, seed + i)));
        },
        static_cast<ArrayDataVariant&>(data));
    return ArrayValue{std::move(shape), std::move(data)};
}

struct AllTypesColumn {
    ColumnDesc desc;
    // The cell of a row.
    RecordValue (*cell)(DataType, uint64_t);
};

inline RecordValue scalar_cell(DataType t, uint64_t r) { return typed_value(t, r); }
// Rows 0-3 hold value 0 and rows 4-7 hold value 1, so the column has repeats for its manager to
// store as runs.
inline RecordValue run_cell(DataType t, uint64_t r) { return typed_value(t, r / 4); }  // runs of 4 equal values
// Each cell has 6 elements and the seeds step by 10, so rows never share elements: row 1 holds
// values 10 to 15.
inline RecordValue fixed_cell(DataType t, uint64_t r) { return typed_array(t, {2, 3}, r * 10); }
inline RecordValue varying_cell(DataType t, uint64_t r) {
    // The first extent r % 3 is zero on rows 0, 3, 6 and so on, which makes those cells empty; row
    // 5 gets shape {2, 2} seeded at 50.
    return typed_array(t, {static_cast<uint32_t>(r % 3), static_cast<uint32_t>(1 + r % 2)}, r * 10);
}

inline std::vector<AllTypesColumn> all_types_columns() {
    std::vector<AllTypesColumn> cols;
    auto name = [](const char* prefix, DataType t) { return std::string(prefix) + data_type_name(t); };
    for (DataType t : all_element_types()) {
        cols.push_back({column(name("S_", t), t, "StandardStMan", "S"), scalar_cell});
        cols.push_back({column(name("I_", t), t, "IncrementalStMan", "I"), run_cell});
        cols.push_back({column(name("SF_", t), t, "StandardStMan", "S", ColumnKind::Array, std::vector<int64_t>{3, 2}),
                        fixed_cell});
        cols.push_back({column(name("SV_", t), t, "StandardStMan", "S", ColumnKind::Array), varying_cell});
        // The tiled managers below get only Bool, Short, Int, Float, Double, Complex and DComplex.
        if (t == DataType::String || t == DataType::UChar || t == DataType::UShort || t == DataType::UInt ||
            t == DataType::Int64)
            continue;
        // Each tiled column has a group of its own, named after it, while the other columns share
        // group "S" or "I".
        cols.push_back({column(name("TC_", t), t, "TiledColumnStMan", "TC_" + std::string(data_type_name(t)),
                               ColumnKind::Array, std::vector<int64_t>{3, 2}),
                        fixed_cell});
        cols.push_back({column(name("TS_", t), t, "TiledShapeStMan", "TS_" + std::string(data_type_name(t)),
                               ColumnKind::Array),
                        varying_cell});
    }
    return cols;
}

inline std::string make_all_types_table(const std::string& name, uint64_t rows) {
    std::string dir = scratch_dir(name);
    auto cols = all_types_columns();
    TableDesc desc;
    desc.name = "alltypes";
    // One value list per column, kept parallel to desc.columns.
    std::vector<std::vector<RecordValue>> lists;
    for (const auto& c : cols) {
        desc.columns.push_back(c.desc);
        auto& list = lists.emplace_back();
        for (uint64_t r = 0; r < rows; ++r) list.push_back(c.cell(c.desc.data_type, r));
    }
    auto files = create_table(dir, desc, std::move(lists));
    // A failed create is only recorded as a test failure; the directory is returned either way.
    EXPECT_TRUE(files) << (files ? "" : files.error().message());
    return dir;
}

}  // namespace orvala::test
