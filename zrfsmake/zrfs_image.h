// Builds zrfs file-system images: for the tests, the benchmarks and the
// simulator's kestsim mkfs.
//
// From a short description the builder lays out a whole file system of layout
// version 1 to 5: the super block, the OLT, the structural fileset with its
// initial inode-list extents, the fileset header file, the usage file, each
// user fileset's inode lists, and user files in every organisation (immediate
// data, direct extents with holes, single and double indirect blocks, typed
// extents). Every checksum holds. A test may then store wrong values anywhere
// (by byte offset or by named place) and choose whether the checksums are made
// to hold again, and it can ask where each structure landed.
//
// The builder works from the format alone and shares no code with the library
// that reads the images, so that a fault in one cannot hide a fault in the other.
// A description it cannot lay out raises std::invalid_argument; one whose
// blocks do not fit on the device raises image_full, a kind of it.
//
// Images of the sizes real file systems have cost what they hold, not what
// they claim: a device of 2^30 blocks with a few hundred used is written as a
// sparse file in well under a second, and ten thousand filesets or a file of a
// hundred thousand extents (indirect blocks, or typed trees several levels
// deep) take seconds. The structural inode list grows past the initial
// extents as the filesets' inode-list inodes need.
//
//   image_desc d;  // version 4, 1 KiB blocks, 64 blocks
//   d.filesets = {{.index = 999, .files = {
//       {.ino = 2, .data = some_bytes},                               // direct extents
//       {.ino = 3, .org = file_org::immediate, .data = forty_bytes}}}};
//   zrfs_image img(d);
//   img.write(path);  // or img.bytes()
//   img.file(999, 2).runs[0].dev_block, img.inode_offset(999, 3), img.contents(999, 2)
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kest::zrfsmake {

// The blocks a description needs are more than the device has.
class image_full : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

enum class file_org : std::uint8_t { none = 0, extents = 1, immediate = 2, typed = 3 };

// Fills out[0, len) with the file's bytes at [offset, offset + len); never asked
// for bytes at or past the size it was given with.
using content_fn = std::function<void(std::uint64_t offset, unsigned char* out, std::size_t len)>;

// One run of a file, in file order.
struct run_desc {
    std::uint32_t blocks = 0;
    bool hole = false;
    std::uint32_t at = 0;  // first device block; 0: the builder allocates it
};

struct file_desc {
    std::uint32_t ino = 0;        // 0: the lowest free number from 2 on
    int list = 0;                 // 1: the fileset's second inode list (version 3 and later)
    std::uint32_t mode = 0x81A4;  // a regular file, 0644
    file_org org = file_org::extents;
    std::vector<unsigned char> data{};  // the content, unless generate is set
    content_fn generate{};              // the content, generated_size bytes of it
    std::uint64_t generated_size = 0;
    std::optional<std::uint64_t> size{};  // ino_size; default: the content's length

    // Extents and typed extents. Without runs the content goes into runs of
    // run_blocks blocks (0: a single run). Content that falls in a hole is dropped.
    std::vector<run_desc> runs{};
    std::uint32_t run_blocks = 0;
    // Runs past the direct extents each cover whole indirect entries of
    // iextsize blocks (0: the greatest common divisor of their lengths). An
    // indirect block whose entries are all holes is not written (address 0).
    std::uint32_t iextsize = 0;
    std::optional<std::uint32_t> device{};  // typed: 32-byte descriptors (types 3, 4) of this index
    bool typed_indirect = false;            // typed: data descriptors only in indirect extents
    std::uint32_t typed_per_area = 64;      // typed: descriptors per indirect extent
    // typed: levels of indirect extents between the inode and the data
    // descriptors (0: none when they fit the inode and typed_indirect is not
    // set, else one). Each level's descriptors go typed_per_area to an extent.
    std::uint32_t typed_depth = 0;
};

struct fileset_desc {
    std::uint32_t index = 999;
    std::string name = "ROOT";
    std::uint32_t flags = 0;     // 0x10: the fileset opened when no name is asked for
    std::uint32_t format = 1;    // 1 to 4; 0 or 5: the same fields and checksum under a format
                                 // that makes the block no valid header
    std::uint32_t ninodes = 0;   // 0: enough for its files, in whole blocks
    std::uint32_t ninodes2 = 0;  // version 3 and later: a second inode list of this many
    bool usage_entry = true;
    std::uint32_t nextidx = 0;
    std::vector<file_desc> files{};
};

// An OLT record after the header. Records of types 2, 3, 4 and 6 without words
// get the builder's (header file inode, usage file inode, initial extents, log
// inode in word 4). A record occupies its length raised to a multiple of 8 (8
// for 0); words that do not fit in that are not written.
struct olt_record_desc {
    std::uint32_t type = 1;
    std::optional<std::uint32_t> length{};  // the length word; default 8 + 4 × words
    std::vector<std::uint32_t> words{};     // word 2 on
};

struct image_desc {
    std::uint32_t version = 4;
    std::uint32_t block_size = 1024;
    std::uint32_t inode_size = 256;
    std::uint32_t inodes_per_block = 0;  // 0: block_size / inode_size
    std::uint32_t nblocks = 64;
    std::uint32_t blklimit = 0;  // 0: nblocks
    std::uint32_t directcnt = 10;
    std::uint32_t immedbytes = 96;
    std::uint32_t extblks = 0;  // 0: 8192 bytes' worth of blocks, at least 1

    // Allocation units: unit_header blocks at the start of each unit, then (on
    // version 1) the unit's inode list, then its data area. Everything the
    // builder allocates lies inside data areas.
    std::uint32_t unit0 = 0;     // 0: right after the super block and the OLT
    std::uint32_t unit_len = 0;  // 0: one unit to the end
    std::uint32_t unit_header = 1;
    std::uint32_t v1_unit_iblks = 2;
    std::uint32_t v1_ninodes = 0;  // 0: every slot of the units' inode lists

    std::string fname = "zrtest";  // at most 6 bytes each
    std::string fpack = "pack01";
    std::uint32_t sb_word_08 = 0x5A520008;  // copied into a version 1 fileset's made-up header
    std::uint32_t sb_word_0c = 0x5A52000C;

    std::uint32_t olt_len = 0;                   // 0: as many blocks as the records need
    std::vector<olt_record_desc> olt_records{};  // empty: types 2, 3, 4 (and 6 with log_ino)
    std::uint32_t log_ino = 0;  // structural inode of the log; its record is added by default
    std::vector<std::uint32_t> initial_extents{};  // device blocks; empty: allocated

    // Structural inode numbers. Each user fileset k takes first_ilist_ino + 2k
    // (its inode list) and first_ilist_ino + 2k + 1 (its second inode list).
    std::uint32_t header_file_ino = 2;
    std::uint32_t structural_ilist_ino = 3;
    std::uint32_t usage_file_ino = 4;
    std::uint32_t first_ilist_ino = 8;
    std::uint32_t structural_format = 1;
    std::string structural_name = "STRUCTURAL";
    std::size_t structural_header_pos = 0;  // its block in the header file
    bool structural_usage_entry = true;
    std::vector<file_desc> structural_files{};

    // Version 1 keeps only the fileset of index 999 (no header on disk).
    std::vector<fileset_desc> filesets{};
};

// One run of a file as laid out: dev_block 0 is a hole.
struct run_place {
    std::uint64_t file_block = 0;
    std::uint32_t blocks = 0;
    std::uint32_t dev_block = 0;
    std::uint32_t device = 0;
};

struct file_place {
    std::uint32_t fileset = 0;
    std::uint32_t ino = 0;
    int list = 0;
    file_org org = file_org::none;
    std::uint64_t inode_offset = 0;  // byte offset of the inode in the image
    std::uint64_t size = 0;
    std::uint32_t blocks_held = 0;  // ino_blocks
    std::uint32_t iextsize = 0;
    std::vector<run_place> runs{};
    std::uint32_t single_indirect = 0;
    std::uint32_t double_indirect = 0;
    std::vector<std::uint32_t> double_singles{};  // the single blocks under the double one
    std::vector<std::uint32_t> typed_areas{};     // first blocks of typed indirect extents
};

struct fileset_place {
    std::uint32_t index = 0;
    std::size_t header_pos = 0;
    std::uint64_t header_offset = 0;  // 0 on version 1
    std::uint32_t ilist_ino = 0;
    std::uint32_t ilist2_ino = 0;
    std::uint32_t ninodes = 0;
    std::uint32_t ninodes2 = 0;
    std::uint32_t usepos = 0;
    std::optional<std::uint64_t> usage_offset{};  // byte offset of its usage entry
};

// Blocks first to first + count - 1.
struct block_run {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

struct image_layout {
    std::uint32_t version = 0, blksize = 0, blkshift = 0, nblocks = 0;
    std::uint32_t inodesize = 0, inoperblk = 0, extblks = 0, directcnt = 0, immedbytes = 0;
    std::uint32_t unit0 = 0, unitlen = 0, unitdata = 0, unitdblks = 0, nunits = 0;
    std::uint32_t v1_ilist0 = 0, v1_unitiblks = 0, v1_unitinos = 0, v1_ninodes = 0;
    std::uint64_t super_offset = 8192;
    std::uint32_t olt_block = 0, olt_len = 0;
    std::vector<std::uint64_t> olt_records{};  // byte offset of each record, the header first
    std::vector<std::uint32_t> initial_extents{};
    std::uint32_t header_file_ino = 0, structural_ilist_ino = 0, usage_file_ino = 0, log_ino = 0;
    std::vector<std::uint64_t> header_blocks{};  // byte offset of each block of the header file
    std::vector<fileset_place> filesets{};       // the structural one first
    std::vector<file_place> files{};             // every inode written, structural ones too
    std::uint32_t blocks_used = 0;
    // Every block the file system uses, reserved areas included, in runs in
    // block order: what must be written over a device that held something else.
    std::vector<block_run> used_runs{};
};

// Takes a piece of the image: its byte offset and its bytes. Raises on failure.
using image_sink = std::function<void(std::uint64_t offset, const unsigned char* p, std::size_t n)>;

class zrfs_image {
public:
    explicit zrfs_image(image_desc desc);

    const image_desc& desc() const { return desc_; }
    const image_layout& layout() const { return layout_; }
    const file_place& file(std::uint32_t fileset, std::uint32_t ino, int list = 0) const;
    const fileset_place& fileset(std::uint32_t index) const;
    // Byte offset of any inode slot of a fileset's list, written or not.
    std::uint64_t inode_offset(std::uint32_t fileset, std::uint32_t ino, int list = 0) const;
    std::uint64_t super_offset(std::uint32_t field) const { return layout_.super_offset + field; }

    // The ino_size bytes of a file as the builder placed them (holes read as
    // zeros), read from the image as it now stands.
    std::vector<unsigned char> contents(std::uint32_t fileset, std::uint32_t ino,
                                        int list = 0) const;

    std::uint64_t image_bytes() const;
    std::vector<unsigned char> bytes() const;
    // Writes the image sparsely into a new file, file data straight from its
    // source, so a large image never sits in memory. Raises std::runtime_error
    // on a failed write.
    void write(const std::string& path) const;
    // Hands every used block, zeros included, and every block patched outside
    // them, to sink in pieces of at most 1 MiB in block order (the patched ones
    // after). Over a device that held another file system this leaves nothing
    // of it in the new one's structures; free blocks are not touched.
    void write_to(const image_sink& sink) const;

    // Wrong values on purpose. Checksums are left alone unless reseal is asked.
    void put8(std::uint64_t offset, std::uint8_t v);
    void put32(std::uint64_t offset, std::uint32_t v);
    void put64(std::uint64_t offset, std::uint64_t v);
    void put_bytes(std::uint64_t offset, const unsigned char* p, std::size_t n);
    std::uint32_t get32(std::uint64_t offset) const;
    void get_bytes(std::uint64_t offset, unsigned char* out, std::size_t n) const;

    void set_super_word(std::uint32_t field, std::uint32_t v, bool reseal = false);
    void set_olt_word(std::size_t record, std::uint32_t word, std::uint32_t v, bool reseal = false);
    void set_header_word(std::uint32_t fileset, std::uint32_t word, std::uint32_t v,
                         bool reseal = false);
    void set_header_block_word(std::size_t pos, std::uint32_t word, std::uint32_t v,
                               bool reseal = false);
    void set_inode_word(std::uint32_t fileset, std::uint32_t ino, std::uint32_t field,
                        std::uint32_t v, int list = 0);
    void set_inode_size(std::uint32_t fileset, std::uint32_t ino, std::uint64_t size, int list = 0);
    void set_inode_orgtype(std::uint32_t fileset, std::uint32_t ino, std::uint8_t org,
                           int list = 0);
    void set_direct_extent(std::uint32_t fileset, std::uint32_t ino, std::uint32_t k,
                           std::uint32_t addr, std::uint32_t len, int list = 0);

    // Make the checksums hold again: the super block's (as many as its version
    // word asks for), the OLT's (over the OLT as laid out), a header block's (at
    // the place its format word gives; 0x5C for a format outside 1 to 4).
    void reseal_super();
    void reseal_olt();
    void reseal_header(std::uint32_t fileset);
    void reseal_header_block(std::size_t pos);

private:
    struct content {
        std::uint64_t size = 0;
        std::shared_ptr<const std::vector<unsigned char>> bytes;
        content_fn fn;
        void fill(std::uint64_t offset, unsigned char* out, std::size_t len) const;
    };
    struct segment {
        std::uint32_t blocks = 0;
        std::size_t file = 0;  // index into contents_
        std::uint64_t file_offset = 0;
    };
    struct pending_file;
    class allocator;

    // Layout, in zrfs_image.cpp.
    void plan_geometry();
    void plan_inode_numbers();
    void place_structures(allocator& alloc);
    void place_file(allocator& alloc, pending_file& f);
    void write_headers();
    void write_usage();
    void write_olt();
    void write_super();

    // The block store, in zrfs_image_store.cpp.
    unsigned char* writable_block(std::uint32_t block);
    void fill_block(std::uint32_t block, unsigned char* out) const;
    // Blocks first to first + count - 1 as they stand, into out.
    void fill_blocks(std::uint32_t first, std::uint32_t count, unsigned char* out) const;
    void check_range(std::uint64_t offset, std::size_t n) const;
    std::uint64_t file_byte_offset(const std::vector<run_place>& runs, std::uint64_t offset) const;
    std::size_t header_pos_of(std::uint32_t fileset) const;

    image_desc desc_;
    image_layout layout_;
    std::map<std::uint32_t, std::vector<unsigned char>> blocks_;  // written or patched blocks
    std::map<std::uint32_t, segment> segments_;                   // file data, by device block
    std::vector<content> contents_{};
    // The runs of each fileset's inode lists, parallel to layout_.filesets; for
    // the structural fileset, its initial extents.
    std::vector<std::vector<run_place>> ilist_runs_;
    std::vector<std::vector<run_place>> ilist2_runs_;
};

}  // namespace kest::zrfsmake
