#include "base/ascii.h"

#include <gtest/gtest.h>

namespace mailunwrap {
namespace {

TEST(Ascii, OnlyTheAsciiLettersFoldTheirCase) {
    struct Case {
        std::string_view a, b;
        bool equal;
    } cases[] = {
        {"Content-Type", "content-type", true},
        {"QUOTED-PRINTABLE", "quoted-printable", true},
        {"", "", true},
        {"7bit", "7BIT", true},
        {"text", "texts", false},
        {"@[", "`{", false},      // the neighbours of the letters stay apart
        {"\xC4", "\xE4", false},  // Latin-1 letters are not ASCII
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equalsIgnoreAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(equalsIgnoreAsciiCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
    EXPECT_EQ(lowerAscii(std::string("Mixed-CASE \xC4@[Z")), "mixed-case \xC4@[z");
    EXPECT_TRUE(startsWithIgnoreAsciiCase("Content-Description", "content-"));
    EXPECT_FALSE(startsWithIgnoreAsciiCase("Content", "content-"));
    EXPECT_FALSE(startsWithIgnoreAsciiCase("X-Content-Type", "content-"));
}

}  // namespace
}  // namespace mailunwrap
