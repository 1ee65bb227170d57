// The handle's map caches on images from the image builder: indirect blocks
// and typed areas are read once while a walk stays on them, and opening a
// fileset empties them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "fslib/filesets.h"
#include "fslib/inode_data.h"
#include "fslib/inodes.h"
#include "tests/support/zrfs_image_fixture.h"

namespace {

using kest::test::file_org;
using kest::test::image_desc;
using kest::test::pattern;
using kest::test::zrfs_image;

class map_caches : public kest::test::zrfs_image_fixture {
protected:
    // Fileset 999 holds 12 one-block runs as typed extents, four to an
    // indirect area (2), and as direct extents with a single indirect block
    // (3).
    void SetUp() override {
        zrfs_image_fixture::SetUp();
        image_desc d{.nblocks = 96};
        d.filesets = {{.index = 999,
                       .files = {{.ino = 2,
                                  .org = file_org::typed,
                                  .data = pattern(12 * 1024, 2),
                                  .run_blocks = 1,
                                  .typed_indirect = true,
                                  .typed_per_area = 4},
                                 {.ino = 3, .data = pattern(12 * 1024, 3), .run_blocks = 1}}}};
        img_ = std::make_unique<zrfs_image>(d);
        ASSERT_EQ(img_->file(999, 2).typed_areas.size(), 3u);
        ASSERT_NE(img_->file(999, 3).single_indirect, 0u);
        ASSERT_EQ(open(*img_), "");
        ASSERT_EQ(open_fset(999), "");
    }
    // The host reads that reading blocks [first, first + n) of file ino takes.
    int reads_of(std::uint32_t ino, std::uint32_t first, std::uint32_t n) {
        const auto ip = inode_of(*img_, 999, ino);
        std::vector<unsigned char> out(n * 1024);
        const int before = host_.reads();
        EXPECT_EQ(fs_readi(fh_.get(), ip.data(), 0, first * 1024, out.data(), n * 1024),
                  static_cast<long>(n * 1024));
        const auto want = img_->contents(999, ino);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), want.begin() + first * 1024));
        return host_.reads() - before;
    }

    std::unique_ptr<zrfs_image> img_;
};

TEST_F(map_caches, a_walk_reads_each_typed_area_once_until_a_fileset_is_opened) {
    EXPECT_EQ(reads_of(2, 0, 12), 3 + 12);
    EXPECT_EQ(reads_of(2, 8, 4), 4);
    EXPECT_EQ(open_fset(999), "");
    EXPECT_EQ(reads_of(2, 8, 4), 1 + 4);
}

TEST_F(map_caches, a_walk_reads_its_indirect_block_once_until_a_fileset_is_opened) {
    EXPECT_EQ(reads_of(3, 0, 12), 1 + 12);
    EXPECT_EQ(reads_of(3, 10, 2), 2);
    EXPECT_EQ(open_fset(999), "");
    EXPECT_EQ(reads_of(3, 10, 2), 1 + 2);
}

}  // namespace
