/*
 * Runs the file wrappers against files in a temporary directory and compares both their return
 * values and the exact text they write to stderr. The failing calls run inside stderr_of, and
 * their results are carried out through captured locals that are checked afterwards. One test
 * swaps the host to get a partial write, since the wrappers do their work through host().
 */
#include "runtime/file_wrappers.h"

#include "tests/support/files.h"
#include "tests/support/host_doubles.h"
#include "tests/support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>

namespace {

using kest::test::temp_dir;
using kest::test::write_file;

// Expected messages are this prefix plus the text after the catalogue head, so a number such as
// :2692: does not appear in them.
const std::string head = "UX:zrfs kestattach: ERROR: ";

class file_wrappers_test : public kest::test::runtime_fixture {
protected:
    temp_dir dir_;
};

TEST_F(file_wrappers_test, fopen_and_open_report_a_path_they_cannot_open) {
    const std::string missing = dir_.file("no/such/config");
    // Starts non-null, as fd below starts at 0, so the checks pass only if the wrapper really
    // assigned its failure value.
    std::FILE* f = reinterpret_cast<std::FILE*>(1);
    EXPECT_EQ(stderr_of([&] { f = ks_fopen(missing.c_str(), "r"); }),
              head + "Cannot open file " + missing + "\n");
    EXPECT_EQ(f, nullptr);
    int fd = 0;
    EXPECT_EQ(stderr_of([&] { fd = ks_open(missing.c_str(), O_RDONLY, 0); }),
              head + "Cannot open file " + missing + "\n");
    EXPECT_EQ(fd, -1);
}

TEST_F(file_wrappers_test, open_write_read_close_round_trip) {
    const std::string path = dir_.file("config.lock");
    // The text has 23 characters, so with its terminator it fills the array exactly.
    const char record[24] = "lock record of 24 bytes";
    std::string err = stderr_of([&] {
        const int fd = ks_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(ks_write(fd, record, sizeof record, path.c_str()), 0);
        EXPECT_EQ(ks_close(fd), 0);
        std::FILE* f = ks_fopen(path.c_str(), "r");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(ks_fclose(f), 0);
        const int rd = ks_open(path.c_str(), O_RDONLY, 0);
        char back[24] = {};
        EXPECT_EQ(ks_read(rd, back, sizeof back, path.c_str()), 0);
        EXPECT_EQ(std::memcmp(back, record, sizeof record), 0);
        ks_close(rd);
    });
    EXPECT_EQ(err, "");
}

TEST_F(file_wrappers_test, a_short_or_failed_transfer_is_a_failure) {
    const std::string path = dir_.file("ten");
    write_file(path, "0123456789");
    struct row {
        bool reading;
        int open_flags;
        int length;
        const char* error;  // the error text in the message
    };
    // A length of -1 is refused with EINVAL before the host is called; the two descriptors opened
    // for the wrong direction fail in the host with EBADF.
    const row rows[] = {
        {true, O_RDONLY, 24, "read 10 of 24 bytes"},  // short: no system error to name
        {true, O_WRONLY, 4, "Bad file descriptor"},
        {false, O_RDONLY, 4, "Bad file descriptor"},
        {true, O_RDONLY, -1, "Invalid argument"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.length);
        const int fd = ks_open(path.c_str(), r.open_flags, 0);
        ASSERT_GE(fd, 0);
        char buf[32] = {};
        int result = 0;
        errno = ENOENT;  // a stale error must not show in the message
        const std::string err = stderr_of([&] {
            result = r.reading ? ks_read(fd, buf, r.length, "/etc/kest/config.lock")
                               : ks_write(fd, buf, r.length, "/etc/kest/config.lock");
        });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(err, head + (r.reading ? "Problem reading file " : "Problem writing file ") +
                           "/etc/kest/config.lock: " + r.error + "\n");
        ks_close(fd);
    }
}

// A host whose writes stop half-way, as a full device's may.
TEST_F(file_wrappers_test, a_short_write_says_how_far_it_got) {
    const std::string path = dir_.file("lock");
    kest::test::half_write_host half;
    // From here ks_open, ks_write and ks_close reach half through host().
    kest::set_host(&half);
    const int fd = ks_open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const char record[24] = {};
    // The write returns 12, which is not negative, so the message is built from the counts and
    // this ENOENT must not appear in it.
    errno = ENOENT;
    int result = 0;
    const std::string err = stderr_of([&] { result = ks_write(fd, record, 24, "/etc/kest/config.lock"); });
    ks_close(fd);
    kest::set_host(&host_);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(err, head + "Problem writing file /etc/kest/config.lock: wrote 12 of 24 bytes\n");
}

TEST_F(file_wrappers_test, closing_what_is_not_open) {
    // The descriptor goes to the host, whose result comes back unchanged, while a null stream is
    // answered with EOF without a host call.
    EXPECT_EQ(ks_close(-1), -1);
    EXPECT_EQ(ks_fclose(nullptr), EOF);
}

}  // namespace
