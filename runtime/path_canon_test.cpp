#include "runtime/path_canon.h"

#include "tests/support/naming_fake_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

struct free_deleter {
    void operator()(char* p) const { std::free(p); }
};

// The canonical form, or nullopt when fs_pathcanon gave no result.
std::optional<std::string> canon(const std::string& path) {
    static char stale[] = "stale";
    char* out = stale;  // a result left over from before must not survive
    fs_pathcanon(path.c_str(), &out);
    if (out == stale) {
        ADD_FAILURE() << "result pointer not set for \"" << path << "\"";
        return std::nullopt;
    }
    if (out == nullptr) return std::nullopt;
    std::unique_ptr<char, free_deleter> owned(out);
    return std::string(out);
}

class path_canon : public ::testing::Test {
protected:
    void SetUp() override { naming_test::install_fake_host(); }
};

struct canon_case {
    const char* cwd;
    const char* path;
    const char* expected;
};

TEST_F(path_canon, canonical_forms) {
    const canon_case cases[] = {
        {"/", "/a//b/./c/../d/", "/a/b/d"},
        {"/", "/..", "/"},
        {"/", "/", "/"},
        {"/", "///", "/"},
        {"/", "/dev/kest/zrlog1", "/dev/kest/zrlog1"},
        {"/", "//a", "/a"},
        {"/h", "x/y", "/h/x/y"},
        {"/", "x/y", "/x/y"},
        {"/h", ".", "/h"},
        {"/h", "./", "/h"},
        {"/", ".", "/"},
        {"/h", "", "/h"},
        {"/", "", "/"},
        {"/", "/.../.x/..x", "/.../.x/..x"},
        {"/", "/a/b/../../c", "/c"},
        {"/", "/a/././b/.", "/a/b"},
        {"/", "/a/b/..", "/a"},
        {"/", "/a/b/../.", "/a"},
        {"/", "/a/b/.././c", "/a/c"},
        {"/h/i", "../..", "/"},
        {"/h/i", "../../../x", "/x"},
        {"/h", "a/../../b", "/b"},
        {"/", "..", "/"},
        {"/h", "x//y/", "/h/x/y"},
        {"/h", "/abs", "/abs"},  // the current directory plays no part
    };
    for (const canon_case& c : cases) {
        naming_test::set_cwd(c.cwd);
        EXPECT_EQ(canon(c.path), std::optional<std::string>(c.expected))
            << "cwd " << c.cwd << ", path \"" << c.path << "\"";
    }
}

TEST_F(path_canon, unreadable_cwd_gives_no_result_for_a_relative_path_only) {
    naming_test::fail_cwd();
    EXPECT_EQ(canon("x/y"), std::nullopt);
    EXPECT_EQ(canon(""), std::nullopt);
    EXPECT_EQ(canon("/a/./b"), std::optional<std::string>("/a/b"));
}

TEST_F(path_canon, result_must_fit_its_allocation) {
    // 2047 characters and the terminator fill the 2048 bytes exactly.
    const std::string longest = "/" + std::string(fs_canon_size - 2, 'a');
    EXPECT_EQ(canon(longest), std::optional<std::string>(longest));
    EXPECT_EQ(canon(longest + "b"), std::nullopt);
    // A trailing slash that the canonical form drops does not count.
    EXPECT_EQ(canon(longest + "/"), std::optional<std::string>(longest));
    // Only the finished path must fit: ".." may shorten a long one.
    EXPECT_EQ(canon("/" + std::string(3000, 'a') + "/../b"), std::optional<std::string>("/b"));
    // The current directory counts towards the length of a relative path.
    naming_test::set_cwd("/" + std::string(2000, 'c'));
    EXPECT_EQ(canon(std::string(45, 'y')).value_or("").size(), fs_canon_size - 1);
    EXPECT_EQ(canon(std::string(46, 'y')), std::nullopt);
}

TEST_F(path_canon, a_cwd_too_long_for_the_buffer_gives_no_result) {
    naming_test::set_cwd("/" + std::string(fs_canon_size, 'c'));
    EXPECT_EQ(canon("x"), std::nullopt);
    EXPECT_EQ(canon("/x"), std::optional<std::string>("/x"));
}

}  // namespace
