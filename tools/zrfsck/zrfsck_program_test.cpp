// zrfsck as a process: its command line and exit statuses, the text, quiet
// and JSON forms of its report, the device's bytes left as they were, and
// its memory bound on devices that claim, or are, a terabyte.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/memory_limit.h"
#include "tests/support/process.h"
#include "zrfsmake/zrfs_image.h"

namespace {

using kest::zrfsmake::file_desc;
using kest::zrfsmake::image_desc;
using kest::test::process_result;
using kest::zrfsmake::zrfs_image;

// Runs the built zrfsck binary as a separate process on images written to a temporary directory
// and judges it by exit status, standard output and standard error. Most tests start from the
// small image of small_fs, damage chosen fields where findings are wanted, write it out and run
// the program on the file. The expected statuses are 0 for no findings or help, 4 for findings, 8
// for a device that cannot be checked and 16 for misuse.
const std::string program = std::string(KEST_BIN_DIR) + "/zrfsck";
const std::string usage_head = "usage: zrfsck [-n] [-j] [-q] DEVICE\n";

// Two files with the same 5000 bytes, the second laid out with run_blocks 1. The counts expected
// in the tests below (6 inodes, 11 extents) rest on this layout, so a change here must be carried
// over to them.
image_desc small_fs(std::uint32_t version = 4) {
    image_desc d;
    d.version = version;
    d.nblocks = 128;
    std::vector<unsigned char> data(5000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
    d.filesets = {{.index = 999,
                   .files = {{.ino = 2, .data = data},
                             {.ino = 3, .data = data, .run_blocks = 1}}}};
    return d;
}

// The test framework builds a new fixture for each test, so each has a dir_ of its own and the
// default image name cannot clash between tests.
class zrfsck_program_test : public ::testing::Test {
protected:
    process_result run(const std::vector<std::string>& args) {
        return kest::test::run_process(program, args);
    }
    // A second image in one test needs its own name, or it takes the path of the first.
    std::string write(const zrfs_image& img, const std::string& name = "fs.img") {
        const std::string p = dir_.file(name);
        img.write(p);
        return p;
    }
    kest::test::temp_dir dir_{"zrfsck-"};
};

TEST_F(zrfsck_program_test, usage_and_help) {
    // A misuse says first what was wrong, then gives the usage; help gives it alone.
    struct usage_case {
        std::vector<std::string> args;
        int status;
        bool on_stdout;
        std::string wrong;
    } cases[] = {
        {{}, 16, false, "no DEVICE given"},
        {{"a", "b"}, 16, false, "one DEVICE only: extra operand b"},
        {{"-x", "dev"}, 16, false, "unknown option -x"},
        {{"-j"}, 16, false, "no DEVICE given"},
        {{"-h"}, 0, true, ""},
        {{"--help"}, 0, true, ""},
        {{"-n", "-h", "dev"}, 0, true, ""},
    };
    for (const usage_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const process_result r = run(c.args);
        EXPECT_EQ(r.exit_code, c.status);
        // The text must be on the expected stream, and the check at the end of the loop wants the
        // other one empty, so a usage message on both would fail.
        const std::string& text = c.on_stdout ? r.out : r.err;
        const std::string head = c.wrong.empty() ? "" : "UX:zrfs zrfsck: ERROR: " + c.wrong + "\n";
        // Only the beginning is compared, so the help may go on after the usage line without
        // breaking the test.
        EXPECT_EQ(text.substr(0, head.size() + usage_head.size()), head + usage_head);
        EXPECT_EQ(c.on_stdout ? r.err : r.out, "");
    }
}

TEST_F(zrfsck_program_test, a_device_that_cannot_be_checked_gives_8_and_no_report) {
    std::vector<unsigned char> zeros(65536, 0);
    const std::string not_zrfs = dir_.file("zeros.img");
    std::ofstream(not_zrfs, std::ios::binary)
        .write(reinterpret_cast<const char*>(zeros.data()), static_cast<std::streamsize>(zeros.size()));
    zrfs_image v6(small_fs());
    v6.set_super_word(0x004, 6, true);
    const std::string short_one = dir_.file("short.img");
    std::ofstream(short_one, std::ios::binary).write("zrfs", 4);
    // Five ways to fail: no such file, a file of zeros, an image whose version word is 6, a file
    // of four bytes, and a directory.
    const std::vector<std::string> devices = {dir_.file("missing.img"), not_zrfs, write(v6, "v6.img"),
                                              short_one, dir_.path()};
    for (const std::string& dev : devices) {
        for (const char* form : {"-n", "-j"}) {
            SCOPED_TRACE(dev + " " + form);
            const process_result r = run({form, dev});
            // With -j too, standard output stays empty, so a caller gets no JSON document when the
            // device could not be checked.
            EXPECT_EQ(r.exit_code, 8);
            EXPECT_EQ(r.out, "");
            // The message names the device in front of what the library says.
            EXPECT_EQ(r.err.rfind("UX:zrfs zrfsck: ERROR: " + dev + ": ", 0), 0u) << r.err;
        }
    }
}

TEST_F(zrfsck_program_test, a_clean_file_system_gives_0_and_its_summary) {
    const zrfs_image img(small_fs());
    const std::string dev = write(img);
    process_result r = run({"-n", dev});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The block total is worked out from the image's own layout, while the other totals are fixed
    // numbers.
    EXPECT_EQ(r.out, "2 filesets, 6 inodes, 11 extents, " +
                         std::to_string(img.layout().blocks_used - 8) +
                         " blocks checked; 0 findings\n");
    EXPECT_EQ(r.err, "");
    // With -q the summary goes as well, so a run without findings prints nothing.
    r = run({"-q", dev});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    r = run({"-j", dev});
    EXPECT_EQ(r.exit_code, 0);
    // The JSON form must carry the same totals as the text form, and findings must be an empty
    // array, not null or absent.
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["device"], dev);
    EXPECT_EQ(doc["checked"]["filesets"], 2);
    EXPECT_EQ(doc["checked"]["inodes"], 6);
    EXPECT_EQ(doc["checked"]["extents"], 11);
    EXPECT_EQ(doc["checked"]["blocks"], img.layout().blocks_used - 8);
    EXPECT_TRUE(doc["findings"].is_array() && doc["findings"].empty());
    EXPECT_EQ(r.out.back(), '\n');
}

TEST_F(zrfsck_program_test, findings_give_4_in_every_form) {
    zrfs_image img(small_fs());
    img.set_super_word(0x008, 1);  // the super block checksum no longer holds
    // The second damage is independent of the first, so exactly two findings are expected: one
    // without a fileset and one for inode 3.
    img.set_inode_orgtype(999, 3, 6);
    const std::string dev = write(img);
    process_result r = run({dev});
    EXPECT_EQ(r.exit_code, 4) << r.err;
    // The expected start is built from the checksum word stored in the image, so it holds whatever
    // value the image maker put there.
    const std::string lines =
        "super block: fsb_checksum is " + [&] {
            char t[16];
            std::snprintf(t, sizeof t, "0x%X", img.get32(img.super_offset(0x0BC)));
            return std::string(t);
        }();
    EXPECT_EQ(r.out.substr(0, lines.size()), lines) << r.out;
    EXPECT_NE(r.out.find("\nfileset 999 inode 3: zr_ino_validate refuses it"), std::string::npos)
        << r.out;
    // Inodes stay at 6 but extents drop from the 11 of the undamaged image to 6: a refused inode
    // is counted, its extents are not.
    EXPECT_NE(r.out.find("\n2 filesets, 6 inodes, 6 extents, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" blocks checked; 2 findings\n"), std::string::npos) << r.out;

    r = run({"-q", dev});
    EXPECT_EQ(r.exit_code, 4);
    // One line for each finding and no summary line.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    EXPECT_EQ(r.out.find("checked"), std::string::npos);

    // -q does not silence -j: the document is still written in full.
    r = run({"-j", "-q", dev});
    EXPECT_EQ(r.exit_code, 4);
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc["findings"].size(), 2u);
    // Findings are listed in the order they are met, the super block before the filesets. A
    // finding that concerns no fileset, inode or block has null there.
    const nlohmann::json& super = doc["findings"][0];
    EXPECT_EQ(super["kind"], "super-checksum");
    EXPECT_TRUE(super["fileset"].is_null() && super["inode"].is_null() && super["block"].is_null());
    const nlohmann::json& inode = doc["findings"][1];
    EXPECT_EQ(inode["kind"], "inode-invalid");
    EXPECT_EQ(inode["fileset"], 999);
    EXPECT_EQ(inode["inode"], 3);
    EXPECT_TRUE(inode["text"].is_string());
}

TEST_F(zrfsck_program_test, a_run_leaves_the_device_as_it_was) {
    zrfs_image img(small_fs(3));
    // Points the first extent of inode 2 at the first block of inode 3, so that block is claimed
    // twice and the run also goes through the naming of claimants.
    img.set_direct_extent(999, 2, 0, img.file(999, 3).runs[0].dev_block, 1);
    const std::string dev = write(img);
    const std::string before = kest::test::read_file(dev);
    // Taken after the image is written and before the first run, so a write by any of the three
    // forms would show, even one that put the same bytes back.
    const auto mtime = std::filesystem::last_write_time(dev);
    for (const char* form : {"-n", "-j", "-q"}) {
        const process_result r = run({form, dev});
        EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
    }
    EXPECT_EQ(kest::test::read_file(dev), before);
    EXPECT_EQ(std::filesystem::last_write_time(dev), mtime);
}

// The block bitmap is sized from the device, never from the super block's
// claim: a 1 TiB claim on a small image, and a sparse 1 TiB device of 8 KiB
// blocks (16 MiB of bits), each within the bits plus 64 MiB.
TEST_F(zrfsck_program_test, memory_stays_within_one_bit_a_device_block_and_64_mib) {
    if (!kest::test::memory_limit_applies()) GTEST_SKIP() << "no memory limit in this build";
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    constexpr std::uint64_t fixed = 64 * mib;

    zrfs_image claim(small_fs());
    // 0xFFFFFFF0 is 4294967280 blocks. One bit for each would take about 512 MiB, far over the 64
    // MiB limit, so the run can only succeed if the map is sized from the 128 blocks really there.
    claim.set_super_word(0x024, 0xFFFFFFF0u, true);
    const std::string claim_dev = write(claim, "claim.img");
    kest::test::limited_run r =
        kest::test::run_program_limited(program, {claim_dev}, fixed, 60);
    EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
    EXPECT_NE(r.out.find("super block: fsb_nblocks claims 4294967280 blocks, the device holds 128"),
              std::string::npos)
        << r.out;

    image_desc tib;
    tib.version = 5;
    tib.block_size = 8192;
    // 2^27 blocks of 2^13 bytes make 2^40 bytes, the size asserted below before the program is
    // run.
    tib.nblocks = std::uint32_t{1} << 27;
    tib.filesets = small_fs().filesets;
    const zrfs_image big(tib);
    const std::string big_dev = write(big, "tib.img");
    ASSERT_EQ(std::filesystem::file_size(big_dev), std::uint64_t{1} << 40);
    // One bit a block is 2^27 / 8 bytes, or 16 MiB, so this limit is 80 MiB in all.
    r = kest::test::run_program_limited(program, {big_dev}, fixed + (tib.nblocks / 8), 60);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" 0 findings\n"), std::string::npos) << r.out;
}

}  // namespace
