// Images that hold wrong values where the library divides, shifts, copies,
// allocates or walks: each is refused with the failure its routine documents,
// and none makes a routine read or write outside a buffer, loop or allocate
// without bound (the suite also runs under the sanitizers).
//
// Each case starts from a sound image of the builder and stores one wrong
// value, resealing the checksum that would otherwise stop it earlier.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "fslib/block_map.h"
#include "fslib/filesets.h"
#include "fslib/inode_data.h"
#include "fslib/inodes.h"
#include "fslib/log_inode.h"
#include "fslib/overlay_chase.h"
#include "fslib/super_block.h"
#include "tests/support/zrfs_image_fixture.h"

namespace {

using kest::test::file_org;
using kest::test::image_desc;
using kest::test::map_answer;
using kest::test::pattern;
using kest::test::zrfs_image;

using patch_fn = std::function<void(zrfs_image&)>;

// 1 KiB blocks of four 256-byte inodes, 8-block extents, a log inode (6)
// from version 2 on. Fileset 999 holds a file of direct extents (2), an
// immediate one (3), one of direct extents and a single indirect block (6)
// and, from version 3 on, typed extents in the inode (4) and in an indirect
// extent (5), laid out last so that nothing but zeros follows its
// descriptors.
image_desc base(std::uint32_t version = 4) {
    image_desc d{.version = version, .nblocks = 96};
    if (version >= 2) d.log_ino = 6;
    auto& files = d.filesets.emplace_back(kest::test::fileset_desc{.index = 999}).files;
    files = {
        {.ino = 2, .data = pattern(3000, 2)},
        {.ino = 3, .org = file_org::immediate, .data = pattern(40, 3)},
        {.ino = 6, .data = pattern(12 * 1024, 6), .run_blocks = 1},
    };
    if (version >= 3) {
        files.push_back(
            {.ino = 4, .org = file_org::typed, .data = pattern(4096, 4), .run_blocks = 2});
        files.push_back({.ino = 5,
                         .org = file_org::typed,
                         .data = pattern(3072, 5),
                         .run_blocks = 1,
                         .typed_indirect = true});
    }
    return d;
}

// Patches of the super block, resealed so that the full check passes.
patch_fn super(std::uint32_t field, std::uint32_t v) {
    return [=](zrfs_image& img) { img.set_super_word(field, v, true); };
}
patch_fn geometry(std::uint32_t size, std::uint32_t shift, std::uint32_t offmask,
                  std::uint32_t mask) {
    return [=](zrfs_image& img) {
        img.set_super_word(fsb_off::blksize, size);
        img.set_super_word(fsb_off::blkshift, shift);
        img.set_super_word(fsb_off::blkoffmask, offmask);
        img.set_super_word(fsb_off::blkmask, mask, true);
    };
}

class hostile_images : public kest::test::zrfs_image_fixture {};

// Moves the OLT to block 2000 of an image of 4096 blocks and makes it n
// blocks long: past its first block it reads as zeros, which neither change
// its checksum nor name anything.
patch_fn olt_at_2000_of(std::uint32_t n) {
    return [=](zrfs_image& img) {
        std::vector<unsigned char> olt(1024);
        img.get_bytes(std::uint64_t{img.layout().olt_block} * 1024, olt.data(), olt.size());
        img.put_bytes(2000 * 1024, olt.data(), olt.size());
        img.set_super_word(fsb_off::oltblk, 2000);
        img.set_super_word(fsb_off::oltlen, n, true);
    };
}

// The open with every check reads the OLT, the header file and its headers:
// what it cannot trust there is structural damage.
TEST_F(hostile_images, the_full_open_refuses_what_it_cannot_walk) {
    const std::string damage = "file system on " + path("fs.img") + " has structural damage\n";
    struct open_case {
        const char* what;
        patch_fn patch;
        std::string want;  // the failure; empty: it opens
        std::vector<std::uint32_t> indices;
        std::uint32_t nblocks = 96;
    };
    const open_case cases[] = {
        {"sound", [](zrfs_image&) {}, "", {1, 999}},
        {"block size not a power of two", geometry(3000, 10, 2999, ~2999u), damage, {}},
        {"block size below 512", geometry(256, 8, 255, ~255u), damage, {}},
        {"block size above 65536", geometry(131072, 17, 131071, ~131071u), damage, {}},
        {"shift does not match", super(fsb_off::blkshift, 11), damage, {}},
        {"shift 0", super(fsb_off::blkshift, 0), damage, {}},
        {"offset mask does not match", super(fsb_off::blkoffmask, 511), damage, {}},
        {"mask does not match", super(fsb_off::blkmask, ~511u), damage, {}},
        {"no inodes per block", super(fsb_off::inoperblk, 0), damage, {}},
        // The header file's inode is moved to the last slot of its block,
        // whose image would pass the block's end.
        {"inodes smaller than an inode image",
         [](zrfs_image& img) {
             img.set_super_word(fsb_off::inoperblk, 10);
             img.set_super_word(fsb_off::inodesize, 100, true);
             img.set_olt_word(1, 2, 9, true);
         },
         damage, {}},
        {"inodes that do not fit a block",
         [](zrfs_image& img) {
             img.set_super_word(fsb_off::inoperblk, 5, true);
             img.set_olt_word(1, 2, 4, true);
         },
         damage, {}},
        {"a vast inode size", super(fsb_off::inodesize, 0x80000000), damage, {}},
        {"extents of no blocks", super(fsb_off::extblks, 0), damage, {}},
        {"more direct extents than the inode holds", super(fsb_off::directcnt, 11), damage, {}},
        {"an OLT of 1 MiB", olt_at_2000_of(1024), "", {1, 999}, 4096},
        {"an OLT of 2 MiB", olt_at_2000_of(2048), damage, {}, 4096},
        {"an OLT of 2^31 blocks", super(fsb_off::oltlen, 0x80000000), damage, {}},
        {"an OLT of no blocks", super(fsb_off::oltlen, 0), damage, {}},
        {"a record length past the table's end",
         [](zrfs_image& img) { img.set_olt_word(1, 1, 0xFFFFFFF8, true); }, damage, {}},
        // Past its blocks and nine holes, a single indirect block names the
        // first header block 2048 times and a double one names that single
        // block 2048 times: millions of reads of one block, unless the walk
        // refuses the first block it meets again.
        {"a header file whose indirect blocks repeat its first block",
         [](zrfs_image& img) {
             const std::uint32_t h = img.layout().header_file_ino;
             const std::uint32_t first = img.file(1, h).runs[0].dev_block;
             constexpr std::uint32_t single = 78, dbl = 86;  // free blocks of base()
             for (std::uint32_t q = 0; q < 2048; ++q) {
                 img.put32(single * 1024 + 4 * q, first);
                 img.put32(dbl * 1024 + 4 * q, single);
             }
             for (std::uint32_t k = 1; k < 10; ++k) img.set_direct_extent(1, h, k, 0, 1);
             img.set_inode_word(1, h, ino_off::iextsize, 1);
             img.set_inode_word(1, h, ino_off::indir, single);
             img.set_inode_word(1, h, ino_off::indir + 4, dbl);
             img.set_inode_size(1, h, (std::uint64_t{1} << 41) - 1);
         },
         damage, {}},
        {"a header file claiming 2^40 bytes",
         [](zrfs_image& img) {
             img.set_inode_size(1, img.layout().header_file_ino, std::uint64_t{1} << 40);
         },
         "", {1, 999}},
        // The walk passes the holes to 2^41 bytes in one step and stops
        // there: no map reaches further.
        {"a header file claiming 2^64 - 1 bytes",
         [](zrfs_image& img) {
             img.set_inode_size(1, img.layout().header_file_ino, ~std::uint64_t{0});
         },
         damage, {}},
    };
    for (const open_case& c : cases) {
        image_desc d = base();
        d.nblocks = c.nblocks;
        zrfs_image img(d);
        c.patch(img);
        EXPECT_EQ(open(img), c.want) << c.what;
        EXPECT_EQ(indices(), c.indices) << c.what;
        if (!c.want.empty()) {
            EXPECT_EQ(fh_->fh_fd, -1) << c.what;
        }
    }
}

TEST_F(hostile_images, an_olt_record_cut_off_by_the_table_end_is_not_read) {
    // Header (56) and the three records (48) are followed by a padding record
    // up to 8 bytes before the end of the one-block table, where a record of
    // initial extents begins whose words would lie past the end.
    image_desc d = base();
    d.olt_len = 1;
    d.olt_records = {{.type = 2}, {.type = 3}, {.type = 4}, {.type = 1, .length = 912},
                     {.type = 4, .length = 8}};
    const zrfs_image img(d);
    ASSERT_EQ(img.layout().olt_records.back() % 1024, 1016u);
    ASSERT_EQ(open(img), "");
    EXPECT_EQ(indices(), (std::vector<std::uint32_t>{1, 999}));
}

TEST_F(hostile_images, filesets_that_cannot_be_reached_are_not_found) {
    struct fileset_case {
        const char* what;
        image_desc desc;
        patch_fn patch;
        std::uint32_t index;
        std::string want;
        std::uint32_t usage_index;  // word 0 of the usage entry opened
    };
    // 16 KiB blocks of one inode each: (1 << 13) / 16384 inodes per extent.
    image_desc one_per_block{.version = 3,
                             .block_size = 16384,
                             .inodes_per_block = 1,
                             .nblocks = 32,
                             .extblks = 8};
    one_per_block.filesets = {{.index = 999}};
    const std::string not_found = "fileset 999 not found\n";
    const fileset_case cases[] = {
        {"sound", base(), [](zrfs_image&) {}, 999, "", 999},
        {"version 1 without inodes per unit", base(1), super(fsb_off::v1_unitinos, 0), 999,
         not_found, 0},
        {"version 2 inode-list extents of no blocks", base(2),
         [](zrfs_image& img) { img.set_header_word(1, fsh_off::iextblks / 4, 0, true); }, 999,
         not_found, 0},
        {"no inodes in an extent's 8192 bytes", one_per_block, [](zrfs_image&) {}, 999, not_found,
         0},
        {"a structural inode list past the initial extents", base(),
         [](zrfs_image& img) { img.set_header_word(1, fsh_off::ilistino / 4, 1000, true); }, 999,
         not_found, 0},
        {"an inode-list inode far past the structural list", base(),
         [](zrfs_image& img) { img.set_header_word(999, fsh_off::ilistino / 4, 0xFFFFFFFF, true); },
         999, not_found, 0},
        // The usage walk starts at the block of fsh_usepos and searches it
        // from its first entry: read as an entry number, the position would
        // lie far past the block.
        {"a usage position past the usage file, version 3", base(3),
         [](zrfs_image& img) { img.set_header_word(999, fsh_off::usepos / 4, 0x00FFFFC0, true); },
         999, not_found, 0},
        {"a usage position past the usage file, version 4", base(),
         [](zrfs_image& img) { img.set_header_word(999, fsh_off::usepos / 4, 0x00FFFFC0, true); },
         999, "", 0},
        {"a usage position inside the first block", base(3),
         [](zrfs_image& img) { img.set_header_word(999, fsh_off::usepos / 4, 1000, true); }, 999,
         "", 999},
    };
    for (const fileset_case& c : cases) {
        zrfs_image img(c.desc);
        c.patch(img);
        ASSERT_EQ(open(img), "") << c.what;
        EXPECT_EQ(open_fset(c.index), c.want) << c.what;
        EXPECT_EQ(fsh_index(fset_.fst_header), c.want.empty() ? c.index : 0u) << c.what;
        EXPECT_EQ(kest::load_be32(fset_.fst_usage), c.usage_index) << c.what;
    }
}

TEST_F(hostile_images, inode_lists_whose_inodes_would_leave_their_block_are_not_read) {
    // Version 1: no fileset walk stands before the inode reader. The made-up
    // fileset is refused on such a geometry; the reader, given a fileset
    // opened before the super block changed under it, refuses it too.
    const image_desc v1 = base(1);
    struct inode_case {
        const char* what;
        patch_fn patch;
        std::string want;
    };
    const inode_case cases[] = {
        {"sound", [](zrfs_image&) {}, ""},
        {"no inodes per block", super(fsb_off::inoperblk, 0), "bad ilist extent\n"},
        {"inodes smaller than an inode image", super(fsb_off::inodesize, 100),
         "bad ilist extent\n"},
        {"inodes that do not fit a block", super(fsb_off::inoperblk, 5), "bad ilist extent\n"},
        {"block size not a power of two", geometry(3000, 10, 2999, ~2999u), "bad ilist extent\n"},
    };
    for (const inode_case& c : cases) {
        zrfs_image img(v1);
        c.patch(img);
        ASSERT_EQ(open(img), "") << c.what;
        EXPECT_EQ(open_fset(999), c.want.empty() ? "" : "fileset 999 not found\n") << c.what;
        const zrfs_image sound(v1);
        ASSERT_EQ(open(sound), "") << c.what;
        ASSERT_EQ(open_fset(999), "") << c.what;
        img.get_bytes(img.super_offset(0), fh_->fh_sb, fs_sb_keep);
        std::vector<unsigned char> buf(1024, 0xEE);
        std::uint32_t count = 9;
        EXPECT_EQ(text(fset_iread(fh_.get(), &fset_, 2, buf.data(), 256, &count)), c.want)
            << c.what;
        EXPECT_EQ(count, c.want.empty() ? 1u : 0u) << c.what;
    }
}

TEST_F(hostile_images, the_log_record_is_used_only_inside_the_olt_extent) {
    // The log record is pushed to byte 1008 of a two-block table: its word 4
    // lies inside the first block only when OLT word 9 allows two blocks.
    image_desc d = base();
    d.olt_records = {{.type = 2}, {.type = 3}, {.type = 4}, {.type = 1, .length = 904},
                     {.type = 6}};
    for (const std::uint32_t blocks : {2u, 1u}) {
        zrfs_image img(d);
        ASSERT_EQ(img.layout().olt_records.back() - img.layout().olt_records[0], 1008u);
        img.set_olt_word(0, 9, blocks, true);
        ASSERT_EQ(open(img), "");
        unsigned char log[ino_image_bytes] = {};
        const std::string got = text(fs_get_loginode(fh_.get(), log));
        if (blocks == 2) {
            EXPECT_EQ(got, "");
            EXPECT_EQ(ino_mode(log), 0x8180u);
        } else {
            EXPECT_EQ(got, "invalid file system OLT\n");
        }
    }
}

// The map and data routines take the inode image from the caller: the handle
// is opened without the fileset walk, which would stop a damaged super block
// first.
TEST_F(hostile_images, maps_that_would_divide_shift_or_reach_too_far_are_refused) {
    constexpr std::uint32_t typed_dir = 0x50;  // the typed descriptors in an inode
    const zrfs_image sound(base());
    const auto& f2 = sound.file(999, 2);
    const auto& f4 = sound.file(999, 4);
    const auto& f5 = sound.file(999, 5);
    const auto& f6 = sound.file(999, 6);
    const std::uint64_t to_end = (std::uint64_t{1} << 41) >> 10;
    const map_answer refused{1, EINVAL, 0, 0, 0};
    struct map_case {
        const char* what;
        patch_fn patch;
        std::uint32_t ino;
        std::uint64_t offset;
        map_answer want;
    };
    const map_case cases[] = {
        {"sound", [](zrfs_image&) {}, 2, 100, {0, 0, f2.runs[0].dev_block, 3, 0}},
        {"block size not a power of two", geometry(3000, 10, 2999, ~2999u), 2, 100, refused},
        {"shift does not match", super(fsb_off::blkshift, 12), 2, 100, refused},
        {"more direct extents than the inode holds", super(fsb_off::directcnt, 11), 2, 100,
         refused},
        // Only a modulus: without allocation units the version decides.
        {"units of no blocks", super(fsb_off::unitlen, 0), 2, 100,
         {0, 0, f2.runs[0].dev_block, 3, 0}},
        // A run may end past the largest file; only offsets there are refused.
        {"a hole reaching past 2^41 bytes",
         [](zrfs_image& img) { img.set_direct_extent(999, 2, 0, 0, 0x80000001); }, 2, 0,
         {0, 0, 0, 0x80000001, 0}},
        {"indirect extents reaching past 2^41 bytes",
         [](zrfs_image& img) { img.set_inode_word(999, 6, ino_off::iextsize, 0x7FFFFFFF); }, 6,
         10 * 1024, {0, 0, f6.runs[10].dev_block, 0x7FFFFFFF, 10 * 1024}},
        {"an offset of 2^41 bytes", [](zrfs_image&) {}, 2, std::uint64_t{1} << 41,
         {1, 0, 0, 0, 0}},
        {"a typed descriptor of another size",
         [&](zrfs_image& img) { img.put8(f4.inode_offset + typed_dir + 16, 4); }, 4, 2 * 1024,
         refused},
        {"a typed descriptor starting inside the one before",
         [&](zrfs_image& img) { img.put32(f4.inode_offset + typed_dir + 16 + 4, 1); }, 4, 0,
         refused},
        // A hole descriptor has no size to divide the area by: first in its
        // area, it answers only below its start, up to it.
        {"a first typed descriptor of type 99",
         [&](zrfs_image& img) { img.put8(f4.inode_offset + typed_dir, 99); }, 4, 100, refused},
        {"a first typed descriptor of type 99 after the offset",
         [&](zrfs_image& img) {
             img.put8(f4.inode_offset + typed_dir, 99);
             img.put32(f4.inode_offset + typed_dir + 4, 3);
         },
         4, 100, {0, 0, 0, 3, 0}},
        {"a first typed descriptor of type 0",
         [&](zrfs_image& img) { img.put8(f4.inode_offset + typed_dir, 0); }, 4, 100,
         {0, 0, 0, to_end, 0}},
        {"sound typed indirect", [](zrfs_image&) {}, 5, 1024 + 5,
         {0, 0, f5.runs[1].dev_block, 1, 1024}},
        {"a typed indirect extent of 2^20 blocks",
         [&](zrfs_image& img) { img.put32(f5.inode_offset + typed_dir + 12, 1u << 20); }, 5,
         1024 + 5, {0, 0, f5.runs[1].dev_block, 1, 1024}},
        {"a typed indirect extent naming itself",
         [&](zrfs_image& img) {
             const std::uint64_t area = std::uint64_t{f5.typed_areas[0]} * 1024;
             img.put32(area, 1u << 24);
             img.put32(area + 8, f5.typed_areas[0]);
             img.put32(area + 12, 1);
         },
         5, 0, refused},
    };
    ASSERT_EQ(f6.runs.size(), 12u);
    ASSERT_NE(f6.single_indirect, 0u);
    ASSERT_EQ(f5.typed_areas.size(), 1u);
    for (const map_case& c : cases) {
        zrfs_image img(base());
        c.patch(img);
        ASSERT_EQ(open(img, FSO_MAGIC | FSO_VERSION), "") << c.what;
        EXPECT_EQ(map(inode_of(img, 999, c.ino), c.offset), c.want) << c.what;
    }
}

TEST_F(hostile_images, data_routines_refuse_what_they_cannot_copy_or_read) {
    struct data_case {
        const char* what;
        patch_fn patch;
        std::uint32_t ino;
        bool whole_blocks;  // fs_b_readi of one block, else fs_readi of 100 bytes
        long want;
        int err;
    };
    const data_case cases[] = {
        {"sound immediate data", [](zrfs_image&) {}, 3, false, 40, 0},
        {"immediate data past its area",
         [](zrfs_image& img) { img.set_inode_size(999, 3, 97); }, 3, false, -1, EINVAL},
        {"immediate data the super block allows past the area",
         [](zrfs_image& img) {
             img.set_super_word(fsb_off::immedbytes, 200, true);
             img.set_inode_size(999, 3, 150);
         },
         3, false, -1, EINVAL},
        {"sound extents", [](zrfs_image&) {}, 2, true, 0, 0},
        {"a run of the reserved mark",
         [](zrfs_image& img) { img.set_direct_extent(999, 2, 0, fs_blk_reserved, 3); }, 2, true,
         -1, EINVAL},
        {"a run of the overlay mark",
         [](zrfs_image& img) { img.set_direct_extent(999, 2, 0, fs_blk_overlay, 3); }, 2, false,
         -1, EINVAL},
        {"block size not a power of two", geometry(3000, 10, 2999, ~2999u), 2, false, -1, EINVAL},
    };
    for (const data_case& c : cases) {
        zrfs_image img(base());
        c.patch(img);
        ASSERT_EQ(open(img, FSO_MAGIC | FSO_VERSION), "") << c.what;
        const auto ip = inode_of(img, 999, c.ino);
        std::vector<unsigned char> buf(1024, 0xEE);
        errno = 0;
        const long got = c.whole_blocks ? fs_b_readi(fh_.get(), ip.data(), buf.data(), 0, 0, 1024)
                                        : fs_readi(fh_.get(), ip.data(), 0, 0, buf.data(), 100);
        EXPECT_EQ(got, c.want) << c.what;
        if (c.want < 0) {
            EXPECT_EQ(errno, c.err) << c.what;
        } else {
            const auto want = img.contents(999, c.ino);
            const std::size_t n = c.whole_blocks ? 1024 : static_cast<std::size_t>(got);
            EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n),
                                   want.begin()))
                << c.what;
        }
    }
}

TEST_F(hostile_images, inode_checks_refuse_geometry_they_would_shift_by) {
    struct validate_case {
        const char* what;
        patch_fn patch;
        int want;
    };
    const validate_case cases[] = {
        {"sound", [](zrfs_image&) {}, 0},
        {"block size below 512", geometry(256, 8, 255, ~255u), 22},
        {"shift below 9", super(fsb_off::blkshift, 3), 22},
        {"more direct extents than the inode holds", super(fsb_off::directcnt, 11), 22},
    };
    for (const validate_case& c : cases) {
        zrfs_image img(base());
        c.patch(img);
        std::vector<unsigned char> sb(fs_sb_keep);
        img.get_bytes(img.layout().super_offset, sb.data(), sb.size());
        EXPECT_EQ(zr_ino_validate(inode_of(img, 999, 2).data(), sb.data()), c.want) << c.what;
    }
}

TEST_F(hostile_images, an_overlay_chain_that_comes_back_stops) {
    // Fileset 999's file 2 is an overlay of fileset 1000's, whose header names
    // 999 in turn. While 1000 holds the data the chain ends there; once its
    // file is an overlay too, the chain returns to 999 and is refused.
    image_desc d{};
    const auto file2 = [](unsigned seed) {
        return std::vector<kest::test::file_desc>{{.ino = 2, .data = pattern(2048, seed)}};
    };
    d.filesets = {{.index = 999, .name = "A", .nextidx = 1000, .files = file2(1)},
                  {.index = 1000, .name = "B", .nextidx = 999, .files = file2(2)}};
    for (const bool cycle : {false, true}) {
        zrfs_image img(d);
        img.set_direct_extent(999, 2, 0, fs_blk_overlay, 2);
        if (cycle) img.set_direct_extent(1000, 2, 0, fs_blk_overlay, 2);
        ASSERT_EQ(open(img), "");
        fs_bmapres res{};
        std::uint32_t runoff[2] = {};
        const int rc = fs_bmap_overlay(fh_.get(), 2, 999, 0, 0, 1500, runoff, &res, fs_blk_overlay);
        if (cycle) {
            EXPECT_EQ(rc, 1);
        } else {
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(res.br_blk, img.file(1000, 2).runs[0].dev_block);
            EXPECT_EQ(runoff[1], 1500u);
        }
    }
}

}  // namespace
