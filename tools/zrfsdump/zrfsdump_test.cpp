// zrfsdump run as a process, the simulated one on a fresh host and the
// production one on image files, over images made by the image builder.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/fresh_host.h"
#include "tests/support/memory_limit.h"
#include "tests/support/process.h"
#include "tests/support/sim_programs.h"
#include "zrfsmake/zrfs_image.h"

namespace {

using kest::zrfsmake::file_org;
using kest::zrfsmake::image_desc;
using kest::test::process_result;
using kest::zrfsmake::run_desc;
using kest::zrfsmake::zrfs_image;

const std::string usage_text =
    "usage: zrfsdump [-j] super DEVICE\n"
    "       zrfsdump [-j] filesets DEVICE\n"
    "       zrfsdump [-j] inode DEVICE INO [FSET]\n"
    "       zrfsdump cat DEVICE INO [FSET]\n"
    "       zrfsdump [-j] map DEVICE INO OFFSET [FSET]\n"
    "       zrfsdump [-j] mounts\n"
    "       zrfsdump [-j] mountpoint PATH\n"
    "       zrfsdump [-j] primary DIR\n"
    "       zrfsdump [-j] fsindex DIR\n"
    "       zrfsdump [-j] size DEVICE\n"
    "       zrfsdump [-j] largefs DEVICE\n"
    "       zrfsdump [-j] dolargefs DEVICE\n"
    "       zrfsdump -h | --help\n"
    "  -j  print one JSON object instead of the text (every verb but cat)\n";

std::vector<unsigned char> pattern(std::size_t n, unsigned seed) {
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>((i * 131 + seed) >> 3);
    return v;
}

std::string text(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// One user fileset with a file of every organisation: direct extents with
// holes, single and double indirect blocks, typed extents with indirect
// descriptors on a device index, immediate data, and an empty file.
image_desc every_organisation() {
    image_desc d;
    d.nblocks = 160;
    d.filesets = {{.index = 999,
                   .flags = 0x10,
                   .files = {
                       {.ino = 2,
                        .data = pattern(5000, 1),
                        .runs = {{.blocks = 2}, {.blocks = 1, .hole = true}, {.blocks = 2}}},
                       {.ino = 3, .org = file_org::immediate, .data = pattern(40, 2)},
                       {.ino = 4, .data = pattern(14 * 1024 + 100, 3), .run_blocks = 1},
                       {.ino = 5,
                        .org = file_org::typed,
                        .data = pattern(9000, 4),
                        .run_blocks = 2,
                        .device = 0,
                        .typed_indirect = true},
                       {.ino = 6, .data = {}},
                   }}};
    return d;
}

class zrfsdump_test : public ::testing::Test {
protected:
    // zrfsdump with its standard output in a file of at most about a MiB and
    // (outside the sanitizers) its address space under 256 MiB, so that output
    // or memory without bound ends the run by a signal instead of filling the
    // disk or the machine. Standard output comes back in out.
    process_result bounded_dump(const std::vector<std::string>& args, std::string* out) {
        const std::string file = host_.real("/bounded.out");
        std::string limits = "ulimit -f 2048";
        if (kest::test::memory_limit_applies())
            limits += " && ulimit -v " + std::to_string(kest::test::default_memory_limit >> 10);
        std::vector<std::string> argv = {"-c", limits + " && exec \"$0\" \"$@\" >\"$BOUNDED_OUT\"",
                                         kest::test::sim_bin("zrfsdump")};
        argv.insert(argv.end(), args.begin(), args.end());
        process_result r = host_.run("/bin/sh", argv, {{"BOUNDED_OUT", file}});
        *out = kest::test::read_file(file);
        return r;
    }

    process_result dump(const std::vector<std::string>& args, const kest::test::env_list& env = {}) {
        return host_.run("zrfsdump", args, env);
    }
    // The production program, which reads the real machine's paths.
    static process_result dump_production(const std::vector<std::string>& args) {
        return kest::test::run_process(std::string(KEST_BIN_DIR) + "/zrfsdump", args);
    }

    kest::test::fresh_host host_;
};

// cat gives exactly the bytes the builder put there, from an image file, the
// block node and the raw node of a volume that holds the image.
TEST_F(zrfsdump_test, cat_gives_every_file_from_a_file_a_block_node_and_a_raw_node) {
    zrfs_image img(every_organisation());
    img.write(host_.real("/fs.img"));
    ASSERT_EQ(host_.kestsim({"volume", "--blank", "dg1", "fs1", "320"}).exit_code, 0);
    ASSERT_EQ(host_.kestsim({"load", "/dev/zr/rdsk/dg1/fs1", host_.real("/fs.img")}).exit_code, 0);

    for (const char* device : {"/fs.img", "/dev/zr/dsk/dg1/fs1", "/dev/zr/rdsk/dg1/fs1"}) {
        for (std::uint32_t ino : {2u, 3u, 4u, 5u, 6u}) {
            SCOPED_TRACE(std::string(device) + " inode " + std::to_string(ino));
            const std::string expected = text(img.contents(999, ino));
            process_result r = dump({"cat", device, std::to_string(ino), "999"});
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, expected);
            // Without FSET: the fileset flagged as the default.
            r = dump({"cat", device, std::to_string(ino)});
            EXPECT_EQ(r.out, expected);
        }
    }
    EXPECT_EQ(img.contents(999, 6).size(), 0u);
    const process_result r = dump_production({"cat", host_.real("/fs.img"), "4"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, text(img.contents(999, 4)));
}

// The mapping of a byte, and its buffer proposal, at 8192-byte blocks: a first
// direct extent of 4 blocks at device block 1000.
TEST_F(zrfsdump_test, map_prints_the_run_and_the_buffer_proposal) {
    image_desc d;
    d.block_size = 8192;
    d.inode_size = 256;
    d.nblocks = 1100;
    d.filesets = {{.index = 999,
                   .files = {{.ino = 2,
                              .data = pattern(4 * 8192, 5),
                              .runs = {{.blocks = 4, .at = 1000}}}}}};
    zrfs_image img(d);
    ASSERT_EQ(img.file(999, 2).runs.at(0).dev_block, 1000u);
    img.write(host_.real("/big.img"));

    process_result r = dump({"map", "/big.img", "2", "20000"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "br_off 0\nbr_len 4\nbr_blk 1000\nbr_dev 0\nbr_runoff 20000\nbr_buffblk 2\n"
              "br_bufoff 3616\nbr_buflen 8192\nbr_bufdblk 1002\n");
    // Past the extent the rest of the file is a hole up to the largest size.
    r = dump({"map", "/big.img", "2", "40000"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("br_blk 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("br_off 32768\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("br_len " + std::to_string((std::uint64_t{1} << 41) / 8192 - 4) + "\n"),
              std::string::npos)
        << r.out;
}

TEST_F(zrfsdump_test, super_filesets_and_inode_lines) {
    zrfs_image img(every_organisation());
    img.write(host_.real("/fs.img"));

    process_result r = dump({"super", "/fs.img"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const char* l :
         {"fsb_magic 2768370933\n", "fsb_version 4\n", "fsb_blksize 1024\n", "fsb_nblocks 160\n",
          "fsb_blkshift 10\n", "fsb_fname zrtest\n", "fsb_fpack pack01\n"})
        EXPECT_NE(r.out.find(l), std::string::npos) << l << "\n" << r.out;

    r = dump({"filesets", "/fs.img"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "fileset 1\nfileset 999\n");

    r = dump({"inode", "/fs.img", "2", "999"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto& runs = img.file(999, 2).runs;
    ASSERT_EQ(runs.size(), 3u);
    const std::string expected_start =
        "ino_mode 33188\nino_size 5000\nino_orgtype 1\nino_blocks 4\nino_iextsize 0\n"
        "ino_indir.single 0\nino_indir.double 0\n"
        "ino_direct.0.addr " + std::to_string(runs[0].dev_block) + "\nino_direct.0.len 2\n"
        "ino_direct.1.addr 0\nino_direct.1.len 1\n"
        "ino_direct.2.addr " + std::to_string(runs[2].dev_block) + "\nino_direct.2.len 2\n";
    EXPECT_EQ(r.out.substr(0, expected_start.size()), expected_start) << r.out;

    r = dump({"inode", "/fs.img", "3"});
    EXPECT_EQ(r.out, "ino_mode 33188\nino_size 40\nino_orgtype 2\nino_blocks 0\n");
}

TEST_F(zrfsdump_test, failures_name_what_they_are_about) {
    zrfs_image img(every_organisation());
    img.write(host_.real("/fs.img"));
    img.set_super_word(0x004, 6);  // an unknown version; the checksum now fails as well
    img.write(host_.real("/v6.img"));
    kest::test::write_file(host_.real("/notfs"), std::string(20000, 'x'));
    const std::string error = "UX:zrfs zrfsdump: ERROR: ";
    const std::string ninodes = std::to_string(img.fileset(999).ninodes);
    const std::string past = std::to_string(img.fileset(999).ninodes + 1);
    struct failure_case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        // The library's own text, behind the device it is about.
        {{"super", "/missing.img"},
         error + "/missing.img: Cannot access /missing.img: No such file or directory\n"},
        {{"super", "/notfs"}, error + "/notfs: not a valid zrfs file system\n"},
        {{"filesets", "/notfs"}, error + "/notfs: not a valid zrfs file system\n"},
        {{"super", "/v6.img"}, error + "/v6.img: unrecognized zrfs version number\n"},
        {{"cat", "/fs.img", "2", "998"}, error + "/fs.img: fileset 998 not found\n"},
        {{"map", "/notfs", "2", "0"}, error + "/notfs: not a valid zrfs file system\n"},
        // An inode's messages, the library's and the program's alike, name
        // the inode and its fileset.
        {{"inode", "/fs.img", ninodes},
         error + "/fs.img: fileset 999 inode " + ninodes + ": inode " + ninodes + " out of range\n"},
        {{"inode", "/fs.img", past},
         error + "/fs.img: fileset 999 inode " + past + ": inode " + past + " out of range\n"},
        {{"cat", "/fs.img", past, "999"},
         error + "/fs.img: fileset 999 inode " + past + ": inode " + past + " out of range\n"},
        {{"map", "/fs.img", "2", "2199023255552"},
         error + "/fs.img: fileset 999 inode 2: offset 2199023255552 cannot be mapped: "
                 "Invalid argument\n"},
        {{"map", "/fs.img", "3", "0"},
         error + "/fs.img: fileset 999 inode 3: offset 0 cannot be mapped: Invalid argument\n"},
    };
    for (const failure_case& c : cases) {
        for (const bool json : {false, true}) {
            std::vector<std::string> args = c.args;
            if (json) args.insert(args.begin(), "-j");
            if (json && args[1] == "cat") continue;
            const process_result r = dump(args);
            const std::string name = testing::PrintToString(args);
            EXPECT_EQ(r.exit_code, 1) << name;
            EXPECT_EQ(r.err, c.err) << name;
            EXPECT_EQ(r.out, "") << name;
        }
    }
    // The production program says the same of a file of the real machine.
    const process_result r = dump_production({"super", host_.real("/notfs")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, error + host_.real("/notfs") + ": not a valid zrfs file system\n");
}

// A malformed command line says what was wrong, naming the verb, option or
// operand, then gives the usage text on standard error; -h and --help give
// it on standard output, whatever else is there.
TEST_F(zrfsdump_test, usage_errors_say_what_was_wrong_and_help_is_no_error) {
    zrfs_image img(every_organisation());
    img.write(host_.real("/fs.img"));
    const std::string error = "UX:zrfs zrfsdump: ERROR: ";
    const std::string ino_range = " is not a decimal number from 0 to 4294967295\n";
    const std::string offset_range = " is not a decimal number from 0 to 18446744073709551615\n";
    struct usage_case {
        std::vector<std::string> args;
        std::string first_line;
    } cases[] = {
        {{}, "no verb given\n"},
        {{"-j"}, "no verb given\n"},
        {{"supr", "/fs.img"}, "unknown verb supr\n"},
        {{"list", "/fs.img"}, "unknown verb list\n"},
        {{"-x", "super", "/fs.img"}, "unknown option -x\n"},
        {{"--json", "super", "/fs.img"}, "unknown option --json\n"},
        {{"super"}, "super: missing operand DEVICE\n"},
        {{"super", "/fs.img", "2"}, "super: extra operand 2\n"},
        {{"inode", "/fs.img"}, "inode: missing operand INO\n"},
        {{"cat", "/fs.img"}, "cat: missing operand INO\n"},
        {{"map", "/fs.img", "2"}, "map: missing operand OFFSET\n"},
        {{"cat", "/fs.img", "2", "999", "1"}, "cat: extra operand 1\n"},
        {{"inode", "/fs.img", "abc"}, "inode: INO abc" + ino_range},
        {{"cat", "/fs.img", "x2"}, "cat: INO x2" + ino_range},
        {{"cat", "/fs.img", "2x"}, "cat: INO 2x" + ino_range},
        {{"cat", "/fs.img", ""}, "cat: INO " + ino_range},
        {{"cat", "/fs.img", "4294967296"}, "cat: INO 4294967296" + ino_range},
        {{"inode", "/fs.img", "2", "+999"}, "inode: FSET +999" + ino_range},
        {{"inode", "/fs.img", "2", " 999"}, "inode: FSET  999" + ino_range},
        {{"map", "/fs.img", "2", "-1"}, "map: OFFSET -1" + offset_range},
        {{"map", "/fs.img", "2", "18446744073709551616"},
         "map: OFFSET 18446744073709551616" + offset_range},
        {{"map", "/fs.img", "2", "0", "-999"}, "map: FSET -999" + ino_range},
        {{"-j", "cat", "/fs.img", "2"}, "cat has no JSON form: it writes the file's bytes\n"},
        {{"mounts", "/etc/mnttab"}, "mounts: extra operand /etc/mnttab\n"},
        {{"mountpoint"}, "mountpoint: missing operand PATH\n"},
        {{"primary", "/a", "/b"}, "primary: extra operand /b\n"},
        {{"fsindex"}, "fsindex: missing operand DIR\n"},
        {{"size"}, "size: missing operand DEVICE\n"},
        {{"-j", "largefs", "/fs.img", "x"}, "largefs: extra operand x\n"},
        {{"dolargefs"}, "dolargefs: missing operand DEVICE\n"},
        // Options end at the verb: behind it a -j is an operand.
        {{"super", "-j", "/fs.img"}, "super: extra operand /fs.img\n"},
    };
    for (const usage_case& c : cases) {
        const process_result r = dump(c.args);
        const std::string name = testing::PrintToString(c.args);
        EXPECT_EQ(r.exit_code, 2) << name;
        EXPECT_EQ(r.err, error + c.first_line + usage_text) << name;
        EXPECT_EQ(r.out, "") << name;
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h"}, {"--help"}, {"-j", "-h"}, {"-jh"}, {"-h", "supr"},
          {"--help", "cat", "/fs.img", "2"}}) {
        const std::string name = testing::PrintToString(args);
        process_result r = dump(args);
        EXPECT_EQ(r.exit_code, 0) << name;
        EXPECT_EQ(r.out, usage_text) << name;
        EXPECT_EQ(r.err, "") << name;
        r = dump_production(args);
        EXPECT_EQ(r.exit_code, 0) << name;
        EXPECT_EQ(r.out, usage_text) << name;
    }
}

// inode, cat and map use no inode the library refuses: one whose size lies
// past what a block map can answer (2^41 bytes), of an unknown type or
// organisation, or a free slot. Each is refused, naming the inode and its
// fileset, before a byte is written.
TEST_F(zrfsdump_test, an_inode_the_library_refuses_is_refused_before_any_output) {
    const std::string error = "UX:zrfs zrfsdump: ERROR: /bad.img: fileset 999 inode ";
    const std::uint64_t past_the_map = std::uint64_t{1} << 41;
    struct inode_case {
        std::string name;
        std::uint32_t ino;
        std::function<void(zrfs_image&)> change;
        std::string why;
    } cases[] = {
        {"size 2^41", 2, [&](zrfs_image& i) { i.set_inode_size(999, 2, past_the_map); },
         "not a valid inode"},
        {"size 2^63", 2, [](zrfs_image& i) { i.set_inode_size(999, 2, std::uint64_t{1} << 63); },
         "not a valid inode"},
        {"size 2^64 - 1", 2,
         [](zrfs_image& i) { i.set_inode_size(999, 2, std::numeric_limits<std::uint64_t>::max()); },
         "not a valid inode"},
        {"typed, size 2^41", 5, [&](zrfs_image& i) { i.set_inode_size(999, 5, past_the_map); },
         "not a valid inode"},
        {"immediate, size 2^63", 3,
         [](zrfs_image& i) { i.set_inode_size(999, 3, std::uint64_t{1} << 63); },
         "not a valid inode"},
        {"unknown type", 2, [](zrfs_image& i) { i.set_inode_word(999, 2, 0x00, 0x31A4); },
         "not a valid inode"},
        {"unknown organisation", 4, [](zrfs_image& i) { i.set_inode_orgtype(999, 4, 4); },
         "not a valid inode"},
        {"mode 0", 2, [](zrfs_image& i) { i.set_inode_word(999, 2, 0x00, 0); }, "the inode is free (mode 0)"},
        {"a slot never written", 7, [](zrfs_image&) {}, "the inode is free (mode 0)"},
    };
    for (const inode_case& c : cases) {
        zrfs_image img(every_organisation());
        ASSERT_GT(img.fileset(999).ninodes, 7u);
        c.change(img);
        img.write(host_.real("/bad.img"));
        const std::string ino = std::to_string(c.ino);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"inode", "/bad.img", ino},
              {"cat", "/bad.img", ino},
              {"cat", "/bad.img", ino, "999"},
              {"map", "/bad.img", ino, "0"},
              {"map", "/bad.img", ino, "0", "999"}}) {
            SCOPED_TRACE(c.name + ": " + testing::PrintToString(args));
            std::string out;
            const process_result r = bounded_dump(args, &out);
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.err, error + ino + ": " + c.why + "\n");
            EXPECT_EQ(out, "");
        }
    }
    // The largest size a block map answers for is a file.
    zrfs_image img(every_organisation());
    img.set_inode_size(999, 2, past_the_map - 1);
    img.write(host_.real("/largest.img"));
    std::string out;
    const process_result r = bounded_dump({"inode", "/largest.img", "2"}, &out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(out.find("ino_size " + std::to_string(past_the_map - 1) + "\n"), std::string::npos)
        << out;
}

// The inode buffer is sized from the super block only once the geometry it
// is sized from holds: a version 1 block size of 0xFFFFFFFF (checksums
// sealed) is refused under a memory limit, where a buffer of a quarter to a
// whole of 4 GiB would end the run by a signal.
TEST_F(zrfsdump_test, a_block_size_past_the_geometry_sizes_no_inode_buffer) {
    image_desc d;
    d.version = 1;
    d.filesets = {{.index = 999, .files = {{.ino = 2, .data = pattern(3000, 7)}}}};
    for (const std::uint32_t per_block : {0u, 1u}) {
        zrfs_image img(d);
        img.set_super_word(0x020, 0xFFFFFFFF, true);
        if (per_block != 0) img.set_super_word(0x094, per_block, true);
        img.write(host_.real("/huge.img"));
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"inode", "/huge.img", "2"},
              {"cat", "/huge.img", "2"},
              {"map", "/huge.img", "2", "0", "999"}}) {
            SCOPED_TRACE(std::to_string(per_block) + " " + testing::PrintToString(args));
            std::string out;
            const process_result r = bounded_dump(args, &out);
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.err.rfind("UX:zrfs zrfsdump: ERROR: /huge.img: ", 0), 0u) << r.err;
            EXPECT_EQ(out, "");
        }
    }
}

// A write to standard output that fails is a failure, not a short file.
TEST_F(zrfsdump_test, a_failed_write_to_standard_output) {
    zrfs_image img(every_organisation());
    img.write(host_.real("/fs.img"));
    const process_result r =
        host_.run("/bin/sh", {"-c", "exec \"$0\" cat /fs.img 4 >/dev/full", kest::test::sim_bin("zrfsdump")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "UX:zrfs zrfsdump: ERROR: standard output: No space left on device\n");
}

// The queries that read the mount table alone, on a table written by hand.
TEST_F(zrfsdump_test, mount_table_queries) {
    ASSERT_EQ(host_.kestsim({"volume", "--blank", "dg1", "fs1", "320"}).exit_code, 0);
    kest::test::write_file(host_.real("/mnt/fs1/dir/file"), "");
    kest::test::write_file(host_.real("/etc/mnttab"),
                           "/dev/zr/dsk/dg1/fs1\t/mnt/fs1\tzrfs\trw\t1700000000\n"
                           "/dev/dsk/c0t0d0s0\t/mnt/u\tufs\trw\t1700000000\n"
                           "/dev/zr/dsk/dg1/snap\t/snap/d\tzrfs\tro,snapof=/mnt/fs1\t1700000000\n"
                           "/dev/zr/dsk/dg1/snap\t/snap/b\tzrfs\tsnapof=/dev/zr/dsk/dg1/fs1\t1\n"
                           "/dev/zr/dsk/dg1/late\t/mnt/late\tzrfs\trw\n"
                           "/dev/zr/dsk/dg1/after\t/mnt/after\tzrfs\trw\t1700000000\n");
    struct query_case {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        // The listing ends at the malformed line.
        {{"mounts"}, 0, "/dev/zr/dsk/dg1/fs1\n/dev/zr/dsk/dg1/snap\n/dev/zr/dsk/dg1/snap\n"},
        {{"mountpoint", "/mnt/fs1/dir/file"}, 0, "/mnt/fs1\n"},
        {{"mountpoint", "/mnt/fs1/"}, 0, "/mnt/fs1\n"},
        {{"mountpoint", "/mnt/u/x"}, 1, ""},
        {{"mountpoint", "/mnt/after/x"}, 1, ""},
        {{"primary", "/snap/d"}, 0, "/dev/zr/dsk/dg1/fs1\n"},
        {{"primary", "/snap/b"}, 0, "/dev/zr/dsk/dg1/fs1\n"},
        {{"primary", "/mnt/fs1"}, 1, ""},
    };
    for (const query_case& c : cases) {
        const process_result r = dump(c.args);
        const std::string name = testing::PrintToString(c.args);
        EXPECT_EQ(r.exit_code, c.status) << name;
        EXPECT_EQ(r.out, c.out) << name;
        EXPECT_EQ(r.err, "") << name;
    }
    kest::test::write_file(host_.real("/etc/mnttab"), "");
    const process_result r = dump({"mounts"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
}

// A disk slice is measured by its label; what cannot be measured is refused,
// at the end of the process with status 32 where no size can be had at all.
TEST_F(zrfsdump_test, size_of_a_slice_and_its_failures) {
    ASSERT_EQ(host_.kestsim({"slice", "--blank", "c0t0d0s4", "2000"}).exit_code, 0);
    ASSERT_EQ(host_.kestsim({"volume", "--blank", "dg1", "vol1", "320"}).exit_code, 0);
    ASSERT_EQ(host_.kestsim({"node", "/dev/dsk/bare", "b", "32", "9"}).exit_code, 0);
    ASSERT_EQ(host_.kestsim({"node", "/dev/rdsk/bare", "c", "32", "9"}).exit_code, 0);
    ASSERT_EQ(host_.kestsim({"node", "/dev/dsk/lone", "b", "32", "10"}).exit_code, 0);
    kest::test::write_file(host_.real("/etc/kest/file"), "");
    const std::string error = "UX:zrfs zrfsdump: ERROR: ";
    struct size_case {
        std::string device;
        int status;
        std::string out, err;
    } cases[] = {
        {"/dev/dsk/c0t0d0s4", 0, "2000\n", ""},
        {"/dev/rdsk/c0t0d0s4", 0, "2000\n", ""},
        {"/dev/dsk/none", 1, "", error + "cannot stat /dev/dsk/none: No such file or directory\n"},
        {"/dev/dsk/lone", 1, "", error + "cannot determine character device for /dev/dsk/lone\n"},
        {"/etc/kest/file", 1, "", error + "cannot determine character device for /etc/kest/file\n"},
        {"/dev/dsk/bare", 32, "", error + "Cannot open /dev/dsk/bare for vtoc information\n"},
        // A volume without the large-file capability has no label to read.
        {"/dev/zr/dsk/dg1/vol1", 32, "", error + "read_vtoc failed with return value -1\n"},
    };
    for (const size_case& c : cases) {
        const process_result r = dump({"size", c.device});
        EXPECT_EQ(r.exit_code, c.status) << c.device;
        EXPECT_EQ(r.out, c.out) << c.device;
        EXPECT_EQ(r.err, c.err) << c.device;
    }
}

// Image files: whether a file system needs large-file-system support is told
// from its super block; one that needs it is on no volume.
TEST_F(zrfsdump_test, largefs_of_image_files) {
    image_desc d;
    d.version = 5;
    d.filesets = {{.index = 999}};
    zrfs_image small(d);
    small.write(host_.real("/v5.img"));
    small.set_super_word(0x024, 1073741824, true);
    small.write(host_.real("/v5big.img"));
    d.version = 4;
    zrfs_image v4(d);
    v4.set_super_word(0x024, 1073741824, true);
    v4.write(host_.real("/v4big.img"));
    const std::string error = "UX:zrfs zrfsdump: ERROR: ";
    struct largefs_case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"largefs", "/v5.img"}, 0, "needed 0\n", ""},
        {{"largefs", "/v4big.img"}, 0, "needed 0\n", ""},
        {{"largefs", "/v5big.img"}, 1, "needed 1\n",
         error + "could not convert /v5big.img to raw device\n"},
        {{"largefs", "/none.img"}, 1, "needed 0\n",
         error + "/none.img: Cannot access /none.img: No such file or directory\n"},
        {{"dolargefs", "/v5big.img"}, 1, "",
         error + "could not convert /v5big.img to raw device\n"},
    };
    for (const largefs_case& c : cases) {
        const process_result r = dump(c.args);
        const std::string name = testing::PrintToString(c.args);
        EXPECT_EQ(r.exit_code, c.status) << name;
        EXPECT_EQ(r.out, c.out) << name;
        EXPECT_EQ(r.err, c.err) << name;
    }
}

}  // namespace
