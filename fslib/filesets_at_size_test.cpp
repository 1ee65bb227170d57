// Filesets at the sizes real file systems have, and on images that claim
// far more than they hold: the header and usage file walks are bounded by
// what the files say they hold, a version 1 geometry is checked before its
// made-up fileset is used, and fset_get decides among thousands of filesets
// in one walk with the answer opening them one by one would give.
//
// The work that a regression would make unbounded runs in a child process
// under a memory limit and a time bound, so that it fails instead of
// exhausting the machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fslib/block_map.h"
#include "fslib/filesets.h"
#include "fslib/fs_handle_owner.h"
#include "fslib/fs_open.h"
#include "fslib/inodes.h"
#include "fslib/structural_walk.h"
#include "fslib/super_block.h"
#include "tests/support/memory_limit.h"
#include "tests/support/zrfs_image_fixture.h"
#include "tests/support/zrfs_size_images.h"

namespace {

using kest::test::fileset_desc;
using kest::test::image_desc;
using kest::test::limited_run;
using kest::test::zrfs_image;

using patch_fn = std::function<void(zrfs_image&)>;

class filesets_at_size : public kest::test::zrfs_image_fixture {
protected:
    // Writes img and opens it with every check in a child under the memory
    // limit: the failure text, "" when it opens, or what ended the child.
    std::string open_bounded(const zrfs_image& img) {
        const std::string p = path("bounded.img");
        img.write(p);
        // The child reports the failure text through a file of the test's
        // directory.
        const std::string answer = path("answer");
        const limited_run r = kest::test::run_limited(
            [&] {
                const fs_handle_owner fh;
                if (!fh) return 1;
                const std::string got = text(fh.open(p.c_str(), 0, all_checks));
                kest::test::write_file(answer, got);
                return 0;
            },
            kest::test::default_memory_limit, 60);
        if (r.timed_out) return "timed out";
        if (r.exit_code != 0) return "ended with status " + std::to_string(r.exit_code) +
                                     ", signal " + std::to_string(r.signal);
        return kest::test::read_file(answer);
    }
};

// Nine one-block holes after the header file's own blocks, then indirect
// entries of 2^22 blocks each, the last naming the first again; the file's
// size and ino_blocks claim every block its map names.
void repeat_an_indirect_extent(zrfs_image& img) {
    const std::uint32_t h = img.layout().header_file_ino;
    const std::uint32_t own = img.file(1, h).runs.at(0).blocks;
    constexpr std::uint32_t single = 1000;  // a free block of terabyte_device()
    constexpr std::uint32_t extent = std::uint32_t{1} << 22;
    constexpr std::uint32_t base = std::uint32_t{1} << 20;
    const std::uint32_t entries[] = {base, base + extent, base + 2 * extent, base};
    for (std::uint32_t k = 1; k < 10; ++k) img.set_direct_extent(1, h, k, 0, 1);
    for (std::uint32_t q = 0; q < 4; ++q)
        img.put32(std::uint64_t{single} * 1024 + 4 * q, entries[q]);
    img.set_inode_word(1, h, ino_off::iextsize, extent);
    img.set_inode_word(1, h, ino_off::indir, single);
    img.set_inode_word(1, h, ino_off::blocks, own + 4 * extent);
    img.set_inode_size(1, h, (std::uint64_t{own} + 9 + 4 * std::uint64_t{extent}) * 1024);
}

TEST_F(filesets_at_size, a_header_file_is_walked_no_further_than_it_holds) {
    const std::string damage = "file system on " + path("bounded.img") + " has structural damage\n";
    struct walk_case {
        const char* what;
        patch_fn patch;
        std::string want;
    };
    const walk_case cases[] = {
        {"sound, on a device claiming a terabyte", [](zrfs_image&) {}, ""},
        // Walked a block at a time, remembering each, this held gigabytes
        // and ran for hours.
        {"a third direct extent over the rest of the terabyte",
         [](zrfs_image& img) { kest::test::stretch_header_file(img); }, damage},
        // ino_blocks admits every extent, but the fourth names the first's
        // blocks again: the map is refused before its 2^24 blocks are read.
        {"indirect extents of 2^22 blocks, the fourth repeating the first",
         repeat_an_indirect_extent, damage},
        {"its run longer than its size",
         [](zrfs_image& img) {
             const std::uint32_t h = img.layout().header_file_ino;
             const auto& run = img.file(1, h).runs.at(0);
             img.set_direct_extent(1, h, 0, run.dev_block, run.blocks + 1);
         },
         damage},
        {"fewer blocks held than its run",
         [](zrfs_image& img) {
             img.set_inode_word(1, img.layout().header_file_ino, ino_off::blocks, 1);
         },
         damage},
        // Holes hold no blocks: a size far past the map's end is no damage.
        {"a size of 2^40 bytes over its holes",
         [](zrfs_image& img) {
             img.set_inode_size(1, img.layout().header_file_ino, std::uint64_t{1} << 40);
         },
         ""},
    };
    for (const walk_case& c : cases) {
        zrfs_image img(kest::test::terabyte_device());
        c.patch(img);
        EXPECT_EQ(open_bounded(img), c.want) << c.what;
    }
}

// The header file's own blocks, nine one-block holes, then n indirect
// entries of one block each, every other device block from 2^20 on: n
// separate device ranges, all of which its size and ino_blocks claim.
void scatter_header_file(zrfs_image& img, std::uint32_t n) {
    const std::uint32_t h = img.layout().header_file_ino;
    const std::uint32_t own = img.file(1, h).runs.at(0).blocks;
    constexpr std::uint32_t base = std::uint32_t{1} << 20;
    // Single indirect blocks from block 2000 on, 8 KiB each; the double
    // indirect block after them.
    auto indirect_at = [](std::uint32_t j) { return 2000 + 8 * j; };
    const std::uint32_t singles = (n + 2047) / 2048;
    const std::uint32_t dbl = indirect_at(singles);
    for (std::uint32_t q = 0; q < n; ++q)
        img.put32(std::uint64_t{indirect_at(q / 2048)} * 1024 + 4 * (q % 2048), base + 2 * q);
    for (std::uint32_t j = 1; j < singles; ++j)
        img.put32(std::uint64_t{dbl} * 1024 + 4 * (j - 1), indirect_at(j));
    for (std::uint32_t k = 1; k < 10; ++k) img.set_direct_extent(1, h, k, 0, 1);
    img.set_inode_word(1, h, ino_off::iextsize, 1);
    img.set_inode_word(1, h, ino_off::indir, indirect_at(0));
    img.set_inode_word(1, h, ino_off::indir + 4, singles > 1 ? dbl : 0);
    img.set_inode_word(1, h, ino_off::blocks, own + n);
    img.set_inode_size(1, h, (std::uint64_t{own} + 9 + n) * 1024);
}

TEST_F(filesets_at_size, a_map_is_remembered_in_a_bounded_number_of_ranges) {
    const std::string damage = "file system on " + path("bounded.img") + " has structural damage\n";
    // The header file's own run is one range more.
    const std::uint32_t most = static_cast<std::uint32_t>(fs_walk_max_ranges) - 1;
    struct range_case {
        std::uint32_t entries;
        std::string want;
    };
    for (const range_case& c : {range_case{most, ""}, range_case{most + 1, damage}}) {
        zrfs_image img(kest::test::terabyte_device());
        scatter_header_file(img, c.entries);
        EXPECT_EQ(open_bounded(img), c.want) << c.entries;
    }
}

TEST_F(filesets_at_size, a_usage_file_is_walked_no_further_than_it_holds) {
    // Fileset 999 has no usage entry, so its walk of a usage file stretched
    // over the rest of the device would read it all. The map is checked whole
    // before any of it is read, on version 4 too, where no entry is needed.
    for (const std::uint32_t version : {3u, 4u}) {
        image_desc d = kest::test::terabyte_device();
        d.version = version;
        d.filesets[0].usage_entry = false;
        zrfs_image img(d);
        const std::uint32_t u = img.layout().usage_file_ino;
        img.set_direct_extent(1, u, 1, 0, 1);
        img.set_direct_extent(1, u, 2, 100000, (std::uint32_t{1} << 30) - 100010);
        img.set_inode_size(1, u, (std::uint64_t{1} << 40) - 1024);
        ASSERT_EQ(open(img), "") << version;
        const limited_run r = kest::test::run_limited(
            [&] {
                fset_handle fset{};
                return text(fset_open(fh_.get(), &fset, 999)) == "fileset 999 not found\n" ? 0
                                                                                          : 1;
            },
            kest::test::default_memory_limit, 60);
        EXPECT_FALSE(r.timed_out) << version;
        EXPECT_EQ(r.exit_code, 0) << version << " signal " << r.signal;
    }
}

TEST_F(filesets_at_size, a_version_1_geometry_is_checked_before_its_fileset_is_made_up) {
    struct v1_case {
        const char* what;
        patch_fn patch;
    };
    const v1_case cases[] = {
        {"a block size of 2^32 - 1, one inode a block",
         [](zrfs_image& img) {
             img.set_super_word(fsb_off::inoperblk, 1);
             img.set_super_word(fsb_off::blksize, 0xFFFFFFFF, true);
         }},
        {"a block shift past 64 KiB",
         [](zrfs_image& img) { img.set_super_word(fsb_off::blkshift, 20, true); }},
        {"inodes of 2^31 bytes",
         [](zrfs_image& img) { img.set_super_word(fsb_off::inodesize, 0x80000000, true); }},
    };
    image_desc d{.version = 1, .nblocks = 96};
    d.filesets = {{.index = 999, .files = {{.ino = 2, .data = kest::test::pattern(100, 1)}}}};
    for (const v1_case& c : cases) {
        zrfs_image img(d);
        c.patch(img);
        ASSERT_EQ(open(img), "") << c.what;
        EXPECT_EQ(open_fset(999), "fileset 999 not found\n") << c.what;
        EXPECT_EQ(text(fset_get(fh_.get(), &fset_, nullptr)), "fileset 999 not found\n")
            << c.what;
        EXPECT_EQ(fsh_index(fset_.fst_header), 0u) << c.what;
    }
}

// The default fileset as opening each entry of the index table in turn
// finds it (the lookup's definition), through fset_open alone.
std::string get_by_opening_each(fs_handle* fh, fset_handle* fset, const char* name) {
    auto text = [](const char* t) { return std::string(t != nullptr ? t : ""); };
    if (fh->fh_nfsets <= 0) return "fileset `<default>' not found\n";
    const int first = fsb_version(fh->fh_sb) >= 2 ? 1 : 0;
    bool have_default = false;
    for (int i = first; i < fh->fh_nfsets; ++i) {
        const std::uint32_t index = fh->fh_fsetidx[i];
        if (index < 999) continue;
        if (const char* failed = fset_open(fh, fset, index)) return failed;
        if (name != nullptr ? std::strcmp(reinterpret_cast<const char*>(fsh_name(fset->fst_header)),
                                          name) == 0
                            : (fsh_flags(fset->fst_header) & 0x10) != 0)
            return "";
        if (index == 999) have_default = true;
    }
    fset_close(fset);
    if (name == nullptr && have_default) return text(fset_open(fh, fset, 999));
    return std::string("fileset `") + (name != nullptr ? name : "<default>") + "' not found\n";
}

// Filesets in header order, named "fs" and their index; flagged ones get the
// default flag.
image_desc filesets_of(std::uint32_t version, std::vector<std::uint32_t> indices,
                       std::vector<std::uint32_t> flagged = {}) {
    image_desc d{.version = version, .nblocks = 200};
    for (const std::uint32_t index : indices) {
        fileset_desc fs{.index = index, .name = "fs" + std::to_string(index)};
        for (const std::uint32_t f : flagged)
            if (f == index) fs.flags = 0x10;
        d.filesets.push_back(fs);
    }
    return d;
}

TEST_F(filesets_at_size, one_walk_answers_as_opening_each_entry_in_turn) {
    struct get_case {
        const char* what;
        image_desc desc;
        patch_fn patch;
        const char* name;
        std::string want;        // the failure text; empty: it opens
        std::uint32_t index = 0;  // the fileset it opens
    };
    const patch_fn none = [](zrfs_image&) {};
    auto header_word = [](std::size_t pos, std::uint32_t word, std::uint32_t v) {
        return [=](zrfs_image& img) { img.set_header_block_word(pos, word, v, true); };
    };
    image_desc structural_later = filesets_of(4, {999, 1000, 1001}, {1001});
    structural_later.structural_header_pos = 2;
    image_desc no_usage = filesets_of(3, {1000, 999}, {999});
    no_usage.filesets[0].usage_entry = false;
    image_desc no_usage_after = filesets_of(3, {999, 1000}, {999});
    no_usage_after.filesets[1].usage_entry = false;
    image_desc no_usage_v4 = no_usage;
    no_usage_v4.version = 4;
    const get_case cases[] = {
        {"the flag on a later entry", filesets_of(4, {999, 1000, 1001}, {1001}), none, nullptr,
         "", 1001},
        {"the first flagged of two", filesets_of(4, {1000, 1001, 1002}, {1002, 1001}), none,
         nullptr, "", 1001},
        {"999 first, none flagged", filesets_of(4, {999, 1000, 1001}), none, nullptr, "", 999},
        {"999 last, none flagged", filesets_of(4, {1000, 1001, 999}), none, nullptr, "", 999},
        {"no 999, none flagged", filesets_of(4, {1000, 1001}), none, nullptr,
         "fileset `<default>' not found\n"},
        {"a name", filesets_of(4, {999, 1000, 1001}), none, "fs1001", "", 1001},
        {"a name before the flagged one", filesets_of(4, {999, 1000, 1001}, {1000}), none,
         "fs999", "", 999},
        {"a name nobody has", filesets_of(4, {999, 1000}), none, "fs1",
         "fileset `fs1' not found\n"},
        {"version 2", filesets_of(2, {999, 1000, 1001}, {1001}), none, nullptr, "", 1001},
        // An entry that cannot be opened before the answer fails the lookup;
        // one after it is never opened.
        {"no usage entry before the answer, version 3", no_usage, none, nullptr,
         "fileset 1000 not found\n"},
        {"no usage entry after the answer, version 3", no_usage_after, none, nullptr, "", 999},
        {"no usage entry, version 4", no_usage_v4, none, nullptr, "", 999},
        // Header blocks: 999, 1000, the structural one, 1001. Entry 0 (999)
        // is passed over as the structural fileset's place.
        {"a user header before the structural one", structural_later, none, nullptr,
         "fileset 1000 not found\n"},
        // Header blocks: structural 0, then 999, 1000, 1001. A second header
        // of 1000 of format 5 comes first: each open of 1000 meets it.
        {"a damaged earlier header of an index",
         filesets_of(4, {999, 1001, 1000, 1002}, {1000}),
         [](zrfs_image& img) {
             img.set_header_block_word(2, 0, 5);
             img.set_header_block_word(2, 1, 1000, true);
         },
         nullptr, "fileset 1000 not found\n"},
        {"a second structural header before the answer",
         filesets_of(4, {999, 1000, 1001}, {1001}), header_word(2, 1, 1), nullptr,
         "fileset 1001 not found\n"},
        {"a second structural header after the answer",
         filesets_of(4, {999, 1000, 1001}, {1000}), header_word(3, 1, 1), nullptr, "", 1000},
        {"an inode-list inode of the wrong type",
         filesets_of(4, {999, 1000, 1001}, {1001}),
         [](zrfs_image& img) {
             img.set_inode_word(1, img.fileset(1000).ilist_ino, ino_off::mode, 0x8000);
         },
         nullptr, "fileset 1000 not found\n"},
        // The usage position of 1000 lies past the usage file: its walk finds
        // no entry, which version 3 refuses.
        {"a usage position past the file, version 3", filesets_of(3, {999, 1000, 1001}, {1001}),
         [](zrfs_image& img) {
             img.set_header_word(1000, fsh_off::usepos / 4, 0x00FFFC00, true);
         },
         nullptr, "fileset 1000 not found\n"},
        {"a usage file holding fewer blocks than its map",
         filesets_of(4, {999, 1000}, {1000}),
         [](zrfs_image& img) {
             img.set_inode_word(1, img.layout().usage_file_ino, ino_off::blocks, 0);
         },
         nullptr, "fileset 999 not found\n"},
    };
    for (const get_case& c : cases) {
        zrfs_image img(c.desc);
        c.patch(img);
        ASSERT_EQ(open(img), "") << c.what;
        EXPECT_EQ(text(fset_get(fh_.get(), &fset_, c.name)), c.want) << c.what;
        EXPECT_EQ(fsh_index(fset_.fst_header), c.index) << c.what;
        const fset_handle got = fset_;

        fset_handle each{};
        EXPECT_EQ(get_by_opening_each(fh_.get(), &each, c.name), c.want) << c.what;
        EXPECT_EQ(std::memcmp(&got, &each, sizeof got), 0) << c.what;
    }
}

TEST_F(filesets_at_size, ten_thousand_filesets_are_looked_up_in_one_walk) {
    struct lookup_case {
        const char* what;
        std::uint32_t flagged;
        const char* name;
        std::uint32_t index;
    };
    constexpr std::uint32_t n = 10000;
    const lookup_case cases[] = {
        {"none flagged", 0, nullptr, 999},
        {"the last flagged", 999 + n - 1, nullptr, 999 + n - 1},
        {"the last by name", 0, "fs10998", 10998},
    };
    for (const lookup_case& c : cases) {
        const zrfs_image img(kest::test::many_filesets(n, c.flagged));
        ASSERT_EQ(open(img), "") << c.what;
        ASSERT_EQ(fh_->fh_nfsets, static_cast<int>(n + 1)) << c.what;
        // A few reads a header (the lookup's walk, the answer's own open,
        // the inode-list and usage blocks), not a walk for every entry.
        const int before = host_.reads();
        EXPECT_EQ(text(fset_get(fh_.get(), &fset_, c.name)), "") << c.what;
        EXPECT_EQ(fsh_index(fset_.fst_header), c.index) << c.what;
        EXPECT_LE(host_.reads() - before, static_cast<int>(3 * n)) << c.what;
    }
}

TEST_F(filesets_at_size, files_of_a_hundred_thousand_extents_map_their_last_extent) {
    constexpr std::uint32_t n = 100000;
    for (const bool typed : {false, true}) {
        const zrfs_image img(kest::test::many_extents(n, typed));
        ASSERT_EQ(open(img), "") << typed;
        ASSERT_EQ(open_fset(999), "") << typed;
        const auto& runs = img.file(999, 2).runs;
        const std::vector<unsigned char> ip = inode_of(img, 999, 2);
        for (const std::size_t k : {std::size_t{0}, runs.size() / 2, runs.size() - 2}) {
            const auto& r = runs[k];
            const kest::test::map_answer want{.blk = r.dev_block, .len = 1,
                                              .off = r.file_block * 8192};
            EXPECT_EQ(map(ip, r.file_block * 8192 + 100), want) << typed << " run " << k;
        }
    }
}

}  // namespace
