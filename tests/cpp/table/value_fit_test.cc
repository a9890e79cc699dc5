/*
 * Tests for the checks that decide whether a number can be stored in a column of a given DataType
 * without changing its value. check_fit returns nothing when the value fits. Otherwise it returns
 * a FitError whose kind (OutOfRange, NotFinite or NotReal) says why, and whose message names the
 * value and the column. first_misfit runs the same check over a span and reports the first refused
 * element as text. coerce_scalar converts a RecordValue to the column's type or refuses it.
 * holds_exactly says which buffer types can hold a column's values without loss.
 */
#include "table/value_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace orvala {
namespace {

using Kind = FitError::Kind;
// NaN and infinity are the non-finite inputs: integer columns refuse them with NotFinite, while
// Float, Double and complex columns accept them.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The edges of every integer range, from each kind of source number.
TEST(ValueFit, IntegersFitTheirColumnRangeExactly) {
    // lo and hi are the inclusive bounds of each column type. They are held as int64_t so that
    // UINT32_MAX + 1 (4294967296) and INT32_MIN - 1 are exact and do not wrap.
    struct Case { DataType type; int64_t lo, hi; };
    const Case cases[] = {
        {DataType::Bool, 0, 1},
        {DataType::UChar, 0, 255},
        {DataType::Short, -32768, 32767},
        {DataType::UShort, 0, 65535},
        {DataType::Int, INT32_MIN, INT32_MAX},
        {DataType::UInt, 0, UINT32_MAX},
    };
    for (const auto& c : cases) {
        const char* name = data_type_name(c.type);
        EXPECT_FALSE(check_fit(c.lo, c.type)) << name;
        EXPECT_FALSE(check_fit(c.hi, c.type)) << name;
        // The same upper bound, given as an unsigned 64-bit number, so the unsigned source path is
        // checked at the edge too.
        EXPECT_FALSE(check_fit(static_cast<uint64_t>(c.hi), c.type)) << name;
        // Computed in int64_t, so for Int this is -2147483649, and for the unsigned types it is
        // -1, which no unsigned column holds.
        EXPECT_EQ(check_fit(c.lo - 1, c.type)->kind, Kind::OutOfRange) << name;
        EXPECT_EQ(check_fit(c.hi + 1, c.type)->kind, Kind::OutOfRange) << name;
        // One past the bound as an unsigned source, for example 65536 for UShort.
        EXPECT_EQ(check_fit(static_cast<uint64_t>(c.hi) + 1, c.type)->kind, Kind::OutOfRange) << name;
        // Bool gets no real cases: a real into a Bool column is refused as NotReal, not by range.
        if (c.type == DataType::Bool) continue;
        // Reals keep their integer part, which must be in range.
        EXPECT_FALSE(check_fit(static_cast<double>(c.hi) + 0.9, c.type)) << name;
        EXPECT_FALSE(check_fit(static_cast<double>(c.lo) - 0.9, c.type)) << name;
        // Exactly one past either bound, such as 32768.0 or -32769.0 for Short, has an integer
        // part out of range.
        EXPECT_EQ(check_fit(static_cast<double>(c.hi) + 1, c.type)->kind, Kind::OutOfRange) << name;
        EXPECT_EQ(check_fit(static_cast<double>(c.lo) - 1, c.type)->kind, Kind::OutOfRange) << name;
    }
    // Int64 is left out of the table because its bounds cannot be stepped past in int64_t. Its
    // edges are tested with INT64_MIN, the unsigned 2^63, and the doubles -2^63 (exactly
    // INT64_MIN, so it fits) and 2^63 (one past INT64_MAX, which a double cannot represent).
    EXPECT_FALSE(check_fit(INT64_MIN, DataType::Int64));
    EXPECT_EQ(check_fit(uint64_t{1} << 63, DataType::Int64)->kind, Kind::OutOfRange);
    EXPECT_FALSE(check_fit(-0x1p63, DataType::Int64));
    EXPECT_EQ(check_fit(0x1p63, DataType::Int64)->kind, Kind::OutOfRange);
}

TEST(ValueFit, RealsAndComplexNumbers) {
    // refused holds the expected error kind, or nullopt when the value must fit. complex chooses
    // whether the complex overload or the real overload of check_fit is called.
    struct Case { std::complex<double> value; bool complex; DataType type; std::optional<Kind> refused; };
    const Case cases[] = {
        {kNaN, false, DataType::Int, Kind::NotFinite},
        {-kInf, false, DataType::Int64, Kind::NotFinite},
        {kNaN, false, DataType::Float, std::nullopt},
        {kInf, false, DataType::Double, std::nullopt},
        {1.0, false, DataType::Bool, Kind::NotReal},
        {3.4e38, false, DataType::Float, std::nullopt},   // rounds to FLT_MAX
        {3.5e38, false, DataType::Float, Kind::OutOfRange},  // would be an infinity
        {-1e300, false, DataType::Complex, Kind::OutOfRange},
        {1e300, false, DataType::Double, std::nullopt},
        {{1.0, 0.0}, true, DataType::Double, Kind::NotReal},  // even with no imaginary part
        {{1.0, 2.0}, true, DataType::Int, Kind::NotReal},
        {{1.0, 2.0}, true, DataType::Bool, Kind::NotReal},
        {{1.0, 1e300}, true, DataType::Complex, Kind::OutOfRange},
        {{1.0, 1e300}, true, DataType::DComplex, std::nullopt},
        {{kNaN, 1.0}, true, DataType::Complex, std::nullopt},
    };
    for (const auto& c : cases) {
        // A real case passes only value.real(), so it goes through the real overload even though
        // Case stores a complex number.
        auto e = c.complex ? check_fit(c.value, c.type) : check_fit(c.value.real(), c.type);
        // The error is mapped to an optional kind, so that "fits" and each kind of refusal compare
        // in one expectation.
        EXPECT_EQ(e ? std::optional<Kind>(e->kind) : std::nullopt, c.refused)
            << c.value << " into " << data_type_name(c.type);
    }
}

// long double values beyond the double range fit no column, not even Double or DComplex.
TEST(ValueFit, ExtendedPrecisionBeyondDoubleFitsNoColumn) {
    // Where long double has no wider exponent than double, the huge value below could not be
    // formed, so the test is skipped.
    if (std::numeric_limits<long double>::max_exponent <= std::numeric_limits<double>::max_exponent) {
        GTEST_SKIP() << "long double is no wider than double here";
    }
    // Four times DBL_MAX is finite in a wider long double but larger than any double, so every
    // column type refuses it as OutOfRange.
    const long double huge = static_cast<long double>(std::numeric_limits<double>::max()) * 4;
    for (DataType t : {DataType::Double, DataType::DComplex, DataType::Int64}) {
        EXPECT_EQ(check_fit(huge, t)->kind, Kind::OutOfRange) << data_type_name(t);
    }
    EXPECT_EQ(check_fit(std::complex<long double>(1, -huge), DataType::DComplex)->kind, Kind::OutOfRange);
    // For a real column, a complex source is reported as NotReal before its out-of-range imaginary
    // part is considered.
    EXPECT_EQ(check_fit(std::complex<long double>(1, -huge), DataType::Double)->kind, Kind::NotReal);
    // 1.25 is exact in float, so narrowing from long double loses nothing and is accepted.
    EXPECT_FALSE(check_fit(1.25L, DataType::Float));
    EXPECT_EQ(check_fit(static_cast<long double>(kNaN), DataType::Int)->kind, Kind::NotFinite);
    EXPECT_FALSE(check_fit(static_cast<long double>(kInf), DataType::Double));
}

// OutOfRange messages print the value in decimal (2^40 is 1099511627776), NotFinite messages print
// nan, and NotReal messages name the source kind rather than the value. Bool's valueType is
// spelled boolean.
TEST(ValueFit, MessagesNameTheValueAndTheColumn) {
    EXPECT_EQ(check_fit(int64_t{1} << 40, DataType::Int)->message("I", DataType::Int),
              "value 1099511627776 is out of range for column I (valueType int)");
    EXPECT_EQ(check_fit(kNaN, DataType::Int)->message("I", DataType::Int),
              "value nan cannot be stored in column I (valueType int)");
    EXPECT_EQ(check_fit(std::complex<double>(1, 2), DataType::Double)->message("D", DataType::Double),
              "complex values cannot be stored in column D (valueType double)");
    EXPECT_EQ(check_fit(2.5, DataType::Bool)->message("B", DataType::Bool),
              "float values cannot be stored in column B (valueType boolean)");
}

// first_misfit returns the first element that does not fit, with its value as decimal text, or
// nothing when all fit.
TEST(ValueFit, FirstMisfitOfASpan) {
    const std::vector<uint64_t> unsigned_values{1, 2, UINT64_MAX, 3};
    auto e = first_misfit(std::span<const uint64_t>(unsigned_values), DataType::Int64);
    ASSERT_TRUE(e);
    // UINT64_MAX is above INT64_MAX, so the third element is the first refused for Int64, and it
    // is printed unsigned.
    EXPECT_EQ(e->value, "18446744073709551615");
    const std::vector<float> reals{1.5f, -2.5f};
    // 1.5f and -2.5f truncate to 1 and -2, both within Short, so the span fits.
    EXPECT_FALSE(first_misfit(std::span<const float>(reals), DataType::Short));
    const std::vector<int8_t> small{-1, 0, 1};
    EXPECT_EQ(first_misfit(std::span<const int8_t>(small), DataType::UInt)->value, "-1");
}

// coerce_scalar either returns the value converted to the column's element type or returns a
// FitError.
TEST(ValueFit, CoercedScalarsKeepTheirValueOrAreRefused) {
    auto big = coerce_scalar(DataType::Int, RecordValue(int64_t{1} << 40));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind, Kind::OutOfRange);
    // An int32 of -7 is narrowed to an int16 with the same value.
    EXPECT_EQ(*coerce_scalar(DataType::Short, RecordValue(int32_t{-7})), RecordValue(int16_t{-7}));
    EXPECT_EQ(*coerce_scalar(DataType::Double, RecordValue(int64_t{1} << 40)), RecordValue(0x1p40));
    // 0.1 is not exact in float, but rounding within range is accepted, and the stored value is
    // the float nearest to it.
    EXPECT_EQ(*coerce_scalar(DataType::Float, RecordValue(0.1)), RecordValue(0.1f));
    EXPECT_EQ(coerce_scalar(DataType::Float, RecordValue(1e300)).error().kind, Kind::OutOfRange);
    EXPECT_EQ(*coerce_scalar(DataType::DComplex, RecordValue(2.0)), RecordValue(std::complex<double>(2.0, 0.0)));
    // An imaginary part of 1e39 exceeds the float range, so Complex refuses the value even though
    // the real part is 0.
    EXPECT_EQ(coerce_scalar(DataType::Complex, RecordValue(std::complex<double>(0, 1e39))).error().kind,
              Kind::OutOfRange);
    // Left for the put's type check: reals for integers, complex for reals,
    // numbers for Bool columns.
    EXPECT_EQ(*coerce_scalar(DataType::Int, RecordValue(1.5)), RecordValue(1.5));
    EXPECT_EQ(*coerce_scalar(DataType::Double, RecordValue(std::complex<double>(1, 2))),
              RecordValue(std::complex<double>(1, 2)));
    EXPECT_EQ(*coerce_scalar(DataType::Bool, RecordValue(int32_t{1})), RecordValue(int32_t{1}));
}

// Every column type against every buffer type: the buffers that hold the
// column's values exactly, by the types' ranges and mantissas.
TEST(ValueFit, BuffersThatHoldAColumnExactly) {
    using T = DataType;
    // The buffer types tried for every column. String and Record appear only as column types, and
    // their empty rows show that no numeric buffer holds them.
    const T numeric[] = {T::Bool, T::UChar, T::Short, T::UShort, T::Int, T::UInt,
                         T::Int64, T::Float, T::Double, T::Complex, T::DComplex};
    struct Row { T column; std::vector<T> buffers; };
    const Row rows[] = {
        {T::Bool, {T::Bool, T::UChar, T::Short, T::UShort, T::Int, T::UInt, T::Int64, T::Float, T::Double,
                   T::Complex, T::DComplex}},
        {T::UChar, {T::UChar, T::Short, T::UShort, T::Int, T::UInt, T::Int64, T::Float, T::Double, T::Complex,
                    T::DComplex}},
        {T::Short, {T::Short, T::Int, T::Int64, T::Float, T::Double, T::Complex, T::DComplex}},
        {T::UShort, {T::UShort, T::Int, T::UInt, T::Int64, T::Float, T::Double, T::Complex, T::DComplex}},
        {T::Int, {T::Int, T::Int64, T::Double, T::DComplex}},
        {T::UInt, {T::UInt, T::Int64, T::Double, T::DComplex}},
        {T::Int64, {T::Int64}},
        {T::Float, {T::Float, T::Double, T::Complex, T::DComplex}},
        {T::Double, {T::Double, T::DComplex}},
        {T::Complex, {T::Complex, T::DComplex}},
        {T::DComplex, {T::DComplex}},
        {T::String, {}},
        {T::Record, {}},
    };
    for (const auto& row : rows) {
        for (T buffer : numeric) {
            // A buffer is expected to hold the column exactly when it appears in the row's list,
            // and otherwise expected not to.
            bool expected = std::find(row.buffers.begin(), row.buffers.end(), buffer) != row.buffers.end();
            EXPECT_EQ(holds_exactly(buffer, row.column), expected)
                << data_type_name(row.column) << " into " << data_type_name(buffer);
        }
    }
}

}  // namespace
}  // namespace orvala
