// What the simulated host answers for mounted file systems: stat and the
// statistics of their paths, and the requests on a descriptor of a mount
// point with their journal lines.
#include "host/sim/mount_answers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "host/sim/sim_host.h"
#include "host/zrfs_interface.h"
#include "tests/support/files.h"
#include "tests/support/sim_mount_fixture.h"

namespace kest::sim {
namespace {

// Every test starts with vol1 mounted on /mnt/fs1, its super block giving 3000 blocks of 8192
// bytes, 640 files and the names "fsone" and "packa". Expected values in the tests come from these
// figures unless a test mounts something else.
class mount_answers_test : public test::sim_mount_fixture {
protected:
    void SetUp() override {
        // The base fixture has to be set up first, since the helpers called next belong to it.
        sim_mount_fixture::SetUp();
        volume_pair("dg1", "vol1", 64 * 1024);
        put_super_block("/dev/zr/dsk/dg1/vol1", {FS_MAGIC, 8192, 3000, 640, "fsone", "packa"});
        mount("/dev/zr/dsk/dg1/vol1", "/mnt/fs1");
    }
    // Takes the whole array, not the text up to the first NUL, so a comparison also covers the
    // second name and the padding.
    std::string fstr_of(const host_statvfs& st) const {
        return std::string(st.fstr, sizeof st.fstr);
    }
    // The expected array: "fsone" and "packa" give 5 + 1 + 5 + 1 = 12 bytes, and zeros fill the
    // rest up to host_fstrsz.
    static std::string fstr(const std::string& fname, const std::string& fpack) {
        std::string s = fname + '\0' + fpack + '\0';
        s.resize(host_fstrsz, '\0');
        return s;
    }
    int open_dir(sim_host& h, const char* dir) { return h.open(dir, O_RDONLY, 0); }
};

TEST_F(mount_answers_test, a_mount_point_is_a_file_system_root_and_paths_below_are_ordinary) {
    // Made directly in the real tree, so its inode number can be compared with the simulated one
    // below.
    ASSERT_EQ(::mkdir(real("/mnt/fs1/sub").c_str(), 0755), 0);
    sim_host h(root_);
    host_stat st;
    ASSERT_EQ(h.stat("/mnt/fs1", &st), 0);
    EXPECT_EQ(st.mode & type_mask, type_dir);
    EXPECT_EQ(st.ino, 2u);
    // A trailing slash must lead to the same mount point, as records keep directories without one.
    ASSERT_EQ(h.stat("/mnt/fs1/", &st), 0);
    EXPECT_EQ(st.ino, 2u);
    const int fd = open_dir(h, "/mnt/fs1");
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(h.fstat(fd, &st), 0);
    EXPECT_EQ(st.ino, 2u);
    EXPECT_EQ(h.close(fd), 0);
    // The path below the mount keeps the inode number of its real file; only the mount point
    // itself reports 2.
    struct ::stat below;
    ASSERT_EQ(::stat(real("/mnt/fs1/sub").c_str(), &below), 0);
    ASSERT_EQ(h.stat("/mnt/fs1/sub", &st), 0);
    EXPECT_EQ(st.ino, below.st_ino);
    // The parent of a mount point isn't a root either.
    ASSERT_EQ(h.stat("/mnt", &st), 0);
    EXPECT_NE(st.ino, 2u);
}

// Checks which mount answers for a path and where each figure comes from, through both the path
// and a descriptor.
TEST_F(mount_answers_test, statistics_answer_for_the_deepest_mount_holding_the_path) {
    image_node("/dev/dsk/c0t0d0s4", 'b', role_slice, 64 * 1024, 32);
    put_super_block("/dev/dsk/c0t0d0s4",
                    {FS_SNAPMAGIC, 1024, 5000, 77, "longname", "pk"});  // cut at 6
    // Lies inside /mnt/fs1, so both mounts hold the path and the longer directory has to win.
    mount("/dev/dsk/c0t0d0s4", "/mnt/fs1/inner");
    image_node("/dev/dsk/c0t0d0s5", 'b', role_slice, 64 * 1024, 32);  // no super block
    mount("/dev/dsk/c0t0d0s5", "/mnt/empty");
    // The same slice, whose image does hold a super block, mounted as ufs: the figures must stay
    // zero because only the default type reads it.
    mount("/dev/dsk/c0t0d0s4", "/mnt/other", "rw", "ufs");
    // Without a node there is neither an image nor a device number, so the identifier is 0 as
    // well.
    mount("/dev/zr/dsk/dg1/vol1:ckpt1", "/mnt/ckpt");  // no node
    write_real("/mnt/fs1/file", "x");

    struct statvfs_case {
        std::string path;
        std::string basetype;
        std::uint64_t blocks, frsize, files;
        std::string fstr;
        devno_t fsid;
    };
    // The identifier is the device number of the mounted node, so /mnt/fs1/inner and /mnt/other
    // share one.
    const devno_t vol = devno("/dev/zr/dsk/dg1/vol1"), slice = devno("/dev/dsk/c0t0d0s4");
    const statvfs_case cases[] = {
        {"/mnt/fs1", "zrfs", 3000, 8192, 640, fstr("fsone", "packa"), vol},
        {"/mnt/fs1/file", "zrfs", 3000, 8192, 640, fstr("fsone", "packa"), vol},
        {"/mnt/fs1/inner", "zrfs", 5000, 1024, 77, fstr("longna", "pk"), slice},
        {"/mnt/empty", "zrfs", 0, 0, 0, fstr("", ""), devno("/dev/dsk/c0t0d0s5")},
        {"/mnt/other", "ufs", 0, 0, 0, fstr("", ""), slice},
        {"/mnt/ckpt", "zrfs", 0, 0, 0, fstr("", ""), 0},
    };
    sim_host h(root_);
    for (const auto& c : cases) {
        host_statvfs st;
        ASSERT_EQ(h.statvfs(c.path.c_str(), &st), 0) << c.path;
        EXPECT_STREQ(st.basetype, c.basetype.c_str()) << c.path;
        EXPECT_EQ(st.blocks, c.blocks) << c.path;
        EXPECT_EQ(st.frsize, c.frsize) << c.path;
        EXPECT_EQ(st.files, c.files) << c.path;
        EXPECT_EQ(fstr_of(st), c.fstr) << c.path;
        EXPECT_EQ(st.fsid, c.fsid) << c.path;

        // A descriptor answers for what it was opened on.
        const int fd = h.open(c.path.c_str(), O_RDONLY, 0);
        ASSERT_GE(fd, 0) << c.path;
        host_statvfs fst;
        ASSERT_EQ(h.fstatvfs(fd, &fst), 0) << c.path;
        EXPECT_STREQ(fst.basetype, c.basetype.c_str()) << c.path;
        EXPECT_EQ(fst.blocks, c.blocks) << c.path;
        EXPECT_EQ(fst.fsid, c.fsid) << c.path;
        h.close(fd);
    }
    // A path that none of these mounts holds isn't answered as zrfs.
    host_statvfs st;
    ASSERT_EQ(h.statvfs("/etc", &st), 0);
    EXPECT_STRNE(st.basetype, "zrfs");
    // A mount holding the path isn't enough: the path itself must exist.
    EXPECT_EQ(h.statvfs("/mnt/fs1/missing", &st), -1);
    EXPECT_EQ(errno, ENOENT);
}

// Sets all but fpack, view and image, then takes some back. 4294967296 is 2^32, so a count cut to
// 32 bits would show as 0, and "abcdefgh" is longer than the 6 bytes a super block can hold.
TEST_F(mount_answers_test, mountset_overrides_each_answer) {
    mountset("/mnt/fs1", {"basetype=ufs", "blocks=4294967296", "frsize=512", "files=9",
                          "fname=abcdefgh", "fsid=77", "fsopt=8"});
    sim_host h(root_);
    host_statvfs st;
    ASSERT_EQ(h.statvfs("/mnt/fs1", &st), 0);
    EXPECT_STREQ(st.basetype, "ufs");
    EXPECT_EQ(st.blocks, 4294967296u);
    EXPECT_EQ(st.frsize, 512u);
    EXPECT_EQ(st.files, 9u);
    EXPECT_EQ(fstr_of(st), fstr("abcdefgh", "packa"));  // fpack stays the super block's
    EXPECT_EQ(st.fsid, 77u);
    // The mount has no snapof=, so the 8 can only come from fsopt=.
    const int fd = open_dir(h, "/mnt/fs1");
    std::uint32_t word = 0;
    EXPECT_EQ(h.ioctl(fd, ZR_GETFSOPT, &word), 0);
    EXPECT_EQ(word, 8u);
    h.close(fd);

    // An empty value gives the computed answer back.
    mountset("/mnt/fs1", {"basetype=", "blocks=", "fname=", "fsopt="});
    // The host was created before this second change and still sees it, so records are read afresh
    // for each call. frsize=, files= and fsid= weren't cleared and stay in force.
    ASSERT_EQ(h.statvfs("/mnt/fs1", &st), 0);
    EXPECT_STREQ(st.basetype, "zrfs");
    EXPECT_EQ(st.blocks, 3000u);
    EXPECT_EQ(fstr_of(st), fstr("fsone", "packa"));
}

// The same volume is mounted twice, so the two answers can differ only through the options.
TEST_F(mount_answers_test, the_option_word_says_whether_the_mount_is_a_snapshot) {
    mount("/dev/zr/dsk/dg1/vol1", "/mnt/snap", "ro,snapof=/dev/zr/dsk/dg1/vol1");
    sim_host h(root_);
    for (const auto& [dir, expected] :
         std::vector<std::pair<std::string, std::uint32_t>>{{"/mnt/fs1", 0}, {"/mnt/snap", 8}}) {
        const int fd = open_dir(h, dir.c_str());
        // Starts at 99 so that an answer of 0 is seen to have been written.
        std::uint32_t word = 99;
        EXPECT_EQ(h.ioctl(fd, ZR_GETFSOPT, &word), 0) << dir;
        EXPECT_EQ(word, expected) << dir;
        h.close(fd);
    }
    // The journal holds the requests alone; opening and closing the directories leaves no line.
    EXPECT_EQ(requests(), (std::vector<std::string>{"ioctl /mnt/fs1 ZR_GETFSOPT -> 0",
                                                    "ioctl /mnt/snap ZR_GETFSOPT -> 0"}));
}

// Request 21 as the library sends it: the header and result area, the
// parameter record pointing at the name and back at the result area.
int image_index_request(sim_host& h, int fd, const char* name, std::uint32_t* answer) {
    // Both records live on this stack frame and point at each other, which works because ioctl is
    // done with them before the function returns.
    zr_imageindex_req req{};
    zr_imageindex_param param{};
    req.za_cmd = zr_admin_imageindex;
    req.za_arg = reinterpret_cast<std::uintptr_t>(&param);
    param.ip_name = reinterpret_cast<std::uintptr_t>(name);
    param.ip_result = reinterpret_cast<std::uintptr_t>(req.za_result);
    const int r = h.ioctl(fd, ZR_ADMIN, &req);
    // Copied whether or not the request succeeded. The area starts zeroed for each call, so a
    // request that writes no answer yields 0, not the previous index. The factor 4 is the size of
    // an answer word in bytes.
    std::memcpy(answer, req.za_result + zr_imageindex_answer_word * 4, sizeof *answer);
    return r;
}

// The mounted name has no node here, which doesn't matter: the index comes from the record alone.
TEST_F(mount_answers_test, request_21_answers_the_recorded_fileset_index_of_an_image) {
    mount("/dev/zr/dsk/dg1/vol1:ckpt1", "/mnt/ckpt");
    // Three words leave two entries: ckpt1:1005 takes the place of ckpt1:5, and other:7 stays.
    mountset("/mnt/ckpt", {"image=ckpt1:5", "image=other:7", "image=ckpt1:1005"});
    sim_host h(root_);
    const int fd = open_dir(h, "/mnt/ckpt");
    std::uint32_t answer = 0;
    EXPECT_EQ(image_index_request(h, fd, "ckpt1", &answer), 0);
    EXPECT_EQ(answer, 1005u);  // the later image= replaced the first
    EXPECT_EQ(image_index_request(h, fd, "other", &answer), 0);
    EXPECT_EQ(answer, 7u);
    EXPECT_EQ(image_index_request(h, fd, "none", &answer), -1);
    EXPECT_EQ(errno, ENOENT);
    // The parameter address is 0, so the request fails with EFAULT before any name is looked up,
    // and its journal line shows an empty name.
    zr_admin_req bare{zr_admin_imageindex, 0};
    EXPECT_EQ(h.ioctl(fd, ZR_ADMIN, &bare), -1);
    EXPECT_EQ(errno, EFAULT);
    // A known request with an unknown subcommand gets ENOTTY, the same as an unknown request.
    zr_admin_req other{7, 0};
    EXPECT_EQ(h.ioctl(fd, ZR_ADMIN, &other), -1);
    EXPECT_EQ(errno, ENOTTY);
    h.close(fd);
    EXPECT_EQ(requests(), (std::vector<std::string>{
                              "ioctl /mnt/ckpt ZR_ADMIN 21 name=ckpt1 -> 0",
                              "ioctl /mnt/ckpt ZR_ADMIN 21 name=other -> 0",
                              "ioctl /mnt/ckpt ZR_ADMIN 21 name=none -> ENOENT",
                              "ioctl /mnt/ckpt ZR_ADMIN 21 name= -> EFAULT",
                              "ioctl /mnt/ckpt ZR_ADMIN 7 -> ENOTTY",
                          }));
}

// A snapshot read as the library sends it, with subcommand 52 or 1.
int snapshot_read_request(sim_host& h, int fd, int sub, std::uint64_t sector, void* buf,
                          std::uint32_t len) {
    // Both layouts are filled, but the request points at just one: 52 takes the record with the
    // 64-bit sector, any other sub the 32-bit one. The latter cuts the sector to 32 bits, so large
    // sectors need 52.
    zr_snapread r64{reinterpret_cast<std::uintptr_t>(buf), 0, sector, len};
    zr_snapread32 r32{reinterpret_cast<std::uintptr_t>(buf), static_cast<std::uint32_t>(sector),
                      len};
    zr_admin_req req{sub, sub == zr_admin_snapread ? reinterpret_cast<std::uintptr_t>(&r64)
                                                   : reinterpret_cast<std::uintptr_t>(&r32)};
    return h.ioctl(fd, ZR_ADMIN, &req);
}

// Each mount reaches its view by a different route: a block node, a mounted directory, view=, a
// raw node and a directory with nothing mounted on it. The marker text at byte 1536, which is
// sector 3, tells the two images apart.
TEST_F(mount_answers_test, snapshot_reads_show_the_view_that_the_options_name) {
    put_bytes("/dev/zr/dsk/dg1/vol1", 512 * 3, "view of vol1");
    // Holds 8 sectors, 0 to 7, which the range cases below rely on.
    image_node("/dev/dsk/c0t0d0s6", 'b', role_slice, 8 * 512, 32);
    put_bytes("/dev/dsk/c0t0d0s6", 512 * 3, "view of s6!!");
    // Has the same size as its block node, so a read through it can fail only for its type.
    image_node("/dev/rdsk/c0t0d0s6", 'c', role_slice, 8 * 512, 33);
    mount("/dev/zr/dsk/dg1/vol1", "/mnt/byblock", "ro,snapof=/dev/zr/dsk/dg1/vol1");
    mount("/dev/zr/dsk/dg1/vol1", "/mnt/bydir", "snapof=/mnt/fs1,ro");
    mount("/dev/zr/dsk/dg1/vol1", "/mnt/byview", "ro,snapof=/dev/zr/dsk/dg1/vol1");
    // The options still name vol1; reading the text of s6 proves that view= takes precedence.
    mountset("/mnt/byview", {"view=/dev/dsk/c0t0d0s6"});
    mount("/dev/zr/dsk/dg1/vol1", "/mnt/byraw", "ro,snapof=/dev/rdsk/c0t0d0s6");
    mount("/dev/zr/dsk/dg1/vol1", "/mnt/bymissing", "ro,snapof=/mnt/nothing");

    struct read_case {
        std::string dir;
        int sub;
        std::uint64_t sector;
        std::uint32_t len;
        int result;  // the count, or -1 with ENXIO
        std::string bytes;
    };
    // The range cases use the 4096-byte image: sector 7 starts at 3584 and 512 bytes end exactly
    // at 4096, while 1024 would end at 4608. Sector 2^60 times 512 wraps to 0 in 64 bits, so an
    // unguarded check would read from the start of the image.
    const read_case cases[] = {
        {"/mnt/byblock", 52, 3, 512, 512, "view of vol1"},
        {"/mnt/byblock", 1, 3, 512, 512, "view of vol1"},
        {"/mnt/bydir", 52, 3, 512, 512, "view of vol1"},
        {"/mnt/byview", 52, 3, 512, 512, "view of s6!!"},
        {"/mnt/byview", 52, 7, 512, 512, ""},        // the last sector
        {"/mnt/byview", 52, 7, 1024, -1, ""},        // past the end
        {"/mnt/byview", 52, 1ull << 60, 512, -1, ""},  // far past it
        {"/mnt/byraw", 52, 0, 512, -1, ""},          // a raw node is no view
        {"/mnt/bymissing", 52, 0, 512, -1, ""},
        {"/mnt/fs1", 52, 0, 512, -1, ""},            // not a snapshot
    };
    sim_host h(root_);
    for (const auto& c : cases) {
        const int fd = open_dir(h, c.dir.c_str());
        ASSERT_GE(fd, 0) << c.dir;
        // Filled with a byte that the expected data doesn't contain, so bytes the read left alone
        // make the comparison fail.
        std::string buf(c.len, '\x55');
        errno = 0;
        EXPECT_EQ(snapshot_read_request(h, fd, c.sub, c.sector, buf.data(), c.len), c.result)
            << c.dir << " " << c.sector;
        if (c.result < 0) {
            EXPECT_EQ(errno, ENXIO) << c.dir;
        } else {
            // After the marker the image holds zeros, so the expected sector is the text padded
            // with NULs. For the last sector it is all zeros.
            std::string expected = c.bytes;
            expected.resize(c.len, '\0');
            EXPECT_EQ(buf, expected) << c.dir;
        }
        h.close(fd);
    }
    // Refused reads are journaled too, so there is one line per case in the same order, and an
    // index into cases is also an index into lines.
    const auto lines = requests();
    ASSERT_EQ(lines.size(), std::size(cases));
    EXPECT_EQ(lines[0], "ioctl /mnt/byblock ZR_ADMIN 52 sector=3 len=512 -> 512");
    EXPECT_EQ(lines[1], "ioctl /mnt/byblock ZR_ADMIN 1 sector=3 len=512 -> 512");
    EXPECT_EQ(lines[5], "ioctl /mnt/byview ZR_ADMIN 52 sector=7 len=1024 -> ENXIO");
}

// Two ways to make a request fail: a rule kept with the simulated root, matched by request and
// path, and a fault plan given to one host, which counts calls.
TEST_F(mount_answers_test, a_rule_fails_one_subcommand_and_an_injected_failure_is_journaled) {
    mount("/dev/zr/dsk/dg1/vol1", "/mnt/snap", "ro,snapof=/dev/zr/dsk/dg1/vol1");
    // Matches subcommand 52 only, and only once: the read with subcommand 1 passes in between
    // without using it up, and the next 52 succeeds.
    fail({"ZR_ADMIN:52", "/mnt/snap", "EINVAL", "1"});
    char buf[512];
    {
        sim_host h(root_);
        const int fd = open_dir(h, "/mnt/snap");
        EXPECT_EQ(snapshot_read_request(h, fd, 52, 0, buf, 512), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(snapshot_read_request(h, fd, 1, 0, buf, 512), 512);
        EXPECT_EQ(snapshot_read_request(h, fd, 52, 0, buf, 512), 512);  // the rule is spent
        h.close(fd);
    }
    fault_plan plan;
    plan.fail_at = 2;  // the open, then the request
    plan.fail_errno = EIO;
    // A second host on the same root: its journal line follows those of the first one.
    sim_host injected(root_, plan);
    const int fd = open_dir(injected, "/mnt/snap");
    std::uint32_t word = 0;
    EXPECT_EQ(injected.ioctl(fd, ZR_GETFSOPT, &word), -1);
    injected.close(fd);
    // The suffix tells the causes apart: "(rule)" for the fail rule, "(injected)" for the fault
    // plan.
    EXPECT_EQ(requests(), (std::vector<std::string>{
                              "ioctl /mnt/snap ZR_ADMIN 52 sector=0 len=512 -> EINVAL (rule)",
                              "ioctl /mnt/snap ZR_ADMIN 1 sector=0 len=512 -> 512",
                              "ioctl /mnt/snap ZR_ADMIN 52 sector=0 len=512 -> 512",
                              "ioctl /mnt/snap ZR_GETFSOPT -> EIO (injected)",
                          }));
}

// Each trace line holds a running number, the call, its target, a detail and the result, separated
// by tabs. Calls on a descriptor show its number instead of the path.
TEST_F(mount_answers_test, the_trace_shows_the_calls_on_a_mount) {
    fault_plan plan;
    plan.trace_path = temp_ + "/trace";
    {
        sim_host h(root_, plan);
        host_statvfs st;
        ASSERT_EQ(h.statvfs("/mnt/fs1", &st), 0);
        const int fd = open_dir(h, "/mnt/fs1");
        ASSERT_GE(fd, 0);
        ASSERT_EQ(h.fstatvfs(fd, &st), 0);
        std::uint32_t word = 0;
        ASSERT_EQ(h.ioctl(fd, ZR_GETFSOPT, &word), 0);
        h.close(fd);
        // The number the open returned isn't fixed, so the expected text is built from it.
        const std::string n = std::to_string(fd);
        // Read while the host still exists, so every line must have reached the file by the time
        // its call returns.
        EXPECT_EQ(test::read_file(plan.trace_path),
                  "1\tstatvfs\t/mnt/fs1\t\t0\n"
                  "2\topen\t/mnt/fs1\tO_RDONLY\t" + n + "\n"
                  "3\tfstatvfs\t" + n + "\t\t0\n"
                  "4\tioctl\t" + n + "\tZR_GETFSOPT\t0\n"
                  "5\tclose\t" + n + "\t\t0\n");
    }
}

// Also shows the order of checks: ZRVM_INFO with a null argument gets ENOTTY, because the request
// is refused before its argument matters, while ZR_GETFSOPT with null gets EFAULT.
TEST_F(mount_answers_test, only_the_mount_point_itself_answers_the_file_systems_requests) {
    write_real("/mnt/fs1/file", "x");
    sim_host h(root_);
    // The file lies in the mounted file system, but its descriptor isn't one of the mount point,
    // so the request isn't answered.
    const int below = h.open("/mnt/fs1/file", O_RDONLY, 0);
    std::uint32_t word = 0;
    EXPECT_EQ(h.ioctl(below, ZR_GETFSOPT, &word), -1);
    EXPECT_EQ(errno, ENOTTY);
    h.close(below);
    const int fd = open_dir(h, "/mnt/fs1");
    zr_admin_req notify{zr_wnotify_write, 0};
    EXPECT_EQ(h.ioctl(fd, ZR_WNOTIFY, &notify), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(h.ioctl(fd, ZRVM_INFO, nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(h.ioctl(fd, ZR_GETFSOPT, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    h.close(fd);
    // Three lines for four requests: the one on the file below the mount point isn't journaled.
    EXPECT_EQ(requests(), (std::vector<std::string>{"ioctl /mnt/fs1 ZR_WNOTIFY 46 -> ENOTTY",
                                                    "ioctl /mnt/fs1 ZRVM_INFO -> ENOTTY",
                                                    "ioctl /mnt/fs1 ZR_GETFSOPT -> EFAULT"}));
}

}  // namespace
}  // namespace kest::sim
