// The image builder checked by a reader of its own: a few routines below that
// decode an image from the format alone (super block, OLT, structural inodes,
// headers, inode lists, block maps) and must find what the test put there.
#include "zrfsmake/zrfs_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <sys/stat.h>

#include "host/big_endian.h"
#include "tests/support/files.h"
#include "tests/support/zrfs_seed_images.h"
#include "tests/support/zrfs_size_images.h"

namespace {

using namespace kest::test;
using namespace kest::zrfsmake;
using kest::load_be32;
using kest::load_be64;
using bytes = std::vector<unsigned char>;
using source = std::function<void(std::uint64_t, unsigned char*, std::size_t)>;

// The range must be a multiple of four long, since a whole word is read at each start below `to`.
std::uint32_t sum(const unsigned char* p, std::size_t from, std::size_t to) {
    std::uint32_t s = 0;
    for (std::size_t at = from; at < to; at += 4) s += load_be32(p + at);
    return s;
}

// The i * 31 term alone repeats after 256 bytes, which would make all blocks alike. The i >> 9
// term shifts the values every 512 bytes, so 1024-byte blocks differ by 2 from one to the next and
// repeat only 128 blocks apart. A block mapped to a near neighbour thus shows up as wrong data.
bytes pattern(std::size_t n, unsigned seed) {
    bytes v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(seed + i * 31 + (i >> 9));
    return v;
}

// A reader of zrfs images written from the format, sharing nothing with the builder.
class reader {
public:
    // The super block has to be read first: the block size, inodes per block and inode size taken
    // from it scale the later address calculations.
    explicit reader(source src) : src_(std::move(src)) {
        sb_ = get(8192, 512);
        bs_ = w(sb_, 0x20);
        inoperblk_ = w(sb_, 0x94);
        inodesize_ = w(sb_, 0x184);
    }
    // Has no bounds check of its own; at + 4 must lie within b.
    static std::uint32_t w(const bytes& b, std::size_t at) { return load_be32(b.data() + at); }
    const bytes& super() const { return sb_; }
    std::uint32_t bs() const { return bs_; }

    bytes get(std::uint64_t at, std::size_t n) const {
        bytes b(n);
        src_(at, b.data(), n);
        return b;
    }
    // 184 bytes take in the whole 96-byte area at 0x50, which ends at 80 + 96 = 176 and which
    // map() and read() decode.
    bytes inode_at(std::uint64_t at) const { return get(at, 184); }

    // Device block of file block f, 0 for a hole.
    std::uint32_t map(const bytes& ino, std::uint64_t f) const {
        const unsigned char* org = ino.data() + 0x50;
        // Organisation 3 keeps typed descriptors in the same 96 bytes. The other mappings go on
        // below: direct extents, then the single indirect range, then the double one.
        if (ino[0x31] == 3) return map_typed(org, 96, f);
        // Counts the file blocks covered by the ranges passed so far.
        std::uint64_t r = 0;
        for (std::uint32_t k = 0; k < w(sb_, 0x44); ++k) {
            const std::uint32_t a = load_be32(org + 0x10 + 8 * k),
                                n = load_be32(org + 0x14 + 8 * k);
            // A pair of zeros ends the list, while a zero address with a length is a hole that
            // still takes up file blocks. With extents of 2 blocks, a hole of 1 and then 2 more, f
            // = 2 falls in the hole and f = 3 is the first block of the third extent.
            if (a == 0 && n == 0) return 0;
            if (f < r + n) return a == 0 ? 0 : static_cast<std::uint32_t>(a + (f - r));
            r += n;
        }
        // Blocks per indirect extent. Zero means there are no indirect ranges, and returning here
        // keeps the divisions below from dividing by zero.
        const std::uint32_t e = load_be32(org + 4);
        if (e == 0) return 0;
        // Reads one table word. A table at block 0 is absent and yields 0, so a missing table
        // reads as a hole through both levels.
        auto entry = [&](std::uint32_t block, std::uint64_t q) {
            return block == 0 ? 0 : w(get(std::uint64_t{block} * bs_ + 4 * q, 4), 0);
        };
        auto in_extent = [&](std::uint32_t a, std::uint64_t rest) {
            return a == 0 ? 0 : static_cast<std::uint32_t>(a + rest % e);
        };
        // The single indirect range covers 2048 entries of e blocks. With e = 8 and no direct
        // extents that is 16384 blocks, so f = 16383 is the last one here and f = 16384 goes on to
        // the double range.
        if ((f - r) / e < 2048) return in_extent(entry(load_be32(org + 8), (f - r) / e), f - r);
        r += 2048ull * e;
        // An entry of the double table stands for a whole single table, 2048 * e blocks. A file
        // block beyond 2048 such tables is outside the map and counts as a hole.
        const std::uint64_t q2 = (f - r) / (2048ull * e);
        if (q2 >= 2048) return 0;
        const std::uint64_t rest = f - r - q2 * 2048 * e;
        // The inner lookup picks the single table, the outer one the extent in it. For e = 8 and f
        // = 16389 with no direct extents, rest is 5, so entry 0 of table 0 gives the extent and
        // the result is its sixth block.
        return in_extent(entry(entry(load_be32(org + 0xC), q2), rest / e), rest);
    }

    // Organisation 2 holds the data in the inode itself, so its size must fit in what inode_at
    // fetched. Otherwise the file is put together block by block, and holes keep the zeros out was
    // made with.
    bytes read(const bytes& ino) const {
        const std::uint64_t size = load_be64(ino.data() + 0x10);
        if (ino[0x31] == 2) return bytes(ino.begin() + 0x50, ino.begin() + 0x50 + size);
        bytes out(size, 0);
        for (std::uint64_t f = 0; f * bs_ < size; ++f) {
            // Clips the last block: of 5000 bytes in 1024-byte blocks, block 4 supplies 904.
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(bs_, size - f * bs_));
            if (std::uint32_t d = map(ino, f))
                src_(std::uint64_t{d} * bs_, out.data() + f * bs_, n);
        }
        return out;
    }

    // Inode i of the structural fileset, from the initial extents the OLT names.
    bytes structural_inode(std::uint32_t i) const {
        // Inodes fill one initial extent before the next begins. At 32 per extent, inode 33 is
        // index 1 of the second extent. A number past the last extent makes at() throw.
        const std::uint64_t per_extent = std::uint64_t{w(sb_, 0xA4)} * inoperblk_;
        const std::uint64_t block =
            olt_extents().at(i / per_extent) + (i % per_extent) / inoperblk_;
        return inode_at(block * bs_ + (i % inoperblk_) * inodesize_);
    }
    // Goes by block first and slot second, because inodes do not run across a block's end; a block
    // may have bytes left over after its last slot.
    bytes inode_in(const bytes& list, std::uint32_t i) const {
        const std::uint64_t at =
            std::uint64_t{i / inoperblk_} * bs_ + (i % inoperblk_) * inodesize_;
        return bytes(list.begin() + at, list.begin() + at + 184);
    }

    bytes olt() const {
        return get(std::uint64_t{w(sb_, 0x170)} * bs_, std::size_t{w(sb_, 0x178)} * bs_);
    }
    // Type -> words 2 on of the last record of that type.
    std::map<std::uint32_t, std::vector<std::uint32_t>> olt_records() const {
        const bytes o = olt();
        std::map<std::uint32_t, std::vector<std::uint32_t>> out;
        for (std::size_t at = 56; at + 8 <= o.size();) {
            // Length 0 still moves on by the 8 bytes of type and length, or the loop would not
            // end. Other lengths round up to a multiple of 8, so 13 takes 16 bytes.
            const std::uint32_t len = w(o, at + 4), step = len == 0 ? 8 : (len + 7) / 8 * 8;
            std::vector<std::uint32_t> words;
            for (std::size_t p = at + 8; p + 4 <= at + step && p + 4 <= o.size(); p += 4)
                words.push_back(w(o, p));
            // Type 0 is stepped over without being kept, and a later record of the same type
            // replaces an earlier one.
            if (w(o, at) != 0) out[w(o, at)] = words;
            at += step;
        }
        return out;
    }
    std::vector<std::uint32_t> olt_extents() const {
        std::vector<std::uint32_t> e = olt_records().at(4);
        // Cuts the record to its extent addresses, dropping padding words. An inode size of 512
        // gives 512 * 32 / 8192 = 2 extents, 1024 gives 4.
        e.resize(inodesize_ < 512 ? 2 : (inodesize_ * 32) >> 13);
        return e;
    }

    // Every valid header of the header file, by index.
    std::map<std::uint32_t, bytes> headers() const {
        // The first payload word of the type 2 record is the header file's inode number in the
        // structural fileset.
        const bytes file = read(structural_inode(olt_records().at(2).at(0)));
        std::map<std::uint32_t, bytes> out;
        for (std::size_t at = 0; at + bs_ <= file.size(); at += bs_) {
            bytes h(file.begin() + at, file.begin() + at + bs_);
            const std::uint32_t format = w(h, 0);
            // Must agree with the place reseal_header_block uses. A header with an unknown format
            // or a wrong sum is dropped silently, which is how the patching test sees a broken
            // one.
            const std::size_t place = format == 2 || format == 4 ? 0x64 : 0x5C;
            if (format >= 1 && format <= 4 &&
                sum(h.data(), 0, place) + sum(h.data(), place + 4, bs_) == w(h, place))
                out.emplace(w(h, 4), std::move(h));
        }
        return out;
    }

    // Inode i of user fileset x, found from the OLT down.
    bytes user_inode(std::uint32_t x, std::uint32_t i) const {
        // Two lists lead to the inode. Word 0x30 of header 1 names the structural inode whose data
        // is the structural inode list; word 0x30 of header x is an index into that list, and the
        // inode found there has fileset x's own inode list as its data.
        const auto hs = headers();
        const bytes structural_list = read(structural_inode(w(hs.at(1), 0x30)));
        const bytes list_inode = inode_in(structural_list, w(hs.at(x), 0x30));
        // An expectation, not an assertion: a mismatch is recorded and the walk still returns an
        // inode.
        EXPECT_EQ(w(list_inode, 0) & 0xFF00F000, 0x20000000u);
        return inode_in(read(list_inode), i);
    }

private:
    // Looks up f in one area of descriptors, the 96 bytes in an inode or an indirect area read
    // from disk, and calls itself to go down a level. The first descriptor's type sets the
    // descriptor size for the whole area.
    std::uint32_t map_typed(const unsigned char* area, std::size_t len, std::uint64_t f) const {
        const std::uint32_t type = area[0];
        if (type == 0) return 0;
        const std::size_t dsize = type >= 3 ? 32 : 16;
        std::size_t found = 0;
        // The first file block is 56 bits wide: the low 24 bits of the first word on top, the
        // second word below. The mask removes the type byte.
        auto start = [&](std::size_t k) {
            return (std::uint64_t{load_be32(area + k) & 0xFFFFFF} << 32) | load_be32(area + k + 4);
        };
        // Keeps the last descriptor that starts at or before f, so starts must ascend. The walk
        // begins at the second one because the first may rightly start at 0, while a later start
        // of 0 marks the end of the list.
        for (std::size_t k = dsize; k + dsize <= len && start(k) != 0 && start(k) <= f; k += dsize)
            found = k;
        // A block ahead of the first descriptor is a hole.
        if (start(found) > f) return 0;
        const unsigned char* d = area + found;
        const std::uint32_t block = load_be32(d + 8);
        const std::uint32_t n = load_be32(d + (dsize == 32 ? 16 : 12));
        if (d[0] == 1 || d[0] == 3) {
            // For these two types n is the length of the sub-area in blocks. f is passed down
            // unchanged, as descriptors at each level give starts counted from the beginning of
            // the file.
            const bytes sub = get(std::uint64_t{block} * bs_, std::size_t{n} * bs_);
            return map_typed(sub.data(), sub.size(), f);
        }
        // Blocks between two descriptors are a hole. With 1 block from 0 and 3 blocks from 2, f =
        // 1 finds the first descriptor but lies past its end and gives 0; f = 3 gives the second
        // one's block plus 1.
        return f < start(found) + n ? static_cast<std::uint32_t>(block + (f - start(found))) : 0;
    }

    source src_;
    bytes sb_;
    std::uint32_t bs_, inoperblk_, inodesize_;
};

// Keeps a reference, so the image must outlive the source and any reader built on it. Offsets are
// not checked.
source from(const bytes& img) {
    return [&img](std::uint64_t at, unsigned char* out, std::size_t n) {
        std::memcpy(out, img.data() + at, n);
    };
}

TEST(zrfs_image, super_block_checksums_hold_for_as_many_as_each_version_has) {
    for (std::uint32_t v = 1; v <= 5; ++v) {
        SCOPED_TRACE("version " + std::to_string(v));
        image_desc d;
        d.version = v;
        d.block_size = 2048;
        d.nblocks = 40;
        const bytes img = zrfs_image(d).bytes();
        const unsigned char* sb = img.data() + 8192;
        EXPECT_EQ(load_be32(sb), 0xA501FCF5u);
        EXPECT_EQ(load_be32(sb + 0x04), v);
        EXPECT_EQ(load_be32(sb + 0x20), 2048u);
        EXPECT_EQ(load_be32(sb + 0x24), 40u);
        // This word and the next two follow from the block size: 2048 is 2^11, 0xFFFFF800 masks
        // off the offset within a block, and 0x7FF is the largest such offset.
        EXPECT_EQ(load_be32(sb + 0xA8), 11u);
        EXPECT_EQ(load_be32(sb + 0xB0), 0xFFFFF800u);
        EXPECT_EQ(load_be32(sb + 0xB4), 0x7FFu);
        EXPECT_EQ(load_be32(sb + 0xBC), sum(sb, 0, 0xBC));
        // Version 1 is not checked for the second sum, nor version 2 for the third, matching the
        // conditions in reseal_super.
        if (v >= 2) {
            EXPECT_EQ(load_be32(sb + 0x18C), sum(sb, 0x170, 0x18C));
        }
        if (v >= 3) {
            EXPECT_EQ(load_be32(sb + 0x19C), sum(sb, 0x190, 0x19C));
        }
    }
}

TEST(zrfs_image, a_reader_finds_every_organisation_from_the_olt_down) {
    // 5000 bytes fill four 1024-byte blocks and 904 bytes of a fifth. The runs given below add up
    // to five blocks, so reading must also clip the last one.
    const bytes text = pattern(5000, 3);
    const bytes small = pattern(40, 9);
    for (std::uint32_t v = 3; v <= 5; ++v) {
        SCOPED_TRACE("version " + std::to_string(v));
        image_desc d;
        d.version = v;
        d.nblocks = 120;
        // With three direct extents, the fourth run of inode 5 can be reached only through the
        // indirect range.
        d.directcnt = 3;
        fileset_desc fs{.index = 999};
        fs.files = {
            {.ino = 2, .org = file_org::immediate, .data = small},
            {.ino = 3,
             .data = text,
             .runs = {{.blocks = 2}, {.blocks = 1, .hole = true}, {.blocks = 2}}},
            // Three direct extents, then a single indirect entry of 2 blocks.
            {.ino = 5,
             .data = text,
             .runs = {{.blocks = 1}, {.blocks = 1}, {.blocks = 1}, {.blocks = 2}}},
            {.ino = 6,
             .org = file_org::typed,
             .data = text,
             .runs = {{.blocks = 1}, {.blocks = 1, .hole = true}, {.blocks = 3}},
             .typed_indirect = true},
            {.ino = 7,
             .org = file_org::typed,
             .data = text,
             .run_blocks = 1,
             .device = 2,
             .typed_per_area = 2},
        };
        d.filesets = {fs};
        const zrfs_image img(d);
        const bytes b = img.bytes();
        const reader r(from(b));
        EXPECT_EQ(r.read(r.user_inode(999, 2)), small);
        bytes holed = text;
        // File block 2 is the hole of inode 3. The data described for it is not shifted into the
        // next run; it is lost and reads as zeros.
        std::fill(holed.begin() + 2048, holed.begin() + 3072, 0);
        EXPECT_EQ(r.read(r.user_inode(999, 3)), holed);
        EXPECT_EQ(r.read(r.user_inode(999, 5)), text);
        bytes typed_holed = text;
        // The hole of inode 6 is file block 1, hence bytes 1024 to 2047.
        std::fill(typed_holed.begin() + 1024, typed_holed.begin() + 2048, 0);
        EXPECT_EQ(r.read(r.user_inode(999, 6)), typed_holed);
        EXPECT_EQ(r.read(r.user_inode(999, 7)), text);
        // Compares the builder's own view of the file with what the separate reader found.
        EXPECT_EQ(img.contents(999, 6), typed_holed);
        EXPECT_EQ(b[img.file(999, 7).inode_offset + 0x50],
                  3);  // an indirect descriptor on a device
    }
}

TEST(zrfs_image, double_indirect_block_maps_past_an_all_hole_single_range) {
    image_desc d;
    // Without direct extents the single indirect range starts at file block 0. At 8 blocks per
    // extent it covers 2048 * 8 = 16384 blocks, exactly the hole below, so the data starts at the
    // first block of the double range. Holes take no space, so 110 device blocks are enough.
    d.directcnt = 0;
    d.nblocks = 110;
    // The generator refers to it and runs whenever the image is read, so it has to outlive img.
    const bytes tail = pattern(1024, 5);
    d.filesets = {{.index = 999,
                   .files = {{.ino = 2,
                              .generate =
                                  [&](std::uint64_t off, unsigned char* out, std::size_t n) {
                                      for (std::size_t i = 0; i < n; ++i)
                                          out[i] = off + i >= 16384ull * 1024
                                                       ? tail[off + i - 16384ull * 1024]
                                                       : 0;
                                  },
                              .generated_size = 16385ull * 1024,
                              .runs = {{.blocks = 16384, .hole = true}, {.blocks = 8}},
                              .iextsize = 8}}}};
    const zrfs_image img(d);
    const bytes b = img.bytes();
    const reader r(from(b));
    const bytes ino = r.user_inode(999, 2);
    EXPECT_EQ(load_be32(ino.data() + 0x58), 0u);  // no single indirect block
    EXPECT_NE(load_be32(ino.data() + 0x5C), 0u);
    // The last block of the single range and the first of the double one, either side of the
    // border.
    EXPECT_EQ(r.map(ino, 16383), 0u);
    const std::uint32_t at = r.map(ino, 16384);
    ASSERT_NE(at, 0u);
    EXPECT_EQ(r.get(std::uint64_t{at} * 1024, 1024), tail);
}

TEST(zrfs_image, header_checksum_lies_at_0x5c_or_0x64_by_format) {
    for (std::uint32_t format = 1; format <= 4; ++format) {
        image_desc d;
        d.filesets = {{.index = 999, .format = format}};
        const bytes b = zrfs_image(d).bytes();
        // headers() has already checked the sum, so a checksum in the wrong place makes at() throw
        // here.
        const bytes h = reader(from(b)).headers().at(999);
        // States the rule as odd and even formats, which for 1 to 4 picks the same places as the
        // reader's own test.
        const std::size_t place = format % 2 == 1 ? 0x5C : 0x64,
                          other = format % 2 == 1 ? 0x64 : 0x5C;
        EXPECT_EQ(reader::w(h, place), sum(h.data(), 0, place) + sum(h.data(), place + 4, h.size()))
            << format;
        // The place that this format does not use must stay empty; a builder storing the sum in
        // both would fail here.
        EXPECT_EQ(reader::w(h, other), 0u) << format;
    }
}

TEST(zrfs_image, olt_checksum_and_records_of_length_0_and_13) {
    image_desc d;
    d.olt_records = {{.type = 1, .length = 0},
                     {.type = 2, .length = 13},
                     {.type = 3},
                     {.type = 99, .words = {7}},
                     {.type = 4}};
    d.filesets = {{.index = 999}};
    const zrfs_image img(d);
    const bytes b = img.bytes();
    const reader r(from(b));
    const bytes o = r.olt();
    EXPECT_EQ(reader::w(o, 0), 0xA504FCF5u);
    EXPECT_EQ(reader::w(o, 4), 56u);
    EXPECT_EQ(reader::w(o, 8), sum(o.data(), 12, o.size()));
    // Entry 0 is the OLT's own 56-byte head, so record i of the description is entry i + 1: the
    // type 1 record lies at 56 and the type 2 record at 64.
    const std::uint64_t base = img.layout().olt_records[0];
    EXPECT_EQ(img.layout().olt_records[2] - base, 56u + 8);       // after a length of 0
    EXPECT_EQ(img.layout().olt_records[3] - base, 56u + 8 + 16);  // after a length of 13
    // Finding the header means the walk got past the odd lengths and the unknown type 99 to the
    // type 4 record at the end.
    EXPECT_EQ(r.headers().count(999), 1u);
}

TEST(zrfs_image, structural_inode_in_the_second_of_two_reversed_extents) {
    image_desc d;
    d.nblocks = 80;
    // The second extent lies before the first on the device, so a reader that sorted the addresses
    // or took the extents as adjacent would fetch the wrong inode.
    d.initial_extents = {60, 40};
    d.header_file_ino = 33;  // 32 inodes per extent: the second extent's second inode
    d.filesets = {{.index = 999, .files = {{.ino = 4, .data = pattern(100, 1)}}}};
    const bytes b = zrfs_image(d).bytes();
    const reader r(from(b));
    // 33 / 32 = 1 selects the extent at block 40, not the one at 60.
    EXPECT_EQ(reader::w(r.structural_inode(33), 0), 0x10000000u);
    EXPECT_EQ(r.read(r.user_inode(999, 4)), pattern(100, 1));
}

// The inode is located by hand from super block words, without the headers that user_inode relies
// on.
TEST(zrfs_image, version1_inodes_lie_in_the_units_inode_lists) {
    image_desc d;
    d.version = 1;
    d.nblocks = 64;
    d.unit_len = 16;  // 8 inodes per unit: inode 10 is in the second unit
    d.filesets = {{.index = 999, .files = {{.ino = 10, .data = pattern(3000, 2)}}}};
    const bytes b = zrfs_image(d).bytes();
    const reader r(from(b));
    const bytes& sb = r.super();
    const std::uint32_t per_unit = reader::w(sb, 0x98), inoperblk = reader::w(sb, 0x94);
    // With 8 inodes per unit, inode 10 is index 2 in unit 1: one unit's distance from the first
    // list, then the block within that unit's list.
    const std::uint64_t block =
        reader::w(sb, 0x6C) + (10 / per_unit) * reader::w(sb, 0x78) + (10 % per_unit) / inoperblk;
    const bytes ino = r.inode_at(block * 1024 + (10 % inoperblk) * 256);
    EXPECT_EQ(reader::w(ino, 0), 0x81A4u);
    EXPECT_EQ(r.read(ino), pattern(3000, 2));
}

TEST(zrfs_image, patched_words_break_checksums_until_resealed) {
    image_desc d;
    d.filesets = {{.index = 999}};
    zrfs_image img(d);
    // Renders the image afresh on each call, so it sees the patches made in between.
    auto sb_ok = [&] {
        const bytes b = img.bytes();
        return load_be32(b.data() + 8192 + 0xBC) == sum(b.data() + 8192, 0, 0xBC);
    };
    img.set_super_word(0x24, 63);
    EXPECT_FALSE(sb_ok());
    img.reseal_super();
    EXPECT_TRUE(sb_ok());
    // Word 8 is byte 0x20, the offset read back at the end.
    img.set_header_word(999, 8, 0x10);
    // The reader refers to a temporary image, which lives to the end of the full expression; a
    // named reader built this way would be left with a dangling reference.
    EXPECT_EQ(reader(from(img.bytes())).headers().count(999), 0u);
    img.reseal_header(999);
    EXPECT_EQ(reader::w(reader(from(img.bytes())).headers().at(999), 0x20), 0x10u);
}

TEST(zrfs_image, large_file_is_written_sparsely_from_its_generator) {
    temp_dir dir;
    const std::string path = dir.path() + "/big.img";
    image_desc d;
    d.block_size = 8192;
    // The file spans 6144 blocks but needs 4096 on the device, because the hole between the
    // extents has none.
    d.nblocks = 6300;
    // The byte is the file block number plus one, cut to eight bits, so it depends on the offset
    // alone and comes out the same however the requests are split.
    auto gen = [](std::uint64_t off, unsigned char* out, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<unsigned char>((off + i) / 8192 + 1);
    };
    // Two 16 MiB extents around a 16 MiB hole.
    d.filesets = {
        {.index = 999,
         .files = {
             {.ino = 2,
              .generate = gen,
              .generated_size = 48ull << 20,
              .runs = {{.blocks = 2048}, {.blocks = 2048, .hole = true}, {.blocks = 2048}}}}}};
    const zrfs_image img(d);
    img.write(path);
    EXPECT_EQ(std::filesystem::file_size(path), 6300ull * 8192);
    std::ifstream in(path, std::ios::binary);
    const reader r([&](std::uint64_t at, unsigned char* out, std::size_t n) {
        in.seekg(static_cast<std::streamoff>(at));
        in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
        if (!in) throw std::runtime_error("short read");
    });
    const bytes ino = r.user_inode(999, 2);
    // File block 3000 lies in the hole, which runs from 2048 to 4095.
    EXPECT_EQ(r.map(ino, 3000), 0u);
    // The first and last file block of both data extents.
    for (std::uint64_t f : {0ull, 2047ull, 4096ull, 6143ull}) {
        bytes want(8192);
        gen(f * 8192, want.data(), want.size());
        ASSERT_NE(r.map(ino, f), 0u);
        EXPECT_EQ(r.get(std::uint64_t{r.map(ino, f)} * 8192, 8192), want) << f;
    }
}

// Over a device that held something else, every block the file system uses
// is handed over whole, zeros included (the unwritten blocks of an inode list
// among them), a block patched in free space too, and no other block.
TEST(zrfs_image, write_to_covers_every_used_block_and_touches_no_free_one) {
    image_desc d;
    d.version = 4;
    d.nblocks = 3000;
    // 1500 KiB is more than the 1 MiB limit on a piece, so the data has to reach the sink in
    // several calls.
    d.filesets = {{.index = 999,
                   .ninodes = 64,
                   .files = {{.ino = 2, .data = pattern(1500 * 1024, 3)},
                             {.ino = 3, .org = file_org::immediate, .data = pattern(40, 4)}}}};
    zrfs_image img(d);
    constexpr std::uint32_t patched = 2900;
    img.put8(std::uint64_t{patched} * 1024 + 5, 0x77);
    const auto& runs = img.layout().used_runs;
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front().first, 0u) << "the area before the super block";

    // A filler other than zero tells a block written as zeros from one that was not written.
    bytes device(static_cast<std::size_t>(img.image_bytes()), 0xAA);
    img.write_to([&](std::uint64_t at, const unsigned char* p, std::size_t n) {
        // A failed assertion returns from the lambda alone, not from the test. The bounds check
        // still comes before the copy and keeps it inside device.
        ASSERT_LE(n, std::size_t{1} << 20);
        ASSERT_LE(at + n, device.size());
        std::memcpy(device.data() + at, p, n);
    });
    const bytes want = img.bytes();
    std::uint32_t used = 0;
    // Sorts the blocks by the layout's runs: used ones and the patched one must equal the rendered
    // image, the rest must still hold the filler.
    for (std::uint32_t b = 0; b < d.nblocks; ++b) {
        const bool in_use = std::any_of(runs.begin(), runs.end(), [&](const block_run& r) {
            return b >= r.first && b - r.first < r.count;
        });
        used += in_use ? 1 : 0;
        const auto at = device.begin() + std::ptrdiff_t{b} * 1024;
        if (in_use || b == patched) {
            EXPECT_TRUE(std::equal(at, at + 1024, want.begin() + std::ptrdiff_t{b} * 1024)) << b;
        } else {
            EXPECT_TRUE(std::all_of(at, at + 1024, [](unsigned char c) { return c == 0xAA; })) << b;
        }
    }
    // Counts distinct blocks, so runs that overlapped would not add up to blocks_used.
    EXPECT_EQ(used, img.layout().blocks_used);
}

// A reader over an image file.
source from_file(std::ifstream& in) {
    return [&in](std::uint64_t at, unsigned char* out, std::size_t n) {
        in.seekg(static_cast<std::streamoff>(at));
        in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
        if (!in) throw std::runtime_error("short read");
    };
}

TEST(zrfs_image, a_claimed_terabyte_costs_the_blocks_it_holds) {
    temp_dir dir;
    const std::string path = dir.path() + "/tb.img";
    const zrfs_image img(terabyte_device());
    img.write(path);
    EXPECT_EQ(std::filesystem::file_size(path), std::uint64_t{1} << 40);
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // st_blocks counts units of 512 bytes, so this measures space allocated, not length. It holds
    // on a file system that supports holes.
    EXPECT_LT(std::uint64_t(st.st_blocks) * 512, std::uint64_t{1} << 20);
    std::ifstream in(path, std::ios::binary);
    const reader r(from_file(in));
    // 2^30 blocks of 1024 bytes are the 2^40 bytes checked above.
    EXPECT_EQ(reader::w(r.super(), 0x24), std::uint32_t{1} << 30);
    EXPECT_EQ(r.read(r.user_inode(999, 2)).size(), 16u);
}

TEST(zrfs_image, ten_thousand_filesets_list_their_inodes_past_the_initial_extents) {
    temp_dir dir;
    const std::string path = dir.path() + "/filesets.img";
    const zrfs_image img(many_filesets(10000, 5000));
    img.write(path);
    std::ifstream in(path, std::ios::binary);
    const reader r(from_file(in));
    const auto hs = r.headers();
    // One header for each of the 10000 filesets, 999 to 10998, and one for index 1, which
    // user_inode starts from.
    ASSERT_EQ(hs.size(), 10001u);
    EXPECT_EQ(reader::w(hs.at(5000), 0x20), 0x10u);
    EXPECT_EQ(reader::w(hs.at(999), 0x20), 0u);
    // Two structural inodes a fileset from 8 on: far past the 64 slots of the
    // initial extents.
    EXPECT_GE(reader::w(hs.at(1), 0x14), 8u + 2 * 10000);
    // The last fileset is number 9999 counting from 0, so its inode is 8 + 19998 = 20006.
    EXPECT_EQ(reader::w(hs.at(10998), 0x30), 8u + 2 * 9999);
    EXPECT_EQ(r.read(r.user_inode(5000, 2)).size(), 16u);
    EXPECT_EQ(reader::w(r.user_inode(10998, 0), 0), 0u);  // its list checked, its slot free
}

TEST(zrfs_image, files_of_a_hundred_thousand_extents_in_both_organisations) {
    constexpr std::uint32_t n = 100000;
    // Two levels of 64 descriptors reach 4096 extents and three reach 262144, so 100000 needs
    // three.
    EXPECT_EQ(typed_levels_for(n), 3u);
    for (const bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "typed" : "direct and indirect");
        temp_dir dir;
        const std::string path = dir.path() + "/extents.img";
        const zrfs_image img(many_extents(n, typed));
        img.write(path);
        const file_place& f = img.file(999, 2);
        ASSERT_EQ(f.runs.size(), 2u * n);
        // Sixty-four data descriptors an area, then 1563, 25 and 1 areas up.
        EXPECT_EQ(f.typed_areas.size(), typed ? 1563u + 25 + 1 : 0u);
        // Only the direct and indirect form may use the double indirect block; the typed form must
        // leave it 0.
        EXPECT_EQ(f.double_indirect != 0, !typed);
        std::ifstream in(path, std::ios::binary);
        const reader r(from_file(in));
        const bytes ino = r.user_inode(999, 2);
        // The start, a place inside and the last two runs. For a hole dev_block is 0, which is
        // also what map() returns, so one comparison serves both kinds.
        for (const std::size_t k : {std::size_t{0}, std::size_t{12345}, f.runs.size() - 2,
                                    f.runs.size() - 1}) {
            EXPECT_EQ(r.map(ino, f.runs[k].file_block), f.runs[k].dev_block) << k;
        }
    }
}

TEST(zrfs_image, seeds_are_small_valid_images_of_every_version) {
    std::set<std::uint32_t> versions;
    for (const auto& s : zrfs_seed_images()) {
        SCOPED_TRACE(s.name);
        ASSERT_LE(s.bytes.size(), 65536u);
        const unsigned char* sb = s.bytes.data() + 8192;
        EXPECT_EQ(load_be32(sb + 0xBC), sum(sb, 0, 0xBC));
        versions.insert(load_be32(sb + 4));
        // Version 1 seeds stop at the super block sum, as the header lookup is applied from
        // version 2 on.
        if (load_be32(sb + 4) >= 2) {
            EXPECT_EQ(reader(from(s.bytes)).headers().count(999), 1u);
        }
    }
    // Set equality asks for at least one seed of each version and rejects a version outside 1 to
    // 5.
    EXPECT_EQ(versions, (std::set<std::uint32_t>{1, 2, 3, 4, 5}));
}

TEST(zrfs_image, descriptions_it_cannot_lay_out_are_refused) {
    struct bad {
        const char* what;
        std::function<void(image_desc&)> change;
    };
    const bad cases[] = {
        {"block size not a power of two", [](image_desc& d) { d.block_size = 3000; }},
        {"version 6", [](image_desc& d) { d.version = 6; }},
        {"11 direct extents", [](image_desc& d) { d.directcnt = 11; }},
        {"no room for the data",
         [](image_desc& d) { d.filesets[0].files = {{.data = bytes(80 * 1024)}}; }},
        {"immediate data past 96 bytes",
         [](image_desc& d) {
             d.filesets[0].files = {{.org = file_org::immediate, .data = bytes(97)}};
         }},
        {"typed extents on version 2",
         [](image_desc& d) {
             d.version = 2;
             d.filesets[0].files = {{.org = file_org::typed}};
         }},
    };
    for (const auto& c : cases) {
        // The fileset is put in before the change runs, because several cases index filesets[0].
        image_desc d;
        d.filesets = {{.index = 999}};
        c.change(d);
        // The braces matter: zrfs_image(d) as a statement would declare a new variable d instead
        // of building an image from the description.
        EXPECT_THROW(zrfs_image{d}, std::invalid_argument) << c.what;
    }
}

}  // namespace
