// The layout of a fresh file system, seen in the places the image builder
// reports: the organisation each size takes at each version, and what is
// refused before any file is read.
#include "zrfsmake/fresh_file_system.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace kest::zrfsmake;

constexpr std::uint64_t mib = std::uint64_t{1} << 20;

// A file whose bytes are never to be read: the layout must not ask for them.
source_file unread(std::uint64_t size) {
    return {.size = size, .read = [](std::uint64_t, unsigned char*, std::size_t) {
                throw std::logic_error("the layout read a file's data");
            }};
}

TEST(fresh_file_system, each_size_takes_the_organisation_it_needs) {
    struct case_t {
        std::uint32_t version;
        std::uint32_t bsize;
        std::uint64_t size;
        file_org org;
        std::size_t runs;
        bool single_indirect;
        std::size_t typed_areas;  // typed: areas of descriptors, every level
    };
    const case_t cases[] = {
        {4, 1024, 97, file_org::extents, 1, false, 0},
        {1, 1024, 10 * mib, file_org::extents, 10, false, 0},
        {5, 8192, 10 * mib, file_org::extents, 10, false, 0},
        // Past ten extents: indirect entries of one extent each, the last one
        // whole; or typed extents, in one level of areas, then two.
        {1, 1024, 10 * mib + 1, file_org::extents, 11, true, 0},
        {2, 8192, 40 * mib, file_org::extents, 40, true, 0},
        {3, 1024, 10 * mib + 1, file_org::typed, 11, false, 1},
        {5, 8192, 384 * mib, file_org::typed, 384, false, 6},
        {4, 8192, 385 * mib, file_org::typed, 385, false, 7 + 1},
    };
    for (const auto& c : cases) {
        const std::string what = "version " + std::to_string(c.version) + ", " +
                                 std::to_string(c.bsize) + "-byte blocks, " +
                                 std::to_string(c.size) + " bytes";
        std::vector<source_file> files;
        files.push_back(unread(c.size));
        const fresh_options options{.version = c.version,
                                    .block_size = c.bsize,
                                    .device_bytes = c.size + 4 * mib};
        const zrfs_image img(fresh_file_system(options, std::move(files)));
        const file_place& f = img.file(fresh_fileset, fresh_inode(0));
        EXPECT_EQ(f.org, c.org) << what;
        EXPECT_EQ(f.size, c.size) << what;
        ASSERT_EQ(f.runs.size(), c.runs) << what;
        const std::uint32_t per_extent = static_cast<std::uint32_t>(mib / c.bsize);
        for (const run_place& r : f.runs) EXPECT_LE(r.blocks, per_extent) << what;
        EXPECT_EQ(f.single_indirect != 0, c.single_indirect) << what;
        if (c.single_indirect) {
            EXPECT_EQ(f.iextsize, per_extent) << what;
            EXPECT_EQ(f.runs.back().blocks, per_extent) << what;
        }
        EXPECT_EQ(f.typed_areas.size(), c.typed_areas) << what;
        EXPECT_EQ(img.layout().nblocks, options.device_bytes / c.bsize) << what;
    }
}

// Immediate data is the one organisation whose bytes the layout itself reads.
TEST(fresh_file_system, files_of_up_to_96_bytes_are_immediate_and_numbered_in_order) {
    std::vector<source_file> files;
    for (std::uint64_t size : {0, 1, 96}) {
        files.push_back({.size = size, .permissions = 0600, .read = [size](std::uint64_t offset, unsigned char* out, std::size_t len) {
                             for (std::size_t i = 0; i < len; ++i)
                                 out[i] = static_cast<unsigned char>(size + offset + i + 1);
                         }});
    }
    for (std::uint32_t version = 1; version <= 5; ++version) {
        const zrfs_image img(fresh_file_system(
            {.version = version, .block_size = 1024, .device_bytes = mib}, files));
        for (std::size_t k = 0; k < files.size(); ++k) {
            const file_place& f = img.file(fresh_fileset, fresh_inode(k));
            EXPECT_EQ(f.org, file_org::immediate) << version << " " << k;
            EXPECT_EQ(f.size, files[k].size) << version << " " << k;
            EXPECT_EQ(img.get32(f.inode_offset), 0x8180u) << version << " " << k;
            const std::vector<unsigned char> got = img.contents(fresh_fileset, fresh_inode(k));
            ASSERT_EQ(got.size(), files[k].size);
            for (std::size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(got[i], static_cast<unsigned char>(files[k].size + i + 1));
        }
    }
}

TEST(fresh_file_system, refusals_come_before_any_file_is_read) {
    struct case_t {
        const char* what;
        fresh_options options;
        std::uint64_t size;
        bool full;  // image_full rather than another invalid_argument
    };
    const case_t cases[] = {
        {"version 0", {.version = 0, .device_bytes = 64 * mib}, 200, false},
        {"version 6", {.version = 6, .device_bytes = 64 * mib}, 200, false},
        {"blocks of 512 bytes", {.block_size = 512, .device_bytes = 64 * mib}, 200, false},
        {"blocks of 16384 bytes", {.block_size = 16384, .device_bytes = 64 * mib}, 200, false},
        {"blocks of 3000 bytes", {.block_size = 3000, .device_bytes = 64 * mib}, 200, false},
        {"a name of 7 bytes", {.device_bytes = 64 * mib, .name = "toolong"}, 200, false},
        {"a file of 2^41 bytes", {.device_bytes = 64 * mib}, std::uint64_t{1} << 41, false},
        // Version 1 to 4 addresses 2^27 blocks of 8192 bytes, version 5 far more.
        {"a device past a version 4 file system's reach",
         {.version = 4, .device_bytes = (std::uint64_t{1} << 40) + 8192}, 200, false},
        // A claimed terabyte is refused from its block count alone: no
        // description of its extents is made.
        {"a file larger than the device", {.device_bytes = 64 * mib}, std::uint64_t{1} << 40, true},
        {"a device with no room past its super block", {.device_bytes = 8192}, 200, true},
    };
    for (const auto& c : cases) {
        std::vector<source_file> files;
        files.push_back(unread(c.size));
        try {
            const zrfs_image img(fresh_file_system(c.options, std::move(files)));
            ADD_FAILURE() << c.what << ": laid out";
        } catch (const image_full& e) {
            EXPECT_TRUE(c.full) << c.what << ": " << e.what();
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.full) << c.what << ": " << e.what();
        }
    }
    // Version 5 reaches that device.
    EXPECT_NO_THROW(fresh_file_system({.version = 5, .device_bytes = (std::uint64_t{1} << 40) + 8192}, {}));
}

}  // namespace
