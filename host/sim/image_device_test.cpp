/*
 * Runs volume and slice nodes through the whole path a program takes: a test creates a backing
 * image and a node naming it, opens the node by its simulated path through sim_host, and then
 * reads, writes, seeks or queries it. The image's size sets where transfers stop, and the node's
 * role and slice datum set what the disk queries answer, so each test chooses those first. Where
 * disk use or size matters, the test also looks at the image file itself with stat.
 */
#include "host/sim/image_device.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host/sim/fault_plan.h"
#include "host/sim/sim_host.h"
#include "tests/support/files.h"
#include "tests/support/sim_host_fixture.h"

namespace kest::sim {
namespace {

// The 64-bit type matters: 6 * gib is 6442450944, which an int product could not hold.
constexpr std::int64_t gib = std::int64_t{1} << 30;

class image_device_test : public test::sim_host_fixture {
protected:
    // A raw node backed by an image of the given size; slice < 0 gives none.
    void make_node(const std::string& path, const std::string& image, std::int64_t bytes,
                   std::string_view role, int slice) {
        // A failed ASSERT in this helper returns from the helper only; the calling test runs on
        // and then stops at its own check of the opened descriptor.
        std::string error;
        ASSERT_TRUE(create_image(root_, image, static_cast<std::uint64_t>(bytes), &error)) << error;
        node_record n;
        n.path = path;
        // The device number is the same for each node made here, so the tests tell nodes apart by
        // path and image alone.
        n.major = 241;
        n.minor = 5;
        n.role = role;
        n.set(key_image, image);
        // Without the datum the device reports slice 0, which the volume case of the disk queries
        // relies on.
        if (slice >= 0) n.set(key_slice, std::to_string(slice));
        ASSERT_TRUE(add_node(root_, n, &error)) << error;
    }
};

TEST_F(image_device_test, zeros_written_over_data_read_back_as_zeros_and_stay_sparse) {
    // init_root makes /dev/zr/rdsk but nothing below it, so the test adds dg1 itself.
    ASSERT_EQ(::mkdir(real("/dev/zr/rdsk/dg1").c_str(), 0755), 0);
    make_node("/dev/zr/rdsk/dg1/z", "dg1.z", 64 * 1024 * 1024, role_volume, -1);
    sim_host h(root_);
    int fd = h.open("/dev/zr/rdsk/dg1/z", O_RDWR, 0);
    ASSERT_GE(fd, 0);
    std::string data(1 << 20, 'x');
    std::string zeros(1 << 20, '\0');
    // Fills the first 32 MiB of the 64 MiB image with data; the upper half is never written and
    // takes no space.
    for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(h.write(fd, data.data(), data.size()), static_cast<long>(data.size()));
    }
    // Zeros over the first 16 MiB, and one unaligned run over data further on.
    ASSERT_EQ(h.lseek(fd, 0, SEEK_SET), 0);
    // Each 1 MiB run is all zeros and above the 4096-byte minimum of punch_zeros, so it becomes a
    // hole where the file system allows it.
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(h.write(fd, zeros.data(), zeros.size()), static_cast<long>(zeros.size()));
    }
    // Neither punching a hole nor a positioned write moves the descriptor, so this holds only
    // because image_device::write seeks forward by the count it got back.
    EXPECT_EQ(h.lseek(fd, 0, SEEK_CUR), 16 << 20) << "the offset moves on as for a write";
    // The 5000 bytes pass the size minimum but start off any block boundary. Partly covered blocks
    // must be zeroed in place, leaving their other bytes alone.
    ASSERT_EQ(h.lseek(fd, (20 << 20) + 100, SEEK_SET), (20 << 20) + 100);
    ASSERT_EQ(h.write(fd, zeros.data(), 5000), 5000);

    // Filled with a byte that is neither data nor zero, so a match must come from the read.
    std::string back(1 << 20, '?');
    ASSERT_EQ(h.lseek(fd, 15 << 20, SEEK_SET), 15 << 20);
    ASSERT_EQ(h.read(fd, back.data(), back.size()), static_cast<long>(back.size()));
    EXPECT_EQ(back, zeros);
    // Starts one byte before the zeroed run and ends one byte after it: 1 + 5000 + 1 = 5002, with
    // an x expected at both ends.
    ASSERT_EQ(h.lseek(fd, (20 << 20) + 99, SEEK_SET), (20 << 20) + 99);
    ASSERT_EQ(h.read(fd, back.data(), 5002), 5002);
    EXPECT_EQ(back.substr(0, 5002), "x" + std::string(5000, '\0') + "x");
    EXPECT_EQ(h.close(fd), 0);

    struct stat st;
    ASSERT_EQ(::stat(image_path(root_, "dg1.z").c_str(), &st), 0);
    // st_blocks counts 512-byte units. 32 MiB written less 16 MiB punched leaves about 16 MiB; the
    // limit of 20 leaves room for file system overhead, yet fails if the zeros were stored.
    EXPECT_LT(st.st_blocks * 512, 20 * 1024 * 1024) << "zeroed ranges still take disk space";
}

TEST_F(image_device_test, reads_and_writes_beyond_4_gib_sparsely) {
    ASSERT_EQ(::mkdir(real("/dev/zr/rdsk/dg1").c_str(), 0755), 0);
    make_node("/dev/zr/rdsk/dg1/big", "dg1.big", 6 * gib, role_volume, -1);
    sim_host h(root_);
    int fd = h.open("/dev/zr/rdsk/dg1/big", O_RDWR, 0);
    ASSERT_GE(fd, 0);

    // 5368717312, which cut to 32 bits would be 1073750016, or 1 GiB + 8192. That is the offset
    // checked further down for stray bytes.
    const std::int64_t far = 5 * gib + 8192;
    const char text[] = "beyond four gigabytes";
    ASSERT_EQ(h.lseek(fd, far, SEEK_SET), far);
    // sizeof counts the terminating null too, so the bytes read back can be compared as a C
    // string.
    ASSERT_EQ(h.write(fd, text, sizeof text), static_cast<long>(sizeof text));
    ASSERT_EQ(h.lseek(fd, far, SEEK_SET), far);
    char back[sizeof text] = {};
    ASSERT_EQ(h.read(fd, back, sizeof back), static_cast<long>(sizeof back));
    EXPECT_STREQ(back, text);
    // The same bytes did not land at the offset modulo 4 GiB.
    ASSERT_EQ(h.lseek(fd, far - 4 * gib, SEEK_SET), far - 4 * gib);
    char low[sizeof text] = {};
    ASSERT_EQ(h.read(fd, low, sizeof low), static_cast<long>(sizeof low));
    EXPECT_EQ(std::memcmp(low, std::string(sizeof low, '\0').data(), sizeof low), 0);
    EXPECT_EQ(h.close(fd), 0);

    struct stat st;
    ASSERT_EQ(::stat(image_path(root_, "dg1.big").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 6 * gib);
    EXPECT_LT(st.st_blocks * 512, 16 * 1024 * 1024) << "the image is not sparse";
}

TEST_F(image_device_test, the_image_size_is_the_device_size) {
    make_node("/dev/rdsk/c1t0d0s2", "c1t0d0s2", 4096, role_slice, 2);
    sim_host h(root_);
    int fd = h.open("/dev/rdsk/c1t0d0s2", O_RDWR, 0);
    ASSERT_GE(fd, 0);
    char buf[1024] = {};
    ASSERT_EQ(h.lseek(fd, 3584, SEEK_SET), 3584);
    // From 3584 only 4096 - 3584 = 512 bytes are left, so the write is short rather than failing.
    EXPECT_EQ(h.write(fd, buf, sizeof buf), 512);  // cut at the end
    // The position is now 4096, where nothing fits. The failure leaves it there, so the read below
    // meets the end and returns 0, not an error.
    EXPECT_EQ(h.write(fd, buf, sizeof buf), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(h.read(fd, buf, sizeof buf), 0);
    ASSERT_EQ(h.lseek(fd, 4000, SEEK_SET), 4000);
    // 4096 - 4000 = 96 bytes remain.
    EXPECT_EQ(h.read(fd, buf, sizeof buf), 96);
    EXPECT_EQ(h.close(fd), 0);
    struct stat st;
    ASSERT_EQ(::stat(image_path(root_, "c1t0d0s2").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4096);
}

// A positioned transfer moves the bytes at its offset, stops at the image's
// end like a plain one, leaves the position where it was, and is one counted
// call that the trace shows with its count and offset.
TEST_F(image_device_test, positioned_transfers_keep_the_position_and_are_traced) {
    make_node("/dev/rdsk/c1t0d0s3", "c1t0d0s3", 8192, role_slice, 3);
    // The trace path is a real one, not a simulated one, hence real().
    const std::string trace = real("/trace");
    fault_plan plan;
    plan.trace_path = trace;
    sim_host h(root_, plan);
    const int fd = h.open("/dev/rdsk/c1t0d0s3", O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(h.lseek(fd, 512, SEEK_SET), 512);
    const std::string data(1024, 'p');
    // 8192 - 7680 = 512 bytes fit.
    EXPECT_EQ(h.pwrite(fd, data.data(), data.size(), 7680), 512) << "cut at the end";
    EXPECT_EQ(h.pwrite(fd, data.data(), data.size(), 8192), -1);
    EXPECT_EQ(errno, ENOSPC);
    char back[1024] = {};
    // Covers 7168 to 8191: 512 bytes never written, then the 512 written above, which is why only
    // the second half is compared with p.
    EXPECT_EQ(h.pread(fd, back, sizeof back, 7168), 1024);
    EXPECT_EQ(std::string(back + 512, 512), std::string(512, 'p'));
    EXPECT_EQ(h.pread(fd, back, sizeof back, 8192), 0);
    EXPECT_EQ(h.pread(fd, back, sizeof back, -1), -1);
    EXPECT_EQ(errno, EINVAL);
    // The position set before the transfers; image_device::pread and pwrite pass their offset to
    // the system and never seek.
    EXPECT_EQ(h.lseek(fd, 0, SEEK_CUR), 512) << "the position stays";

    // A plain file reads at its offset alike.
    test::write_file(real("/plain"), "0123456789");
    const int plain = h.open("/plain", O_RDONLY, 0);
    ASSERT_GE(plain, 0);
    char four[4];
    EXPECT_EQ(h.pread(plain, four, 4, 6), 4);
    EXPECT_EQ(std::string(four, 4), "6789");
    EXPECT_EQ(h.close(plain), 0);
    EXPECT_EQ(h.close(fd), 0);

    const std::string lines = test::read_file(trace);
    // The detail is COUNT@OFFSET as asked for, so it shows 1024 although the result column says
    // 512 were moved.
    EXPECT_NE(lines.find("\tpwrite\t" + std::to_string(fd) + "\t1024@7680\t512\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("\tpread\t" + std::to_string(fd) + "\t1024@8192\t0\n"),
              std::string::npos)
        << lines;
    // A negative result is traced as errno's name instead of a number.
    EXPECT_NE(lines.find("\tpread\t" + std::to_string(fd) + "\t1024@-1\tEINVAL\n"),
              std::string::npos)
        << lines;
}

TEST_F(image_device_test, disk_queries_answer_from_slice_and_size) {
    make_node("/dev/rdsk/c1t0d0s5", "c1t0d0s5", 83968 * 512, role_slice, 5);
    // A slice number beyond the table: dk_info still reports 9, but dk_slices has no entry to
    // fill, so each one must come back 0 rather than the image's 2 blocks.
    make_node("/dev/rdsk/c1t0d0s9", "c1t0d0s9", 1024, role_slice, 9);
    make_node("/dev/rdsk/vol", "vol", 2048 * 512, role_volume, -1);
    sim_host h(root_);

    struct case_t {
        const char* path;
        int slice;
        std::int32_t blocks;  // in the slice's entry, when the slice has one
    };
    for (const case_t& c : {case_t{"/dev/rdsk/c1t0d0s5", 5, 83968},
                            case_t{"/dev/rdsk/c1t0d0s9", 9, 0}, case_t{"/dev/rdsk/vol", 0, 2048}}) {
        int fd = h.open(c.path, O_RDONLY, 0);
        ASSERT_GE(fd, 0) << c.path;
        int partition = -1;
        ASSERT_EQ(h.dk_info(fd, &partition), 0) << c.path;
        EXPECT_EQ(partition, c.slice) << c.path;
        dk_slice table[dk_nslices];
        // A value no answer gives, so entries that dk_slices failed to clear would show.
        for (auto& e : table) e.nblk = -7;
        ASSERT_EQ(h.dk_slices(fd, table), 0) << c.path;
        for (int i = 0; i < dk_nslices; ++i) {
            EXPECT_EQ(table[i].nblk, i == c.slice ? c.blocks : 0) << c.path << " slice " << i;
        }
        h.close(fd);
    }

    // A plain file answers no disk query.
    int fd = h.open("/etc/mnttab", O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    int partition = 0;
    EXPECT_EQ(h.dk_info(fd, &partition), -1);
    EXPECT_EQ(errno, ENOTTY);
    h.close(fd);
}

}  // namespace
}  // namespace kest::sim
