// Block maps of direct and indirect extents and of typed extents, the buffer
// proposal and the impossible-extent check.
#include "fslib/block_map.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fslib/device_io.h"
#include "fslib/inode_image.h"
#include "fslib/offset_words.h"
#include "fslib/super_block.h"

std::uint32_t bmap_maxbufsz = 8192;
unsigned char bmap_indirbuf[bmap_indirbuf_bytes];

namespace {

using namespace offset_words;

constexpr int map_found = 0;
constexpr int map_malformed = 1;
constexpr int map_bad_indirect = 22;
// Passed only between the level functions and map_extents, which turns it into the next level or a
// trailing hole, so no caller of the mapping sees it.
constexpr int map_out_of_range = 0xF001;  // the offset lies beyond this indirect level

constexpr std::uint64_t indir_entries = fs_indir_bytes / 4;
// Typed areas nest at most this deep, the inode's own counted: with 64
// reachable descriptors a level, far more than a 2^41-byte file needs.
constexpr int typed_max_depth = fs_typed_depths + 1;

// Sets errno along with the result, so a refusal can be written as a single return statement.
int malformed() {
    errno = EINVAL;
    return map_malformed;
}

// What a mapping walks with: the asked file block and the blocks before the
// current extent (at most the asked block, so neither overflows when
// shifted).
struct map_walk {
    fs_handle* fh;
    const unsigned char* inode;
    fs_readblk_fn read;
    std::uint32_t shift;
    std::uint64_t f;
    std::uint64_t r;
    fs_bmapres* res;
};

void set_run(map_walk& w, std::uint32_t blk, std::uint64_t len, std::uint64_t start) {
    w.res->br_blk = blk;
    w.res->br_len = len;
    w.res->br_off = start << w.shift;
}

// Address 0 and the two marks name nothing that can be read, so the walks test for them before
// fetching an indirect block.
bool no_block(std::uint32_t blk) { return blk == 0 || fs_blk_is_mark(blk); }

// The indirect block a, of level 1 (single) or 2 (double), through the two
// cache slots of its level.
int get_indirect(map_walk& w, std::uint32_t a, int level, const unsigned char** block) {
    // Level 1 uses slots 0 and 2, level 2 uses slots 1 and 3. Walking a double indirect map
    // therefore never evicts the level 2 block while its level 1 blocks change.
    fs_cache_slot& current = w.fh->fh_cache[level - 1];
    fs_cache_slot& previous = w.fh->fh_cache[level + 1];
    if (current.fc_tag == a) {
        *block = current.fc_data;
        return 0;
    }
    if (previous.fc_tag == a) {
        *block = previous.fc_data;
        return 0;
    }
    std::memcpy(&previous, &current, sizeof current);
    // The slot counts as empty until the read has succeeded. Otherwise a failed read would leave
    // the old tag on partly overwritten data, and a later lookup would trust it.
    current.fc_tag = fs_cache_empty;
    const fs_loc at{a, 0, 0};
    const void* data = nullptr;
    if (w.read(w.fh, &at, fs_indir_bytes, current.fc_data, &data) != 0) return map_bad_indirect;
    // The reader may have left the bytes in memory of its own. They are copied into the slot
    // because the cache must own what its tag promises, and memmove allows the two areas to
    // overlap.
    if (data != nullptr) std::memmove(current.fc_data, data, fs_indir_bytes);
    current.fc_tag = a;
    *block = current.fc_data;
    return 0;
}

// Maps through one block of addresses, each standing for an extent of e blocks. With e = 8, r =
// 100 and f = 130, q is 30 / 8 = 3, so entry 3 is used and the run starts at block 124. The extent
// size must not be 0 here; map_extents sees to that.
int map_level1(map_walk& w, std::uint32_t a) {
    if (fs_bad_extent(w.fh, a, static_cast<std::int32_t>(fsb_extblks(w.fh->fh_sb))) != 0)
        return map_bad_indirect;
    const std::uint64_t e = ino_iextsize(w.inode);
    const std::uint64_t q = (w.f - w.r) / e;
    if (q >= indir_entries) {
        // Moves the base past everything this level covers, so the next level counts from its own
        // first block.
        w.r += indir_entries * e;
        return map_out_of_range;
    }
    if (no_block(a)) {
        // A missing indirect block makes its whole range one hole, which is answered without
        // reading anything.
        set_run(w, 0, indir_entries * e, w.r);
        return map_found;
    }
    const unsigned char* block = nullptr;
    if (const int rc = get_indirect(w, a, 1, &block)) return rc;
    w.r += q * e;
    set_run(w, kest::load_be32(block + 4 * q), e, w.r);
    return map_found;
}

// Picks the single indirect block that covers the asked block and leaves the rest to map_level1.
// After r has moved by q * span, less than one span remains before the asked block, so map_level1
// cannot answer out of range from here.
int map_level2(map_walk& w, std::uint32_t a) {
    if (fs_bad_extent(w.fh, a, static_cast<std::int32_t>(fsb_extblks(w.fh->fh_sb))) != 0)
        return map_bad_indirect;
    const std::uint64_t span = indir_entries * ino_iextsize(w.inode);
    const std::uint64_t q = (w.f - w.r) / span;
    if (q >= indir_entries) {
        w.r += indir_entries * span;
        return map_out_of_range;
    }
    w.r += q * span;
    if (no_block(a)) {
        set_run(w, 0, span, w.r);
        return map_found;
    }
    const unsigned char* block = nullptr;
    if (const int rc = get_indirect(w, a, 2, &block)) return rc;
    return map_level1(w, kest::load_be32(block + 4 * q));
}

// Walks the direct extents in order, adding up their lengths in r, then tries the single and
// double indirect levels. With lengths 8 and 16 and f = 10, the first extent ends at 8, so r
// becomes 8 and the second is the answer, as 10 < 24. Entries after the one that matches are not
// examined.
int map_extents(map_walk& w) {
    const std::uint32_t count = fsb_directcnt(w.fh->fh_sb);
    if (count > ino_max_direct) return malformed();
    bool ended = false;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t a = ino_direct_addr(w.inode, k);
        const std::uint32_t len = ino_direct_len(w.inode, k);
        if (ended) {
            // After the (0, 0) terminator the other direct entries must be zero too; a used entry
            // behind it would be data the walk silently skipped.
            if (a != 0 || len != 0) return malformed();
            continue;
        }
        if (len == 0) {
            if (a != 0) return malformed();
            ended = true;  // (0, 0): no extent is used beyond this one
            continue;
        }
        if (w.f < w.r + len) {
            // A length of 2^31 or more turns negative in this cast, and the extent check refuses
            // it for a real block address.
            if (fs_bad_extent(w.fh, a, static_cast<std::int32_t>(len)) != 0) return malformed();
            set_run(w, a, len, w.r);
            return map_found;
        }
        w.r += len;
    }
    // The indirect levels are consulted only when the direct entries are all in use; a terminator
    // means the file's map ends there.
    if (!ended) {
        // With no indirect extent size the levels cannot be divided into entries, so any indirect
        // address contradicts the inode, and going on would divide by zero.
        if (ino_iextsize(w.inode) == 0) {
            if (ino_indir(w.inode, 0) != 0 || ino_indir(w.inode, 1) != 0) return malformed();
        } else {
            int rc = map_level1(w, ino_indir(w.inode, 0));
            if (rc == map_out_of_range) rc = map_level2(w, ino_indir(w.inode, 1));
            if (rc != map_out_of_range) return rc;
        }
    }
    // The rest of the file is a hole; past the largest file it is refused.
    set_run(w, 0, (fs_max_file_bytes >> w.shift) - w.r, w.r);
    return map_found;
}

// A typed extent descriptor.
struct typed_desc {
    std::uint32_t type;
    std::uint64_t start;  // file block
    std::uint32_t blk;
    std::uint32_t len;
    std::uint32_t dev;
};

constexpr std::uint32_t typed_end = 0;
constexpr std::uint32_t typed_indirect = 1;
constexpr std::uint32_t typed_data = 2;
constexpr std::uint32_t typed_dev_indirect = 3;
constexpr std::uint32_t typed_dev_data = 4;
constexpr std::uint32_t typed_hole = 99;

// Bytes of a descriptor of type; 0 for the end and hole types, which carry
// no more than their start; -1 for a type not known.
int typed_size(std::uint32_t type) {
    switch (type) {
        case typed_end:
        case typed_hole:
            return 0;
        case typed_indirect:
        case typed_data:
            return 16;
        case typed_dev_indirect:
        case typed_dev_data:
            return 32;
        default:
            return -1;
    }
}

// The type sits in the top byte of the first word, so it is masked off; the remaining 24 bits and
// the second word form a 56-bit file block.
std::uint64_t typed_start(const unsigned char* p) {
    return (std::uint64_t{kest::load_be32(p) & 0xFFFFFF} << 32) | kest::load_be32(p + 4);
}

// Returns a copy, which stays valid when the next indirect read overwrites the buffer the
// descriptor came from. Types without a device field keep dev at 0.
typed_desc typed_parse(const unsigned char* p) {
    typed_desc d{};
    d.type = p[0];
    d.start = typed_start(p);
    if (d.type == typed_indirect || d.type == typed_data) {
        d.blk = kest::load_be32(p + 8);
        d.len = kest::load_be32(p + 12);
    } else if (d.type == typed_dev_indirect || d.type == typed_dev_data) {
        d.blk = kest::load_be32(p + 8);
        d.len = kest::load_be32(p + 16);
        d.dev = kest::load_be32(p + 24);
    }
    return d;
}

// A descriptor of an area whose first has size bytes may be of that size or
// of a type that carries only its start.
bool typed_fits(const unsigned char* p, int size) {
    const int own = typed_size(p[0]);
    return own == 0 || own == size;
}

// The typed area of len blocks at device block blk of device dev, as a walk
// meets it depth areas below the inode's: the handle's slot for that depth
// when it holds this extent, else read into the shared buffer with the walk's
// routine and kept. The area is read as long as its extent, as far as the
// shared buffer holds, whoever reads it; only what a search can reach of it
// is kept. Null when it cannot be read.
const fs_typed_slot* typed_area(map_walk& w, int depth, std::uint32_t blk, std::uint32_t dev,
                                std::uint32_t len) {
    fs_typed_slot& slot = w.fh->fh_typed[depth];
    if (len != 0 && slot.tc_len == len && slot.tc_blk == blk && slot.tc_dev == dev) return &slot;
    slot.tc_len = 0;
    const std::uint64_t bytes =
        std::min<std::uint64_t>(std::uint64_t{len} << w.shift, bmap_indirbuf_bytes);
    if (bytes == 0) return nullptr;
    const fs_loc at{blk, 0, dev};
    const void* data = nullptr;
    if (w.read(w.fh, &at, static_cast<std::uint32_t>(bytes), bmap_indirbuf, &data) != 0)
        return nullptr;
    const auto* from = data != nullptr ? static_cast<const unsigned char*>(data) : bmap_indirbuf;
    std::memcpy(slot.tc_data, from, std::min<std::uint64_t>(bytes, fs_typed_keep));
    slot.tc_blk = blk;
    slot.tc_dev = dev;
    slot.tc_bytes = static_cast<std::uint32_t>(bytes);
    slot.tc_len = len;
    return &slot;
}

// A search of an area of n descriptors of size bytes looks at descriptors 0
// to 64 at most, so an area is never read past what its slot keeps.
static_assert(fs_typed_keep >= 65 * 32);

int map_typed(map_walk& w) {
    const unsigned char* area = ino_org(w.inode);
    std::uint64_t area_len = ino_org_bytes;
    std::uint64_t next = fs_max_file_bytes >> w.shift;
    std::uint64_t b = 0;  // where the current area's range starts
    for (int depth = 0;; ++depth) {
        if (area_len < 8) return malformed();
        const int size = typed_size(area[0]);
        if (size < 0) return malformed();
        // An end first ends the area; anything first that starts after the
        // asked block leaves a hole up to it.
        if (area[0] == typed_end || w.f < typed_start(area)) {
            if (area[0] != typed_end) next = typed_start(area);
            set_run(w, 0, next - b, b);
            break;
        }
        // A hole first, at or before the asked block, gives no descriptor
        // size to divide the area by.
        if (size == 0) return malformed();
        const std::uint64_t n = area_len / static_cast<std::uint64_t>(size);
        if (n == 0) return malformed();
        std::uint64_t idx = 0;
        for (std::uint64_t step = 32; step >= 1; step /= 2) {
            const std::uint64_t j = idx + step;
            if (j >= n) continue;
            const unsigned char* p = area + j * static_cast<std::uint64_t>(size);
            const std::uint64_t s = typed_start(p);
            if (s == 0 || s > w.f) continue;
            if (!typed_fits(p, size)) return malformed();
            idx = j;
        }
        if (idx + 1 < n) {
            const unsigned char* p = area + (idx + 1) * static_cast<std::uint64_t>(size);
            if (typed_start(p) != 0) {
                if (!typed_fits(p, size)) return malformed();
                next = typed_start(p);
            }
        }
        const typed_desc d = typed_parse(area + idx * static_cast<std::uint64_t>(size));

        if (d.type == typed_indirect || d.type == typed_dev_indirect) {
            if (depth + 1 >= typed_max_depth || no_block(d.blk)) return malformed();
            b = d.start;
            const fs_typed_slot* kept =
                typed_area(w, depth, d.blk, d.type == typed_dev_indirect ? d.dev : 0, d.len);
            if (kept == nullptr) return malformed();
            area = kept->tc_data;
            area_len = kept->tc_bytes;
            continue;
        }
        if (d.type == typed_data || d.type == typed_dev_data) {
            const std::uint64_t end = d.start + d.len;
            // Sorted descriptors do not overlap: an extent reaching past the
            // next start is damage, whichever of the two is wrong.
            if (end > next) return malformed();
            if (w.f < end) {
                if (fs_bad_extent(w.fh, d.blk, static_cast<std::int32_t>(d.len)) != 0)
                    return malformed();
                set_run(w, d.blk, d.len, d.start);
                w.res->br_dev = d.type == typed_dev_data ? d.dev : 0;
            } else {
                set_run(w, 0, next - end, end);
            }
            break;
        }
        // A hole descriptor: the hole runs from its own start to the next.
        set_run(w, 0, next - d.start, d.start);
        break;
    }
    // A zero-length run answers nothing, and asking again would give it again.
    if (w.res->br_len == 0) return malformed();
    return map_found;
}

}  // namespace

int fs_bad_extent(const fs_handle* fh, std::uint32_t blk, std::int32_t len) {
    if (blk == 0 || fs_blk_is_mark(blk)) return 0;
    const unsigned char* sb = fh->fh_sb;
    const std::uint32_t nblocks = fsb_nblocks(sb);
    // The sum is taken in 64 bits so that it cannot wrap. With 1000 blocks, an extent at 990 may
    // be 10 long but not 11.
    if (len <= 0 || blk >= nblocks ||
        std::uint64_t{blk} + static_cast<std::uint32_t>(len) > nblocks)
        return 1;
    const std::uint32_t unit0 = fsb_unit0(sb);
    const std::uint32_t unitlen = fsb_unitlen(sb);
    const auto n = static_cast<std::uint32_t>(len);
    // Only a unit length that is not 0 can place the extent inside a unit's
    // data area; without one the version rules decide.
    if (unitlen != 0) {
        // For a block in the units, this is its distance from the start of its unit's data area.
        // With unit0 = 100, unitlen = 1000 and unitdata = 50, block 1200 gives 1100 % 1000 - 50 =
        // 50.
        const std::uint32_t d =
            blk >= unit0 ? (blk - unit0) % unitlen - fsb_unitdata(sb) : blk - unit0;
        if (d + n <= fsb_unitdblks(sb)) return 0;
    }
    if (fsb_version(sb) >= 3) return 0;
    if (blk < unit0 && std::uint64_t{blk} + n <= unit0) return 0;
    return len > static_cast<std::int32_t>(fsb_unitdblks(sb)) ? 1 : 0;
}

int fs_bmap_readblk(fs_handle* fh, const fs_loc* loc, std::uint32_t len, void* dest,
                    const void** data) {
    if (data != nullptr) *data = nullptr;
    if (const int rc = fs_setloc(fh, loc)) return rc;
    return fs_read(fh, dest, len) == static_cast<long>(len) ? 0 : 1;
}

void fs_typed_cache_empty(fs_handle* fh) {
    for (fs_typed_slot& slot : fh->fh_typed) slot.tc_len = 0;
}

int bmap_bufparam(const fs_handle* fh, fs_bmapres* res, std::uint32_t hi, std::uint32_t lo) {
    res->br_buffblk = 0;
    res->br_bufoff = 0;
    res->br_buflen = 0;
    res->br_bufdblk = 0;
    if (!fsb_geometry_ok(fh->fh_sb)) {
        errno = EINVAL;
        return 32;
    }
    const std::uint32_t shift = fsb_blkshift(fh->fh_sb);
    const std::uint64_t max = bmap_maxbufsz != 0 ? bmap_maxbufsz : 8192;
    const std::uint64_t run =
        res->br_len > (~std::uint64_t{0} >> shift) ? ~std::uint64_t{0} : res->br_len << shift;
    const std::uint64_t p = join(hi, lo);
    std::uint64_t start = 0;
    std::uint64_t len = run;
    if (run > max) {
        start = (std::uint64_t{hi} << 32) | (lo - lo % max);
        len = start >= run ? 0 : std::min(max, run - start);
    }
    res->br_bufoff = static_cast<std::uint32_t>(p - start);
    res->br_buflen = static_cast<std::uint32_t>(len);
    res->br_bufdblk = res->br_blk == 0xFFFFFFFF || res->br_blk == fs_blk_overlay
                          ? res->br_blk
                          : res->br_blk + static_cast<std::uint32_t>(start >> shift);
    res->br_buffblk = (res->br_off + start) >> shift;
    return 32;
}

int fs_callback_bmap(fs_handle* fh, std::uint32_t, std::uint32_t, const unsigned char* inode,
                     std::uint32_t hi, std::uint32_t lo, std::uint32_t runoff[2], fs_bmapres* res,
                     fs_readblk_fn read) {
    if (fh == nullptr || inode == nullptr || runoff == nullptr || res == nullptr || read == nullptr)
        return malformed();
    std::memset(res, 0, sizeof *res);
    runoff[0] = runoff[1] = 0;
    if (hi >= (fs_max_file_bytes >> 32)) return map_malformed;
    if (!fsb_geometry_ok(fh->fh_sb)) return malformed();
    const std::uint64_t offset = join(hi, lo);
    map_walk w{fh, inode, read, fsb_blkshift(fh->fh_sb), offset >> fsb_blkshift(fh->fh_sb), 0, res};
    int rc = map_malformed;
    if (ino_orgtype(inode) == ino_org_extents) {
        rc = map_extents(w);
    } else if (ino_orgtype(inode) == ino_org_typed) {
        rc = map_typed(w);
    }
    if (rc != map_found) {
        std::memset(res, 0, sizeof *res);
        return rc;
    }
    // The run must hold the offset. It may end past the largest file, but
    // its end must be a byte offset, or no caller could step past it.
    const bool holds = res->br_off <= offset &&
                       res->br_len <= (~std::uint64_t{0} - res->br_off) >> w.shift &&
                       offset < res->br_off + (res->br_len << w.shift);
    if (!holds) {
        std::memset(res, 0, sizeof *res);
        return malformed();
    }
    const std::uint64_t in_run = offset - res->br_off;
    runoff[0] = high(in_run);
    runoff[1] = low(in_run);
    bmap_bufparam(fh, res, runoff[0], runoff[1]);
    return map_found;
}

int fs_bmap(fs_handle* fh, std::uint32_t ino, std::uint32_t fsetidx, const unsigned char* inode,
            std::uint32_t hi, std::uint32_t lo, std::uint32_t runoff[2], fs_bmapres* res) {
    return fs_callback_bmap(fh, ino, fsetidx, inode, hi, lo, runoff, res, fs_bmap_readblk);
}
