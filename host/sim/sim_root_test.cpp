/*
 * Checks the path mapping first as plain text and then through a sim_host that opens, reads and
 * creates real files under the fixture's root. The working directory test moves the whole process
 * about, because relative paths and getcwd are answered from its real directory.
 */
#include "host/sim/sim_root.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>

#include "host/sim/sim_host.h"
#include "tests/support/sim_host_fixture.h"

namespace kest::sim {
namespace {

TEST(normalize_path, stays_inside_the_root) {
    struct case_t {
        const char* path;
        const char* cwd;
        const char* expected;
    };
    // Each row folds path from cwd. The rows with too many ".." must stop at "/", a trailing slash
    // must survive, and the empty path must stay empty whatever cwd is.
    const case_t cases[] = {
        {"/etc/kest/config", "/", "/etc/kest/config"},
        {"/../../etc/passwd", "/", "/etc/passwd"},
        {"/etc/../../../..", "/", "/"},
        {"..", "/", "/"},
        {"../../x", "/dev/kest", "/x"},
        {"config", "/etc/kest", "/etc/kest/config"},
        {"./a//b/./c", "/", "/a/b/c"},
        {"/etc/kest/", "/", "/etc/kest/"},
        {"/", "/", "/"},
        {"", "/etc", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_path(c.path, c.cwd), c.expected) << c.path << " from " << c.cwd;
    }
}

TEST(sim_root_open, refuses_what_is_not_a_host) {
    std::string error;
    sim_root root;
    EXPECT_FALSE(sim_root::open("relative/dir", &root, &error));
    EXPECT_NE(error.find("not an absolute path"), std::string::npos) << error;
    // "/" passes the check for an absolute path, so this refusal comes from the marker file, which
    // the machine's own root is expected to lack.
    EXPECT_FALSE(sim_root::open("/", &root, &error));
    EXPECT_NE(error.find("not a simulated host"), std::string::npos) << error;
}

using sim_root_paths = test::sim_host_fixture;

// ".." and absolute paths never reach the real machine's files.
TEST_F(sim_root_paths, dot_dot_does_not_leave_the_root) {
    write_real("/etc/passwd", "simulated\n");
    sim_host h(root_);
    for (const char* path : {"/../../../etc/passwd", "/etc/kest/../../../../etc/passwd",
                             "../../../../../etc/passwd"}) {
        int fd = h.open(path, O_RDONLY, 0);
        ASSERT_GE(fd, 0) << path;
        char buf[64] = {};
        // Ten bytes are the nine letters and the newline. Reading one byte less than the buffer
        // holds keeps it terminated for the string comparison.
        EXPECT_EQ(h.read(fd, buf, sizeof buf - 1), 10) << path;
        EXPECT_STREQ(buf, "simulated\n") << path;
        h.close(fd);
    }
    EXPECT_EQ(h.mkdir("/../../made", 0755), 0);
    EXPECT_TRUE(std::filesystem::is_directory(real("/made")));
}

TEST_F(sim_root_paths, getcwd_is_relative_to_the_root_inside_it) {
    sim_host h(root_);
    char buf[256];

    std::filesystem::current_path(real("/etc/kest"));
    ASSERT_NE(h.getcwd(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "/etc/kest");
    // A relative path is taken from there.
    write_real("/etc/kest/config", "x");
    host_stat st;
    EXPECT_EQ(h.stat("config", &st), 0);
    EXPECT_EQ(h.stat("../kest/config", &st), 0);

    // At the root itself nothing follows the prefix, and the answer must be "/", not an empty
    // string.
    std::filesystem::current_path(dir_);
    ASSERT_NE(h.getcwd(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "/");

    std::filesystem::current_path(temp_);  // outside the root
    ASSERT_NE(h.getcwd(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "/");
    // From outside, a relative path starts at the simulated "/", so this finds the file written
    // above.
    EXPECT_EQ(h.stat("etc/kest/config", &st), 0);

    std::filesystem::current_path(real("/etc/kest"));
    EXPECT_EQ(h.getcwd(buf, 9), nullptr);  // "/etc/kest" needs 10 bytes
    EXPECT_EQ(errno, ERANGE);
}

}  // namespace
}  // namespace kest::sim
