// Finding the filesets.
#include "tools/zrfsck/zrfsck_filesets.h"

#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "fslib/device_io.h"
#include "fslib/fileset_location.h"
#include "fslib/filesets.h"
#include "fslib/inode_data.h"
#include "fslib/offset_words.h"
#include "fslib/structural_walk.h"
#include "tools/zrfsck/zrfsck_inodes.h"

namespace zrfsck {
namespace {

using namespace offset_words;

// Builds the fileset table in two passes over structural files the OLT names. find_filesets first
// walks the fileset header file, and header_walk turns its blocks into entries of the table;
// find_usage then walks the usage file and sets usage_found on those same entries, so it has to
// come second. Within the first pass order matters as well: the inode-list inodes of user filesets
// are read through the structural fileset's own list inode, which its header must have supplied
// before theirs. Reads draw on the work allowance in check_context, and broken rules become
// findings while the walk goes on wherever it can.
constexpr std::uint32_t structural_index = 1;

std::string type_text(const unsigned char* ip) { return hex(ino_type(ip)); }

// Reads inode ino of an inode list lying in the initial extents (the
// structural fileset's own list inodes), as an open reads it.
bool read_structural_list_inode(check_context& ctx, const fs_olt_info& olt,
                                const unsigned char* hdr, std::uint32_t ino, unsigned char* dest) {
    // spend comes first so that nothing is read once the work is used up; the caller sees false
    // then, just as for a failed read.
    return ctx.spend() && read_initial_inode(ctx.fh, olt, hdr, ino, dest);
}

// EINVAL is how the map check tells damage, and strerror would say no more than "Invalid
// argument"; other codes keep the system's words.
std::string damage_text(int err) {
    if (err == EINVAL)
        return "its map is damaged (a run past its size or its ino_blocks, a device block named "
               "twice, a mark or an extent that cannot be mapped)";
    return std::strerror(err);
}

// State carried from one header block to the next. see is called once for each block in file
// order, and what it does with a header depends on those before it.
struct header_walk {
    check_context& ctx;
    const fs_olt_info& olt;
    fileset_table& table;
    // Once set, see drops the user headers that follow; entries taken earlier stay in the table.
    bool second_structural = false;
    // Set when the structural list inode has been read into the table. Until then list_inode_ok
    // has nothing to read through, so no user fileset can become walkable.
    bool structural_sound = false;
    // Indexes of the user headers met, damaged ones included, so that a later header cannot stand
    // in for a damaged first one.
    std::unordered_set<std::uint32_t> seen{};
    bool full = false;

    void find(finding_kind kind, std::uint32_t index, std::string text) {
        ctx.find_at(kind, index, std::nullopt, std::nullopt, std::move(text));
    }

    // Before version 3 the second list, its count and the usage position keep their zeros:
    // ilist2ino 0 means no second list, and usage_block 0 lets an entry in any block of the usage
    // file count.
    fileset_entry entry_of(const unsigned char* blk, std::uint64_t fb) const {
        fileset_entry e;
        e.index = fsh_index(blk);
        e.header_block = fb;
        e.ninodes = fsh_ninodes(blk);
        e.ilistino = fsh_ilistino(blk);
        if (ctx.version >= 3) {
            e.ilist2ino = fsh_ilist2ino(blk);
            e.ninodes2 = fsh_ninodes2(blk);
            // The shift turns a byte position in the usage file into a block number: with
            // 1024-byte blocks (shift 10), position 5120 gives block 5.
            e.usage_block = (fsh_usepos(blk) & fsb_blkmask(ctx.sb)) >> ctx.shift;
        }
        e.nextidx = fsh_nextidx(blk);
        return e;
    }

    void take_structural(const unsigned char* blk, std::uint64_t fb, bool sound) {
        if (table.structural_found) {
            second_structural = true;
            find(finding_kind::fileset_open, structural_index,
                 "a second header of the structural fileset at block " + std::to_string(fb) +
                     " of the fileset header file: no fileset whose header follows it can be "
                     "opened");
            return;
        }
        // Set even for a damaged header: it still counts as the first, so a later one is reported
        // as the second, and user headers after it are not reported as coming before it.
        table.structural_found = true;
        if (!sound) return;
        fileset_entry& e = table.structural;
        e = entry_of(blk, fb);
        // The inode is read straight into the table because read_structural_inode later uses that
        // copy to find every other inode of the structural list.
        if (!read_structural_list_inode(ctx, olt, blk, e.ilistino, table.structural_ilist) ||
            ino_type(table.structural_ilist) != ino_type_ilist) {
            find(finding_kind::structural_inode, structural_index,
                 "its inode-list inode " + std::to_string(e.ilistino) +
                     " cannot be read from the initial extents as an inode list");
            return;
        }
        // A bad second list is reported but only leaves have_ilist2 false; the structural fileset
        // is still walked by its first list.
        if (e.ilist2ino != 0) {
            if (read_structural_list_inode(ctx, olt, blk, e.ilist2ino, table.structural_ilist2) &&
                ino_type(table.structural_ilist2) == ino_type_ilist) {
                table.have_ilist2 = true;
            } else {
                find(finding_kind::structural_inode, structural_index,
                     "its second inode-list inode " + std::to_string(e.ilist2ino) +
                         " cannot be read from the initial extents as an inode list");
            }
        }
        e.walkable = true;
        structural_sound = true;
    }

    // Whether an inode-list inode of a user fileset reads as one.
    bool list_inode_ok(std::uint32_t index, std::uint32_t ino, const char* which) {
        unsigned char image[ino_image_bytes];
        // Needs table.structural_ilist to be filled; take_user sees to that by testing
        // structural_sound first.
        if (!read_structural_inode(ctx, table, ino, image)) {
            find(finding_kind::structural_inode, index,
                 std::string("its ") + which + " inode " + std::to_string(ino) +
                     " cannot be read from the structural fileset's inode list");
            return false;
        }
        if (ino_type(image) != ino_type_ilist) {
            find(finding_kind::structural_inode, index,
                 std::string("its ") + which + " inode " + std::to_string(ino) + " is of type " +
                     type_text(image) + ", not an inode list (" + hex(ino_type_ilist) + ")");
            return false;
        }
        return true;
    }

    void take_user(const unsigned char* blk, std::uint64_t fb, bool sound) {
        const std::uint32_t index = fsh_index(blk);
        // A repeated index is dropped without a finding, and before the limit is tested, so that a
        // repeat alone never brings on the limit warning.
        if (seen.count(index) != 0) return;
        if (seen.size() >= max_filesets) {
            if (!full)
                ctx.warn("more than " + std::to_string(max_filesets) +
                         " filesets: those after are not checked");
            full = true;
            return;
        }
        // Noted before the soundness test: a damaged header uses up its index but adds no entry to
        // users.
        seen.insert(index);
        if (!sound) return;
        fileset_entry e = entry_of(blk, fb);
        if (!table.structural_found) {
            find(finding_kind::fileset_open, index,
                 "its header (block " + std::to_string(fb) +
                     " of the fileset header file) comes before the structural fileset's");
        }
        // The order of the operands matters: without a sound structural list there is nothing to
        // read the inode through, and the structural fileset's own finding already tells why.
        e.walkable = structural_sound && list_inode_ok(index, e.ilistino, "inode-list");
        // Unlike the structural fileset, a user fileset with a bad second list is not walked at
        // all.
        if (e.walkable && ctx.version >= 3 && e.ilist2ino != 0)
            e.walkable = list_inode_ok(index, e.ilist2ino, "second inode-list");
        // Kept even when not walkable, so that find_usage still looks for its usage entry.
        table.users.push_back(e);
    }

    void see(const unsigned char* blk, std::uint64_t fb) {
        const std::uint32_t format = fsh_format(blk);
        if (format == 0) return;  // the block holds no header
        const std::uint32_t index = fsh_index(blk);
        const std::string where = "header at block " + std::to_string(fb) +
                                  " of the fileset header file";
        const char* consequence = index == structural_index ? "; no fileset can be opened" : "";
        bool sound = true;
        // An unknown format is not tested for its checksum, since the format decides where the
        // checksum lies: formats 1 and 3 keep it at one offset, 2 and 4 at another.
        if (format > 4) {
            find(finding_kind::header_format, index,
                 where + " is of format " + std::to_string(format) + " (formats 1 to 4 are known)" +
                     consequence);
            sound = false;
        } else if (fset_checksum_ok(blk, ctx.blksize) == 0) {
            find(finding_kind::header_checksum, index,
                 where + ": its checksum is " +
                     hex(kest::load_be32(blk + (format == 1 || format == 3 ? fsh_off::checksum13
                                                                           : fsh_off::checksum24))) +
                     ", the sum of its words " + hex(fset_getchecksum(blk, ctx.blksize)) +
                     consequence);
            sound = false;
        }
        // Damaged headers are passed on too, with sound false, so that their index still counts as
        // met.
        if (index == structural_index) {
            take_structural(blk, fb, sound);
        } else if (!second_structural) {
            take_user(blk, fb, sound);
        }
    }
};

// A structural file the OLT names: its inode read and of the type it must
// be. false (reported) when it is not.
bool read_named_file(check_context& ctx, const fs_olt_info& olt, std::uint32_t ino,
                     std::uint32_t type, const char* what, unsigned char* image) {
    if (!ctx.spend() || fs_read_sinode(ctx.fh, olt, ino, image) != 0) {
        ctx.find_at(finding_kind::structural_inode, structural_index, ino, std::nullopt,
                    std::string(what) + " named by the OLT cannot be read from the initial "
                                        "extents");
        return false;
    }
    if (ino_type(image) != type) {
        ctx.find_at(finding_kind::structural_inode, structural_index, ino, std::nullopt,
                    std::string(what) + " named by the OLT is of type " + type_text(image) +
                        ", not " + hex(type));
        return false;
    }
    return true;
}

// Walks a structural file's blocks after its whole map is checked. false
// (reported) when the map is damaged; a block that cannot be read is
// reported and passed over.
template <class See>
bool walk_structural_file(check_context& ctx, std::uint32_t ino, const unsigned char* image,
                          const char* what, See&& see) {
    // Cleared so that damage_text cannot report a code left over from some earlier call.
    errno = 0;
    if (fs_check_structural_map(ctx.fh, image) != 0) {
        ctx.find_at(finding_kind::bad_map, structural_index, ino, std::nullopt,
                    std::string(what) + " cannot be walked: " + damage_text(errno));
        return false;
    }
    structural_blocks blocks(ctx.fh, image);
    if (!blocks.ok()) throw std::bad_alloc();
    // next is given the address of fb, so the number used below is the one it leaves there; the
    // loop then steps past it, after an unreadable block as well.
    for (std::uint64_t fb = 0;; ++fb) {
        // Running out of work still counts as walked: false is kept for a damaged map, and spend
        // has already given its warning.
        if (!ctx.spend()) return true;
        const int got = blocks.next(&fb);
        if (got == 0) return true;
        if (got < 0) {
            ctx.find_at(finding_kind::read_error, structural_index, ino, std::nullopt,
                        std::string(what) + ": its block " + std::to_string(fb) +
                            " cannot be read: " + std::strerror(errno != 0 ? errno : EIO));
            continue;
        }
        see(blocks.block(), fb);
    }
}

void find_usage(check_context& ctx, const fs_olt_info& olt, fileset_table& table) {
    unsigned char image[ino_image_bytes];
    const char* what = "the fileset usage file";
    bool walked = read_named_file(ctx, olt, olt.oi_usage_ino, ino_type_usage, what, image);
    if (walked) {
        // Holds pointers into table.users, so that vector must not grow while the map is in use;
        // the header walk is over by now.
        std::unordered_map<std::uint32_t, fileset_entry*> by_index;
        if (table.structural_found) by_index[structural_index] = &table.structural;
        for (fileset_entry& e : table.users) by_index.emplace(e.index, &e);
        const std::uint32_t entry = ctx.version >= 3 ? 64 : 16;
        walked = walk_structural_file(
            ctx, olt.oi_usage_ino, image, what, [&](const unsigned char* blk, std::uint64_t fb) {
                // The bound keeps the four-byte load inside the block. A 1024-byte block holds 16
                // entries of 64 bytes or 64 entries of 16 bytes, each beginning with its fileset's
                // index.
                for (std::uint32_t at = 0; at + 4 <= ctx.blksize; at += entry) {
                    const auto it = by_index.find(kest::load_be32(blk + at));
                    // An entry in a block before the one the header points to does not count.
                    if (it != by_index.end() && fb >= it->second->usage_block)
                        it->second->usage_found = true;
                }
            });
        // The usage file is an inode of the structural fileset: its own
        // extents are checked with that fileset's inodes, or here when that
        // fileset is not walked.
        if (!walked && !table.structural.walkable)
            check_inode(ctx, structural_index, olt.oi_usage_ino, 0, image);
    }
    // After a failed walk usage_found says nothing, and going on would report every fileset as
    // lacking an entry.
    if (!walked) return;
    // From version 4 on a fileset may have no usage entry; before, an open needs it.
    if (ctx.version >= 4) return;
    const auto need = [&](const fileset_entry& e) {
        if (!e.usage_found)
            ctx.find_at(finding_kind::fileset_open, e.index, std::nullopt, std::nullopt,
                        "it has no entry in the fileset usage file, which an open needs before "
                        "version 4");
    };
    if (table.structural.walkable) need(table.structural);
    for (const fileset_entry& e : table.users) need(e);
}

}  // namespace

bool read_structural_inode(check_context& ctx, const fileset_table& table, std::uint32_t ino,
                           unsigned char* dest) {
    // The quotient picks the block and the remainder the slot in it: with 8 inodes to a 1024-byte
    // block, inode 19 lies in the block at offset 2048, slot 3. The slots are an inode size apart,
    // but ino_image_bytes are copied.
    const std::uint64_t per_block = fsb_inoperblk(ctx.sb);
    const std::uint64_t off = (ino / per_block) << ctx.shift;
    std::vector<unsigned char> block(ctx.blksize);
    if (!ctx.spend() || fs_b_readi(ctx.fh, table.structural_ilist, block.data(), high(off), low(off),
                                   ctx.blksize) != 0)
        return false;
    std::memcpy(dest, block.data() + (ino % per_block) * fsb_inodesize(ctx.sb), ino_image_bytes);
    return true;
}

void find_filesets(check_context& ctx, const fs_olt_info& olt, fileset_table* table) {
    unsigned char image[ino_image_bytes];
    const char* what = "the fileset header file";
    const std::uint32_t ino = olt.oi_fsethdr_ino;
    // The finding is already made; the table stays empty and no usage entry is looked for.
    if (!read_named_file(ctx, olt, ino, ino_type_fsethdr, what, image)) return;
    header_walk walk{ctx, olt, *table};
    if (!walk_structural_file(ctx, ino, image, what,
                              [&](const unsigned char* blk, std::uint64_t fb) { walk.see(blk, fb); })) {
        // No fileset is found: the header file's own extents are checked here.
        check_inode(ctx, structural_index, ino, 0, image);
        return;
    }
    if (!table->structural_found)
        ctx.find_at(finding_kind::fileset_open, structural_index, std::nullopt, std::nullopt,
                    "the fileset header file holds no header of the structural fileset");
    find_usage(ctx, olt, *table);
}

}  // namespace zrfsck
