// Listing, opening and finding filesets.
#include "fslib/filesets.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "fslib/block_map.h"
#include "fslib/fileset_location.h"
#include "fslib/inode_image.h"
#include "fslib/inodes.h"
#include "fslib/structural_walk.h"
#include "fslib/super_block.h"
#include "runtime/messages.h"

namespace {

// Decides only what gets listed: fset_indices passes over a block that fails here, whereas
// fileset_search gives up on a bad block that carries an index it needs.
bool valid_header(const unsigned char* blk, std::uint32_t len) {
    const std::uint32_t format = fsh_format(blk);
    return format >= 1 && format <= 4 && fset_checksum_ok(blk, len) != 0;
}

// The structural fileset as a walk of the header file has met it: its
// header and its inode-list inode, through which the other filesets' inode
// lists are read. It must come before them. The block of its inode list read
// last is kept: neighbouring filesets' inode-list inodes share blocks.
struct structural_fileset {
    bool seen = false;
    unsigned char header[fsh_bytes] = {};
    unsigned char ilist[ino_image_bytes] = {};
    inode_list_block list_block;
};

// The header block of the structural fileset (index 1), met by a walk:
// false when the walk fails there, on a damaged header, on a second one, or
// on an inode-list inode that cannot be read.
bool take_structural(fs_handle* fh, const fs_olt_info& olt, structural_fileset& s,
                     const unsigned char* blk) {
    if (fsh_format(blk) > 4 || fset_checksum_ok(blk, fsb_blksize(fh->fh_sb)) == 0 || s.seen)
        return false;
    std::memcpy(s.header, blk, fsh_bytes);
    s.seen = true;
    return read_initial_inode(fh, olt, s.header, fsh_ilistino(s.header), s.ilist) &&
           ino_type(s.ilist) == ino_type_ilist;
}

// The first header block of user fileset x, met by a walk: its header and
// inode-list inodes into fset. false when the fileset cannot be opened.
bool take_user_header(fs_handle* fh, structural_fileset& s, const unsigned char* blk,
                      fset_handle* fset) {
    if (fsh_format(blk) > 4 || fset_checksum_ok(blk, fsb_blksize(fh->fh_sb)) == 0) return false;
    std::memcpy(fset->fst_header, blk, fsh_bytes);
    if (!s.seen ||
        !read_list_inode(fh, s.ilist, s.list_block, fsh_ilistino(blk), fset->fst_ilist) ||
        ino_type(fset->fst_ilist) != ino_type_ilist)
        return false;
    const std::uint32_t ino2 = fsh_ilist2ino(blk);
    if (fsb_version(fh->fh_sb) < 3 || ino2 == 0) return true;
    return read_list_inode(fh, s.ilist, s.list_block, ino2, fset->fst_ilist2) &&
           ino_type(fset->fst_ilist2) == ino_type_ilist;
}

// The usage file's inode, named by the OLT.
bool read_usage_inode(fs_handle* fh, const fs_olt_info& olt, unsigned char* dest) {
    return fs_read_sinode(fh, olt, olt.oi_usage_ino, dest) == 0 &&
           ino_type(dest) == ino_type_usage;
}

// The block of the usage file a fileset's entry is looked for from: that of
// fsh_usepos on version 3 and later, else the first.
std::uint64_t usage_first_block(const unsigned char* sb, const unsigned char* hdr) {
    if (fsb_version(sb) < 3) return 0;
    return (fsh_usepos(hdr) & fsb_blkmask(sb)) >> fsb_blkshift(sb);
}

std::uint32_t usage_entry_bytes(const unsigned char* sb) { return fsb_version(sb) >= 3 ? 64 : 16; }

// Looks for fileset x's usage entry from its first block on and copies it
// into fset. Whether the open may go on: the entry is found, or the file
// system is of version 4 or later, where a fileset may have none.
bool find_usage(fs_handle* fh, const fs_olt_info& olt, fset_handle* fset, std::uint32_t x) {
    const unsigned char* sb = fh->fh_sb;
    unsigned char usage_file[ino_image_bytes];
    if (!read_usage_inode(fh, olt, usage_file)) return false;
    const std::uint32_t size = fsb_blksize(sb);
    const std::uint32_t entry = usage_entry_bytes(sb);
    bool matched = false;
    const int used = fs_walk_structural(
        fh, usage_file, usage_first_block(sb, fset->fst_header), [&](const unsigned char* blk) {
            for (std::uint32_t at = 0; at + 4 <= size; at += entry) {
                if (kest::load_be32(blk + at) != x) continue;
                // The entry is copied only as far as its block reaches.
                std::memcpy(fset->fst_usage, blk + at,
                            std::min<std::uint32_t>(fset_usage_bytes, size - at));
                matched = true;
                return fs_visit::stop;
            }
            return fs_visit::go_on;
        });
    if (used < 0) return false;
    return matched || fsb_version(sb) >= 4;
}

// What the search of every fileset starts from: a sound inode geometry, the
// OLT and the header file's inode.
bool read_header_file(fs_handle* fh, fs_olt_info* olt, unsigned char* hdr_file) {
    return fsb_inode_geometry_ok(fh->fh_sb) && fs_read_olt(fh, olt) == 0 &&
           fs_read_sinode(fh, *olt, olt->oi_fsethdr_ino, hdr_file) == 0;
}

// Finds fileset x on a file system of version 2 or later and fills fset.
bool fileset_search(fs_handle* fh, fset_handle* fset, std::uint32_t x) {
    fs_olt_info olt;
    unsigned char hdr_file[ino_image_bytes];
    if (!read_header_file(fh, &olt, hdr_file)) return false;
    structural_fileset s;
    bool found = false;
    const int walked = fs_walk_structural(fh, hdr_file, 0, [&](const unsigned char* blk) {
        const std::uint32_t index = fsh_index(blk);
        if (index == fset_structural) {
            if (!take_structural(fh, olt, s, blk)) return fs_visit::fail;
            if (x != fset_structural) return fs_visit::go_on;
            std::memcpy(fset->fst_header, s.header, fsh_bytes);
            std::memcpy(fset->fst_ilist, s.ilist, ino_image_bytes);
        } else if (index != x) {
            return fs_visit::go_on;
        } else if (!take_user_header(fh, s, blk, fset)) {
            return fs_visit::fail;
        }
        found = true;
        return fs_visit::stop;
    });
    if (walked < 0 || !found) return false;

    const std::uint32_t ino2 = fsh_ilist2ino(s.header);
    if (x == fset_structural && fsb_version(fh->fh_sb) >= 3 && ino2 != 0 &&
        (!read_initial_inode(fh, olt, s.header, ino2, fset->fst_ilist2) ||
         ino_type(fset->fst_ilist2) != ino_type_ilist))
        return false;
    return find_usage(fh, olt, fset, x);
}

// The made-up header of a version 1 file system's one fileset. Its inode
// list is read with the super block's geometry, which must hold first: a
// fileset of impossible blocks or inodes is not there to open.
bool make_v1_fileset(const fs_handle* fh, fset_handle* fset) {
    const unsigned char* sb = fh->fh_sb;
    const std::uint32_t unitinos = fsb_v1_unitinos(sb);
    if (!fsb_inode_geometry_ok(sb) || unitinos == 0) return false;
    unsigned char* hdr = fset->fst_header;
    kest::store_be32(hdr + 0x00, 1);
    kest::store_be32(hdr + 0x04, fset_default);
    kest::store_be32(hdr + 0x08, fsb_word(sb, fsb_off::v1_fset_word2));
    kest::store_be32(hdr + 0x0C, fsb_word(sb, fsb_off::v1_fset_word3));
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
    kest::store_be32(fset->fst_usage + 4,
                     fsb_blklimit(sb) - fsb_word(sb, fsb_off::v1_usage_deduction));
    return true;
}

// A name may fill all 128 bytes of the field with no NUL, so the length is counted up to that
// bound. Comparing lengths first keeps "A" from matching "AB".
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

const char* name_not_found(const char* name) {
    return fs_err_fmt(fs_errbuf, ":0020:%sfileset `%s' not found\n", zr_msg_prefix,
                      name != nullptr ? name : "<default>");
}

// A user fileset that fset_get may open, and what opening it would do, as
// one walk over the header file and one over the usage file find it out for
// every such fileset at once.
struct candidate {
    enum state_t : std::uint8_t { unseen, header_read, opens, fails };
    std::uint32_t index = 0;
    state_t state = unseen;
    bool chosen = false;   // its header holds the name asked, or the default flag
    bool looking = false;  // the usage walk has reached its first block
    std::uint64_t usage_block = 0;
};

candidate* find_candidate(std::vector<candidate>& c, std::uint32_t index) {
    const auto before = [](const candidate& k, std::uint32_t i) { return k.index < i; };
    const auto at = std::lower_bound(c.begin(), c.end(), index, before);
    return at != c.end() && at->index == index ? &*at : nullptr;
}

void fail_where(std::vector<candidate>& c, candidate::state_t from) {
    for (candidate& k : c)
        if (k.state == from) k.state = candidate::fails;
}

// The header walk of each candidate's open, all in one: every open walks the
// header file from its start to the first block of its own index, taking the
// structural fileset's blocks on the way, so one walk that takes them once
// meets each candidate's first block in the state its own walk would. A
// failure of the walk, or of a structural block, fails every open whose
// header lies beyond it.
void read_candidate_headers(fs_handle* fh, const fs_olt_info& olt, const unsigned char* hdr_file,
                            const char* name, std::vector<candidate>& c) {
    std::size_t unseen = c.size();
    structural_fileset s;
    fset_handle scratch{};
    fs_walk_structural(fh, hdr_file, 0, [&](const unsigned char* blk) {
        const std::uint32_t index = fsh_index(blk);
        if (index == fset_structural)
            return take_structural(fh, olt, s, blk) ? fs_visit::go_on : fs_visit::fail;
        candidate* k = find_candidate(c, index);
        if (k == nullptr || k->state != candidate::unseen) return fs_visit::go_on;
        --unseen;
        if (take_user_header(fh, s, blk, &scratch)) {
            k->state = candidate::header_read;
            k->chosen = name != nullptr ? name_matches(blk, name)
                                        : (fsh_flags(blk) & fsh_flag_default) != 0;
            k->usage_block = usage_first_block(fh->fh_sb, blk);
        } else {
            k->state = candidate::fails;
        }
        return unseen == 0 ? fs_visit::stop : fs_visit::go_on;
    });
    // The walk ended, or failed, before these headers.
    fail_where(c, candidate::unseen);
}

// The usage walk of each candidate's open, all in one. Each open checks the
// usage file's map whole, then reads it from its own first block to its
// entry; one walk over the blocks takes up each candidate at its first block,
// so a block that cannot be mapped or read fails exactly the opens whose walk
// has reached it and not found its entry before.
void find_candidate_usage(fs_handle* fh, const fs_olt_info& olt, std::vector<candidate>& c,
                          std::vector<candidate*>& order) {
    const unsigned char* sb = fh->fh_sb;
    order.clear();
    for (candidate& k : c)
        if (k.state == candidate::header_read) order.push_back(&k);
    if (order.empty()) return;
    unsigned char usage_file[ino_image_bytes];
    if (!read_usage_inode(fh, olt, usage_file) || fs_check_structural_map(fh, usage_file) != 0)
        return fail_where(c, candidate::header_read);
    structural_blocks blocks(fh, usage_file);
    if (!blocks.ok()) return fail_where(c, candidate::header_read);
    std::sort(order.begin(), order.end(), [](const candidate* a, const candidate* b) {
        return a->usage_block < b->usage_block;
    });

    const std::uint32_t size = fsb_blksize(sb);
    const std::uint32_t entry = usage_entry_bytes(sb);
    // In order: those before next are looking; those before settled were
    // looking when a block failed, and are decided.
    std::size_t next = 0;
    std::size_t settled = 0;
    std::size_t open = order.size();
    for (std::uint64_t fb = order[0]->usage_block; open > 0; ++fb) {
        const int got = blocks.next(&fb);
        if (got == 0) break;
        for (; next < order.size() && order[next]->usage_block <= fb; ++next)
            order[next]->looking = true;
        if (got < 0) {
            for (; settled < next; ++settled) {
                if (order[settled]->state != candidate::header_read) continue;
                order[settled]->state = candidate::fails;
                --open;
            }
            continue;
        }
        for (std::uint32_t at = 0; at + 4 <= size; at += entry) {
            candidate* k = find_candidate(c, kest::load_be32(blocks.block() + at));
            if (k == nullptr || k->state != candidate::header_read || !k->looking) continue;
            k->state = candidate::opens;
            --open;
        }
    }
    // No entry: from version 4 on a fileset may have none.
    for (candidate* k : order)
        if (k->state == candidate::header_read)
            k->state = fsb_version(sb) >= 4 ? candidate::opens : candidate::fails;
}

// fset_get as opening each entry in turn: where opens read nothing (the one
// made-up fileset of a version 1 file system), or where the memory to decide
// them all at once could not be had.
const char* get_by_opening(fs_handle* fh, fset_handle* fset, const char* name, int first) {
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
    return name_not_found(name);
}

}  // namespace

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
    // claims; the walk reads no more blocks than the file holds.
    std::vector<std::uint32_t> found;
    bool no_memory = false;
    const int walked = fs_walk_structural(fh, hdr_file, 0, [&](const unsigned char* blk) {
        if (!valid_header(blk, size)) return fs_visit::go_on;
        if (found.size() >= INT_MAX) return fs_visit::fail;
        try {
            found.push_back(fsh_index(blk));
        } catch (const std::bad_alloc&) {
            no_memory = true;
            return fs_visit::fail;
        }
        return fs_visit::go_on;
    });
    if (no_memory) errno = ENOMEM;
    if (walked < 0) return -1;
    auto* table = static_cast<std::uint32_t*>(
        std::malloc(std::max<std::size_t>(found.size(), 1) * sizeof(std::uint32_t)));
    if (table == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    std::copy(found.begin(), found.end(), table);
    fh->fh_fsetidx = table;
    fh->fh_nfsets = static_cast<int>(found.size());
    return 0;
}

int fset_close(fset_handle* fset) {
    // The handle holds its data inline and owns no memory, so zeroing is all that closing takes.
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
    if (fsb_version(fh->fh_sb) == 1) return get_by_opening(fh, fset, name, first);

    // Opening each entry in turn would walk the header file again from its
    // start for each: what every open would do is found in one walk of it
    // and one of the usage file, and the answer is then taken in the table's
    // order, as the opens one after the other would give it: the first entry
    // that would fail to open fails the search, unless one before it answered.
    std::vector<candidate> c;
    std::vector<candidate*> order;
    try {
        for (int i = first; i < fh->fh_nfsets; ++i)
            if (fh->fh_fsetidx[i] >= fset_default) c.push_back({.index = fh->fh_fsetidx[i]});
        const auto by_index = [](const candidate& a, const candidate& b) {
            return a.index < b.index;
        };
        const auto same_index = [](const candidate& a, const candidate& b) {
            return a.index == b.index;
        };
        std::sort(c.begin(), c.end(), by_index);
        c.erase(std::unique(c.begin(), c.end(), same_index), c.end());
        order.reserve(c.size());
    } catch (const std::bad_alloc&) {
        return get_by_opening(fh, fset, name, first);
    }
    fs_olt_info olt;
    unsigned char hdr_file[ino_image_bytes];
    if (read_header_file(fh, &olt, hdr_file)) {
        read_candidate_headers(fh, olt, hdr_file, name, c);
        find_candidate_usage(fh, olt, c, order);
    } else {
        fail_where(c, candidate::unseen);
    }

    bool have_default = false;
    for (int i = first; i < fh->fh_nfsets; ++i) {
        const std::uint32_t index = fh->fh_fsetidx[i];
        if (index < fset_default) continue;
        const candidate* k = find_candidate(c, index);
        if (k->state != candidate::opens) {
            fset_close(fset);
            return not_found(index);
        }
        if (k->chosen) return fset_open(fh, fset, index);
        if (index == fset_default) have_default = true;
    }
    fset_close(fset);
    if (name == nullptr && have_default) return fset_open(fh, fset, fset_default);
    return name_not_found(name);
}
