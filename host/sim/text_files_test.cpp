#include "host/sim/text_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/files.h"

namespace kest::sim {
namespace {

// A damaged or foreign file cannot make a process take all the memory: reads
// stop at the bound, with a message naming the file.
TEST(text_files, reads_are_bounded) {
    test::temp_dir dir;
    const std::string path = dir.path() + "/text";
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
}

}  // namespace
}  // namespace kest::sim
