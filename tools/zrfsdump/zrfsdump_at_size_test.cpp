// The production zrfsdump on images of the sizes real file systems have, and
// on images that claim far more than they hold, run under a memory limit and
// a time bound: a refusal is a message and status 1, never a run that takes
// the machine's memory or ends on an uncaught exception.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/memory_limit.h"
#include "zrfsmake/zrfs_image.h"
#include "tests/support/zrfs_size_images.h"

namespace {

using kest::test::limited_run;
using kest::zrfsmake::zrfs_image;

limited_run zrfsdump(const std::vector<std::string>& args) {
    return kest::test::run_program_limited(std::string(KEST_BIN_DIR) + "/zrfsdump", args,
                                           kest::test::default_memory_limit, 60);
}

TEST(zrfsdump_at_size, refusals_of_what_an_image_claims_are_messages) {
    const kest::test::temp_dir dir;
    const std::string path = dir.file("fs.img");
    {
        zrfs_image img(kest::test::terabyte_device());
        kest::test::stretch_header_file(img);
        img.write(path);
    }
    const limited_run super = zrfsdump({"super", path});
    EXPECT_FALSE(super.timed_out);
    EXPECT_EQ(super.signal, 0);
    EXPECT_EQ(super.exit_code, 1);
    EXPECT_EQ(super.err,
              "UX:zrfs zrfsdump: ERROR: " + path + ": file system on " + path +
                  " has structural damage\n");
    EXPECT_EQ(super.out, "");

    // The inode buffer would be sized from a block size of 2^32 - 1.
    {
        kest::zrfsmake::image_desc d{.version = 1, .nblocks = 96};
        d.filesets = {{.index = 999, .files = {{.ino = 2, .data = {1, 2, 3}}}}};
        zrfs_image img(d);
        img.set_super_word(0x094, 1);                 // fsb_inoperblk
        img.set_super_word(0x020, 0xFFFFFFFF, true);  // fsb_blksize, resealed
        img.write(path);
    }
    for (const char* verb : {"inode", "cat"}) {
        const limited_run r = zrfsdump({verb, path, "2"});
        EXPECT_FALSE(r.timed_out) << verb;
        EXPECT_EQ(r.signal, 0) << verb;
        EXPECT_EQ(r.exit_code, 1) << verb;
        EXPECT_EQ(r.err, "UX:zrfs zrfsdump: ERROR: " + path + ": fileset 999 not found\n") << verb;
    }
}

TEST(zrfsdump_at_size, the_default_fileset_among_ten_thousand) {
    const kest::test::temp_dir dir;
    const std::string path = dir.file("fs.img");
    zrfs_image(kest::test::many_filesets(10000)).write(path);
    const limited_run r = zrfsdump({"cat", path, "2"});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "sixteen bytes..\n");
}

}  // namespace
