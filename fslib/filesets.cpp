// Listing, opening and finding filesets, and the fileset header checksums.
#include "fslib/filesets.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "fslib/block_map.h"
#include "fslib/device_io.h"
#include "fslib/fileset_location.h"
#include "fslib/inode_data.h"
#include "fslib/inodes.h"
#include "fslib/scratch_buffer.h"
#include "fslib/super_block.h"
#include "runtime/messages.h"

namespace {

constexpr std::size_t no_word = ~std::size_t{0};

std::uint32_t high(std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); }
std::uint32_t low(std::uint64_t v) { return static_cast<std::uint32_t>(v); }

// Where a header of format keeps its checksum, or no_word.
std::size_t checksum_offset(const unsigned char* hdr, std::uint32_t len) {
    if (len < 4) return no_word;
    const std::uint32_t format = fsh_format(hdr);
    const std::size_t at = format == 1 || format == 3   ? fsh_off::checksum13
                           : format == 2 || format == 4 ? fsh_off::checksum24
                                                        : no_word;
    return at != no_word && at + 4 <= len ? at : no_word;
}

std::uint32_t sum_except(const unsigned char* hdr, std::uint32_t len, std::size_t skip) {
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at + 4 <= len; at += 4)
        if (at != skip) sum += kest::load_be32(hdr + at);
    return sum;
}

enum class visit { go_on, stop, fail };

// Walks the blocks of a file from byte start (a block boundary) up to its
// size, handing each block that holds data to see; a hole holds no header
// and no entry, so a hole run is passed whole. A file holds each of its
// device blocks once: a map that names a block again is damaged, and would
// let a few indirect blocks stretch the walk over 2^41 bytes of repeats. 0
// when the walk reached the end, 1 when see stopped it, -1 on a failed map
// or read or a block met again.
template <class See>
int walk_blocks(fs_handle* fh, const unsigned char* inode, std::uint64_t start, See&& see) {
    if (!fsb_geometry_ok(fh->fh_sb)) return -1;
    const std::uint32_t size = fsb_blksize(fh->fh_sb);
    const std::uint32_t shift = fsb_blkshift(fh->fh_sb);
    const fs_buffer block = fs_alloc(size);
    if (block == nullptr) return -1;
    std::set<std::uint64_t> seen;
    const std::uint64_t end = ino_size(inode);
    for (std::uint64_t off = start; off < end;) {
        fs_bmapres map{};
        std::uint32_t runoff[2];
        if (fs_bmap(fh, 0, 0, inode, high(off), low(off), runoff, &map) != 0) return -1;
        if (map.br_blk == 0) {
            off = map.br_off + (map.br_len << shift);
            continue;
        }
        const std::uint64_t in_run = (std::uint64_t{runoff[0]} << 32) | runoff[1];
        if (!seen.insert(map.br_blk + (in_run >> shift)).second) return -1;
        if (fs_b_readi(fh, inode, block.get(), high(off), low(off), size) != 0) return -1;
        const visit v = see(block.get());
        if (v == visit::stop) return 1;
        if (v == visit::fail) return -1;
        off += size;
    }
    return 0;
}

bool valid_header(const unsigned char* blk, std::uint32_t len) {
    const std::uint32_t format = fsh_format(blk);
    return format >= 1 && format <= 4 && fset_checksum_ok(blk, len) != 0;
}

// Reads inode ino of an inode list that lies in the initial extents (the
// structural fileset's), whose header hdr is. Only the blocks holding the
// inode are read.
bool read_initial_inode(fs_handle* fh, const fs_olt_info& olt, const unsigned char* hdr,
                        std::uint32_t ino, unsigned char* dest) {
    const unsigned char* sb = fh->fh_sb;
    const std::uint32_t size = fsb_blksize(sb);
    const std::uint64_t per_block = fsb_inoperblk(sb);
    const std::uint64_t per_extent =
        fsb_version(sb) >= 3 ? (per_block << 13) / size : per_block * fsh_iextblks(hdr);
    if (per_extent == 0) return false;
    const std::uint64_t e = ino / per_extent;
    if (e >= olt.oi_niext) return false;
    const std::uint64_t byte = (ino % per_extent) * fsb_inodesize(sb);
    const std::uint64_t extent_bytes = std::uint64_t{fsb_extblks(sb)} << fsb_blkshift(sb);
    if (byte + ino_image_bytes > extent_bytes) return false;
    const std::uint64_t first = byte / size;
    const std::uint64_t blocks = (byte + ino_image_bytes - 1) / size - first + 1;
    const auto len = static_cast<std::uint32_t>(blocks * size);
    const fs_buffer buf = fs_alloc(len);
    if (buf == nullptr || fs_read_at(fh, olt.oi_iext[e] + first, buf.get(), len) != 0) return false;
    std::memcpy(dest, buf.get() + byte % size, ino_image_bytes);
    return true;
}

// Reads inode ino through the inode-list file whose inode list_inode is.
bool read_list_inode(fs_handle* fh, const unsigned char* list_inode, std::uint32_t ino,
                     unsigned char* dest) {
    const unsigned char* sb = fh->fh_sb;
    const std::uint32_t size = fsb_blksize(sb);
    const std::uint32_t per_block = fsb_inoperblk(sb);
    const std::uint64_t off = std::uint64_t{ino / per_block} * size;
    const fs_buffer block = fs_alloc(size);
    if (block == nullptr || fs_b_readi(fh, list_inode, block.get(), high(off), low(off), size) != 0)
        return false;
    std::memcpy(dest, block.get() + std::uint64_t{ino % per_block} * fsb_inodesize(sb),
                ino_image_bytes);
    return true;
}

// Finds fileset x on a file system of version 2 or later and fills fset.
bool fileset_search(fs_handle* fh, fset_handle* fset, std::uint32_t x) {
    const unsigned char* sb = fh->fh_sb;
    if (!fsb_inode_geometry_ok(sb)) return false;
    const std::uint32_t version = fsb_version(sb);
    const std::uint32_t size = fsb_blksize(sb);
    fs_olt_info olt;
    unsigned char hdr_file[ino_image_bytes];
    if (fs_read_olt(fh, &olt) != 0 || fs_read_sinode(fh, olt, olt.oi_fsethdr_ino, hdr_file) != 0)
        return false;

    // The structural fileset's header and inode-list inode, through which the
    // other filesets' inode lists are read: it must come first.
    unsigned char structural[fsh_bytes] = {};
    unsigned char structural_ilist[ino_image_bytes] = {};
    bool have_structural = false;
    bool found = false;
    const int walked = walk_blocks(fh, hdr_file, 0, [&](const unsigned char* blk) {
        const std::uint32_t index = fsh_index(blk);
        if (index != x && index != fset_structural) return visit::go_on;
        if (fsh_format(blk) > 4 || fset_checksum_ok(blk, size) == 0) return visit::fail;
        if (index == fset_structural) {
            if (have_structural) return visit::fail;
            std::memcpy(structural, blk, fsh_bytes);
            have_structural = true;
            if (!read_initial_inode(fh, olt, structural, fsh_ilistino(structural),
                                    structural_ilist) ||
                ino_type(structural_ilist) != ino_type_ilist)
                return visit::fail;
            if (x != fset_structural) return visit::go_on;
            std::memcpy(fset->fst_header, structural, fsh_bytes);
            std::memcpy(fset->fst_ilist, structural_ilist, ino_image_bytes);
        } else {
            std::memcpy(fset->fst_header, blk, fsh_bytes);
            if (!have_structural ||
                !read_list_inode(fh, structural_ilist, fsh_ilistino(blk), fset->fst_ilist) ||
                ino_type(fset->fst_ilist) != ino_type_ilist)
                return visit::fail;
        }
        found = true;
        return visit::stop;
    });
    if (walked < 0 || !found || fsh_index(fset->fst_header) != x) return false;

    const std::uint32_t ino2 = fsh_ilist2ino(fset->fst_header);
    if (version >= 3 && ino2 != 0) {
        const bool read = x == fset_structural
                              ? read_initial_inode(fh, olt, structural, ino2, fset->fst_ilist2)
                              : read_list_inode(fh, structural_ilist, ino2, fset->fst_ilist2);
        if (!read || ino_type(fset->fst_ilist2) != ino_type_ilist) return false;
    }

    unsigned char usage_file[ino_image_bytes];
    if (fs_read_sinode(fh, olt, olt.oi_usage_ino, usage_file) != 0 ||
        ino_type(usage_file) != ino_type_usage)
        return false;
    const std::uint32_t entry = version >= 3 ? 64 : 16;
    const std::uint64_t start = version >= 3 ? fsh_usepos(fset->fst_header) & fsb_blkmask(sb) : 0;
    bool matched = false;
    const int used = walk_blocks(fh, usage_file, start, [&](const unsigned char* blk) {
        for (std::uint32_t at = 0; at + 4 <= size; at += entry) {
            if (kest::load_be32(blk + at) != x) continue;
            // The entry is copied only as far as its block reaches.
            std::memcpy(fset->fst_usage, blk + at,
                        std::min<std::uint32_t>(fset_usage_bytes, size - at));
            matched = true;
            return visit::stop;
        }
        return visit::go_on;
    });
    if (used < 0) return false;
    return matched || version >= 4;
}

// The made-up header of a version 1 file system's one fileset.
bool make_v1_fileset(const fs_handle* fh, fset_handle* fset) {
    const unsigned char* sb = fh->fh_sb;
    const std::uint32_t unitinos = fsb_v1_unitinos(sb);
    if (unitinos == 0) return false;
    unsigned char* hdr = fset->fst_header;
    kest::store_be32(hdr + 0x00, 1);
    kest::store_be32(hdr + 0x04, fset_default);
    kest::store_be32(hdr + 0x08, fsb_word(sb, fsb_off::w008));
    kest::store_be32(hdr + 0x0C, fsb_word(sb, fsb_off::w00c));
    kest::store_be32(hdr + 0x14, fsb_ninodes(sb));
    kest::store_be32(hdr + 0x18, static_cast<std::uint32_t>(
                                     (std::uint64_t{fsb_ninodes(sb)} + unitinos - 1) / unitinos));
    // The largest halving of the extent length that divides the unit's
    // inode-list blocks.
    std::uint32_t iext = fsb_extblks(sb);
    while (iext > 0 && fsb_v1_unitiblks(sb) % iext != 0) iext /= 2;
    kest::store_be32(hdr + fsh_off::iextblks, iext);
    kest::store_be32(hdr + fsh_off::flags, 1);
    kest::store_be32(hdr + 0x24, fsb_blklimit(sb));
    fset_setchecksum(hdr, fsh_bytes);
    kest::store_be32(fset->fst_usage, fset_default);
    kest::store_be32(fset->fst_usage + 4, fsb_blklimit(sb) - fsb_word(sb, fsb_off::w0c0));
    return true;
}

bool name_matches(const unsigned char* hdr, const char* name) {
    const auto* field = reinterpret_cast<const char*>(fsh_name(hdr));
    std::size_t len = 0;
    while (len < fsh_name_bytes && field[len] != '\0') ++len;
    return std::strlen(name) == len && std::memcmp(field, name, len) == 0;
}

const char* not_found(std::uint32_t index) {
    return fs_err_fmt(fs_errbuf, ":0016:%sfileset %d not found\n", zr_msg_prefix,
                      static_cast<int>(index));
}

}  // namespace

int fset_checksum_ok(const unsigned char* hdr, std::uint32_t len) {
    const std::size_t at = checksum_offset(hdr, len);
    if (at == no_word) return 0;
    return kest::load_be32(hdr + at) == sum_except(hdr, len, at) ? 1 : 0;
}

std::uint32_t fset_getchecksum(const unsigned char* hdr, std::uint32_t len) {
    return sum_except(hdr, len, checksum_offset(hdr, len));
}

std::uint32_t fset_setchecksum(unsigned char* hdr, std::uint32_t len) {
    const std::size_t at = checksum_offset(hdr, len);
    const std::uint32_t sum = sum_except(hdr, len, at);
    if (at != no_word) kest::store_be32(hdr + at, sum);
    return sum;
}

int fset_indices(fs_handle* fh) {
    std::free(fh->fh_fsetidx);
    fh->fh_fsetidx = nullptr;
    fh->fh_nfsets = 0;
    const unsigned char* sb = fh->fh_sb;
    if (!fsb_inode_geometry_ok(sb)) return -1;
    const std::uint32_t size = fsb_blksize(sb);
    fs_olt_info olt;
    unsigned char hdr_file[ino_image_bytes];
    if (fs_read_olt(fh, &olt) != 0 || fs_read_sinode(fh, olt, olt.oi_fsethdr_ino, hdr_file) != 0 ||
        ino_type(hdr_file) != ino_type_fsethdr || ino_size(hdr_file) / size == 0)
        return -1;
    // The table grows by the headers found, not by what the file's size
    // claims.
    std::vector<std::uint32_t> found;
    const int walked = walk_blocks(fh, hdr_file, 0, [&](const unsigned char* blk) {
        if (!valid_header(blk, size)) return visit::go_on;
        if (found.size() >= INT_MAX) return visit::fail;
        found.push_back(fsh_index(blk));
        return visit::go_on;
    });
    if (walked < 0) return -1;
    auto* table = static_cast<std::uint32_t*>(
        std::malloc(std::max<std::size_t>(found.size(), 1) * sizeof(std::uint32_t)));
    if (table == nullptr) return -1;
    std::copy(found.begin(), found.end(), table);
    fh->fh_fsetidx = table;
    fh->fh_nfsets = static_cast<int>(found.size());
    return 0;
}

int fset_close(fset_handle* fset) {
    if (fset != nullptr) std::memset(fset, 0, sizeof *fset);
    return 0;
}

const char* fset_open(fs_handle* fh, fset_handle* fset, std::uint32_t index) {
    if (fh == nullptr || fset == nullptr)
        return fs_err_fmt(fs_errbuf, ":0015:%sfset_open: internal error\n", zr_msg_prefix);
    if (fh->fh_nfsets <= 0) return not_found(index);
    for (fs_cache_slot& slot : fh->fh_cache) slot.fc_tag = fs_cache_empty;
    fs_typed_cache_empty(fh);
    fset_close(fset);
    const bool opened = fsb_version(fh->fh_sb) == 1
                            ? index == fset_default && make_v1_fileset(fh, fset)
                            : fileset_search(fh, fset, index);
    if (!opened) {
        fset_close(fset);
        return not_found(index);
    }
    return nullptr;
}

const char* fset_get(fs_handle* fh, fset_handle* fset, const char* name) {
    if (fh == nullptr || fset == nullptr)
        return fs_err_fmt(fs_errbuf, ":0019:%sfset_get: internal error\n", zr_msg_prefix);
    if (fh->fh_nfsets <= 0 || fh->fh_fsetidx == nullptr)
        return fs_err_fmt(fs_errbuf, ":0020:%sfileset `%s' not found\n", zr_msg_prefix,
                          "<default>");
    // Entry 0 of a table read from disk is the structural fileset.
    const int first = fsb_version(fh->fh_sb) >= 2 ? 1 : 0;
    bool have_default = false;
    for (int i = first; i < fh->fh_nfsets; ++i) {
        const std::uint32_t index = fh->fh_fsetidx[i];
        if (index < fset_default) continue;
        if (const char* failed = fset_open(fh, fset, index)) return failed;
        if (name != nullptr) {
            if (name_matches(fset->fst_header, name)) return nullptr;
        } else {
            if ((fsh_flags(fset->fst_header) & fsh_flag_default) != 0) return nullptr;
            if (index == fset_default) have_default = true;
        }
    }
    fset_close(fset);
    if (name == nullptr && have_default) return fset_open(fh, fset, fset_default);
    return fs_err_fmt(fs_errbuf, ":0020:%sfileset `%s' not found\n", zr_msg_prefix,
                      name != nullptr ? name : "<default>");
}
