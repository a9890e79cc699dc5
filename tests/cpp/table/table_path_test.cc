// The rules for paths that callers name: what is refused, and why.
#include <gtest/gtest.h>

#include "table/table_path.h"

namespace orvala {
namespace {

TEST(TablePath, Refusals) {
    using namespace std::string_literals;
    struct Case {
        std::string path;
        bool readable;  // may name a table to read
        bool target;    // may be created, copied to or removed
    };
    const Case cases[] = {
        {"x.tab", true, true},          {"/abs/x.tab/", true, true},  {"a/./b", true, true},
        {"..x", true, true},            {"x.", true, true},           {"", false, false},
        {"a\0b"s, false, false},        {"x\0"s, false, false},       {"/", true, false},
        {"//", true, false},            {".", true, false},           {"./", true, false},
        {"..", true, false},            {"x.tab/.", true, false},     {"x.tab/..//", true, false},
        {"/..", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(!path_refusal(c.path), c.readable) << c.path;
        EXPECT_EQ(!target_refusal(c.path), c.target) << c.path;
    }
    EXPECT_EQ(*path_refusal(""), "empty table path");
    EXPECT_EQ(*path_refusal("a\0b"s), "table path \"a\\0b\" holds a NUL character");
}

TEST(TablePath, TrailingSlashesAndClipping) {
    EXPECT_EQ(without_trailing_slashes("lnk//"), "lnk");
    EXPECT_EQ(without_trailing_slashes("///"), "/");
    EXPECT_EQ(clipped(std::string(150, 'a')), std::string(150, 'a'));
    // Cut at a character boundary: "é" is two bytes, the 200th byte its second.
    const std::string long_text = std::string(199, 'a') + "\xc3\xa9" + std::string(50, 'b');
    EXPECT_EQ(clipped(long_text), std::string(199, 'a') + "...");
}

}  // namespace
}  // namespace orvala
