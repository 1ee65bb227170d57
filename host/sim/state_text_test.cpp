/*
 * Checks that escaping gives the expected word and that unescaping restores the original bytes,
 * among them a NUL and 0xff. It also checks that malformed escapes are refused and that lower-case
 * hex is accepted.
 */
#include "host/sim/state_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kest::sim {
namespace {

TEST(state_text, escaping_makes_one_word_and_reads_back) {
    struct escape_case {
        std::string text, specials, escaped;
    };
    // The explicit length of the last text keeps the NUL inside it.
    const escape_case cases[] = {
        {"plain", ",", "plain"},
        {"", ",", ""},
        {"a b\tc", "", "a%20b%09c"},
        {"50%,x=y", ",", "50%25%2Cx=y"},
        {"50%,x=y", "=", "50%25,x%3Dy"},
        {std::string("\x7f\xff\0z", 4), "", "%7F%FF%00z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_text(c.text, c.specials), c.escaped) << c.escaped;
        std::string back;
        ASSERT_TRUE(unescape_text(c.escaped, &back)) << c.escaped;
        EXPECT_EQ(back, c.text);
    }
    std::string out = "kept";
    // In "a%0" the fault comes after a character that was already decoded.
    for (const char* bad : {"%", "%4", "%G0", "a%0"}) {
        EXPECT_FALSE(unescape_text(bad, &out)) << bad;
    }
    EXPECT_EQ(out, "kept");  // a refused text leaves the output alone
    ASSERT_TRUE(unescape_text("%2c%2C", &out));
    EXPECT_EQ(out, ",,");
}

}  // namespace
}  // namespace kest::sim
