// An input of the file-system fuzz targets: a device's bytes, of which the
// first ones also say how the exercise serves and walks the device. They lie
// before the super block (byte 8192), where no structure of the file system
// is kept, so they are part of the device all the same and an image written
// by the builder is an input as it is (zeros there choose the plain walk).
//
//   byte 0       bits 0-1: the node: a regular file, a character node, a
//                block node (whose raw twin is read), a character node;
//                bit 2: the device answers for its bytes only, not for the
//                size its super block claims; bit 3: the caller's read
//                routine points at its own copy instead of filling the
//                destination; bit 4: the walk ends by writing; bit 5: the
//                checksums are made to hold (super block, OLT, and every
//                block that begins like a fileset header) before the device
//                is served, so that changed fields get past their checks
//   bytes 1-2    the snapshot target's faults (snapshot_fault bits)
//   byte 3       the largest proposed buffer of the block maps, in 512-byte
//                units (0: the library's own)
//   bytes 4-7    the fileset the overlay road starts at (0: 999)
//   bytes 8-11   the inode the overlay road maps
//   bytes 12-19  an offset mapped and read of every file, as well as the
//                walk's own
//   bytes 20-31  a fileset name looked up (up to a NUL)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/memory_device_host.h"

namespace kest::fuzz {

enum class device_kind { regular, character, block };

// The snapshot target's faults: each makes one answer about the mounted
// snapshot wrong.
namespace snapshot_fault {
inline constexpr std::uint16_t no_entry = 1u << 0;  // the mount table does not list it
inline constexpr std::uint16_t not_zrfs = 1u << 1;
inline constexpr std::uint16_t no_statistics = 1u << 2;  // statvfs and fstatvfs fail
inline constexpr std::uint16_t no_options = 1u << 3;     // ZR_GETFSOPT fails
inline constexpr std::uint16_t not_snapshot = 1u << 4;   // its option word lacks the bit
inline constexpr std::uint16_t other_blocks = 1u << 5;
inline constexpr std::uint16_t other_frsize = 1u << 6;
inline constexpr std::uint16_t other_files = 1u << 7;
inline constexpr std::uint16_t other_fname = 1u << 8;
inline constexpr std::uint16_t other_fpack = 1u << 9;
inline constexpr std::uint16_t other_minor = 1u << 10;   // its identifier is another device's
inline constexpr std::uint16_t closed = 1u << 11;        // the mount point does not open
inline constexpr std::uint16_t narrow_reads = 1u << 12;  // only the 32-bit snapshot read answers
inline constexpr std::uint16_t short_reads = 1u << 13;   // snapshot reads give 512 bytes fewer
inline constexpr std::uint16_t long_counts = 1u << 14;   // they answer 512 bytes more than read
}  // namespace snapshot_fault

struct image_choices {
    device_kind kind = device_kind::regular;
    bool own_bytes_only = false;
    bool hand_back_data = false;
    bool write = false;
    bool reseal = false;
    std::uint16_t snapshot_faults = 0;
    std::uint32_t maxbufsz = 0;
    std::uint32_t overlay_fileset = 999;
    std::uint32_t overlay_ino = 0;
    std::uint64_t offset = 0;
    std::string name;
};

// The choices of an input; a short input chooses with zeros.
image_choices image_choices_of(const std::uint8_t* data, std::size_t size);
// Bytes of an input that make these choices (a name cut to what fits), for
// the seeds; the device must hold at least image_choice_bytes.
inline constexpr std::size_t image_choice_bytes = 32;
void store_image_choices(const image_choices& c, unsigned char* first);

// Devices claim at most this much: beyond a TiB, a few bits more change
// nothing the library computes, and every read stays cheap.
inline constexpr std::uint64_t max_claimed_size = std::uint64_t{1} << 44;

// Makes the checksums of bytes hold, as the reseal choice asks: every block
// (of the super block's size, when that is one the library takes) whose
// first word is a header format 1 to 4 gets its header checksum, the OLT
// its own, and last the super block the ones of its version. Computed here
// without the library.
void reseal_checksums(std::vector<unsigned char>& bytes);
// The device's bytes: the input's, resealed when the choices ask.
std::vector<unsigned char> device_bytes(const std::uint8_t* data, std::size_t size,
                                        const image_choices& c);

// The size a device of these bytes answers for: what the super block at byte
// 8192 claims (fsb_nblocks blocks of fsb_blksize bytes, whatever the rest of
// it holds) when that is more than the bytes, at most max_claimed_size;
// otherwise the bytes.
std::uint64_t claimed_size(const std::uint8_t* data, std::size_t size);

// The device's names: a regular file, or a raw node with its block twin (one
// minor number, as the library's name conversion wants).
inline constexpr const char* image_file_path = "/fuzz/vol.img";
inline constexpr const char* raw_device_path = "/dev/zr/rdsk/fuzz/vol";
inline constexpr const char* block_device_path = "/dev/zr/dsk/fuzz/vol";
inline constexpr devno_t raw_device_number = host::dev_make(261, 7);
inline constexpr devno_t block_device_number = host::dev_make(260, 7);

// The path the device's bytes are first served at for kind, and the node type.
const char* device_home(device_kind kind);
std::uint32_t device_type(device_kind kind);
// Gives h's device (served at device_home) its other name and the size the
// choices ask for; the path to open it by.
const char* serve_device(test::memory_device_host& h, const image_choices& c,
                         std::uint64_t claimed);

// A super block's checks, computed here without the library: with any of 0x1, 0x2, 0x4 the magic,
// with 0x2 or 0x4 the version, with 0x4 the checksums of the version.
bool super_block_passes(const unsigned char* sb, std::uint32_t checks);

// The block geometry the library can compute with: a block size that is a
// power of two from 512 to 65536, with its shift and masks.
bool block_geometry_holds(const unsigned char* sb);

}  // namespace kest::fuzz
