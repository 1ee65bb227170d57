// kestsim mkfs run as a process on a fresh host per test, the file systems it
// lays read back by zrfsdump, also run as a process.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "host/sim/node_table.h"
#include "host/sim/sim_root.h"
#include "tests/support/files.h"
#include "tests/support/fresh_host.h"
#include "tests/support/memory_limit.h"
#include "tests/support/sim_programs.h"

namespace {

using kest::test::process_result;

// Runs mkfs against volumes and slices of a simulated host and judges the result from outside,
// through zrfsdump, zrfsck or the raw bytes of the image behind a node. A test first makes a
// device with kestsim, fills a source directory in a separate temporary directory, then runs mkfs
// on the two. The listing mkfs prints gives the inode numbers that later zrfsdump calls ask for.
// The fixture also opens the host's root itself, since the image helpers look nodes up in its node
// table without running a program.
constexpr std::uint64_t mib = std::uint64_t{1} << 20;

// Bytes no two files share and no layout fault can pass off as another's.
std::string content(std::uint64_t size, std::uint64_t seed) {
    std::string s(size, '\0');
    // A xorshift state of zero would stay zero for good, so 1 is added to keep seed 0 from
    // starting there. Equal seeds give equal sequences whatever the size, which is why callers
    // pass a different seed for each file.
    std::uint64_t x = seed * 0x9E3779B97F4A7C15u + 1;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// "INO SIZE NAME" lines: the inode of each name, and the names in order.
struct listing {
    // A name listed twice would keep only its last inode here but appear twice in names, so
    // comparing names with the expected list still shows the duplicate.
    std::map<std::string, std::uint32_t> ino;
    std::vector<std::string> names;
};
listing parse_listing(const std::string& out) {
    listing l;
    std::istringstream in(out);
    std::uint32_t ino = 0;
    std::uint64_t size = 0;
    std::string name;
    // Extraction splits at whitespace and stops at the first line that does not start with two
    // numbers, so this suits only names without blanks, such as size8192.
    while (in >> ino >> size >> name) {
        l.ino[name] = ino;
        l.names.push_back(name);
    }
    return l;
}

class kestsim_mkfs_test : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A fatal failure in SetUp keeps the test body from running, so the helpers can rely on an
        // open sim_.
        ASSERT_TRUE(kest::sim::sim_root::open(host_.path(), &sim_, &error)) << error;
    }

    process_result run(const std::string& program, const std::vector<std::string>& args) const {
        return host_.run(program, args);
    }
    // A directory of the real machine holding the files given, by name.
    std::string source_dir(const std::string& name,
                           const std::vector<std::pair<std::string, std::string>>& files) const {
        // The name may hold blanks, as the directories named after a case do; it reaches mkfs as a
        // single argument.
        const std::string dir = src_.path() + "/" + name;
        std::filesystem::create_directories(dir);
        for (const auto& [file, bytes] : files) kest::test::write_file(dir + "/" + file, bytes);
        return dir;
    }
    // Goes from the node path to its record, and from the record's image datum to the real file.
    // EXPECT is used because a gtest ASSERT cannot return from a function that yields a value.
    std::string image_bytes(const std::string& node_path) const {
        kest::sim::node_record node;
        EXPECT_TRUE(kest::sim::find_node(sim_, node_path, &node)) << node_path;
        return kest::test::read_file(kest::sim::image_path(sim_, node.get(kest::sim::key_image)));
    }
    // Reads only n bytes at the given offset, so a large image is never held in memory. A read
    // that comes up short gives an empty string, which cannot equal a non-empty expected piece.
    std::string image_piece(const std::string& node_path, std::uint64_t at, std::size_t n) const {
        kest::sim::node_record node;
        EXPECT_TRUE(kest::sim::find_node(sim_, node_path, &node)) << node_path;
        std::ifstream in(kest::sim::image_path(sim_, node.get(kest::sim::key_image)), std::ios::binary);
        std::string bytes(n, '\0');
        in.seekg(static_cast<std::streamoff>(at));
        in.read(bytes.data(), static_cast<std::streamsize>(n));
        return in ? bytes : "";
    }
    // zrfsdump inode NODE INO: the refusal of a free inode says so.
    process_result inode(const std::string& node, std::uint32_t ino) const {
        return run("zrfsdump", {"inode", node, std::to_string(ino)});
    }
    // The value of a "name value" line of zrfsdump inode.
    std::string inode_field(const std::string& node, std::uint32_t ino, const std::string& field) const {
        const process_result r = run("zrfsdump", {"inode", node, std::to_string(ino)});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::istringstream in(r.out);
        std::string name, value;
        // The output is taken as pairs of words, and the value of the first pair with the wanted
        // name is returned; a field that is not there gives an empty string.
        while (in >> name >> value)
            if (name == field) return value;
        return "";
    }

    kest::test::fresh_host host_;
    kest::sim::sim_root sim_;
    kest::test::temp_dir src_;
};

// Every size at the edges of an organisation, at every version and at the
// smallest and largest block size: zrfsdump cat gives each file back, in the
// organisation its size calls for.
class kestsim_mkfs_layout_test
    : public kestsim_mkfs_test,
      public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(kestsim_mkfs_layout_test, zrfsdump_cat_gives_back_every_file) {
    const auto [version, bsize] = GetParam();
    // 96 and 97 stand on either side of one change of organisation, 8191 to 8193 around an
    // 8192-byte block, and mib + 17 ends partway into a block. Only the 40 MiB file is past the 10
    // MiB bound used below.
    const std::uint64_t sizes[] = {0, 1, 96, 97, 8191, 8192, 8193, mib + 17, 40 * mib};
    std::vector<std::pair<std::string, std::string>> files;
    for (std::uint64_t size : sizes)
        files.push_back({"size" + std::to_string(size), content(size, size + 1)});
    const std::string dir = source_dir("src", files);
    // 96 MiB in 512-byte blocks is 196608, which leaves ample room beside the roughly 41 MiB of
    // file data.
    host_.kestsim({"volume", "--blank", "dg1", "vol1", std::to_string(96 * mib / 512)});
    const std::string node = "/dev/zr/rdsk/dg1/vol1";

    const process_result made = run("kestsim", {"mkfs", "--version", std::to_string(version),
                                                "--bsize", std::to_string(bsize), node, dir});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    EXPECT_EQ(made.err, "");
    const listing l = parse_listing(made.out);
    std::vector<std::string> sorted;
    for (const auto& [name, bytes] : files) sorted.push_back(name);
    // Names sort by bytes, not by the number in them: size1048593 and size41943040 come before
    // size8191, and size96 comes after size8193.
    std::sort(sorted.begin(), sorted.end());
    // Fatal on a mismatch, because the lookups by name below need every file to be listed.
    ASSERT_EQ(l.names, sorted) << made.out;

    const process_result super = run("zrfsdump", {"super", node});
    EXPECT_NE(super.out.find("fsb_version " + std::to_string(version) + "\n"), std::string::npos)
        << super.out;
    // The block count is in units of the chosen size: 98304 blocks at 1024 bytes, 12288 at 8192.
    EXPECT_NE(super.out.find("fsb_nblocks " + std::to_string(96 * mib / bsize) + "\n"),
              std::string::npos)
        << super.out;

    for (std::size_t k = 0; k < files.size(); ++k) {
        const auto& [name, bytes] = files[k];
        const std::uint32_t ino = l.ino.at(name);
        // Inodes are handed out from 2 in sorted order, so size0 gets 2, size1 gets 3 and size96,
        // eighth in the order, gets 9.
        EXPECT_EQ(ino, 2 + std::distance(sorted.begin(), std::find(sorted.begin(), sorted.end(), name)));
        const process_result cat = run("zrfsdump", {"cat", node, std::to_string(ino)});
        ASSERT_EQ(cat.exit_code, 0) << name << ": " << cat.err;
        // Compared inside EXPECT_TRUE so that a mismatch prints a byte count and not up to 40 MiB
        // of content.
        EXPECT_TRUE(cat.out == bytes) << name << ": " << cat.out.size() << " bytes back";

        const std::uint64_t size = sizes[k];
        const std::string org = inode_field(node, ino, "ino_orgtype");
        // Up to 96 bytes the organisation is 2 at every version. From 97 bytes to mib + 17 it is 1
        // with no single indirect block. The 40 MiB file alone depends on the version: 1 with an
        // indirect block at versions 1 and 2, and 3 from version 3 on.
        if (size <= 96) {
            EXPECT_EQ(org, "2") << name;
        } else if (size < 10 * mib) {
            EXPECT_EQ(org, "1") << name;
            EXPECT_EQ(inode_field(node, ino, "ino_indir.single"), "0") << name;
        } else if (version <= 2) {
            EXPECT_EQ(org, "1") << name;
            EXPECT_NE(inode_field(node, ino, "ino_indir.single"), "0") << name;
        } else {
            EXPECT_EQ(org, "3") << name;
        }
    }

    // The checker, walking every structure, finds nothing wrong with what mkfs laid.
    const process_result check = run("zrfsck", {"-q", node});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "");
    // Without -q the checker prints its count, so this run shows that zero was really reported and
    // not just that nothing was said. The blank before the 0 keeps a count such as 10 from
    // matching.
    const process_result counted = run("zrfsck", {node});
    EXPECT_NE(counted.out.find(" 0 findings\n"), std::string::npos) << counted.out;
}

// Range leaves out its end, so versions 1 to 5 are each paired with both block sizes, ten tests
// with names like v3_bsize1024.
INSTANTIATE_TEST_SUITE_P(versions_and_block_sizes, kestsim_mkfs_layout_test,
                         ::testing::Combine(::testing::Range(1, 6), ::testing::Values(1024, 8192)),
                         [](const auto& info) {
                             return "v" + std::to_string(std::get<0>(info.param)) + "_bsize" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Files that do not fit, whether the count of their blocks shows it at once
// or only the layout of the structures does, are refused with every byte of
// the volume as it was, and the file system it held still reads.
TEST_F(kestsim_mkfs_test, files_that_do_not_fit_leave_the_volume_as_it_was) {
    host_.kestsim({"slice", "--blank", "c0t0d0s4", std::to_string(4 * mib / 512)});
    const std::string node = "/dev/rdsk/c0t0d0s4";
    const std::string old_bytes = content(300000, 7);
    const std::string old_dir = source_dir("old", {{"kept", old_bytes}});
    ASSERT_EQ(run("kestsim", {"mkfs", "--bsize", "1024", node, old_dir}).exit_code, 0);
    // Taken after the first mkfs, so it holds a complete file system. Every case runs on this same
    // slice and is compared with this one copy.
    const std::string before = image_bytes(node);

    struct case_t {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
    };
    // The slice has 4096 blocks of 1024 bytes. The first case needs 5120 for data alone; the
    // second needs 4092, which leaves four for all the structures.
    const case_t cases[] = {
        {"more data blocks than the device has", {{"a", content(3 * mib, 1)}, {"b", content(2 * mib, 2)}}},
        // The data alone fits; with the super block, the OLT and the inode
        // lists it does not.
        {"room for the data but not the structures", {{"a", content(4 * mib - 4096, 3)}}},
    };
    for (const auto& c : cases) {
        const std::string dir = source_dir(c.what, c.files);
        const process_result r = run("kestsim", {"mkfs", "--bsize", "1024", node, dir});
        EXPECT_EQ(r.exit_code, 1) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err.find("kestsim mkfs: " + dir + ": the files do not fit on " + node), 0u)
            << c.what << ": " << r.err;
        EXPECT_TRUE(image_bytes(node) == before) << c.what << ": the volume changed";
    }
    // Inode 2 is the first file of the old file system, the one named kept.
    const process_result cat = run("zrfsdump", {"cat", node, "2"});
    EXPECT_EQ(cat.exit_code, 0) << cat.err;
    EXPECT_TRUE(cat.out == old_bytes);
}

// Only regular files are taken, in the order of their names' bytes: no
// subdirectory, no FIFO, and no symbolic link, whether it leads out of the
// directory or to one of its own files. Names print on one line each; the
// permission bits are kept.
TEST_F(kestsim_mkfs_test, only_the_regular_files_of_the_directory_are_taken) {
    const std::string outside = source_dir("outside", {{"secret", "not to be copied"}});
    const std::string dir = source_dir("src", {{"b", "second"}, {"A", "first"}, {"new\nline", "third"}});
    std::filesystem::create_directories(dir + "/sub");
    kest::test::write_file(dir + "/sub/deep", "not followed");
    std::filesystem::create_symlink(outside + "/secret", dir + "/link_out");
    std::filesystem::create_symlink("b", dir + "/link_in");
    // Opening a FIFO for reading blocks while it has no writer, so a mkfs that opened this one in
    // the ordinary way would hang instead of copying it.
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    std::filesystem::permissions(dir + "/b", std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::owner_write);
    host_.kestsim({"volume", "--blank", "dg1", "vol1", "4096"});
    const std::string node = "/dev/zr/dsk/dg1/vol1";

    const process_result r = run("kestsim", {"mkfs", "--version", "3", node, dir});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Upper case sorts before lower case, so A comes first. The newline in the third name is
    // printed as the octal escape \012, which keeps the entry on one line.
    EXPECT_EQ(r.out, "2 5 A\n3 6 b\n4 5 new\\012line\n");
    EXPECT_EQ(run("zrfsdump", {"cat", node, "3"}).out, "second");
    EXPECT_EQ(run("zrfsdump", {"cat", node, "4"}).out, "third");
    // zrfsdump prints the mode in decimal: octal 0100600, a regular file with mode 0600, is 33152.
    EXPECT_EQ(inode_field(node, 3, "ino_mode"), std::to_string(0100600));
    // Three files fill inodes 2 to 4. Had the subdirectory, the FIFO or a link been taken as well,
    // inode 5 would be in use.
    const process_result past = inode(node, 5);
    EXPECT_EQ(past.exit_code, 1);
    EXPECT_NE(past.err.find("fileset 999 inode 5: the inode is free"), std::string::npos) << past.err;
}

// A file system laid over another keeps nothing of it: the blocks the new one
// uses are written whole, zeros included.
TEST_F(kestsim_mkfs_test, a_file_system_laid_over_another_keeps_nothing_of_it) {
    host_.kestsim({"volume", "--blank", "dg1", "vol1", "8192"});
    const std::string node = "/dev/zr/rdsk/dg1/vol1";
    const std::string full = source_dir("full", {{"a", content(20000, 1)}, {"b", content(50, 2)}});
    ASSERT_EQ(run("kestsim", {"mkfs", node, full}).exit_code, 0);
    // Proves that the first file system really had an inode 3, without which finding it free later
    // would show nothing.
    ASSERT_EQ(inode_field(node, 3, "ino_size"), "50");

    // An empty directory is accepted and lays a file system with no files, so the listing is empty
    // too.
    const std::string empty = source_dir("empty", {});
    const process_result r = run("kestsim", {"mkfs", node, empty});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // These are the inodes that a and b held in the first file system.
    for (std::uint32_t ino : {2u, 3u}) {
        const process_result old = inode(node, ino);
        EXPECT_EQ(old.exit_code, 1) << ino << ": " << old.out;
        EXPECT_NE(old.err.find("is free (mode 0)"), std::string::npos) << ino << ": " << old.err;
    }
}

// A file larger than the address space mkfs may take is copied in pieces.
TEST_F(kestsim_mkfs_test, a_file_larger_than_the_memory_it_may_take_is_copied_in_pieces) {
    constexpr std::uint64_t size = 384 * mib;
    const std::string tail = "the last 17 bytes";
    const std::string dir = source_dir("big", {});
    {
        std::ofstream out(dir + "/big", std::ios::binary);
        // Seeking past the end and writing only the tail makes a file of full length whose earlier
        // bytes read as zeros, without writing 384 MiB. The enclosing block closes the stream, so
        // the tail is in the file before mkfs reads it.
        out.seekp(static_cast<std::streamoff>(size - tail.size()));
        out << tail;
        ASSERT_TRUE(out.good());
    }
    // The extra 8 MiB makes room for the file system's own structures: 392 MiB is 802816 blocks of
    // 512 bytes.
    host_.kestsim({"volume", "--blank", "dg1", "vol1", std::to_string((size + 8 * mib) / 512)});
    const std::string node = "/dev/zr/rdsk/dg1/vol1";

    // The limited run inherits this process's environment.
    for (const auto& [name, value] : kest::test::sim_environment(host_.path())) {
        // An entry without a value stands for a variable that must be absent, so it is removed and
        // not set to an empty string.
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    const kest::test::limited_run r = kest::test::run_program_limited(
        kest::test::sim_bin("kestsim"), {"mkfs", node, dir}, kest::test::default_memory_limit, 120);
    EXPECT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "2 " + std::to_string(size) + " big\n");

    const std::uint64_t at = size - tail.size();
    const process_result map = run("zrfsdump", {"map", node, "2", std::to_string(at)});
    ASSERT_EQ(map.exit_code, 0) << map.err;
    std::istringstream in(map.out);
    std::map<std::string, std::uint64_t> answer;
    std::string name;
    std::uint64_t value = 0;
    while (in >> name >> value) answer[name] = value;
    // No --bsize was given, and br_blk counts blocks of 8192 bytes here. The distance of the tail
    // from br_off is added to the start of that block: if br_off were 402644992, the tail at
    // 402653167 would begin 8175 bytes in and end exactly at the block's end.
    const std::uint64_t device_at = answer.at("br_blk") * 8192 + (at - answer.at("br_off"));
    EXPECT_EQ(image_piece(node, device_at, tail.size()), tail);
}

TEST_F(kestsim_mkfs_test, misuse_and_refusals) {
    host_.kestsim({"volume", "--blank", "dg1", "vol1", "4096"});
    const std::string node = "/dev/zr/rdsk/dg1/vol1";
    const std::string dir = source_dir("src", {{"f", "x"}});
    // No case below may write to the volume, so one comparison after the loop covers them all.
    const std::string before = image_bytes(node);
    struct case_t {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Status 2 is for a malformed command line and 1 for a well-formed one whose node or directory
    // is refused. A lone operand gets the message about the count, while an option that leaves the
    // directory missing gets the form of the command.
    const case_t cases[] = {
        {{"mkfs", node}, 2, "kestsim mkfs: wrong number of operands for mkfs"},
        {{"mkfs", "--version", "3", node}, 2, "kestsim mkfs: mkfs takes [--version N] [--bsize B] NODE DIR"},
        {{"mkfs", "--version", "0", node, dir}, 2, "kestsim mkfs: --version is 1 to 5, not 0"},
        {{"mkfs", "--version", "6", node, dir}, 2, "kestsim mkfs: --version is 1 to 5, not 6"},
        {{"mkfs", "--version", "4x", node, dir}, 2, "kestsim mkfs: --version takes a decimal number"},
        {{"mkfs", "--bsize", "512", node, dir}, 2, "kestsim mkfs: --bsize is 1024, 2048, 4096 or 8192"},
        {{"mkfs", "--bsize", "3000", node, dir}, 2, "kestsim mkfs: --bsize is 1024, 2048, 4096 or 8192"},
        {{"mkfs", "--bsize", "16384", node, dir}, 2, "kestsim mkfs: --bsize is 1024, 2048, 4096 or 8192"},
        {{"mkfs", node, dir, "--bsize"}, 2, "kestsim mkfs: mkfs takes [--version N] [--bsize B] NODE DIR"},
        {{"mkfs", "--blocks", "9", node, dir}, 2, "kestsim mkfs: unknown option '--blocks'"},
        {{"mkfs", "/dev/kest/admin", dir}, 1, "kestsim mkfs: /dev/kest/admin is not a volume or slice node"},
        {{"mkfs", "/dev/zr/rdsk/dg1/none", dir}, 1,
         "kestsim mkfs: /dev/zr/rdsk/dg1/none is not a volume or slice node"},
        {{"mkfs", node, dir + "/none"}, 1, "kestsim mkfs: " + dir + "/none: cannot read the directory"},
        {{"mkfs", node, dir + "/f"}, 1, "kestsim mkfs: " + dir + "/f: cannot read the directory"},
    };
    for (const auto& c : cases) {
        const process_result r = run("kestsim", c.args);
        EXPECT_EQ(r.exit_code, c.status) << c.message << ": " << r.err;
        // The message has to open the error output; for misuse the usage text comes as well.
        EXPECT_EQ(r.err.find(c.message), 0u) << r.err;
        EXPECT_EQ(r.out, "");
        if (c.status == 2) {
            EXPECT_NE(r.err.find("usage: kestsim"), std::string::npos) << r.err;
        }
    }
    EXPECT_TRUE(image_bytes(node) == before);
}

}  // namespace
