// The in-memory hosts of the fuzz targets answer as a real machine would in
// what the exercises rely on: a device that answers for the size its super
// block claims without holding it, under more than one name, and a mounted
// snapshot whose mount point answers the statistics and the file system's
// requests it is given.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/zrfs_interface.h"
#include "tests/support/memory_device_host.h"
#include "tests/support/snapshot_host.h"

namespace {

using kest::test::memory_device_host;
using kest::test::snapshot_host;

// A claimed size far larger than the 6000 bytes held, so a host that allocated what it claims
// would be noticed at once.
constexpr std::uint64_t tib = std::uint64_t{1} << 40;

// Byte i holds i + 1 cut to eight bits, so a test can work out the expected value from the offset
// alone: offset 5999 holds 6000 mod 256, which is 112. The pattern repeats every 256 bytes, and
// offset 255 holds 0.
std::vector<unsigned char> counting(std::size_t n) {
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i + 1);
    return v;
}

TEST(memory_device_host, a_claimed_size_reads_as_zeros_past_the_bytes_and_keeps_what_is_written) {
    memory_device_host h("/img", counting(6000));
    h.claim_size(tib);
    kest::host_stat st;
    ASSERT_EQ(h.stat("/img", &st), 0);
    EXPECT_EQ(st.size, static_cast<std::int64_t>(tib));
    const int fd = h.open("/img", O_RDWR, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(h.lseek(fd, 0, SEEK_END), static_cast<std::int64_t>(tib));

    // A read across the end of the bytes, one far past them, one at the end.
    std::vector<unsigned char> buf(100, 0xEE);
    // The read covers offsets 5950 to 6049: indexes 0 to 49 come from the held bytes and the last
    // 50 lie past them, yet the full count of 100 is answered.
    ASSERT_EQ(h.pread(fd, buf.data(), 100, 5950), 100);
    EXPECT_EQ(buf[49], static_cast<unsigned char>(6000));
    EXPECT_EQ(std::vector<unsigned char>(buf.begin() + 50, buf.end()),
              std::vector<unsigned char>(50, 0));
    // The fill is renewed so that the zeros expected next must come from the read itself and not
    // from an earlier one.
    std::fill(buf.begin(), buf.end(), 0xEE);
    ASSERT_EQ(h.pread(fd, buf.data(), 100, 1 << 30), 100);
    EXPECT_EQ(buf, std::vector<unsigned char>(100, 0));
    // The claimed size acts as the end of the file: a read starting 40 bytes before it is cut to
    // 40, and one starting at it answers 0, not an error.
    EXPECT_EQ(h.pread(fd, buf.data(), 100, static_cast<std::int64_t>(tib) - 40), 40);
    EXPECT_EQ(h.pread(fd, buf.data(), 100, static_cast<std::int64_t>(tib)), 0);

    // Writes past the bytes are kept, across a page boundary too; past the
    // claim nothing goes.
    const std::vector<unsigned char> text = counting(300);
    // 2^35 is a multiple of 4096, so the 300 bytes written here put 96 bytes in one 4096-byte page
    // and 204 in the next.
    const std::int64_t far = (std::int64_t{1} << 35) + 4000;
    ASSERT_EQ(h.pwrite(fd, text.data(), 300, far), 300);
    // This write straddles the end of the held bytes: offsets 5900 to 5999 fall within them and
    // the other 200 bytes past them.
    ASSERT_EQ(h.pwrite(fd, text.data(), 300, 5900), 300);
    std::vector<unsigned char> back(300);
    ASSERT_EQ(h.pread(fd, back.data(), 300, far), 300);
    EXPECT_EQ(back, text);
    ASSERT_EQ(h.pread(fd, back.data(), 300, 5900), 300);
    EXPECT_EQ(back, text);
    errno = 0;
    EXPECT_EQ(h.pwrite(fd, text.data(), 10, static_cast<std::int64_t>(tib)), -1);
    EXPECT_EQ(errno, ENOSPC);
    // Two writes of 300 bytes count; the refused one of 10 adds nothing. The held bytes stay at
    // 6000, so what is written past them is kept elsewhere.
    EXPECT_EQ(h.bytes_written(), 600u);
    EXPECT_EQ(h.bytes().size(), 6000u);

    unsigned char four[4];
    // Unlike pread, read_at is all or nothing: four bytes from tib - 4 end exactly at the claim,
    // while from tib - 3 the last one would lie past it, and the whole read fails.
    EXPECT_TRUE(h.read_at(tib - 4, four, 4));
    EXPECT_FALSE(h.read_at(tib - 3, four, 4));
    EXPECT_EQ(h.close(fd), 0);
}

TEST(memory_device_host, a_claim_below_the_bytes_and_a_node_answer_as_the_bytes_do) {
    memory_device_host file("/img", counting(6000));
    file.claim_size(100);
    // A claim can only raise the size; one smaller than the held bytes leaves all 6000 reachable.
    EXPECT_EQ(file.size(), 6000u);
    memory_device_host node("/dev/rdsk/c0t0d0s0", counting(6000), kest::type_chr, 77);
    node.claim_size(tib);
    kest::host_stat st;
    ASSERT_EQ(node.stat("/dev/rdsk/c0t0d0s0", &st), 0);
    EXPECT_EQ(st.size, 0);  // a node has no size of its own to give
    EXPECT_EQ(st.mode & kest::type_mask, kest::type_chr);
}

TEST(memory_device_host, another_name_opens_the_same_bytes_as_its_own_kind_of_node) {
    memory_device_host h("/dev/zr/rdsk/dg/vol", counting(4096), kest::type_chr, 11);
    h.also_at("/dev/zr/dsk/dg/vol", kest::type_blk, 12);
    kest::host_stat st;
    ASSERT_EQ(h.stat("/dev/zr/dsk/dg/vol", &st), 0);
    EXPECT_EQ(st.mode & kest::type_mask, kest::type_blk);
    EXPECT_EQ(st.rdev, 12u);
    const int fd = h.open("/dev/zr/dsk/dg/vol", O_WRONLY, 0);
    ASSERT_GE(fd, 0);
    // The descriptor remembers the name it was opened by: fstat answers 12, the number of the
    // second name, and not 11.
    ASSERT_EQ(h.fstat(fd, &st), 0);
    EXPECT_EQ(st.rdev, 12u);
    const unsigned char x = 0x5A;
    ASSERT_EQ(h.pwrite(fd, &x, 1, 7), 1);
    EXPECT_EQ(h.bytes()[7], 0x5A);
    EXPECT_EQ(h.close(fd), 0);
    EXPECT_EQ(h.stat("/dev/zr/dsk/dg/other", &st), -1);
}

class snapshot_host_test : public ::testing::Test {
protected:
    snapshot_host_test() : h_("/dev/zr/rdsk/dg/snap", counting(16384), kest::type_chr, 5) {
        // The reference returned by mount is kept as a pointer, so a test can change the answers
        // of this mount after it is in place, even while a descriptor is open on it.
        m_ = &h_.mount("/dev/zr/dsk/dg/snap", "/snap", "zrfs", "ro,snapof=/dev/zr/dsk/dg/fs");
        m_->blocks = 96;
        m_->frsize = 1024;
        m_->files = 40;
        m_->fsid = 5;
        m_->fname = "origin";
        m_->fpack = "pack01";
        m_->fsopt = zr_fsopt_snapshot;
        m_->view = counting(3000);
        // The view claims 1 MiB, which is 2048 sectors of 512 bytes numbered 0 to 2047, but holds
        // only 3000 bytes.
        m_->view_size = 1 << 20;
        m_->images["ckpt"] = 1003;
    }
    // A snapshot read of len bytes from sector with subcommand cmd.
    int snapshot_read(int fd, std::int32_t cmd, std::uint64_t sector, std::uint32_t len,
                      std::vector<unsigned char>* out) {
        // The fill marks bytes the host never stored. It also sizes the buffer, so it must come
        // before the address is taken below.
        out->assign(len, 0xEE);
        zr_admin_req req{};
        req.za_cmd = cmd;
        zr_snapread wide{};
        zr_snapread32 narrow{};
        // Both request forms are filled, and the command decides which one is passed. The narrow
        // form keeps just the low 32 bits of the sector, so larger sectors need the wide command.
        wide.sr_buf = narrow.sr_buf = reinterpret_cast<std::uintptr_t>(out->data());
        wide.sr_sector = sector;
        narrow.sr_sector = static_cast<std::uint32_t>(sector);
        wide.sr_len = narrow.sr_len = len;
        req.za_arg = cmd == zr_admin_snapread ? reinterpret_cast<std::uintptr_t>(&wide)
                                              : reinterpret_cast<std::uintptr_t>(&narrow);
        return h_.ioctl(fd, ZR_ADMIN, &req);
    }

    snapshot_host h_;
    snapshot_host::mount_answers* m_;
};

TEST_F(snapshot_host_test, the_mount_table_lists_each_mount_in_order) {
    h_.mount("/dev/dsk/c0t0d0s0", "/", "ufs");
    std::FILE* f = h_.fopen("/etc/mnttab", "r");
    ASSERT_NE(f, nullptr);
    char line[256];
    std::vector<std::string> lines;
    while (h_.fgets(line, sizeof line, f) != nullptr) lines.emplace_back(line);
    EXPECT_EQ(h_.fclose(f), 0);
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "/dev/zr/dsk/dg/snap\t/snap\tzrfs\tro,snapof=/dev/zr/dsk/dg/fs\t1700000000\n",
                  "/dev/dsk/c0t0d0s0\t/\tufs\trw\t1700000000\n"}));
    h_.mount_table("");
    f = h_.fopen("/etc/mnttab", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(h_.fgets(line, sizeof line, f), nullptr);
    h_.fclose(f);
}

TEST_F(snapshot_host_test, the_mount_point_answers_its_statistics_and_options) {
    kest::host_stat st;
    ASSERT_EQ(h_.stat("/snap", &st), 0);
    EXPECT_EQ(st.mode & kest::type_mask, kest::type_dir);
    EXPECT_EQ(st.ino, 2u);
    const int fd = h_.open("/snap", O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(h_.is_mount_descriptor(fd, "/snap"));
    EXPECT_EQ(h_.open_descriptors(), 1);
    kest::host_statvfs vfs;
    ASSERT_EQ(h_.fstatvfs(fd, &vfs), 0);
    EXPECT_STREQ(vfs.basetype, "zrfs");
    EXPECT_EQ(vfs.blocks, 96u);
    EXPECT_EQ(vfs.frsize, 1024u);
    EXPECT_EQ(vfs.files, 40u);
    EXPECT_EQ(vfs.fsid, 5u);
    EXPECT_STREQ(vfs.fstr, "origin");
    // The field carries two strings back to back: "origin" takes six bytes and its terminator one,
    // so the second starts at offset 7.
    EXPECT_STREQ(vfs.fstr + 7, "pack01");
    kest::host_statvfs below;
    ASSERT_EQ(h_.statvfs("/snap/dir/file", &below), 0);
    // The comparison covers the whole structure, bytes after the strings' terminators included, so
    // both calls must fill it identically.
    EXPECT_EQ(std::memcmp(&below, &vfs, sizeof vfs), 0);
    std::uint32_t word = 0;
    ASSERT_EQ(h_.ioctl(fd, ZR_GETFSOPT, &word), 0);
    EXPECT_EQ(word, zr_fsopt_snapshot);
    EXPECT_EQ(h_.ioctl(fd, ZRVM_INFO, &word), -1);
    EXPECT_EQ(errno, ENOTTY);

    // The switches act on the descriptor already open, since the host consults them at each
    // request.
    m_->statistics = false;
    m_->options_answer = false;
    EXPECT_EQ(h_.fstatvfs(fd, &vfs), -1);
    EXPECT_EQ(h_.statvfs("/snap", &vfs), -1);
    EXPECT_EQ(h_.ioctl(fd, ZR_GETFSOPT, &word), -1);
    EXPECT_EQ(h_.close(fd), 0);
    EXPECT_EQ(h_.open_descriptors(), 0);
    m_->opens = false;
    EXPECT_EQ(h_.open("/snap", O_RDONLY, 0), -1);
    EXPECT_EQ(errno, EACCES);
}

TEST_F(snapshot_host_test, snapshot_reads_show_the_view_up_to_its_claimed_size) {
    const int fd = h_.open("/snap", O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> out;
    // Across the end of the view's bytes: the rest reads as zeros.
    ASSERT_EQ(snapshot_read(fd, zr_admin_snapread, 5, 1024, &out), 1024);
    // Sector 5 starts at byte 2560, so 440 of the 1024 bytes come from the view and the other 584
    // read as zeros.
    EXPECT_EQ(out[0], static_cast<unsigned char>(2561));
    EXPECT_EQ(out[3000 - 2560 - 1], static_cast<unsigned char>(3000));
    EXPECT_EQ(std::vector<unsigned char>(out.begin() + 3000 - 2560, out.end()),
              std::vector<unsigned char>(1024 - (3000 - 2560), 0));
    EXPECT_EQ(snapshot_read(fd, zr_admin_snapread32, 2047, 512, &out), 512);
    EXPECT_EQ(out, std::vector<unsigned char>(512, 0));
    // Past the claimed size.
    EXPECT_EQ(snapshot_read(fd, zr_admin_snapread, 2047, 1024, &out), -1);
    EXPECT_EQ(errno, ENXIO);
    // The byte offset would be 2^69, which wraps to 0 in 64 bits; a host that multiplied without a
    // range check would answer with the first sector.
    EXPECT_EQ(snapshot_read(fd, zr_admin_snapread, std::uint64_t{1} << 60, 512, &out), -1);
    EXPECT_EQ(h_.snapshot_reads(), 2);
    // An older file system knows only the 32-bit read.
    m_->wide_reads = false;
    EXPECT_EQ(snapshot_read(fd, zr_admin_snapread, 0, 512, &out), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(snapshot_read(fd, zr_admin_snapread32, 0, 512, &out), 512);
    EXPECT_EQ(out[0], 1);
    // Two reads past the claimed size and one wide read after wide_reads was cleared.
    EXPECT_EQ(h_.snapshot_refusals(), 3);

    // A file system that miscounts: fewer bytes read and answered, or the
    // bytes asked for answered as more.
    m_->count_change = -512;
    EXPECT_EQ(snapshot_read(fd, zr_admin_snapread32, 0, 1024, &out), 512);
    EXPECT_EQ(out[511], static_cast<unsigned char>(512));
    // The fill survives from index 512 on, so the lowered count also limits what is stored.
    EXPECT_EQ(out[512], 0xEE);
    m_->count_change = 512;
    // Just the answered count grows: the buffer has 1024 bytes, and storing 1536 would overrun it.
    EXPECT_EQ(snapshot_read(fd, zr_admin_snapread32, 0, 1024, &out), 1536);
    EXPECT_EQ(out[1023], static_cast<unsigned char>(1024));
    h_.close(fd);
}

TEST_F(snapshot_host_test, the_image_index_request_answers_a_recorded_name_only) {
    const int fd = h_.open("/snap", O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    for (const auto& [name, rc, index] :
         {std::tuple<std::string, int, std::uint32_t>{"ckpt", 0, 1003},
          std::tuple<std::string, int, std::uint32_t>{"other", -1, 0}}) {
        zr_imageindex_req req{};
        zr_imageindex_param param{};
        param.ip_name = reinterpret_cast<std::uintptr_t>(name.c_str());
        // The result pointer leads back into the request itself, so the answer is read from req
        // after the call.
        param.ip_result = reinterpret_cast<std::uintptr_t>(req.za_result);
        req.za_cmd = zr_admin_imageindex;
        req.za_arg = reinterpret_cast<std::uintptr_t>(&param);
        EXPECT_EQ(h_.ioctl(fd, ZR_ADMIN, &req), rc) << name;
        std::uint32_t answer = 0;
        std::memcpy(&answer, req.za_result + 4 * zr_imageindex_answer_word, 4);
        // The request starts zeroed, so 0 for the unrecorded name shows that the failed call left
        // no index behind.
        EXPECT_EQ(answer, index) << name;
    }
    h_.close(fd);
}

}  // namespace
