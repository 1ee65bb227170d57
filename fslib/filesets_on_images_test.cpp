// Opening file systems of every layout version, and listing, opening and
// finding their filesets, on images from the image builder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fslib/filesets.h"
#include "fslib/inode_data.h"
#include "fslib/inodes.h"
#include "fslib/super_block.h"
#include "tests/support/zrfs_image_fixture.h"

namespace {

using kest::test::fileset_desc;
using kest::test::image_desc;
using kest::test::pattern;
using kest::test::zrfs_image;

// Checks the fileset functions against file system images built inside each test. A test describes
// an image, opens it through the fixture, and compares the listed indices, the failure texts and
// the file contents with what it put in. read_file goes through fset_iread and then fs_readi, so a
// fileset must already be open in fset_ when it is called.
class filesets_on_images : public kest::test::zrfs_image_fixture {
protected:
    // Reads the whole of file ino of the open fileset.
    std::vector<unsigned char> read_file(std::uint32_t ino) {
        // One block divided by its inode count is the room of one inode on disk, which is why a
        // count of 1 is expected back.
        std::vector<unsigned char> slot(fsb_blksize(fh_->fh_sb) / fsb_inoperblk(fh_->fh_sb));
        std::uint32_t count = 0;
        EXPECT_EQ(text(fset_iread(fh_.get(), &fset_, ino, slot.data(),
                                  static_cast<std::uint32_t>(slot.size()), &count)),
                  "");
        EXPECT_EQ(count, 1u);
        // The buffer takes its size from the inode, so a read that comes up short shows in the
        // comparison below.
        std::vector<unsigned char> out(static_cast<std::size_t>(ino_size(slot.data())));
        EXPECT_EQ(fs_readi(fh_.get(), slot.data(), 0, 0, out.data(),
                           static_cast<std::uint32_t>(out.size())),
                  static_cast<long>(out.size()));
        return out;
    }
};

TEST_F(filesets_on_images, every_layout_version_opens_fully_and_reads_its_default_fileset) {
    for (std::uint32_t version = 1; version <= 5; ++version) {
        image_desc d{.version = version};
        d.filesets = {{.index = 999, .files = {{.ino = 2, .data = pattern(2500, version)}}}};
        const zrfs_image img(d);
        ASSERT_EQ(open(img), "") << "version " << version;
        // A version 1 image has no structural fileset on disk, so index 1 is expected only from
        // version 2 on.
        const std::vector<std::uint32_t> want =
            version == 1 ? std::vector<std::uint32_t>{999} : std::vector<std::uint32_t>{1, 999};
        EXPECT_EQ(indices(), want) << "version " << version;
        // Without a name, fset_get has to settle on 999, the only user fileset in these images.
        ASSERT_EQ(text(fset_get(fh_.get(), &fset_, nullptr)), "") << "version " << version;
        EXPECT_EQ(fsh_index(fset_.fst_header), 999u);
        EXPECT_EQ(read_file(2), img.contents(999, 2)) << "version " << version;
    }
}

TEST_F(filesets_on_images, only_headers_of_formats_1_to_4_count) {
    // The expected texts leave out the message number and prefix that not_found puts in front.
    const std::string none = "fileset 1000 not found\n";
    const std::string no_999 = "fileset 999 not found\n";
    struct format_case {
        std::uint32_t structural_format, format;
        std::vector<std::uint32_t> indices;
        std::string open_1000, open_999;
    };
    // Each row gives the two formats, the indices listed and the results of opening 1000 and 999.
    // A bad header of 1000 leaves 999 usable, since the search for 999 ignores that block. A bad
    // structural header fails both opens although 999 and 1000 are still listed, because every
    // search needs the structural inode list.
    const format_case cases[] = {
        {1, 1, {1, 999, 1000}, "", ""},
        {1, 2, {1, 999, 1000}, "", ""},
        {1, 3, {1, 999, 1000}, "", ""},
        {1, 4, {1, 999, 1000}, "", ""},
        // A block of format 0 holds no header, though its checksum holds.
        {1, 0, {1, 999}, none, ""},
        // Format 5 is no header to list, and the search refuses it when it
        // meets it under the index asked for or under the structural one.
        {1, 5, {1, 999}, none, ""},
        {5, 1, {999, 1000}, none, no_999},
        {0, 1, {999, 1000}, none, no_999},
    };
    for (const format_case& c : cases) {
        image_desc d{.version = 4, .structural_format = c.structural_format};
        d.filesets = {{.index = 999, .name = "A"},
                      {.index = 1000, .name = "B", .format = c.format}};
        const zrfs_image img(d);
        const std::string what =
            "structural " + std::to_string(c.structural_format) + ", " + std::to_string(c.format);
        ASSERT_EQ(open(img), "") << what;
        EXPECT_EQ(indices(), c.indices) << what;
        EXPECT_EQ(open_fset(1000), c.open_1000) << what;
        EXPECT_EQ(open_fset(999), c.open_999) << what;
    }
}

TEST_F(filesets_on_images, the_default_fileset_is_the_flagged_one_else_999) {
    struct default_case {
        std::vector<fileset_desc> filesets;
        const char* name;
        std::string want;  // the index found, or the failure
    };
    // The first two rows show that the flag wins whichever fileset comes first. In the third, 999
    // is found between two unflagged filesets; in the fourth there is neither a flag nor a 999.
    // The last two show that a name overrides the flag and must match in full, not just at its
    // start.
    const default_case cases[] = {
        {{{.index = 999}, {.index = 1000, .flags = 0x10}}, nullptr, "1000"},
        {{{.index = 1000, .flags = 0x10}, {.index = 999}}, nullptr, "1000"},
        {{{.index = 1000}, {.index = 999}, {.index = 1001}}, nullptr, "999"},
        {{{.index = 1000}, {.index = 1001}}, nullptr, "fileset `<default>' not found\n"},
        {{{.index = 999, .name = "A"}, {.index = 1000, .name = "B", .flags = 0x10}}, "A", "999"},
        {{{.index = 999, .name = "A"}}, "AB", "fileset `AB' not found\n"},
    };
    for (const default_case& c : cases) {
        image_desc d{};
        d.filesets = c.filesets;
        ASSERT_EQ(open(zrfs_image(d)), "");
        const std::string got = text(fset_get(fh_.get(), &fset_, c.name));
        // An empty text means success, so one expected string can hold either the index found or
        // the failure.
        EXPECT_EQ(got.empty() ? std::to_string(fsh_index(fset_.fst_header)) : got, c.want)
            << c.filesets.size() << " filesets, first " << c.filesets[0].index;
    }
}

TEST_F(filesets_on_images, structural_inodes_of_the_second_of_two_reversed_initial_extents) {
    // Extents of 8 blocks of 4 inodes: 32 inodes each. The header file and the
    // usage file are inodes 40 and 41, in the second extent, which lies well
    // before the first on the device.
    image_desc d{.version = 3, .nblocks = 96};
    // Extent 0 starts at block 70 and extent 1 at block 40, so a reader that sorted the extents or
    // took them as adjacent would land on the wrong blocks.
    d.initial_extents = {70, 40};
    d.header_file_ino = 40;
    d.usage_file_ino = 41;
    d.filesets = {{.index = 999, .files = {{.ino = 2, .data = pattern(3000, 7)}}}};
    const zrfs_image img(d);
    const auto& l = img.layout();
    // These checks pin the arithmetic to the image: inode 40 is inode 8 of extent 1, and 8 / 4 = 2
    // puts it in block 42, with inode 41 beside it. If the builder's geometry changes, the test
    // stops here and not at a puzzling read failure.
    ASSERT_EQ(l.extblks * l.inoperblk, 32u);
    ASSERT_EQ(img.file(1, 40).inode_offset / l.blksize, 40u + 2);
    ASSERT_EQ(img.file(1, 41).inode_offset / l.blksize, 40u + 2);

    ASSERT_EQ(open(img), "");
    EXPECT_EQ(indices(), (std::vector<std::uint32_t>{1, 999}));
    ASSERT_EQ(open_fset(1), "");
    // The structural inode list begins at the first extent the table names, 70, and not at the
    // lowest address.
    EXPECT_EQ(ino_direct_addr(fset_.fst_ilist, 0), 70u);
    // Word 0 of a usage entry is the fileset index, so this shows that the usage file, inode 41,
    // was reached in the second extent.
    EXPECT_EQ(kest::load_be32(fset_.fst_usage), 1u);
    ASSERT_EQ(open_fset(999), "");
    EXPECT_EQ(kest::load_be32(fset_.fst_usage), 999u);
    EXPECT_EQ(read_file(2), img.contents(999, 2));
}

}  // namespace
