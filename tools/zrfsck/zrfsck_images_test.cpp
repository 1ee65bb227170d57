// The check on images laid out by the image builder: every image it makes,
// of every version and organisation, checks clean with the counts its layout
// gives; every planted damage is found and placed at its fileset and inode;
// damage in one file does not hide damage in another; and a read the device
// refuses anywhere is either reported or changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fslib/fs_handle_owner.h"
#include "tests/support/fslib_fixture.h"
#include "tests/support/zrfs_seed_images.h"
#include "tests/support/zrfs_size_images.h"
#include "tools/zrfsck/zrfsck_check.h"
#include "tools/zrfsck/zrfsck_report.h"
#include "zrfsmake/zrfs_image.h"

namespace {

using kest::zrfsmake::file_desc;
using kest::zrfsmake::file_org;
using kest::zrfsmake::fileset_desc;
using kest::zrfsmake::image_desc;
using kest::zrfsmake::zrfs_image;
using zrfsck::check_result;
using zrfsck::finding;
using zrfsck::finding_kind;

// Lays out file system images from descriptions, writes them to a file, runs the check on them and
// compares the result with what the layout or the planted damage calls for. mixed is the usual
// starting image, and the clean images, the damage table and the single tests vary it. Damage goes
// in either through the description, before the layout, or by overwriting words of the finished
// image. Both ways end in check_path, which opens the file and runs the check as one step; the
// refused-read test does that itself so that it can act between the two.
std::vector<unsigned char> bytes_of(std::size_t n, unsigned seed) {
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(seed * 31 + i * 7 + 1);
    return v;
}

// One-block runs with holes between some, enough of them to pass the
// direct extents into the single indirect block.
file_desc indirect_file(std::uint32_t ino, std::uint32_t bs, int runs) {
    // The data covers the holes too, one block for each run. With 14 runs the holes are runs 1, 4,
    // 7, 10 and 13, which leaves nine blocks on the device; with 3 runs only run 1 is a hole.
    file_desc f{.ino = ino, .data = bytes_of(std::size_t{bs} * runs, ino)};
    for (int k = 0; k < runs; ++k) f.runs.push_back({.blocks = 1, .hole = k % 3 == 1});
    return f;
}

// A file system of version v and block size bs with files of each
// organisation the version has, in fileset 999 and a second fileset.
image_desc mixed(std::uint32_t v, std::uint32_t bs = 1024) {
    image_desc d;
    d.version = v;
    d.block_size = bs;
    d.nblocks = bs >= 8192 ? 400 : 640;
    d.unit_len = bs >= 8192 ? 200 : 128;
    // Left at 0 for version 1, which has no fileset header file or structural fileset to log for.
    d.log_ino = v >= 2 ? 5 : 0;
    // Inode 2 holds two blocks, a hole and a last block filled in part. Its third run starts at
    // byte 3 * 1024 = 3072, and the tests below damage it as direct extent 2. Inodes 3 and 5 have
    // no extents at all.
    std::vector<file_desc> files = {
        {.ino = 2,
         .data = bytes_of(3 * bs + 100, 2),
         .runs = {{.blocks = 2}, {.blocks = 1, .hole = true}, {.blocks = 1}}},
        {.ino = 3, .org = file_org::immediate, .data = bytes_of(40, 3)},
        indirect_file(4, bs, 14),
        {.ino = 5, .mode = 0x41ED, .org = file_org::none},
    };
    // Typed files exist from version 3 on. They come in three shapes: plain, nested, and reached
    // through an indirect descriptor.
    if (v >= 3) {
        files.push_back({.ino = 6, .org = file_org::typed, .data = bytes_of(2 * bs, 6)});
        // Six one-block runs at two to an area cannot fit in one area, so the check has to go down
        // through nested ones.
        file_desc deep{.ino = 7,
                       .org = file_org::typed,
                       .data = bytes_of(6 * bs, 7),
                       .run_blocks = 1,
                       .typed_per_area = 2,
                       .typed_depth = 2};
        files.push_back(deep);
        file_desc on_device{.ino = 8,
                            .org = file_org::typed,
                            .data = bytes_of(3 * bs, 8),
                            .run_blocks = 1,
                            .device = 0,
                            .typed_indirect = true};
        files.push_back(on_device);
    }
    // A version 1 image has this one fileset, so headers, usage entries and overlays are left out.
    if (v == 1) {
        d.filesets = {{.index = 999, .files = files}};
        return d;
    }
    // With format 2 or 4 here and 1 or 3 for fileset 999, each image of version 2 or later has
    // headers with the checksum at both of its offsets.
    fileset_desc second{
        .index = 1000, .name = "SECOND", .flags = 0x10, .format = v >= 3 ? 4u : 2u};
    second.files = {indirect_file(2, bs, 3)};
    // From version 3 on the second fileset also has a second inode list, with one file in it, so
    // that the walk of that list is covered.
    if (v >= 3) {
        second.ninodes2 = 8;
        second.files.push_back({.ino = 3, .list = 1, .data = bytes_of(bs + 5, 9)});
    }
    // Fileset 999 names 1000 as its overlay and 1000 names none, so the chain ends there. The
    // overlay damages below change what 1000 names.
    d.filesets = {{.index = 999, .format = v >= 3 ? 3u : 1u, .nextidx = 1000, .files = files},
                  second};
    return d;
}

// A file reaching through a double indirect block, past an all-hole
// single range.
image_desc double_indirect(std::uint32_t v) {
    image_desc d;
    d.version = v;
    d.nblocks = 128;
    // With two direct extents the file reaches its indirect blocks early, which keeps the image at
    // 128 blocks.
    d.directcnt = 2;
    d.filesets = {{.index = 999, .files = {kest::test::double_indirect_file(2)}}};
    return d;
}

struct named_image {
    std::string name;
    image_desc desc;
};

std::vector<named_image> clean_images() {
    std::vector<named_image> out;
    // Four images for each of the five versions: block sizes 1024, 8192 and 512, and the double
    // indirect file.
    for (std::uint32_t v = 1; v <= 5; ++v) {
        out.push_back({"mixed_v" + std::to_string(v), mixed(v)});
        out.push_back({"mixed_8k_v" + std::to_string(v), mixed(v, 8192)});
        out.push_back({"mixed_512_v" + std::to_string(v), mixed(v, 512)});
        out.push_back({"double_indirect_v" + std::to_string(v), double_indirect(v)});
    }
    // Short allocation units with one inode list block each, and seven more files at inodes 6, 11
    // and so on up to 36, so that the inodes in use are spread out over the list.
    image_desc v1_units = mixed(1);
    v1_units.unit_len = 40;
    v1_units.v1_unit_iblks = 1;
    for (std::uint32_t ino = 6; ino < 40; ino += 5)
        v1_units.filesets[0].files.push_back({.ino = ino, .data = bytes_of(700, ino)});
    out.push_back({"v1_many_units", v1_units});
    // The structural header in the first block of the header file, and no overlay: neither is a
    // fault, so neither may give a finding.
    image_desc late = mixed(4);
    late.structural_header_pos = 0;
    late.filesets[1].nextidx = 0;
    out.push_back({"v4_no_loop_structural_first", late});
    // The same omission is a finding in versions 2 and 3, as the damage table has it; from version
    // 4 on it must pass in silence.
    image_desc v4_no_usage = mixed(4);
    v4_no_usage.filesets[1].usage_entry = false;
    out.push_back({"v4_fileset_without_usage_entry", v4_no_usage});
    out.push_back({"many_filesets", kest::test::many_filesets(40, 1010)});
    out.push_back({"many_extents", kest::test::many_extents(3000, false)});
    out.push_back({"many_typed_extents", kest::test::many_extents(3000, true)});
    return out;
}

// What the layout says a check must count.
zrfsck::check_counts expected_counts(const zrfs_image& img) {
    const kest::zrfsmake::image_layout& l = img.layout();
    zrfsck::check_counts c;
    // From version 2 on the structural fileset is counted with the others, which is why the JSON
    // test expects three for an image described with two.
    c.filesets = l.version == 1 ? 1 : l.filesets.size();
    c.inodes = l.files.size();
    for (const auto& f : l.files) {
        // The other organisations map no extents, though their inodes are counted above.
        if (f.org != file_org::extents && f.org != file_org::typed) continue;
        for (std::size_t k = 0; k < f.runs.size(); ++k) {
            // Block 0 marks a hole, which takes no blocks and counts as no extent.
            if (f.runs[k].dev_block == 0) continue;
            // Past the direct extents an extent is one indirect entry.
            const bool direct = f.org == file_org::typed || k < l.directcnt;
            // A run past the direct extents counts once for each indirect extent size in it: four
            // blocks at a size of two make two extents.
            c.extents += direct ? 1 : f.runs[k].blocks / f.iextsize;
        }
    }
    // Every block the builder took but those before the super block.
    c.blocks = l.blocks_used - (l.blksize <= 8192 ? 8192 / l.blksize : 0);
    return c;
}

// The findings line by line and then the summary. It serves as the message of a failed
// expectation, and the refused-read test compares two results by it.
std::string listing(const check_result& r) {
    std::string text;
    for (const finding& f : r.findings.listed()) text += zrfsck::finding_line(f) + "\n";
    return text + zrfsck::summary_line(r);
}

class zrfsck_images_test : public kest::test::fslib_fixture {
protected:
    // Writes img and checks it as zrfsck does.
    check_result check(const zrfs_image& img) {
        const std::string p = path("fs.img");
        img.write(p);
        return check_path(p);
    }
    check_result check_path(const std::string& p) {
        fs_handle_owner fh;
        // A null return is success, and fs_errbuf holds the reason otherwise.
        EXPECT_EQ(fh.open(p.c_str(), 0, zrfsck::open_options), nullptr) << fs_errbuf;
        // The size comes from the device and not from the super block, since some cases make the
        // super block claim more than the file holds.
        const std::int64_t bytes = zrfsck::device_bytes(fh.get());
        EXPECT_GT(bytes, 0);
        return zrfsck::check_file_system(fh.get(), static_cast<std::uint64_t>(bytes));
    }
};

TEST_F(zrfsck_images_test, every_built_image_checks_clean_with_its_counts) {
    for (const named_image& n : clean_images()) {
        SCOPED_TRACE(n.name);
        const zrfs_image img(n.desc);
        const check_result r = check(img);
        EXPECT_EQ(r.findings.count(), 0u) << listing(r);
        const zrfsck::check_counts want = expected_counts(img);
        EXPECT_EQ(r.counts.filesets, want.filesets);
        EXPECT_EQ(r.counts.inodes, want.inodes);
        EXPECT_EQ(r.counts.extents, want.extents);
        EXPECT_EQ(r.counts.blocks, want.blocks);
        // What the check had to leave out is told as a warning and not as a finding, so no
        // findings alone would not show that everything was gone through.
        EXPECT_TRUE(r.warnings.empty());
    }
}

TEST_F(zrfsck_images_test, the_fuzz_seed_images_check_clean) {
    for (const auto& seed : kest::test::zrfs_seed_images()) {
        SCOPED_TRACE(seed.name);
        const check_result r = check_path(image(seed.name, seed.bytes));
        EXPECT_EQ(r.findings.count(), 0u) << listing(r);
        // No layout is at hand here to give the counts; this at least shows that the check reached
        // some inodes and did not pass by walking nothing.
        EXPECT_GT(r.counts.inodes, 0u);
    }
}

// Where a finding is expected: its fileset (none for the super block and the
// OLT) and inode.
struct placed {
    finding_kind kind;
    std::optional<std::uint32_t> fileset;
    std::optional<std::uint32_t> inode;
};

// Fileset and inode must match exactly, and an empty one matches only an empty one: a finding at
// an inode does not satisfy a case that expects it at the fileset as a whole.
bool has(const check_result& r, const placed& p) {
    const auto& all = r.findings.listed();
    return std::any_of(all.begin(), all.end(), [&](const finding& f) {
        return f.kind == p.kind && f.fileset == p.fileset && f.inode == p.inode;
    });
}

// One damage, the versions it applies to and the finding it must give. Each version gets a fresh
// image, so the cases cannot affect one another.
struct damage_case {
    const char* name;
    std::vector<std::uint32_t> versions;
    std::function<void(image_desc&)> describe;  // before the image is laid out
    std::function<void(zrfs_image&)> plant;     // after
    placed expected;
    bool alone;  // no other finding follows from it
    // Cases that give no base damage the mixed image; the one below the double indirect block
    // needs another.
    std::function<image_desc(std::uint32_t)> base = [](std::uint32_t v) { return mixed(v); };
};

const std::vector<std::uint32_t> all_versions = {1, 2, 3, 4, 5};
// Version 1 has no fileset headers or inode-list inodes to damage.
const std::vector<std::uint32_t> filesets_versions = {2, 3, 4, 5};
const std::vector<std::uint32_t> typed_versions = {3, 4, 5};

std::uint32_t single_indirect_of(const zrfs_image& img, std::uint32_t fileset, std::uint32_t ino) {
    return img.file(fileset, ino).single_indirect;
}

std::vector<damage_case> damage_cases() {
    // These two fill the step a case does not use: none where the damage is planted afterwards,
    // intact where the description already holds it.
    const auto none = [](image_desc&) {};
    const auto intact = [](zrfs_image&) {};
    return {
        {"super_block_checksum", all_versions, none,
         [](zrfs_image& img) { img.set_super_word(0x008, 0x12345678); },
         {finding_kind::super_checksum, std::nullopt, std::nullopt}, true},
        {"super_block_geometry", all_versions, none,
         [](zrfs_image& img) { img.set_super_word(0x0A8, 11, true); },
         {finding_kind::super_geometry, std::nullopt, std::nullopt}, true},
        {"size_past_the_device", all_versions, none,
         [](zrfs_image& img) { img.set_super_word(0x024, 1u << 20, true); },
         {finding_kind::device_size, std::nullopt, std::nullopt}, true},
        {"olt_header_length", filesets_versions, none,
         // The header's length is the step to the next record: the records
         // after it are read elsewhere.
         [](zrfs_image& img) { img.set_olt_word(0, 1, 64, true); },
         {finding_kind::olt_header, std::nullopt, std::nullopt}, false},
        {"olt_checksum", filesets_versions, none,
         [](zrfs_image& img) { img.set_olt_word(0, 5, 77); },
         {finding_kind::olt_checksum, std::nullopt, std::nullopt}, true},
        {"olt_without_usage_record", filesets_versions,
         [](image_desc& d) { d.olt_records = {{.type = 2}, {.type = 4}}; }, intact,
         {finding_kind::olt_record, std::nullopt, std::nullopt}, false},
        {"header_of_unknown_format", filesets_versions,
         [](image_desc& d) { d.filesets[1].format = 5; }, intact,
         {finding_kind::header_format, 1000, std::nullopt}, false},
        {"header_checksum", filesets_versions, none,
         [](zrfs_image& img) { img.set_header_word(1000, 40, 9); },
         {finding_kind::header_checksum, 1000, std::nullopt}, false},
        {"no_usage_entry_before_version_4", {2, 3},
         [](image_desc& d) { d.filesets[1].usage_entry = false; }, intact,
         {finding_kind::fileset_open, 1000, std::nullopt}, true},
        {"header_before_the_structural_one", filesets_versions,
         [](image_desc& d) { d.structural_header_pos = 1; }, intact,
         {finding_kind::fileset_open, 999, std::nullopt}, true},
        {"inode_list_inode_of_another_type", filesets_versions, none,
         [](zrfs_image& img) {
             // The inode lists of user filesets are inodes of fileset 1, so the word is changed
             // there, but the finding belongs to fileset 1000, which can no longer be walked.
             img.set_inode_word(1, img.fileset(1000).ilist_ino, 0x00, 0x81A4);
         },
         {finding_kind::structural_inode, 1000, std::nullopt}, true},
        {"overlay_of_a_missing_fileset", filesets_versions,
         [](image_desc& d) { d.filesets[1].nextidx = 4321; }, intact,
         {finding_kind::overlay_missing, 1000, std::nullopt}, true},
        {"overlay_loop", filesets_versions,
         [](image_desc& d) { d.filesets[1].nextidx = 999; }, intact,
         {finding_kind::overlay_loop, 999, std::nullopt}, true},
        {"inode_of_unknown_organisation", all_versions, none,
         [](zrfs_image& img) { img.set_inode_orgtype(999, 2, 7); },
         {finding_kind::inode_invalid, 999, 2}, true},
        {"inode_of_unknown_type", all_versions, none,
         [](zrfs_image& img) { img.set_inode_word(999, 3, 0x00, 0x3000); },
         {finding_kind::inode_invalid, 999, 3}, true},
        {"blocks_past_the_limit", all_versions, none,
         [](zrfs_image& img) { img.set_inode_word(999, 2, 0x40, img.layout().nblocks + 1); },
         {finding_kind::inode_blocks, 999, 2}, true},
        {"impossible_indirect_entry", all_versions, none,
         [](zrfs_image& img) {
             // Overwrites the third word of inode 4's single indirect block: block number times
             // block size, plus 4 * 2 bytes. The new value lies 50 blocks past the end of the file
             // system.
             const std::uint32_t single = single_indirect_of(img, 999, 4);
             img.put32(std::uint64_t{single} * img.layout().blksize + 4 * 2,
                       img.layout().nblocks + 50);
         },
         {finding_kind::bad_extent, 999, 4}, true},
        // The indirect words of the inode are the extent check's; the single
        // blocks under a double indirect block are the map's alone.
        {"impossible_block_under_the_double_indirect", all_versions, none,
         [](zrfs_image& img) {
             // The first word of the double indirect block names a single indirect block; here it
             // names one past the end of the file system.
             img.put32(std::uint64_t{img.file(999, 2).double_indirect} * img.layout().blksize,
                       img.layout().nblocks + 5);
         },
         {finding_kind::bad_extent, 999, 2}, true, [](std::uint32_t v) { return double_indirect(v); }},
        {"direct_extent_across_allocation_units", {1, 2}, none,
         [](zrfs_image& img) {
             // Starts at the first data block of an allocation unit and runs one block longer than
             // the unit's data, so it crosses into the next. Only versions 1 and 2 are expected to
             // refuse this.
             const auto& l = img.layout();
             img.set_direct_extent(999, 2, 2, l.unit0 + l.unitlen + l.unitdata, l.unitdblks + 1);
         },
         {finding_kind::bad_extent, 999, 2}, true},
        {"extent_past_the_device", all_versions, none,
         [](zrfs_image& img) {
             // The super block is made to claim 100 more blocks, so that block n + 10 lies within
             // the claimed size but past the device. Without that step the extent would be
             // impossible and not outside the device. The false claim is a finding of its own, so
             // this one is not alone.
             const std::uint32_t n = img.layout().nblocks;
             img.set_super_word(0x024, n + 100, true);
             img.set_direct_extent(999, 2, 2, n + 10, 1);
         },
         {finding_kind::outside_device, 999, 2}, false},
        {"descriptor_of_unknown_type", typed_versions, none,
         [](zrfs_image& img) { img.put8(img.inode_offset(999, 6) + 0x50, 7); },
         {finding_kind::bad_map, 999, 6}, true},
        {"indirect_words_without_an_indirect_size", all_versions,
         [](image_desc& d) { d.directcnt = 3; },
         [](zrfs_image& img) {
             // Three direct extents are just enough for the three runs of inode 2, so the file has
             // no indirect blocks. The word planted is a real block of the file, which leaves the
             // missing indirect size as the only thing wrong.
             img.set_inode_word(999, 2, 0x58, img.file(999, 2).runs[0].dev_block);
         },
         {finding_kind::bad_map, 999, 2}, true},
        {"inode_list_of_a_mark", filesets_versions, none,
         [](zrfs_image& img) {
             // The length stays as it was and only the start changes. The expected finding has no
             // inode, since it is the list as a whole that cannot be walked.
             const std::uint32_t ilist = img.fileset(999).ilist_ino;
             img.set_direct_extent(1, ilist, 0, 0xFFFFFFFD, img.file(1, ilist).runs[0].blocks);
         },
         {finding_kind::bad_map, 999, std::nullopt}, true},
        {"block_claimed_twice", all_versions, none,
         [](zrfs_image& img) {
             // Inode 4 is walked after inode 2, so the finding is placed at inode 4 although the
             // word changed belongs to inode 2.
             img.set_direct_extent(999, 2, 2, img.file(999, 4).runs[0].dev_block, 1);
         },
         {finding_kind::double_claim, 999, 4}, true},
    };
}

TEST_F(zrfsck_images_test, every_planted_damage_is_found_where_it_lies) {
    for (const damage_case& c : damage_cases()) {
        for (std::uint32_t v : c.versions) {
            SCOPED_TRACE(std::string(c.name) + " on version " + std::to_string(v));
            image_desc d = c.base(v);
            // describe has to run before the image is built and plant after it, since plant works
            // with block numbers and offsets that the layout has settled.
            c.describe(d);
            zrfs_image img(d);
            c.plant(img);
            const check_result r = check(img);
            EXPECT_TRUE(has(r, c.expected)) << listing(r);
            // Where other findings may follow from the damage, the expected one need only be among
            // them; elsewhere a second finding fails the test.
            if (c.alone) {
                EXPECT_EQ(r.findings.count(), 1u) << listing(r);
            }
        }
    }
}

TEST_F(zrfsck_images_test, a_block_claimed_twice_names_both_claimants) {
    zrfs_image img(mixed(4));
    // Run 3 of inode 4 is not a hole and starts at byte 3 * 1024 = 3072, the same offset as the
    // third run of inode 2. That is why the text below gives 3072 for both claimants.
    const std::uint32_t blk = img.file(999, 4).runs[3].dev_block;
    img.set_direct_extent(999, 2, 2, blk, 1);
    const check_result r = check(img);
    ASSERT_EQ(r.findings.count(), 1u) << listing(r);
    const finding& f = r.findings.listed()[0];
    EXPECT_EQ(f.block, blk);
    // The walk meets inode 2 first: inode 4 is the later claimant.
    EXPECT_EQ(f.inode, 4u);
    EXPECT_EQ(f.text, "device block " + std::to_string(blk) +
                          " claimed by fileset 999 inode 2 at byte offset 3072 and again by "
                          "fileset 999 inode 4 at byte offset 3072");
}

TEST_F(zrfsck_images_test, a_structure_and_a_file_on_one_block_are_both_named) {
    zrfs_image img(mixed(3));
    // The check claims the OLT before it comes to the files, so the inode is the later claimant
    // and the finding is placed there.
    img.set_direct_extent(999, 2, 2, img.layout().olt_block, 1);
    const check_result r = check(img);
    ASSERT_EQ(r.findings.count(), 1u) << listing(r);
    const finding& f = r.findings.listed()[0];
    EXPECT_EQ(f.kind, finding_kind::double_claim);
    EXPECT_EQ(f.fileset, 999u);
    EXPECT_EQ(f.inode, 2u);
    EXPECT_NE(f.text.find("claimed by the OLT and again by fileset 999 inode 2"), std::string::npos)
        << f.text;
}

TEST_F(zrfsck_images_test, damage_in_two_files_gives_two_findings) {
    for (std::uint32_t v : all_versions) {
        SCOPED_TRACE(v);
        zrfs_image img(mixed(v));
        // Each damage gives exactly one finding when planted alone, so together they must give
        // two: fewer would mean that one hid the other, more that one spilled over.
        img.set_inode_orgtype(999, 2, 9);
        const std::uint32_t single = single_indirect_of(img, 999, 4);
        img.put32(std::uint64_t{single} * img.layout().blksize, img.layout().nblocks + 7);
        const check_result r = check(img);
        EXPECT_EQ(r.findings.count(), 2u) << listing(r);
        EXPECT_TRUE(has(r, {finding_kind::inode_invalid, 999, 2})) << listing(r);
        EXPECT_TRUE(has(r, {finding_kind::bad_extent, 999, 4})) << listing(r);
        // The walk went on past both: every inode was checked.
        EXPECT_EQ(r.counts.inodes, img.layout().files.size());
    }
}

TEST_F(zrfsck_images_test, damage_in_one_fileset_does_not_hide_another) {
    zrfs_image img(mixed(4));
    img.set_header_word(999, 40, 1);  // fileset 999's header fails its checksum
    img.set_inode_orgtype(1000, 2, 8);
    const check_result r = check(img);
    // The number of findings is left open, since a fileset that cannot be opened may bring on
    // others. What counts is that the walk still got to fileset 1000.
    EXPECT_TRUE(has(r, {finding_kind::header_checksum, 999, std::nullopt})) << listing(r);
    EXPECT_TRUE(has(r, {finding_kind::inode_invalid, 1000, 2})) << listing(r);
}

// Each read of the check failing in turn: the check either reports it (as a
// finding of some kind) or gives the clean result, never a wrong one and
// never a crash.
TEST_F(zrfsck_images_test, a_refused_read_is_reported_or_changes_nothing) {
    // One version without structural files and one with them, so that both ways to the inode lists
    // meet refused reads.
    for (std::uint32_t v : {1u, 4u}) {
        SCOPED_TRACE(v);
        const zrfs_image img(mixed(v));
        const std::string p = path("fs.img");
        img.write(p);
        const int before = host_.reads();
        const check_result clean = check_path(p);
        // Counts the reads of a whole undisturbed run, any made by the open among them. The loop
        // below can therefore go past the last read of the check, and nothing is refused then.
        const int reads = host_.reads() - before;
        ASSERT_GT(reads, 3);
        bool list_read_reported = false;
        for (int n = 1; n < reads; ++n) {
            fs_handle_owner fh;
            ASSERT_EQ(fh.open(p.c_str(), 0, zrfsck::open_options), nullptr);
            // Armed after the open, so that the refusal falls on the check and the open itself
            // succeeds.
            host_.fail_read(n - 1);
            const check_result r = zrfsck::check_file_system(
                fh.get(), static_cast<std::uint64_t>(zrfsck::device_bytes(fh.get())));
            // Disarmed before the next round opens the file again.
            host_.fail_read(-1);
            if (r.findings.count() == 0) {
                // With nothing reported the summary has to be the clean one as well, so a refused
                // read that quietly lowered what it tells would fail here.
                EXPECT_EQ(listing(r), listing(clean)) << "read " << n;
                continue;
            }
            const auto& all = r.findings.listed();
            // Kept over all rounds: one refused read of the inode list told at fileset 999, with
            // no inode named, is enough. Without this the loop would pass even if such a failure
            // were always told as something else.
            list_read_reported =
                list_read_reported || std::any_of(all.begin(), all.end(), [](const finding& f) {
                    return f.kind == finding_kind::read_error && f.fileset == 999u && !f.inode;
                });
        }
        EXPECT_TRUE(list_read_reported) << "no refused read of fileset 999's inode list was told";
    }
}

TEST_F(zrfsck_images_test, the_json_document_holds_the_report) {
    zrfs_image img(mixed(5));
    img.set_inode_orgtype(999, 2, 9);
    const check_result r = check(img);
    // The byte 0xFF cannot occur in UTF-8, so the device name must come out with the replacement
    // character, the bytes EF BF BD, in its place.
    const std::string doc = zrfsck::json_report("/dev/zr/rdsk/dg/v\xff", r);
    ASSERT_FALSE(doc.empty());
    EXPECT_EQ(doc.back(), '\n');
    EXPECT_NE(doc.find("\"device\":\"/dev/zr/rdsk/dg/v\xef\xbf\xbd\""), std::string::npos) << doc;
    // The finding is about no device block, and the document says null for that instead of leaving
    // the member out.
    EXPECT_NE(doc.find("{\"kind\":\"inode-invalid\",\"fileset\":999,\"inode\":2,\"block\":null,"),
              std::string::npos)
        << doc;
    EXPECT_NE(doc.find("\"checked\":{\"filesets\":3,\"inodes\":" + std::to_string(r.counts.inodes)),
              std::string::npos)
        << doc;
}

TEST(zrfsck_kinds, every_kind_has_a_word_of_its_own) {
    std::vector<std::string> words;
    // Goes by all_kinds, so a new kind has to be added there too before this test sees it.
    for (finding_kind k : zrfsck::all_kinds) words.emplace_back(zrfsck::kind_word(k));
    std::vector<std::string> sorted = words;
    std::sort(sorted.begin(), sorted.end());
    // unique drops neighbours that are equal, and sorting brings equal words together; the end
    // stays where it was only if all of them differ.
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (const std::string& w : words) {
        // This is what kind_word gives for a kind without a case of its own.
        EXPECT_NE(w, "unknown");
        EXPECT_EQ(w.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos) << w;
    }
}

}  // namespace
