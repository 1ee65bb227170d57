#include "host/sim/state_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "host/sim/node_table.h"
#include "tests/support/sim_host_fixture.h"

namespace kest::sim {
namespace {

using state_file = test::sim_host_fixture;

// A damaged or foreign state file cannot make a process take all the memory:
// reads stop at the bound, with a message naming the file.
TEST_F(state_file, reads_are_bounded) {
    const std::string path = temp_ + "/text";
    {
        std::ofstream out(path, std::ios::binary);
        out << "0123456789";
    }
    std::string text, error;
    ASSERT_TRUE(read_text_file(path, &text, &error, false, 10)) << error;
    EXPECT_EQ(text, "0123456789");
    EXPECT_FALSE(read_text_file(path, &text, &error, false, 9));
    EXPECT_NE(error.find(path + " is larger than 9 bytes"), std::string::npos) << error;
    EXPECT_TRUE(text.empty());

    // The node table is one of them (sparse beyond the bound, so it costs no disk).
    ASSERT_EQ(::truncate(root_.state_path(nodes_file).c_str(),
                         static_cast<off_t>(max_state_file_bytes) + 1), 0);
    std::vector<node_record> nodes;
    EXPECT_FALSE(load_nodes(root_, &nodes, &error));
    EXPECT_NE(error.find("is larger than"), std::string::npos) << error;
    node_record admin;
    EXPECT_FALSE(find_node(root_, "/dev/kest/admin", &admin));
}

TEST(state_text, escaping_makes_one_word_and_reads_back) {
    struct escape_case {
        std::string text, specials, escaped;
    };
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
    for (const char* bad : {"%", "%4", "%G0", "a%0"}) {
        EXPECT_FALSE(unescape_text(bad, &out)) << bad;
    }
    EXPECT_EQ(out, "kept");  // a refused text leaves the output alone
    ASSERT_TRUE(unescape_text("%2c%2C", &out));
    EXPECT_EQ(out, ",,");
}

}  // namespace
}  // namespace kest::sim
