// The bytes of a zrfs image: blocks the layout wrote or a test patched, over
// file data drawn from its source on demand; the checksums; and output to
// memory or, sparsely, to a file.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "host/big_endian.h"
#include "zrfsmake/zrfs_image.h"

namespace kest::zrfsmake {
namespace {

// Big-endian words are added modulo 2^32, the wrap being part of the checksum. A tail shorter than
// four bytes is left out, so callers pass ranges that are a multiple of four long.
std::uint32_t sum_words(const unsigned char* p, std::size_t from, std::size_t to) {
    std::uint32_t sum = 0;
    for (std::size_t at = from; at + 4 <= to; at += 4) sum += load_be32(p + at);
    return sum;
}

}  // namespace

// Writes len bytes to out whatever the source holds: past size, or with neither fn nor bytes set,
// they are zeros. With size 5000, offset 4096 and len 1024, the source supplies 904 bytes and the
// last 120 stay zero.
void zrfs_image::content::fill(std::uint64_t offset, unsigned char* out, std::size_t len) const {
    std::memset(out, 0, len);
    if (offset >= size) return;
    // The early return above keeps size - offset from wrapping. The minimum is taken in 64 bits,
    // so a huge remainder is clipped before it is narrowed.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len, size - offset));
    if (fn) {
        fn(offset, out, n);
    } else if (bytes) {
        std::memcpy(out, bytes->data() + offset, n);
    }
}

// Looks in order at the written blocks, the file segments and then zeros. A written block must
// win, since writable_block stores patched copies of file data there.
void zrfs_image::fill_block(std::uint32_t block, unsigned char* out) const {
    const std::uint32_t bs = layout_.blksize;
    if (auto it = blocks_.find(block); it != blocks_.end()) {
        std::memcpy(out, it->second.data(), bs);
        return;
    }
    // upper_bound finds the first segment that starts after the block, so the one before it is the
    // candidate. With segments at 10 (4 blocks) and 20, block 12 gives 2 < 4 and is file data;
    // block 15 gives 5 and falls through to zeros.
    auto seg = segments_.upper_bound(block);
    if (seg != segments_.begin()) {
        --seg;
        if (block - seg->first < seg->second.blocks) {
            contents_[seg->second.file].fill(
                seg->second.file_offset + std::uint64_t{block - seg->first} * bs, out, bs);
            return;
        }
    }
    std::memset(out, 0, bs);
}

// Gives the bytes that fill_block would give block by block, but asks a file's source once per
// segment instead of once per block, which matters for generated files.
void zrfs_image::fill_blocks(std::uint32_t first, std::uint32_t count, unsigned char* out) const {
    const std::uint32_t bs = layout_.blksize;
    // Kept in 64 bits because first + count may reach 2^32.
    const std::uint64_t end = std::uint64_t{first} + count;
    std::memset(out, 0, std::size_t{count} * bs);
    // File data in one fill per segment, then the written blocks over it.
    auto seg = segments_.upper_bound(first);
    // Steps back only to a segment that reaches into the range. One that ended earlier would give
    // a `to` below `from`, and the unsigned difference would wrap to a huge length.
    if (seg != segments_.begin() && std::prev(seg)->first + std::uint64_t{std::prev(seg)->second.blocks} > first)
        --seg;
    for (; seg != segments_.end() && seg->first < end; ++seg) {
        // Clips the segment to the range. For a segment of 8 blocks at 10 and a range of 4 blocks
        // at 12, from is 12 and to is 16: the fill starts two blocks into the segment's data and
        // at the start of out.
        const std::uint64_t from = std::max<std::uint64_t>(seg->first, first);
        const std::uint64_t to = std::min<std::uint64_t>(seg->first + std::uint64_t{seg->second.blocks}, end);
        contents_[seg->second.file].fill(seg->second.file_offset + (from - seg->first) * bs,
                                         out + (from - first) * bs,
                                         static_cast<std::size_t>((to - from) * bs));
    }
    for (auto it = blocks_.lower_bound(first); it != blocks_.end() && it->first < end; ++it)
        std::memcpy(out + std::size_t{it->first - first} * bs, it->second.data(), bs);
}

// Copy on first touch: the block's present bytes are drawn before it enters blocks_, so patching
// one byte keeps the rest of the file data. From then on the stored copy hides the segment beneath
// it.
unsigned char* zrfs_image::writable_block(std::uint32_t block) {
    if (auto it = blocks_.find(block); it != blocks_.end()) return it->second.data();
    std::vector<unsigned char> b(layout_.blksize);
    fill_block(block, b.data());
    return blocks_.emplace(block, std::move(b)).first->second.data();
}

void zrfs_image::check_range(std::uint64_t offset, std::size_t n) const {
    // Written as a subtraction because offset + n could wrap and pass. An empty range at the very
    // end of the image is accepted.
    if (offset > image_bytes() || n > image_bytes() - offset)
        throw std::out_of_range("zrfs image: bytes " + std::to_string(offset) + "+" +
                                std::to_string(n) + " lie outside the image");
}

// Finds the run that holds the file offset. With 1024-byte blocks and a run of 3 blocks from file
// block 2 at device block 50, offset 2100 is 52 bytes in and gives 51200 + 52 = 51252. Holes have
// dev_block 0 and are passed over, so an offset in a hole throws like one past the last run.
std::uint64_t zrfs_image::file_byte_offset(const std::vector<run_place>& runs,
                                           std::uint64_t offset) const {
    const std::uint32_t bs = layout_.blksize;
    for (const auto& r : runs) {
        const std::uint64_t start = r.file_block * bs;
        if (offset >= start && offset - start < std::uint64_t{r.blocks} * bs && r.dev_block != 0)
            return std::uint64_t{r.dev_block} * bs + (offset - start);
    }
    throw std::out_of_range("zrfs image: file offset " + std::to_string(offset) +
                            " has no device block");
}

std::uint64_t zrfs_image::image_bytes() const {
    // Widened before the multiplication: 2^30 blocks of 1024 bytes make 2^40, which 32 bits would
    // wrap to 0.
    return std::uint64_t{layout_.nblocks} * layout_.blksize;
}

void zrfs_image::put_bytes(std::uint64_t offset, const unsigned char* p, std::size_t n) {
    // The whole range is checked before the first piece, so a range error leaves the image
    // unchanged.
    check_range(offset, n);
    const std::uint32_t bs = layout_.blksize;
    while (n > 0) {
        const auto block = static_cast<std::uint32_t>(offset / bs);
        const std::size_t in = static_cast<std::size_t>(offset % bs);
        // Stops at the block's end, as neighbouring blocks are separate buffers. Eight bytes at
        // offset 1020 of 1024-byte blocks go as 4 into block 0 and 4 into block 1.
        const std::size_t piece = std::min<std::size_t>(n, bs - in);
        std::memcpy(writable_block(block) + in, p, piece);
        offset += piece;
        p += piece;
        n -= piece;
    }
}

// Reads through fill_block, so patches are seen, and adds nothing to blocks_. Even a four-byte
// read draws a whole block from its source.
void zrfs_image::get_bytes(std::uint64_t offset, unsigned char* out, std::size_t n) const {
    check_range(offset, n);
    const std::uint32_t bs = layout_.blksize;
    std::vector<unsigned char> b(bs);
    while (n > 0) {
        const auto block = static_cast<std::uint32_t>(offset / bs);
        const std::size_t in = static_cast<std::size_t>(offset % bs);
        const std::size_t piece = std::min<std::size_t>(n, bs - in);
        fill_block(block, b.data());
        std::memcpy(out, b.data() + in, piece);
        offset += piece;
        out += piece;
        n -= piece;
    }
}

void zrfs_image::put8(std::uint64_t offset, std::uint8_t v) { put_bytes(offset, &v, 1); }

void zrfs_image::put32(std::uint64_t offset, std::uint32_t v) {
    unsigned char b[4];
    store_be32(b, v);
    put_bytes(offset, b, 4);
}

void zrfs_image::put64(std::uint64_t offset, std::uint64_t v) {
    unsigned char b[8];
    store_be64(b, v);
    put_bytes(offset, b, 8);
}

std::uint32_t zrfs_image::get32(std::uint64_t offset) const {
    unsigned char b[4];
    get_bytes(offset, b, 4);
    return load_be32(b);
}

void zrfs_image::set_super_word(std::uint32_t field, std::uint32_t v, bool reseal) {
    put32(super_offset(field), v);
    if (reseal) reseal_super();
}

// The word index counts from the record's start, so words 0 and 1 are its type and length. A
// record number past the list throws.
void zrfs_image::set_olt_word(std::size_t record, std::uint32_t word, std::uint32_t v,
                              bool reseal) {
    put32(layout_.olt_records.at(record) + 4 * std::uint64_t{word}, v);
    if (reseal) reseal_olt();
}

// The explicit this is needed because the parameter hides the method of the same name.
std::size_t zrfs_image::header_pos_of(std::uint32_t fileset) const {
    const fileset_place& p = this->fileset(fileset);
    if (layout_.header_blocks.empty()) throw std::out_of_range("zrfs image: no header on disk");
    return p.header_pos;
}

void zrfs_image::set_header_word(std::uint32_t fileset, std::uint32_t word, std::uint32_t v,
                                 bool reseal) {
    set_header_block_word(header_pos_of(fileset), word, v, reseal);
}

// Entries of header_blocks are byte offsets, despite the name, so the word's offset is added
// without scaling by the block size.
void zrfs_image::set_header_block_word(std::size_t pos, std::uint32_t word, std::uint32_t v,
                                       bool reseal) {
    put32(layout_.header_blocks.at(pos) + 4 * std::uint64_t{word}, v);
    if (reseal) reseal_header_block(pos);
}

// Here field is a byte offset into the inode, unlike the word index of the header and OLT setters.
void zrfs_image::set_inode_word(std::uint32_t fileset, std::uint32_t ino, std::uint32_t field,
                                std::uint32_t v, int list) {
    put32(inode_offset(fileset, ino, list) + field, v);
}

// Changes the inode's bytes alone. contents() takes the size from the file_place record, so it
// still returns the old length.
void zrfs_image::set_inode_size(std::uint32_t fileset, std::uint32_t ino, std::uint64_t size,
                                int list) {
    put64(inode_offset(fileset, ino, list) + 0x10, size);
}

void zrfs_image::set_inode_orgtype(std::uint32_t fileset, std::uint32_t ino, std::uint8_t org,
                                   int list) {
    put8(inode_offset(fileset, ino, list) + 0x31, org);
}

// Extents are pairs of address and length, 8 bytes apart: k = 2 writes the address at 0x70 and the
// length at 0x74.
void zrfs_image::set_direct_extent(std::uint32_t fileset, std::uint32_t ino, std::uint32_t k,
                                   std::uint32_t addr, std::uint32_t len, int list) {
    const std::uint64_t at = inode_offset(fileset, ino, list) + 0x60 + 8 * std::uint64_t{k};
    put32(at, addr);
    put32(at + 4, len);
}

void zrfs_image::reseal_super() {
    // Ends just past the last checksum word, 0x19C + 4.
    unsigned char sb[0x1A0];
    get_bytes(layout_.super_offset, sb, sizeof sb);
    // Taken from the image, so a patched version decides how many sums are rewritten. The three
    // ranges leave out the checksum words, so storing one sum does not upset another.
    const std::uint32_t version = load_be32(sb + 0x004);
    put32(super_offset(0x0BC), sum_words(sb, 0x000, 0x0BC));
    if (version >= 2) put32(super_offset(0x18C), sum_words(sb, 0x170, 0x18C));
    if (version >= 3) put32(super_offset(0x19C), sum_words(sb, 0x190, 0x19C));
}

void zrfs_image::reseal_olt() {
    const std::uint64_t base = std::uint64_t{layout_.olt_block} * layout_.blksize;
    std::vector<unsigned char> olt(std::size_t{layout_.olt_len} * layout_.blksize);
    get_bytes(base, olt.data(), olt.size());
    // The sum starts behind its own word at byte 8, which leaves the first two words uncovered
    // too, and runs to the end of the last OLT block.
    put32(base + 8, sum_words(olt.data(), 12, olt.size()));
}

void zrfs_image::reseal_header(std::uint32_t fileset) {
    reseal_header_block(header_pos_of(fileset));
}

void zrfs_image::reseal_header_block(std::size_t pos) {
    const std::uint64_t at = layout_.header_blocks.at(pos);
    std::vector<unsigned char> h(layout_.blksize);
    get_bytes(at, h.data(), h.size());
    const std::uint32_t format = load_be32(h.data());
    // The format stored in the block picks the place. The sum skips that word, so the old checksum
    // has no effect and sealing twice gives the same value.
    const std::size_t place = format == 2 || format == 4 ? 0x64 : 0x5C;
    put32(at + place, sum_words(h.data(), 0, place) + sum_words(h.data(), place + 4, h.size()));
}

// Follows the placement the layout recorded, not the inode's mapping on the image; the data bytes
// come through get_bytes and do show patches. Immediate data lies in the inode and is cut at 96
// bytes.
std::vector<unsigned char> zrfs_image::contents(std::uint32_t fileset, std::uint32_t ino,
                                                int list) const {
    const file_place& f = file(fileset, ino, list);
    if (f.org == file_org::immediate) {
        std::vector<unsigned char> out(
            static_cast<std::size_t>(std::min<std::uint64_t>(f.size, 96)));
        get_bytes(f.inode_offset + 0x50, out.data(), out.size());
        return out;
    }
    std::vector<unsigned char> out(static_cast<std::size_t>(f.size), 0);
    if (f.org != file_org::extents && f.org != file_org::typed) return out;
    const std::uint32_t bs = layout_.blksize;
    for (const auto& r : f.runs) {
        const std::uint64_t start = r.file_block * bs;
        // Holes keep the zeros of out. Skipping runs that start at or past the size also keeps
        // f.size - start below from wrapping.
        if (r.dev_block == 0 || start >= f.size) continue;
        const std::uint64_t n =
            std::min<std::uint64_t>(std::uint64_t{r.blocks} * bs, f.size - start);
        get_bytes(std::uint64_t{r.dev_block} * bs, out.data() + start, static_cast<std::size_t>(n));
    }
    return out;
}

// Needs memory for the full image size. Segments go first and written blocks over them, the same
// precedence as in fill_block.
std::vector<unsigned char> zrfs_image::bytes() const {
    const std::uint32_t bs = layout_.blksize;
    std::vector<unsigned char> out(static_cast<std::size_t>(image_bytes()), 0);
    for (const auto& [block, seg] : segments_)
        contents_[seg.file].fill(seg.file_offset, out.data() + std::uint64_t{block} * bs,
                                 std::size_t{seg.blocks} * bs);
    for (const auto& [block, b] : blocks_)
        std::memcpy(out.data() + std::uint64_t{block} * bs, b.data(), bs);
    return out;
}

// Hands the sink the used runs in pieces, zeros included, then patched blocks that lie outside
// them. Offsets may therefore step backwards once the runs are done.
void zrfs_image::write_to(const image_sink& sink) const {
    const std::uint32_t bs = layout_.blksize;
    constexpr std::size_t piece_max = std::size_t{1} << 20;
    // At least one block, even if a block is larger than 1 MiB. With 1024-byte blocks a run of
    // 3000 goes out as 1024, 1024 and 952.
    const std::uint32_t piece_blocks = std::max<std::uint32_t>(1, piece_max / bs);
    std::vector<unsigned char> piece;
    for (const block_run& r : layout_.used_runs) {
        for (std::uint32_t done = 0; done < r.count;) {
            const std::uint32_t n = std::min(piece_blocks, r.count - done);
            piece.resize(std::size_t{n} * bs);
            fill_blocks(r.first + done, n, piece.data());
            sink(std::uint64_t{r.first + done} * bs, piece.data(), piece.size());
            done += n;
        }
    }
    // Blocks a test patched where the file system has none.
    auto run = layout_.used_runs.begin();
    // Both sequences ascend, so the run iterator only moves forward. With runs 0-9 and 20-24,
    // block 12 skips the first run, lies before the second and is handed over; block 21 already
    // went out with its run.
    for (const auto& [block, b] : blocks_) {
        while (run != layout_.used_runs.end() && std::uint64_t{run->first} + run->count <= block)
            ++run;
        if (run != layout_.used_runs.end() && run->first <= block) continue;
        sink(std::uint64_t{block} * bs, b.data(), bs);
    }
}

void zrfs_image::write(const std::string& path) const {
    {
        std::ofstream create(path, std::ios::binary | std::ios::trunc);
        if (!create) throw std::runtime_error("zrfs image: cannot create " + path);
    }
    // Sets the full length first, so free blocks at the end exist without being written.
    std::filesystem::resize_file(path, image_bytes());
    // Opened for reading as well, because output mode alone would truncate the file just sized.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!out) throw std::runtime_error("zrfs image: cannot open " + path);
    // The new file reads as zeros: pieces of zeros stay holes.
    write_to([&](std::uint64_t at, const unsigned char* p, std::size_t n) {
        if (std::all_of(p, p + n, [](unsigned char c) { return c == 0; })) return;
        out.seekp(static_cast<std::streamoff>(at));
        out.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
    });
    // Pushes buffered bytes out, so that a late write error shows in the check below instead of
    // being lost in the destructor.
    out.flush();
    if (!out) throw std::runtime_error("zrfs image: writing " + path + " failed");
}

}  // namespace kest::zrfsmake
