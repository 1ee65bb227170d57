/*
 * Drives an in-memory device host through a forwarding host and compares each answer with what
 * that device is known to give. The first test makes the calls in an order that matters: the
 * descriptor from open carries a file position from one transfer to the next, and later checks
 * count what earlier ones left behind. Results are read both through the forwarding host and
 * directly from the device, so a call that stopped halfway would show. The second test puts a
 * derived double over the same kind of device and checks that its one override leaves the other
 * operations alone.
 */
#include "host/forwarding_host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/support/memory_device_host.h"

namespace kest {
namespace {

// Every operation of the interface has its forwarding: one left out would
// leave the class abstract.
static_assert(!std::is_abstract_v<forwarding_host>);

// Each byte holds its own offset modulo 256, so a byte read back tells where it came from: offset
// 100 gives 100, offset 300 gives 44.
std::vector<unsigned char> numbered(std::size_t n) {
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i);
    return v;
}

// The answers through a forwarding host are the wrapped host's, with the
// same arguments (an offset or a descriptor mixed up shows in the bytes),
// and what changes, changes in the wrapped host.
TEST(forwarding_host, every_operation_reaches_the_wrapped_host) {
    test::memory_device_host device("/dev/dsk/d0", numbered(4096), type_blk, 77);
    // The second name differs in type and device number, so a path lost on the way would show in
    // stat.
    device.also_at("/dev/rdsk/d0", type_chr, 78);
    forwarding_host h(device);
    EXPECT_EQ(&h.wrapped(), &device);

    host_stat st;
    ASSERT_EQ(h.stat("/dev/rdsk/d0", &st), 0);
    EXPECT_EQ(st.mode & type_mask, type_chr);
    EXPECT_EQ(st.rdev, 78u);
    errno = 0;
    EXPECT_EQ(h.stat("/none", &st), -1);
    EXPECT_EQ(errno, ENOENT);

    const int fd = h.open("/dev/dsk/d0", O_RDWR, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(device.open_descriptors(), 1);
    ASSERT_EQ(h.fstat(fd, &st), 0);
    EXPECT_EQ(st.rdev, 77u);
    EXPECT_EQ(h.set_blocking(fd), 0);

    unsigned char buf[4] = {};
    EXPECT_EQ(h.pread(fd, buf, 4, 100), 4);
    EXPECT_EQ(buf[0], 100);
    EXPECT_EQ(h.lseek(fd, 10, SEEK_SET), 10);
    EXPECT_EQ(h.lseek(fd, 5, SEEK_CUR), 15);
    // The read starts at 15 and leaves the position at 17, which is where the write below must
    // land.
    EXPECT_EQ(h.read(fd, buf, 2), 2);
    EXPECT_EQ(buf[0], 15);
    EXPECT_EQ(buf[1], 16);
    const unsigned char one[1] = {0xEE};
    EXPECT_EQ(h.write(fd, one, 1), 1);
    EXPECT_EQ(device.bytes()[17], 0xEE);
    EXPECT_EQ(h.pwrite(fd, one, 1, 3000), 1);
    EXPECT_EQ(device.bytes()[3000], 0xEE);
    // One byte came from write and one from pwrite.
    EXPECT_EQ(device.bytes_written(), 2u);
    EXPECT_EQ(h.fsync(fd), 0);

    errno = 0;
    EXPECT_EQ(h.ioctl(fd, 1, nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);
    int partition = -1;
    EXPECT_EQ(h.dk_info(fd, &partition), -1);
    dk_slice table[dk_nslices];
    EXPECT_EQ(h.dk_slices(fd, table), -1);
    dk_label label;
    EXPECT_EQ(h.read_vtoc(fd, &label), -1);
    host_statvfs vfs;
    errno = 0;
    EXPECT_EQ(h.fstatvfs(fd, &vfs), -1);
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_EQ(h.close(fd), 0);
    EXPECT_EQ(device.open_descriptors(), 0);
    errno = 0;
    EXPECT_EQ(h.close(fd), -1);
    EXPECT_EQ(errno, EBADF);

    errno = 0;
    EXPECT_EQ(h.statvfs("/dev/dsk/d0", &vfs), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(h.flock(0, 0), -1);
    EXPECT_EQ(h.link("/a", "/b"), -1);
    EXPECT_EQ(h.unlink("/a"), -1);
    EXPECT_EQ(h.rename("/a", "/b"), -1);
    errno = 0;
    EXPECT_EQ(h.mkdir("/a", 0755), -1);
    EXPECT_EQ(errno, EROFS);
    // The list starts filled, so finding it empty proves that the call reached the caller's own
    // vector.
    std::vector<std::string> names{"left"};
    EXPECT_EQ(h.list_directory("/", &names), -1);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(h.fopen("/etc/mnttab", "r"), nullptr);
    char line[8];
    EXPECT_EQ(h.fgets(line, sizeof line, nullptr), nullptr);
    EXPECT_EQ(h.fputs("x", nullptr), EOF);
    // The C library's fflush flushes all output streams on null and normally returns 0, so EOF
    // here is the device's own answer.
    EXPECT_EQ(h.fflush(nullptr), EOF);
    EXPECT_EQ(h.fclose(nullptr), EOF);
    char cwd[8];
    ASSERT_EQ(h.getcwd(cwd, sizeof cwd), cwd);
    EXPECT_STREQ(cwd, "/");
    EXPECT_EQ(h.kill(1, 0), -1);
    EXPECT_EQ(h.getpid(), 1);
    std::string name = "left";
    errno = 0;
    EXPECT_EQ(h.process_name(1, &name), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_TRUE(name.empty());
    child_spec child;
    child.path = "/bin/true";
    child_result result;
    EXPECT_EQ(h.run(child, &result), -1);
    // Both start at 1 so that the zeros below must have been stored by the call.
    std::int64_t sec = 1, usec = 1;
    EXPECT_EQ(h.gettimeofday(&sec, &usec), 0);
    EXPECT_EQ(sec, 0);
    EXPECT_EQ(usec, 0);
}

// A double changes the operations it overrides and no other.
class first_byte_host : public forwarding_host {
public:
    using forwarding_host::forwarding_host;
    long pread(int fd, void* buf, std::size_t count, std::int64_t offset) override {
        const long n = wrapped().pread(fd, buf, count, offset);
        // On failure or at end of file nothing was read, so the buffer is left as it is.
        if (n > 0) static_cast<unsigned char*>(buf)[0] = 0xAA;
        return n;
    }
};

TEST(forwarding_host, a_double_overrides_only_what_it_changes) {
    test::memory_device_host device("/img", numbered(512));
    first_byte_host h(device);
    const int fd = h.open("/img", O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    unsigned char buf[2] = {};
    EXPECT_EQ(h.pread(fd, buf, 2, 5), 2);
    EXPECT_EQ(buf[0], 0xAA);
    EXPECT_EQ(buf[1], 6);
    // A plain read is the wrapped host's own, whatever that host does inside.
    EXPECT_EQ(h.read(fd, buf, 2), 2);
    // The earlier pread did not move the position, so this read starts at 0. Byte 0 is not 0xAA
    // because calls the device makes on itself never dispatch to the double wrapped around it.
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 1);
    EXPECT_EQ(h.close(fd), 0);
}

}  // namespace
}  // namespace kest
