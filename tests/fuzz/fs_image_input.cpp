/*
 * Decodes the leading bytes of an input into choices, encodes choices back, and prepares the
 * device those choices describe. The same leading bytes stay part of the image, because
 * device_bytes copies the whole input before resealing it on request. claimed_size derives a size
 * from the super block's geometry, and serve_device applies it and picks the path to open.
 * reseal_checksums and super_block_passes use the same word ranges, so a change to one has to be
 * made in the other, or resealed images stop passing.
 */
#include "tests/fuzz/fs_image_input.h"

#include <algorithm>
#include <cstring>

#include "host/big_endian.h"
#include "host/zrfs_interface.h"

namespace kest::fuzz {
namespace {

// The bytes of a super block that hold every field read.
constexpr std::size_t fs_sb_keep_bytes = 432;

constexpr std::size_t choice_bytes = image_choice_bytes;
// The choice bytes are laid out as flags at 0, snapshot faults at 1, buffer size at 3, fileset at
// 4, inode at 8, offset at 12 and the name from 20 to the end. Reader and writer below must agree
// on this.
constexpr std::size_t name_at = 20;

// Super block words read here, by byte offset.
constexpr std::size_t sb_version = 0x004;
constexpr std::size_t sb_blksize = 0x020;
constexpr std::size_t sb_nblocks = 0x024;
constexpr std::size_t sb_blkshift = 0x0A8;
constexpr std::size_t sb_blkmask = 0x0B0;
constexpr std::size_t sb_blkoffmask = 0x0B4;
// Each sum sits right after the words it covers: 47 words from 0 end at 0x0BC, 7 from 0x170 end at
// 0x18C, and 3 from 0x190 end at 0x19C. No sum covers itself or another.
constexpr std::size_t sb_checksum = 0x0BC;
constexpr std::size_t sb_checksum2 = 0x18C;
constexpr std::size_t sb_checksum3 = 0x19C;
constexpr std::size_t sb_oltblk = 0x170;
constexpr std::size_t sb_oltlen = 0x178;

// Adds big-endian words modulo 2^32; the caller makes sure that all of them lie within the buffer.
std::uint32_t word_sum(const unsigned char* sb, std::size_t from, std::size_t words) {
    std::uint32_t sum = 0;
    for (std::size_t k = 0; k < words; ++k) sum += load_be32(sb + from + 4 * k);
    return sum;
}

}  // namespace

image_choices image_choices_of(const std::uint8_t* data, std::size_t size) {
    // Zero filled, so a short or empty input still yields a full set of choices: no bytes at all
    // give a regular file, no flags, fileset 999 and an empty name.
    unsigned char b[choice_bytes] = {};
    if (size > 0) std::memcpy(b, data, std::min(size, choice_bytes));
    image_choices c;
    switch (b[0] & 3) {
        case 1:
        case 3:
            c.kind = device_kind::character;
            break;
        case 2:
            c.kind = device_kind::block;
            break;
        default:
            c.kind = device_kind::regular;
            break;
    }
    c.own_bytes_only = (b[0] & 4) != 0;
    c.hand_back_data = (b[0] & 8) != 0;
    c.write = (b[0] & 16) != 0;
    c.reseal = (b[0] & 32) != 0;
    c.snapshot_faults = load_be16(b + 1);
    c.maxbufsz = std::uint32_t{b[3]} * 512;
    c.overlay_fileset = load_be32(b + 4) != 0 ? load_be32(b + 4) : 999;
    c.overlay_ino = load_be32(b + 8);
    c.offset = load_be64(b + 12);
    const auto* name = reinterpret_cast<const char*>(b + name_at);
    // The name may fill its space without a NUL, so the length is bounded by the end of the choice
    // bytes.
    c.name.assign(name, ::strnlen(name, choice_bytes - name_at));
    return c;
}

// The inverse of image_choices_of for values the layout can hold; first must have room for all the
// choice bytes.
void store_image_choices(const image_choices& c, unsigned char* first) {
    std::memset(first, 0, choice_bytes);
    first[0] = static_cast<unsigned char>((c.kind == device_kind::character ? 1
                                           : c.kind == device_kind::block   ? 2
                                                                            : 0) |
                                          (c.own_bytes_only ? 4 : 0) | (c.hand_back_data ? 8 : 0) |
                                          (c.write ? 16 : 0) | (c.reseal ? 32 : 0));
    store_be16(first + 1, c.snapshot_faults);
    // Kept in units of 512 and capped at one byte: 1000 is stored as 1 and reads back as 512, and
    // anything above 130560 reads back as 130560.
    first[3] = static_cast<unsigned char>(std::min<std::uint32_t>(c.maxbufsz / 512, 255));
    // Zero stands for 999 in the bytes, so a fileset of 0 cannot be expressed and reads back as
    // 999.
    store_be32(first + 4, c.overlay_fileset == 999 ? 0 : c.overlay_fileset);
    store_be32(first + 8, c.overlay_ino);
    store_be64(first + 12, c.offset);
    std::memcpy(first + name_at, c.name.data(), std::min(c.name.size(), choice_bytes - name_at));
}

void reseal_checksums(std::vector<unsigned char>& bytes) {
    if (bytes.size() < zrfs_sb_offset + fs_sb_keep_bytes) return;
    unsigned char* sb = bytes.data() + zrfs_sb_offset;
    // The geometry check bounds size to 512 through 65536, which keeps the loop advancing and the
    // checksum word inside each block. If it fails, just the super block's sums are renewed.
    if (block_geometry_holds(sb)) {
        const std::uint32_t size = load_be32(sb + sb_blksize);
        for (std::size_t at = 0; at + size <= bytes.size(); at += size) {
            unsigned char* blk = bytes.data() + at;
            const std::uint32_t format = load_be32(blk);
            if (format < 1 || format > 4) continue;
            // The checksum's place depends on the format word: 0x5C for 1 and 3, 0x64 for 2 and 4.
            // The sum skips that word, so its old value has no effect.
            const std::size_t word = format == 1 || format == 3 ? 0x5C : 0x64;
            std::uint32_t sum = 0;
            for (std::size_t w = 0; w + 4 <= size; w += 4)
                if (w != word) sum += load_be32(blk + w);
            store_be32(blk + word, sum);
        }
        const std::uint64_t olt = std::uint64_t{load_be32(sb + sb_oltblk)} * size;
        const std::uint64_t len = std::uint64_t{load_be32(sb + sb_oltlen)} * size;
        // Testing olt first keeps the subtraction from wrapping. The table's first 12 bytes, which
        // include the sum at 8, stay out of the sum.
        if (len >= 12 && olt < bytes.size() && len <= bytes.size() - olt) {
            unsigned char* table = bytes.data() + olt;
            std::uint32_t sum = 0;
            for (std::uint64_t w = 12; w + 4 <= len; w += 4) sum += load_be32(table + w);
            store_be32(table + 8, sum);
        }
    }
    const std::uint32_t version = load_be32(sb + sb_version);
    // Done last, because a table placed over the super block by its own block number changes words
    // that these sums cover.
    store_be32(sb + sb_checksum, word_sum(sb, 0, 47));
    if (version >= 2) store_be32(sb + sb_checksum2, word_sum(sb, 0x170, 7));
    if (version >= 3) store_be32(sb + sb_checksum3, word_sum(sb, 0x190, 3));
}

std::vector<unsigned char> device_bytes(const std::uint8_t* data, std::size_t size,
                                        const image_choices& c) {
    std::vector<unsigned char> bytes(data, data + size);
    if (c.reseal) reseal_checksums(bytes);
    return bytes;
}

std::uint64_t claimed_size(const std::uint8_t* data, std::size_t size) {
    // The block count lies after the block size, so this bound covers both reads; a shorter input
    // claims just its own length.
    if (size < zrfs_sb_offset + sb_nblocks + 4) return size;
    const unsigned char* sb = data + zrfs_sb_offset;
    const std::uint64_t claim =
        std::uint64_t{load_be32(sb + sb_nblocks)} * load_be32(sb + sb_blksize);
    // The claim is capped first and then raised to the input's length, so no input byte falls
    // outside the size. A claim of zero blocks gives size itself.
    return std::max<std::uint64_t>(size, std::min(claim, max_claimed_size));
}

const char* device_home(device_kind kind) {
    return kind == device_kind::regular ? image_file_path : raw_device_path;
}

std::uint32_t device_type(device_kind kind) {
    return kind == device_kind::regular ? type_reg : type_chr;
}

const char* serve_device(test::memory_device_host& h, const image_choices& c,
                         std::uint64_t claimed) {
    if (!c.own_bytes_only) h.claim_size(claimed);
    if (c.kind == device_kind::regular) return image_file_path;
    // Character and block devices both get the two nodes; the kind decides which one is opened.
    h.also_at(block_device_path, type_blk, block_device_number);
    return c.kind == device_kind::block ? block_device_path : raw_device_path;
}

bool super_block_passes(const unsigned char* sb, std::uint32_t checks) {
    // The low three bits build on each other: 1 asks for the magic, 2 adds the version range, 4
    // adds the sums. A value of 4 alone therefore still refuses version 6.
    if ((checks & 7) == 0) return true;
    const std::uint32_t magic = load_be32(sb);
    if (magic != FS_MAGIC && magic != FS_SNAPMAGIC) return false;
    const std::uint32_t version = load_be32(sb + sb_version);
    if ((checks & 6) != 0 && (version == 0 || version > 5)) return false;
    if ((checks & 4) == 0) return true;
    // Version 1 needs the first sum, version 2 the second as well, and version 3 and up all three.
    return load_be32(sb + sb_checksum) == word_sum(sb, 0, 47) &&
           (version < 2 || load_be32(sb + sb_checksum2) == word_sum(sb, 0x170, 7)) &&
           (version < 3 || load_be32(sb + sb_checksum3) == word_sum(sb, 0x190, 3));
}

bool block_geometry_holds(const unsigned char* sb) {
    const std::uint32_t size = load_be32(sb + sb_blksize);
    const std::uint32_t shift = load_be32(sb + sb_blkshift);
    // The range test comes first so that the shift is defined. A shift of 12 requires size 4096,
    // offset mask 0xFFF and block mask 0xFFFFF000.
    return shift >= 9 && shift <= 16 && size == std::uint32_t{1} << shift &&
           load_be32(sb + sb_blkoffmask) == size - 1 && load_be32(sb + sb_blkmask) == ~(size - 1);
}

}  // namespace kest::fuzz
