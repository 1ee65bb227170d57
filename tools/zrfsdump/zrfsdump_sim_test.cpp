// zrfsdump's mount and device queries, and a snapshot read through its mount
// point, as processes on a fresh simulated host whose volumes, capabilities,
// mounts and refusals kestsim sets up.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/fresh_host.h"
#include "tests/support/process.h"
#include "tests/support/sim_programs.h"
#include "zrfsmake/zrfs_image.h"

namespace {

using kest::zrfsmake::image_desc;
using kest::test::process_result;
using kest::zrfsmake::zrfs_image;

const std::string error = "UX:zrfs zrfsdump: ERROR: ";

std::vector<unsigned char> pattern(std::size_t n) {
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 13 + 1);
    return v;
}

image_desc described(std::uint32_t version, const std::string& fname) {
    image_desc d;
    d.version = version;
    d.nblocks = 96;
    d.fname = fname;
    d.filesets = {{.index = 999, .flags = 0x10, .files = {{.ino = 2, .data = pattern(5000)}}}};
    return d;
}

class zrfsdump_sim_test : public ::testing::Test {
protected:
    process_result dump(const std::vector<std::string>& args) {
        return host_.run("zrfsdump", args);
    }
    void sim(const std::vector<std::string>& args) {
        const process_result r = host_.kestsim(args);
        ASSERT_EQ(r.exit_code, 0) << testing::PrintToString(args) << "\n" << r.err;
    }
    void load(const std::string& node, const zrfs_image& img) {
        img.write(dir_.file("load.img"));
        sim({"load", node, dir_.file("load.img")});
    }
    // The journal's lines since it was from bytes long.
    std::vector<std::string> journal_since(std::size_t from) const {
        std::vector<std::string> out;
        const std::string text = host_.journal().substr(from);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            out.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }
    // A file system of version and block size claiming nblocks blocks (the
    // image itself is small).
    void large_file_system(const std::string& node, std::uint32_t version, std::uint32_t block_size,
                           std::uint32_t nblocks) {
        image_desc d = described(version, "large");
        d.block_size = block_size;
        d.nblocks = block_size == 1024 ? 96 : 24;
        zrfs_image img(d);
        img.set_super_word(0x024, nblocks, true);
        load(node, img);
    }

    kest::test::fresh_host host_;
    kest::test::temp_dir dir_{"kzd-"};
};

TEST_F(zrfsdump_sim_test, fsindex_of_file_systems_and_retained_images) {
    sim({"volume", "--blank", "dg1", "vol1", "320"});
    sim({"mount", "/dev/zr/dsk/dg1/vol1", "/mnt/fs1"});
    sim({"mount", "/dev/zr/dsk/dg1/vol1:ckpt1", "/mnt/ckpt"});
    sim({"mountset", "/mnt/ckpt", "image=ckpt1:1003"});
    sim({"mount", "/dev/zr/dsk/dg1/vol1:gone", "/mnt/gone"});
    kest::test::write_file(host_.real("/mnt/fs1/dir/file"), "");
    struct index_case {
        const char* dir;
        int status;
        std::string out;
    } cases[] = {
        {"/mnt/fs1", 0, "0\n"},  {"/mnt/ckpt", 0, "1003\n"}, {"/mnt/gone", 1, ""},
        {"/mnt/fs1/dir", 1, ""}, {"/mnt/none", 1, ""},
    };
    for (const index_case& c : cases) {
        const process_result r = dump({"fsindex", c.dir});
        EXPECT_EQ(r.exit_code, c.status) << c.dir;
        EXPECT_EQ(r.out, c.out) << c.dir;
        EXPECT_EQ(r.err, "") << c.dir;
    }
}

TEST_F(zrfsdump_sim_test, size_of_volumes_and_slices) {
    sim({"volume", "--blank", "dg1", "big", "2048000"});
    sim({"volcap", "dg1", "big", "1"});
    sim({"slice", "--blank", "c0t0d0s4", "4000"});
    process_result r = dump({"size", "/dev/zr/dsk/dg1/big"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "2048000\n");
    // The query tool ran with the volume's disk group and name.
    EXPECT_NE(host_.journal().find(" -g dg1 -F%len big\n"), std::string::npos) << host_.journal();
    r = dump({"size", "/dev/rdsk/c0t0d0s4"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "4000\n");
    // Slices past a disk's slice table are measured by the label, which holds
    // sixteen; a slice number the label does not hold has no label to read.
    sim({"slice", "--blank", "c0t0d0s9", "900"});
    sim({"slice", "--blank", "c0t0d0s15", "1500"});
    sim({"slice", "--blank", "c0t0d0s16", "1600"});
    for (const auto& [device, size] :
         {std::pair<std::string, std::string>{"/dev/rdsk/c0t0d0s9", "900"},
          {"/dev/dsk/c0t0d0s9", "900"},
          {"/dev/rdsk/c0t0d0s15", "1500"}}) {
        r = dump({"size", device});
        EXPECT_EQ(r.exit_code, 0) << device << r.err;
        EXPECT_EQ(r.out, size + "\n") << device;
    }
    r = dump({"size", "/dev/rdsk/c0t0d0s16"});
    EXPECT_EQ(r.exit_code, 32);
    EXPECT_EQ(r.err, error + "read_vtoc failed with return value -1\n");

    // The query tool's answer is read as a number in any base, a plus sign
    // before it allowed and a minus sign not.
    for (const auto& [answer, status, out] :
         {std::tuple<std::string, int, std::string>{"0x100", 0, "256\n"},
          {"+2048", 0, "2048\n"},
          {"-2048", 32, ""}}) {
        kest::test::write_file(host_.real("/usr/sbin/zrprint"), "#!/bin/sh\necho " + answer + "\n",
                               0755);
        r = dump({"size", "/dev/zr/rdsk/dg1/big"});
        EXPECT_EQ(r.exit_code, status) << answer << r.err;
        EXPECT_EQ(r.out, out) << answer;
    }

    // Without the capability a volume is measured by the label it has not.
    sim({"volcap", "dg1", "big", "0"});
    r = dump({"size", "/dev/zr/rdsk/dg1/big"});
    EXPECT_EQ(r.exit_code, 32);
    EXPECT_EQ(r.err, error + "read_vtoc failed with return value -1\n");
}

TEST_F(zrfsdump_sim_test, largefs_at_and_above_the_limit) {
    sim({"volume", "--blank", "dg1", "vol1", "2048"});
    sim({"slice", "--blank", "c0t0d0s4", "2048"});
    const std::string vol = "/dev/zr/dsk/dg1/vol1";
    const std::string unsupported = error + "layout is not supported on this version of ZrVM: ";
    const std::string convert = error + "could not convert /dev/zr/rdsk/dg1/vol1 to raw device\n";
    const std::string slice =
        error + "layout 5 is not supported on non ZrVM devices: /dev/dsk/c0t0d0s4\n";
    enum caps { bit_clear, capable, refused };
    struct largefs_case {
        std::uint32_t version, block_size, nblocks;
        caps volume;
        std::string device;
        int status;
        std::string out, err;
    } cases[] = {
        // clang-format off
        {5, 1024, 1073741823, bit_clear, vol, 0, "needed 0\n", ""},
        {5, 1024, 1073741824, capable, vol, 0, "needed 1\n", ""},
        {5, 8192, 134217727, bit_clear, vol, 0, "needed 0\n", ""},
        {5, 8192, 134217728, capable, vol, 0, "needed 1\n", ""},
        {4, 1024, 1073741824, bit_clear, vol, 0, "needed 0\n", ""},
        {5, 1024, 1073741824, bit_clear, vol, 1, "needed 1\n", unsupported + "\"" + vol + "\"\n"},
        {5, 8192, 134217728, refused, vol, 1, "needed 1\n", unsupported + vol + "\n"},
        {5, 1024, 1073741824, capable, "/dev/zr/rdsk/dg1/vol1", 1, "needed 1\n", convert},
        {5, 1024, 1073741824, capable, "/dev/dsk/c0t0d0s4", 1, "needed 1\n", slice},
        // clang-format on
    };
    for (const largefs_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.block_size) + " " +
                     std::to_string(c.nblocks) + " " + c.device);
        sim({"fail", "--clear"});
        sim({"volcap", "dg1", "vol1", c.volume == bit_clear ? "0" : "1"});
        if (c.volume == refused) sim({"fail", "ZRVM_CAPS", "/dev/zr/rdsk/dg1/vol1", "EIO"});
        large_file_system("/dev/zr/rdsk/dg1/vol1", c.version, c.block_size, c.nblocks);
        large_file_system("/dev/rdsk/c0t0d0s4", c.version, c.block_size, c.nblocks);
        const process_result r = dump({"largefs", c.device});
        EXPECT_EQ(r.exit_code, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(zrfsdump_sim_test, dolargefs_hands_the_capabilities_to_the_portal) {
    sim({"volume", "--blank", "dg1", "vol1", "320"});
    std::size_t from = host_.journal().size();
    process_result r = dump({"dolargefs", "/dev/zr/dsk/dg1/vol1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The capability bit (clear here) is the portal's to judge.
    const auto asked = journal_since(from);
    ASSERT_EQ(asked.size(), 2u) << host_.journal();
    EXPECT_EQ(asked[0], "ioctl /dev/zr/rdsk/dg1/vol1 ZRVM_CAPS -> 0");
    EXPECT_EQ(asked[1], "ioctl /dev/zrportal ZRPORTAL 53 -> 0");

    sim({"fail", "ZRPORTAL", "/dev/zrportal", "EIO"});
    r = dump({"dolargefs", "/dev/zr/dsk/dg1/vol1"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, error + "ioctl failed\n");
    sim({"fail", "--clear"});

    sim({"fail", "ZRVM_CAPS", "/dev/zr/rdsk/dg1/vol1", "ENOTTY"});
    r = dump({"dolargefs", "/dev/zr/dsk/dg1/vol1"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(
        r.err,
        error + "layout is not supported on this version of ZrVM: \"/dev/zr/dsk/dg1/vol1\"\n");
    sim({"fail", "--clear"});

    sim({"rm", "/dev/zrportal"});
    r = dump({"dolargefs", "/dev/zr/dsk/dg1/vol1"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, error + "open on /dev/zrportal failed\n");
}

TEST_F(zrfsdump_sim_test, a_retained_image_is_not_examined_beyond_its_device_open) {
    sim({"volume", "--blank", "dg1", "vol1", "320"});
    large_file_system("/dev/zr/rdsk/dg1/vol1", 5, 1024, 1073741824);
    for (const char* verb : {"largefs", "dolargefs"}) {
        const std::size_t from = host_.journal().size();
        const process_result r = dump({verb, "/dev/zr/dsk/dg1/vol1:ckpt1"});
        EXPECT_EQ(r.exit_code, 0) << verb << r.err;
        EXPECT_EQ(r.out, std::string(verb) == "largefs" ? "needed 0\n" : "") << verb;
        EXPECT_EQ(journal_since(from),
                  std::vector<std::string>{"ioctl /dev/zr/rdsk/dg1/vol1 ZRVM_INFO -> 0"})
            << verb;
    }
}

TEST_F(zrfsdump_sim_test, a_snapshot_device_is_read_through_its_mount_point) {
    sim({"volume", "--blank", "dg1", "fs1", "320"});
    sim({"volume", "--blank", "dg1", "snap", "320"});
    load("/dev/zr/rdsk/dg1/fs1", zrfs_image(described(4, "origin")));
    zrfs_image snap(described(4, "snapdv"));
    snap.set_super_word(0x000, 0xA501FCF6, true);
    load("/dev/zr/rdsk/dg1/snap", snap);

    process_result r = dump({"super", "/dev/zr/dsk/dg1/snap"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, error +
                         "/dev/zr/dsk/dg1/snap: snapshot mountpoint for /dev/zr/dsk/dg1/snap "
                         "(/dev/zr/dsk/dg1/snap) not found\n");

    sim({"mount", "/dev/zr/dsk/dg1/snap", "/snap", "ro,snapof=/dev/zr/dsk/dg1/fs1"});
    std::size_t from = host_.journal().size();
    r = dump({"super", "/dev/zr/dsk/dg1/snap"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("fsb_magic 2768370933\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fsb_fname origin\n"), std::string::npos) << r.out;
    const auto asked = journal_since(from);
    ASSERT_FALSE(asked.empty());
    EXPECT_NE(
        std::find(asked.begin(), asked.end(), "ioctl /snap ZR_ADMIN 52 sector=16 len=8192 -> 8192"),
        asked.end())
        << host_.journal();

    r = dump({"cat", "/dev/zr/rdsk/dg1/snap", "2"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, std::string(reinterpret_cast<const char*>(pattern(5000).data()), 5000));

    // The 32-bit request stands in for a refused 64-bit one.
    sim({"fail", "ZR_ADMIN:52", "/snap", "EINVAL"});
    from = host_.journal().size();
    r = dump({"cat", "/dev/zr/dsk/dg1/snap", "2"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.size(), 5000u);
    EXPECT_NE(host_.journal().find("ioctl /snap ZR_ADMIN 1 sector=16 len=8192 -> 8192", from),
              std::string::npos)
        << host_.journal();

    // Mounted, but not as a snapshot.
    sim({"fail", "--clear"});
    sim({"umount", "/snap"});
    sim({"mount", "/dev/zr/dsk/dg1/snap", "/snap", "ro"});
    r = dump({"super", "/dev/zr/dsk/dg1/snap"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, error +
                         "/dev/zr/dsk/dg1/snap: mountpoint /snap for /dev/zr/dsk/dg1/snap "
                         "(/dev/zr/dsk/dg1/snap) not snapshot file system\n");
}

// A mount writes no line the mount table's reader would not take: an entry
// of 1023 bytes with its newline is listed, one of 1024 is refused with
// nothing written, and the mounts made after either are listed. A line
// holding a NUL, written by hand, ends the listing there: neither the text
// behind the NUL nor the tail of a long line is ever an entry.
TEST_F(zrfsdump_sim_test, mount_entries_are_as_long_as_the_reader_takes) {
    // SPECIAL for an entry SPECIAL<TAB>DIR<TAB>zrfs<TAB>rw<TAB>TIME<NEWLINE>
    // of bytes bytes.
    const auto special_for = [](const std::string& dir, std::size_t bytes) {
        const std::size_t time = std::to_string(std::time(nullptr)).size();
        const std::string head = "/dev/zr/dsk/dg1/";
        return head + std::string(bytes - head.size() - dir.size() - 4 - 2 - time - 5, 'v');
    };
    const std::string longest = special_for("/mnt/a", 1023);
    sim({"mount", longest, "/mnt/a"});
    const std::string table = kest::test::read_file(host_.real("/etc/mnttab"));
    ASSERT_EQ(table.size(), 1023u);

    const process_result refused =
        host_.run("kestsim", {"mount", special_for("/mnt/b", 1024), "/mnt/b"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("1024 bytes with its newline, longer than the 1023"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(kest::test::read_file(host_.real("/etc/mnttab")), table);
    EXPECT_FALSE(std::filesystem::exists(host_.real("/mnt/b")));

    sim({"mount", "/dev/zr/dsk/dg1/later", "/mnt/later"});
    process_result r = dump({"mounts"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, longest + "\n/dev/zr/dsk/dg1/later\n");

    // By hand: a line with a NUL behind its entry, as long as the reader's
    // buffer, whose tail in the file is another entry; then a mount.
    std::string nul_line = std::string("/dev/zr/dsk/dg1/nul\t/mnt/nul\tzrfs\trw\t1") + '\0';
    nul_line += std::string(1023 - nul_line.size(), 'x');
    nul_line += "/dev/zr/dsk/dg1/evil\t/mnt/e\tzrfs\trw\t1\n";
    std::string text = kest::test::read_file(host_.real("/etc/mnttab"));
    kest::test::write_file(host_.real("/etc/mnttab"), text + nul_line);
    sim({"mount", "/dev/zr/dsk/dg1/after", "/mnt/after"});
    r = dump({"mounts"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, longest + "\n/dev/zr/dsk/dg1/later\n");
    // A short line with a NUL ends the listing as well.
    kest::test::write_file(host_.real("/etc/mnttab"),
                           text + "/dev/zr/dsk/dg1/short\t/mnt/s\tzrfs\trw\t1" + '\0' +
                               "/dev/zr/dsk/dg1/evil\t/mnt/e\tzrfs\trw\t1\n");
    sim({"mount", "/dev/zr/dsk/dg1/after2", "/mnt/after2"});
    r = dump({"mounts"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, longest + "\n/dev/zr/dsk/dg1/later\n");
}

// The device is opened without waiting, examined through its descriptor,
// and made blocking again before anything is read: a FIFO or a socket is
// refused at once (under a timeout, so that an open that waits fails the
// test), and the trace of a block device's open shows that order.
TEST_F(zrfsdump_sim_test, a_device_is_opened_then_examined) {
    ASSERT_EQ(::mkfifo(host_.real("/fifo").c_str(), 0600), 0);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock = host_.real("/sock");
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    for (const char* path : {"/fifo", "/sock"}) {
        for (const char* verb : {"super", "largefs"}) {
            const process_result r = host_.run(
                "/usr/bin/timeout", {"10", kest::test::sim_bin("zrfsdump"), verb, path});
            EXPECT_EQ(r.exit_code, 1) << path << " " << verb;
            EXPECT_EQ(r.err, error + path + ": " + path + " wrong file type\n")
                << path << " " << verb;
        }
    }
    ::close(s);

    sim({"volume", "--blank", "dg1", "fs1", "320"});
    load("/dev/zr/rdsk/dg1/fs1", zrfs_image(described(4, "origin")));
    const std::string trace = dir_.file("trace");
    const process_result r =
        host_.run("zrfsdump", {"super", "/dev/zr/dsk/dg1/fs1"}, {{"KEST_SIM_TRACE", trace}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Each call as OPERATION PATH-OR-FD DETAIL RESULT, its number left out.
    std::vector<std::string> calls;
    const std::string text = kest::test::read_file(trace);
    for (std::size_t at = 0; at < text.size() && calls.size() < 10;) {
        const std::size_t end = text.find('\n', at);
        const std::string call = text.substr(at, end - at);
        calls.push_back(call.substr(call.find('\t') + 1));
        at = end + 1;
    }
    ASSERT_EQ(calls.size(), 10u) << text;
    // The descriptors of the block node and of the raw node, as opened.
    const std::string block = calls[0].substr(calls[0].rfind('\t') + 1);
    const std::string raw = calls[5].substr(calls[5].rfind('\t') + 1);
    const std::vector<std::string> want = {
        "open\t/dev/zr/dsk/dg1/fs1\tO_RDONLY|O_NONBLOCK|O_NOCTTY\t" + block,
        "fstat\t" + block + "\t\t0",
        // The name of the raw node is looked for only now.
        "stat\t/dev/zr/dsk/dg1/fs1\t\t0",
        "stat\t/dev/zr/rdsk/dg1/fs1\t\t0",
        "fsync\t" + block + "\t\t0",
        "open\t/dev/zr/rdsk/dg1/fs1\tO_RDONLY|O_NONBLOCK|O_NOCTTY\t" + raw,
        "fstat\t" + raw + "\t\t0",
        "fcntl\t" + raw + "\tF_SETFL\t0",
        "ioctl\t" + raw + "\tZRVM_INFO\t0",
        "close\t" + block + "\t\t0",
    };
    EXPECT_EQ(calls, want) << text;
}

// Every host call of a query, failed in turn: the run ends with a status of
// its own (never by a signal), says why on standard error when it fails (the
// lookups, which print nothing when they find nothing, apart), and gives the
// whole answer when it succeeds.
TEST_F(zrfsdump_sim_test, every_failed_call_is_a_message_and_a_status) {
    sim({"volume", "--blank", "dg1", "fs1", "320"});
    sim({"volume", "--blank", "dg1", "snap", "320"});
    sim({"volume", "--blank", "dg1", "vol1", "320"});
    load("/dev/zr/rdsk/dg1/fs1", zrfs_image(described(4, "origin")));
    zrfs_image snap(described(4, "snapdv"));
    snap.set_super_word(0x000, 0xA501FCF6, true);
    load("/dev/zr/rdsk/dg1/snap", snap);
    large_file_system("/dev/zr/rdsk/dg1/vol1", 5, 1024, 1073741824);
    sim({"volcap", "dg1", "vol1", "1"});
    sim({"mount", "/dev/zr/dsk/dg1/snap", "/snap", "ro,snapof=/dev/zr/dsk/dg1/fs1"});
    sim({"mount", "/dev/zr/dsk/dg1/vol1:ckpt1", "/mnt/ckpt"});
    sim({"mountset", "/mnt/ckpt", "image=ckpt1:1003"});
    struct road {
        std::vector<std::string> args;
        bool reports;  // a failure says why
    } roads[] = {
        {{"super", "/dev/zr/dsk/dg1/snap"}, true},   {{"cat", "/dev/zr/rdsk/dg1/snap", "2"}, true},
        {{"largefs", "/dev/zr/dsk/dg1/vol1"}, true}, {{"dolargefs", "/dev/zr/dsk/dg1/vol1"}, true},
        {{"size", "/dev/zr/dsk/dg1/vol1"}, true},    {{"fsindex", "/mnt/ckpt"}, false},
        {{"mountpoint", "/mnt/ckpt/a/b"}, false},
    };
    for (const road& r : roads) {
        const std::string trace = dir_.file("trace");
        const process_result clean = host_.run("zrfsdump", r.args, {{"KEST_SIM_TRACE", trace}});
        ASSERT_EQ(clean.exit_code, 0) << testing::PrintToString(r.args) << clean.err;
        const std::string calls = kest::test::read_file(trace);
        const auto count = static_cast<std::size_t>(std::count(calls.begin(), calls.end(), '\n'));
        ASSERT_GT(count, 0u);
        for (std::size_t n = 1; n <= count; ++n) {
            SCOPED_TRACE(testing::PrintToString(r.args) + ": call " + std::to_string(n) + " fails");
            const process_result run =
                host_.run("zrfsdump", r.args, {{"KEST_SIM_FAIL_AT", std::to_string(n)}});
            ASSERT_EQ(run.signal, 0) << run.err;
            ASSERT_TRUE(run.exit_code == 0 || run.exit_code == 1 || run.exit_code == 32)
                << run.exit_code << "\n"
                << run.err;
            if (run.exit_code == 0) {
                EXPECT_EQ(run.out, clean.out);
            } else if (r.reports) {
                EXPECT_NE(run.err, "");
            }
        }
    }
}

}  // namespace
