/*
 * Checks the name lookups of ValueType. CASA value-type names match in any letter case, numpy
 * dtype names match only as spelled exactly, and a failed lookup returns an error holding the
 * rejected name and a quoted message.
 */
#include "format/types.h"

#include <gtest/gtest.h>

namespace orvala {
namespace {

TEST(ValueType, CasaNamesAndAliasesInAnyCase) {
    // Each CASA spelling, whatever its letter case, must map to a type whose numpy name is the
    // second entry, so case folding and aliases are both covered.
    struct Case { const char* name; const char* numpy; };
    const Case cases[] = {
        {"boolean", "bool"}, {"Bool", "bool"}, {"BOOL", "bool"}, {"uchar", "uint8"},
        {"byte", "uint8"}, {"smallint", "int16"}, {"USmallInt", "uint16"},
        {"Integer", "int32"}, {"uinteger", "uint32"}, {"int64", "int64"},
        {"float", "float32"}, {"double", "float64"}, {"fcomplex", "complex64"},
        {"dcomplex", "complex128"}, {"string", "object"}, {"record", "record"},
    };
    for (const auto& c : cases) {
        auto type = value_type_from_casa_name(c.name);
        ASSERT_TRUE(type.has_value()) << c.name;
        EXPECT_STREQ(numpy_name(*type), c.numpy) << c.name;
    }
}

TEST(ValueType, RejectsOtherNamesKeepingThemAsGiven) {
    // Surrounding spaces, names outside the known list, and "INT32" are all rejected, even though
    // "int32" is a numpy name; the error keeps the name exactly as it was passed, including the
    // empty string.
    for (const char* name : {"", " INT", "INT ", "char", "Table", "INT32"}) {
        auto type = value_type_from_casa_name(name);
        ASSERT_FALSE(type.has_value()) << name;
        EXPECT_EQ(type.error().name, name);
    }
    EXPECT_EQ(value_type_from_casa_name("").error().message(),
              "unknown CASA value type name: \"\"");
    EXPECT_EQ(value_type_from_casa_name("tAbLe").error().message(),
              "unknown CASA value type name: \"tAbLe\"");
}

TEST(ValueType, NumpyNamesAreExact) {
    EXPECT_STREQ(casa_name(*value_type_from_numpy_name("float64")), "DOUBLE");
    EXPECT_STREQ(casa_name(*value_type_from_numpy_name("uint8")), "BYTE");
    EXPECT_STREQ(casa_name(*value_type_from_numpy_name("object")), "STRING");
    // Unlike CASA names, numpy names have no case folding, so the upper-case form fails.
    EXPECT_FALSE(value_type_from_numpy_name("FLOAT64").has_value());
    EXPECT_EQ(value_type_from_numpy_name("int").error().message(), "unknown numpy dtype: \"int\"");
}

}  // namespace
}  // namespace orvala
