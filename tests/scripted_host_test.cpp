// The in-memory machine of the fuzz targets answers as the real host does in
// what the routines under fuzzing rely on: a captured output cut to the
// caller's limit, a file read to its end through stdio, the volume manager's
// requests on the device only.
#include "tests/support/scripted_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "host/zrfs_interface.h"

namespace {

using kest::test::scripted_host;

// The request the first test varies by output limit. The path is also argv[0], and the fixed "-x"
// gives the list of runs a second word to compare.
kest::child_spec captured(const std::string& path, std::size_t limit) {
    kest::child_spec child;
    child.path = path;
    child.argv = {path, "-x"};
    child.out = kest::child_stream::capture;
    child.output_limit = limit;
    return child;
}

TEST(scripted_host, a_program_answers_at_most_the_callers_output_limit) {
    scripted_host h;
    // The length is given because the text holds a NUL: 4 bytes for "dg1\n", 4 for "rest", the NUL
    // and 4 for "more" make 13. Built from the bare literal, the string would stop at 8.
    h.program("/usr/sbin/tool", std::string("dg1\nrest\0more", 13), 3);
    struct {
        std::size_t limit;
        std::string kept;
    } cases[] = {{0, ""},
                 {4, "dg1\n"},
                 {13, std::string("dg1\nrest\0more", 13)},
                 {4096, std::string("dg1\nrest\0more", 13)}};
    // The limits cover nothing kept, a cut inside the text, an exact fit and room to spare. A cut
    // changes the output only: the run still exits with 3.
    for (const auto& c : cases) {
        kest::child_result r;
        ASSERT_EQ(h.run(captured("/usr/sbin/tool", c.limit), &r), 0);
        EXPECT_EQ(r.output, c.kept) << c.limit;
        EXPECT_TRUE(r.exited());
        EXPECT_EQ(r.exit_code(), 3);
    }
    kest::child_spec uncaptured = captured("/usr/sbin/tool", 4096);
    uncaptured.out = kest::child_stream::null;
    kest::child_result r;
    ASSERT_EQ(h.run(uncaptured, &r), 0);
    EXPECT_EQ(r.output, "");
    // Four runs from the table and the uncaptured one.
    EXPECT_EQ(h.runs_of("/usr/sbin/tool").size(), 5u);
    EXPECT_EQ(h.runs_of("/usr/sbin/tool")[0], (std::vector<std::string>{"/usr/sbin/tool", "-x"}));

    errno = 0;
    EXPECT_EQ(h.run(captured("/usr/sbin/missing", 10), &r), -1);
    EXPECT_EQ(errno, ENOENT);
    kest::host_stat st;
    ASSERT_EQ(h.stat("/usr/sbin/tool", &st), 0);
    EXPECT_EQ(st.mode & kest::type_mask, kest::type_reg);
}

TEST(scripted_host, a_file_is_read_through_stdio_to_its_end) {
    for (const std::string bytes : {"", "ab\nlast"}) {
        scripted_host h;
        h.file("/etc/kest/config", bytes);
        kest::host_stat st;
        ASSERT_EQ(h.stat("/etc/kest/config", &st), 0);
        EXPECT_EQ(st.size, static_cast<std::int64_t>(bytes.size()));
        EXPECT_EQ(h.fopen("/etc/kest/config", "w"), nullptr);
        std::FILE* f = h.fopen("/etc/kest/config", "r");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(h.open_streams(), 1);
        std::string read;
        // Room for three characters and the NUL, so "ab\nlast" arrives as "ab\n", "las" and "t": a
        // line longer than the buffer and a last line without a newline are both met.
        char buf[4];
        while (h.fgets(buf, sizeof buf, f) != nullptr) read += buf;
        EXPECT_EQ(read, bytes);
        // A null from fgets can also mean an error; this shows that the loop stopped at the end of
        // the file.
        EXPECT_NE(std::feof(f), 0);
        EXPECT_EQ(h.fclose(f), 0);
        EXPECT_EQ(h.open_streams(), 0);
        errno = 0;
        EXPECT_EQ(h.fgets(buf, sizeof buf, f), nullptr);
        EXPECT_EQ(errno, EBADF);
    }
    scripted_host h;
    errno = 0;
    EXPECT_EQ(h.fopen("/etc/kest/config", "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST(scripted_host, only_the_device_answers_the_volume_manager) {
    scripted_host h("/dev/zr/rdsk/dg1/vol01", {}, kest::type_chr, kest::host::dev_make(261, 1));
    h.node("/dev/zr/dsk/dg1/vol01", kest::type_blk, kest::host::dev_make(260, 1));
    const int fd = h.open("/dev/zr/rdsk/dg1/vol01", O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    zrvm_caps caps{};
    // Until volume_manager is called the request itself fails; after volume_manager(false) it
    // succeeds with an empty capability word. The two answers are kept apart.
    errno = 0;
    EXPECT_EQ(h.ioctl(fd, ZRVM_CAPS, &caps), -1);
    EXPECT_EQ(errno, ENOTTY);
    for (bool capable : {false, true}) {
        h.volume_manager(capable);
        zrvm_info info{};
        EXPECT_EQ(h.ioctl(fd, ZRVM_INFO, &info), 0);
        ASSERT_EQ(h.ioctl(fd, ZRVM_CAPS, &caps), 0);
        EXPECT_EQ(caps.vc_word[3], capable ? zrvm_cap_largefs : 0u);
    }
    // A descriptor the test never opened is refused even though the volume manager now answers on
    // fd.
    EXPECT_EQ(h.ioctl(fd + 1, ZRVM_INFO, &caps), -1);
    EXPECT_EQ(h.close(fd), 0);
    // The block node was added, yet opening it gives ENXIO, not the ENOENT of a missing name.
    errno = 0;
    EXPECT_EQ(h.open("/dev/zr/dsk/dg1/vol01", O_RDONLY, 0), -1);
    EXPECT_EQ(errno, ENXIO);
}

}  // namespace
