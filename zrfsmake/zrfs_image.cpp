// Layout of a zrfs image: geometry, block allocation inside the allocation
// units' data areas, inode placement, block maps, and the structures that
// describe them (headers, usage entries, OLT, super block).
#include "zrfsmake/zrfs_image.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <set>
#include <stdexcept>

#include "host/big_endian.h"

namespace kest::zrfsmake {
namespace {

constexpr std::uint32_t fs_magic = 0xA501FCF5;
constexpr std::uint32_t olt_magic = 0xA504FCF5;
constexpr std::uint32_t olt_header_len = 56;
constexpr std::uint32_t type_header_file = 0x10000000;
constexpr std::uint32_t type_ilist = 0x20000000;
constexpr std::uint32_t type_usage = 0x40000000;
// The part of an inode that place_file fills. The organisation area starts at 0x50 and ends at 80
// + 96 = 176, inside these 184 bytes.
constexpr std::uint32_t inode_image = 184;
constexpr std::uint32_t org_area = 96;
constexpr std::uint32_t indirect_bytes = 8192;
constexpr std::uint32_t indirect_entries = 2048;
// 128 bytes between the name at 0xB8 and the next field at 0x138. Names must be shorter than this,
// so at least one zero byte ends them.
constexpr std::uint32_t name_area = 0x138 - 0xB8;

[[noreturn]] void refuse(const std::string& why) {
    throw std::invalid_argument("zrfs image: " + why);
}

// A description that would fit a larger device.
[[noreturn]] void refuse_full(const std::string& why) { throw image_full("zrfs image: " + why); }

// Distance from one OLT record to the next: the length rounded up to 8, so 12 steps 16 and 20
// steps 24. A length of 0 still steps 8, otherwise the next record would land on the same bytes.
std::uint32_t step_of(std::uint32_t length) {
    return length == 0 ? 8 : (length + 7) & ~std::uint32_t{7};
}

// Rounds up, and refuses a quotient over 32 bits instead of cutting it short. b must not be zero.
std::uint32_t ceil_div(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t q = (a + b - 1) / b;
    if (q > 0xFFFFFFFFu) refuse("a count does not fit in 32 bits");
    return static_cast<std::uint32_t>(q);
}

// Writes one typed-extent descriptor. The first word holds the type in its top byte and bits 32 to
// 55 of the start block below it. Without a device the descriptor takes 16 bytes with the length
// at 12; with one it takes 32 bytes, the length at 16 and the device at 24. The other bytes are
// left alone, so the caller passes a zeroed buffer.
void put_desc(unsigned char* p, std::uint32_t type, std::uint64_t start, std::uint32_t block,
              std::uint32_t length, std::optional<std::uint32_t> device) {
    store_be32(p, (type << 24) | static_cast<std::uint32_t>((start >> 32) & 0xFFFFFF));
    store_be32(p + 4, static_cast<std::uint32_t>(start));
    store_be32(p + 8, block);
    if (device) {
        store_be32(p + 16, length);
        store_be32(p + 24, *device);
    } else {
        store_be32(p + 12, length);
    }
}

// The length a record has when the description gives none: 8 bytes of header and 4 for each word.
// For a record without words it must agree with the words write_olt fills in by type, because
// plan_geometry sizes the OLT from it. Type 2 gives 12, type 6 gives 20, and type 4 with two
// initial extents gives 16.
std::uint32_t natural_length(const olt_record_desc& r, std::uint32_t ninitial) {
    std::size_t words = r.words.size();
    if (words == 0) {
        switch (r.type) {
            case 2:
            case 3:
                words = 1;
                break;
            case 4:
                words = ninitial;
                break;
            case 6:
                words = 3;
                break;
            default:
                break;
        }
    }
    return static_cast<std::uint32_t>(8 + 4 * words);
}

}  // namespace

// Hands out runs of blocks inside the units' data areas, moving forward only,
// around blocks a description placed itself.
class zrfs_image::allocator {
public:
    explicit allocator(const image_layout& l) : l_(l) {}

    // Marks a run at a fixed place as used. Checking the two neighbours is enough, since the
    // recorded runs never overlap: the one starting at or before at must end by at, and the next
    // must not start inside the new run. With 10 to 13 taken, a run at 12 is refused and a run at
    // 14 is accepted. The cursor does not move.
    void reserve(std::uint32_t at, std::uint32_t n) {
        if (n == 0 || std::uint64_t{at} + n > l_.nblocks)
            refuse("blocks " + std::to_string(at) + "+" + std::to_string(n) +
                   " lie outside the image");
        auto next = used_.upper_bound(at);
        if ((next != used_.begin() && std::prev(next)->second > at) ||
            (next != used_.end() && next->first < std::uint64_t{at} + n))
            refuse("blocks " + std::to_string(at) + "+" + std::to_string(n) + " are already taken");
        used_[at] = std::uint64_t{at} + n;
    }

    // Finds the first gap of n blocks at or after the cursor, within one unit's data area, and
    // marks it used. A run longer than a data area is refused at once, since no unit could hold
    // it.
    std::uint32_t take(std::uint32_t n) {
        if (n == 0 || n > l_.unitdblks)
            refuse_full("a run of " + std::to_string(n) + " blocks does not fit in a unit's data area");
        for (;;) {
            const std::uint64_t unit = l_.unit0 + std::uint64_t{unit_} * l_.unitlen;
            if (unit >= l_.nblocks) refuse_full("no room for " + std::to_string(n) + " more blocks");
            const std::uint64_t area = unit + l_.unitdata;
            // The last unit may be cut short by the end of the image. If its data area starts past
            // that end, the inner loop does not run.
            const std::uint64_t end = std::min<std::uint64_t>(area + l_.unitdblks, l_.nblocks);
            // After a move to the next unit the cursor still points into the old one, so the
            // search starts at the new data area.
            std::uint64_t c = std::max(cursor_, area);
            while (c + n <= end) {
                auto next = used_.upper_bound(c);
                if (next != used_.begin() && std::prev(next)->second > c) {
                    c = std::prev(next)->second;
                } else if (next != used_.end() && next->first < c + n) {
                    // Jumps past the run in the way. With 12 and 13 reserved and c at 10, a
                    // request for 4 blocks moves to 14. Blocks 10 and 11 then stay free for good,
                    // as the cursor goes on to 18.
                    c = next->second;
                } else {
                    used_[c] = c + n;
                    cursor_ = c + n;
                    return static_cast<std::uint32_t>(c);
                }
            }
            // The rest of the unit is given up, even if a later, shorter run would have fitted
            // there.
            ++unit_;
        }
    }

    std::uint32_t used_blocks() const {
        std::uint64_t n = 0;
        for (const auto& [a, e] : used_) n += e - a;
        // Fits in 32 bits, because the runs are disjoint and lie inside the image.
        return static_cast<std::uint32_t>(n);
    }

    // The used blocks, touching runs joined.
    std::vector<block_run> used_runs() const {
        std::vector<block_run> runs;
        for (const auto& [a, e] : used_) {
            // The map is sorted by start, so comparing with the last run alone is enough to join
            // neighbours.
            if (!runs.empty() && std::uint64_t{runs.back().first} + runs.back().count == a) {
                runs.back().count += static_cast<std::uint32_t>(e - a);
            } else {
                runs.push_back({static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(e - a)});
            }
        }
        return runs;
    }

private:
    // A reference, not a copy: plan_geometry must have filled in the unit geometry before the
    // first take, and the layout must outlive the allocator.
    const image_layout& l_;
    // The end is the first block after the run.
    std::map<std::uint64_t, std::uint64_t> used_;  // start -> end
    std::uint64_t cursor_ = 0;
    std::uint32_t unit_ = 0;
};

// A file waiting for place_file. A role other than 0 makes place_file record the file's runs as an
// inode list, through which the inodes of that fileset are then found.
struct zrfs_image::pending_file {
    file_desc file;
    std::uint32_t fileset = 0;
    std::size_t place = 0;  // its fileset's index in layout_.filesets
    int role = 0;           // 1: that fileset's first inode list, 2: its second
};

// The order matters. Geometry comes first because the allocator works from it, and
// place_structures settles the addresses and inode numbers that the writers store. The super block
// comes last and takes its free count from the blocks used.
zrfs_image::zrfs_image(image_desc desc) : desc_(std::move(desc)) {
    plan_geometry();
    allocator alloc(layout_);
    place_structures(alloc);
    // No blocks are allocated after this point, so both records of the used blocks are final.
    layout_.blocks_used = alloc.used_blocks();
    layout_.used_runs = alloc.used_runs();
    if (layout_.version >= 2) {
        // Runs before write_headers, which copies the usepos set here into the version 3 and later
        // headers.
        write_usage();
        write_headers();
        write_olt();
    }
    write_super();
}

// Checks the description's sizes and derives the geometry from them. Each value builds on the ones
// before: the block size gives the fixed area, that and the OLT's length give the first unit, and
// the units give the data areas and the version 1 inode capacity. Many fields of the description
// use 0 to ask for a derived value.
void zrfs_image::plan_geometry() {
    const image_desc& d = desc_;
    image_layout& l = layout_;
    if (d.version < 1 || d.version > 5) refuse("version must be 1 to 5");
    if (d.block_size < 512 || d.block_size > 65536 || (d.block_size & (d.block_size - 1)) != 0)
        refuse("the block size must be a power of two from 512 to 65536");
    l.version = d.version;
    l.blksize = d.block_size;
    while ((1u << l.blkshift) < l.blksize) ++l.blkshift;
    if (d.inode_size < inode_image || d.inode_size > d.block_size)
        refuse("the inode size must lie between 184 and the block size");
    l.inodesize = d.inode_size;
    // 8192-byte blocks with 256-byte inodes hold 32.
    l.inoperblk = d.inodes_per_block != 0 ? d.inodes_per_block : d.block_size / d.inode_size;
    if (std::uint64_t{l.inoperblk} * l.inodesize > l.blksize)
        refuse("inodes_per_block inodes do not fit in a block");
    // Extents start 16 bytes into the organisation area and take 8 bytes each: 16 + 10 * 8 = 96,
    // the whole area.
    if (d.directcnt > 10) refuse("at most 10 direct extents fit in an inode");
    if (d.immedbytes > org_area) refuse("immediate data holds at most 96 bytes");
    l.directcnt = d.directcnt;
    l.immedbytes = d.immedbytes;
    // By default an extent covers 8192 bytes, which is 8 blocks of 1024, and is never less than
    // one block.
    l.extblks = d.extblks != 0 ? d.extblks : std::max<std::uint32_t>(1, indirect_bytes / l.blksize);
    l.nblocks = d.nblocks;
    // The first 16384 bytes are held back: 16 blocks of 1024, 2 of 8192, or a single larger one.
    const std::uint32_t fixed = ceil_div(16384, l.blksize);
    if (l.nblocks <= fixed) refuse_full("the image must reach past the super block");

    // The number of initial extents of the structural inode list: 2 for inodes of up to 512 bytes,
    // and 1024 * 32 >> 13 = 4 for inodes of 1024.
    const std::uint32_t ninitial = l.inodesize < 512 ? 2 : (l.inodesize * 32) >> 13;
    if (l.version >= 2) {
        // Without records of its own the description gets types 2, 3 and 4, and type 6 if there is
        // a log inode. Their words stay empty here, because the initial extents have no addresses
        // yet; write_olt fills them in.
        if (desc_.olt_records.empty()) {
            desc_.olt_records = {{.type = 2}, {.type = 3}, {.type = 4}};
            if (d.log_ino != 0) desc_.olt_records.push_back({.type = 6});
        }
        std::uint64_t olt_bytes = olt_header_len;
        // Must step exactly as write_olt does, or the records would not fit. The default records
        // with a log and two initial extents need 56 + 16 + 16 + 16 + 24 = 128 bytes.
        for (const auto& r : desc_.olt_records)
            olt_bytes += step_of(r.length.value_or(natural_length(r, ninitial)));
        l.olt_block = fixed;
        l.olt_len = d.olt_len != 0 ? d.olt_len : ceil_div(olt_bytes, l.blksize);
        if (std::uint64_t{l.olt_len} * l.blksize < olt_bytes)
            refuse("the OLT records need more blocks");
        // Zeros hold the places. The count is needed by plan_inode_numbers before place_structures
        // picks the addresses.
        l.initial_extents.assign(ninitial, 0);
    }
    l.unit0 = d.unit0 != 0 ? d.unit0 : fixed + l.olt_len;
    if (l.unit0 >= l.nblocks) refuse_full("the first unit lies outside the image");
    // Without a unit length, one unit covers everything from unit0 to the end of the image.
    l.unitlen = d.unit_len != 0 ? d.unit_len : l.nblocks - l.unit0;
    if (l.version == 1) {
        l.v1_unitiblks = d.v1_unit_iblks;
        if (l.v1_unitiblks == 0) refuse("a version 1 unit needs inode-list blocks");
        l.v1_ilist0 = l.unit0 + d.unit_header;
        l.v1_unitinos = l.v1_unitiblks * l.inoperblk;
    }
    // Data starts after the unit's header and, in version 1, its inode list.
    l.unitdata = d.unit_header + l.v1_unitiblks;
    if (l.unitlen <= l.unitdata) refuse_full("a unit must have room for data");
    l.unitdblks = l.unitlen - l.unitdata;
    // Rounded up, so a last unit cut short by the end of the image is counted too.
    l.nunits = ceil_div(l.nblocks - l.unit0, l.unitlen);
    if (l.version == 1) {
        // Counts the units whose inode list lies wholly inside the image. With 105 blocks, unit0
        // at 2, units of 100 and data from 5, the second unit's list would end at 107, so one unit
        // counts. place_structures reserves the lists by the same rule.
        std::uint32_t whole = 0;
        for (std::uint32_t u = 0; u < l.nunits; ++u)
            if (l.unit0 + std::uint64_t{u} * l.unitlen + l.unitdata <= l.nblocks) ++whole;
        const std::uint64_t capacity = std::uint64_t{whole} * l.v1_unitinos;
        l.v1_ninodes = d.v1_ninodes != 0 ? d.v1_ninodes : static_cast<std::uint32_t>(capacity);
        if (l.v1_ninodes > capacity) refuse_full("the units' inode lists hold fewer inodes");
    }
}

// Settles the inode numbers and the size of the inode lists, and adds one layout entry per
// fileset. It writes the chosen numbers back into desc_ and may append the log file there, so it
// has to run before files are queued.
void zrfs_image::plan_inode_numbers() {
    image_layout& l = layout_;
    // Numbers are unique within a list; the two lists of a fileset are numbered apart.
    auto assign = [&](std::vector<file_desc>& files, std::set<std::uint32_t>& taken0,
                      std::set<std::uint32_t>& taken1) {
        for (auto& f : files) {
            if (f.list != 0 && f.list != 1) refuse("a file's list is 0 or 1");
            if (f.list == 1 && l.version < 3) refuse("a second inode list needs version 3");
            auto& taken = f.list == 0 ? taken0 : taken1;
            // Takes the lowest free number from 2 up. Files are handled in order, so an unnumbered
            // file that gets 2 makes a later file asking for 2 a duplicate.
            if (f.ino == 0) {
                f.ino = 2;
                while (taken.count(f.ino) != 0) ++f.ino;
            }
            if (!taken.insert(f.ino).second)
                refuse("inode " + std::to_string(f.ino) + " is given twice");
        }
    };
    // The inode count of a first list. A count that is asked for is kept if it covers the highest
    // number in use. Otherwise the count grows to whole blocks: a highest inode of 33 at 32 a
    // block needs 34 and gets 64. An empty fileset still gets one block.
    auto fit_ninodes = [&](std::uint32_t asked, const std::set<std::uint32_t>& taken) {
        std::uint64_t need = taken.empty() ? 1 : std::uint64_t{*taken.rbegin()} + 1;
        if (asked != 0) {
            if (asked < need) refuse("a file's inode lies beyond its fileset's inode count");
            return asked;
        }
        return ceil_div(need, l.inoperblk) * l.inoperblk;
    };

    // Version 1 has no structural fileset: the count comes from the units' inode lists, and the
    // layout gets this one entry at index 0.
    if (l.version == 1) {
        if (desc_.filesets.size() > 1 ||
            (!desc_.filesets.empty() && desc_.filesets[0].index != 999))
            refuse("a version 1 image has only fileset 999");
        std::set<std::uint32_t> t0, t1;
        if (!desc_.filesets.empty()) assign(desc_.filesets[0].files, t0, t1);
        if (!t0.empty() && *t0.rbegin() >= l.v1_ninodes)
            refuse("a version 1 inode lies past the inode list");
        l.filesets.push_back({.index = 999, .ninodes = l.v1_ninodes});
        return;
    }

    const std::uint64_t per_extent = std::uint64_t{l.extblks} * l.inoperblk;
    // With two initial extents of one block and 32 inodes a block, the slots are 0 to 63.
    const std::uint64_t structural_slots = per_extent * l.initial_extents.size();
    if (structural_slots > 0xFFFFFFFFu) refuse("too many structural inodes");
    // The inodes read before the structural inode list is known (the header
    // file, the usage file, that list's own inode and the log) lie in the
    // initial extents; the list file grows past them for the others.
    std::set<std::uint32_t> s0, s1;
    // Claims a number in the structural fileset. With initial set, the number must also fall
    // within the initial extents.
    auto structural = [&](std::uint32_t ino, bool initial) {
        if (initial && ino >= structural_slots)
            refuse("structural inode " + std::to_string(ino) + " lies past the initial extents");
        if (!s0.insert(ino).second)
            refuse("structural inode " + std::to_string(ino) + " is given twice");
    };
    l.header_file_ino = desc_.header_file_ino;
    l.structural_ilist_ino = desc_.structural_ilist_ino;
    l.usage_file_ino = desc_.usage_file_ino;
    l.log_ino = desc_.log_ino;
    structural(l.header_file_ino, true);
    structural(l.structural_ilist_ino, true);
    structural(l.usage_file_ino, true);
    // The log inode is made here unless the description supplies a structural file with that
    // number. In that case the number is claimed further down with the other structural files, and
    // claiming it here too would refuse it as a duplicate.
    const bool own_log =
        l.log_ino != 0 &&
        std::none_of(desc_.structural_files.begin(), desc_.structural_files.end(),
                     [&](const file_desc& f) { return f.ino == l.log_ino && f.list == 0; });
    if (own_log) structural(l.log_ino, true);

    // The structural fileset takes index 0, so desc_.filesets[k] matches l.filesets[k + 1] from
    // here on.
    l.filesets.push_back({.index = 1, .ilist_ino = l.structural_ilist_ino});
    for (std::size_t k = 0; k < desc_.filesets.size(); ++k) {
        fileset_desc& fs = desc_.filesets[k];
        if (fs.index == 1) refuse("fileset 1 is the structural one");
        if (fs.name.size() >= name_area) refuse("fileset name too long");
        if (fs.ninodes2 != 0 && l.version < 3) refuse("a second inode list needs version 3");
        fileset_place p{.index = fs.index};
        // Two numbers are set aside for each fileset, for its first and second list, even if it
        // has no second. A first_ilist_ino of 32 gives the second fileset 34 and 35.
        const std::uint64_t ilist_ino = desc_.first_ilist_ino + std::uint64_t{2} * k;
        if (ilist_ino + 1 > 0xFFFFFFFFu) refuse("too many structural inodes");
        p.ilist_ino = static_cast<std::uint32_t>(ilist_ino);
        structural(p.ilist_ino, false);
        if (fs.ninodes2 != 0) {
            p.ilist2_ino = p.ilist_ino + 1;
            structural(p.ilist2_ino, false);
        }
        std::set<std::uint32_t> t0, t1;
        assign(fs.files, t0, t1);
        p.ninodes = fit_ninodes(fs.ninodes, t0);
        // A second list never grows to fit its files: its count must be given and lie above their
        // highest number.
        if (!t1.empty() && (fs.ninodes2 == 0 || *t1.rbegin() >= fs.ninodes2))
            refuse("a file's inode lies beyond its fileset's second inode count");
        p.ninodes2 = fs.ninodes2;
        l.filesets.push_back(p);
    }
    for (auto& f : desc_.structural_files) {
        if (f.list != 0) refuse("the structural fileset has one inode list");
        // The numbers of the inode lists, headers, usage file and log are already claimed, so an
        // automatic number avoids them.
        if (f.ino == 0) {
            f.ino = 2;
            while (s0.count(f.ino) != 0) ++f.ino;
        }
        structural(f.ino, false);
    }
    if (own_log) {
        // A regular file with permissions 0600 and no content. Its number was claimed above, and
        // appending it after the loop keeps it from being claimed again.
        file_desc log{.ino = l.log_ino, .mode = 0x8180};
        desc_.structural_files.push_back(log);
    }
    // At least the initial extents' slots, and whole blocks of inodes past
    // them for the highest structural inode.
    const std::uint64_t need =
        std::max<std::uint64_t>(structural_slots, std::uint64_t{*s0.rbegin()} + 1);
    // With 64 initial slots, a highest inode of 70 and 32 inodes a block, 71 rounds up to 96.
    l.filesets[0].ninodes = ceil_div(need, l.inoperblk) * l.inoperblk;
    if (desc_.structural_format > 5 || desc_.structural_name.size() >= name_area)
        refuse("bad structural header");
}

// Gives everything its blocks. Whatever has a fixed address is reserved before the first take, so
// allocation flows around it. Files are then placed in an order that has each inode list's runs
// known before an inode is stored through it.
void zrfs_image::place_structures(allocator& alloc) {
    image_layout& l = layout_;
    alloc.reserve(0, ceil_div(16384, l.blksize));
    if (l.olt_len != 0) alloc.reserve(l.olt_block, l.olt_len);
    if (l.version == 1) {
        // A unit whose list would pass the end of the image is skipped, which matches the capacity
        // computed in plan_geometry.
        for (std::uint32_t u = 0; u < l.nunits; ++u) {
            const std::uint64_t at = l.v1_ilist0 + std::uint64_t{u} * l.unitlen;
            if (at + l.v1_unitiblks <= l.nblocks)
                alloc.reserve(static_cast<std::uint32_t>(at), l.v1_unitiblks);
        }
    }
    plan_inode_numbers();

    // Blocks the description placed itself are held back before anything is allocated.
    auto reserve_runs = [&](const std::vector<file_desc>& files) {
        // An at of 0 means the allocator is to choose. place_file uses any other address as it
        // stands and does not reserve it again.
        for (const auto& f : files)
            for (const auto& r : f.runs)
                if (!r.hole && r.at != 0) alloc.reserve(r.at, r.blocks);
    };
    reserve_runs(desc_.structural_files);
    for (const auto& fs : desc_.filesets) reserve_runs(fs.files);

    // Indexed like l.filesets, so plan_inode_numbers must have filled that first.
    ilist_runs_.assign(l.filesets.size(), {});
    ilist2_runs_.assign(l.filesets.size(), {});
    std::vector<pending_file> pending;
    if (l.version >= 2) {
        if (!desc_.initial_extents.empty()) {
            // The OLT and the structural inode list both store these addresses, so their number
            // must match the geometry.
            if (desc_.initial_extents.size() != l.initial_extents.size())
                refuse("the description must give every initial extent");
            for (std::uint32_t at : desc_.initial_extents) alloc.reserve(at, l.extblks);
            l.initial_extents = desc_.initial_extents;
        } else {
            for (auto& e : l.initial_extents) e = alloc.take(l.extblks);
        }
        std::uint64_t fb = 0;
        file_desc ilist{.ino = l.structural_ilist_ino, .mode = type_ilist};
        for (std::uint32_t at : l.initial_extents) {
            // Recorded right away and not through a role: storing any structural inode, this
            // list's own included, looks up its position in these runs.
            ilist_runs_[0].push_back({.file_block = fb, .blocks = l.extblks, .dev_block = at});
            ilist.runs.push_back({.blocks = l.extblks, .at = at});
            fb += l.extblks;
        }
        // Structural inodes past the initial extents: runs as long as a
        // unit's data area allows.
        for (std::uint64_t left = ceil_div(l.filesets[0].ninodes, l.inoperblk) - fb; left > 0;) {
            // The count covers at least the initial extents, so left does not start below zero. 96
            // inodes at 32 a block, less two initial blocks, leave 1.
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, l.unitdblks));
            const std::uint32_t at = alloc.take(n);
            ilist_runs_[0].push_back({.file_block = fb, .blocks = n, .dev_block = at});
            // Carrying the address in at makes place_file use these blocks instead of taking new
            // ones.
            ilist.runs.push_back({.blocks = n, .at = at});
            fb += n;
            left -= n;
        }
        ilist.size = fb * l.blksize;

        // One block for each fileset's header, plus the structural one.
        const std::uint32_t nheaders = static_cast<std::uint32_t>(desc_.filesets.size() + 1);
        if (desc_.structural_header_pos > desc_.filesets.size())
            refuse("bad structural header position");
        // The entry size and the choice of filesets that get an entry must match write_usage, or
        // its entries could run past the file.
        const std::uint32_t entry = l.version >= 3 ? 64 : 16;
        std::uint32_t nentries = desc_.structural_usage_entry ? 1 : 0;
        for (const auto& fs : desc_.filesets) nentries += fs.usage_entry ? 1 : 0;
        const std::uint32_t usage_blocks =
            std::max<std::uint32_t>(1, ceil_div(std::uint64_t{nentries} * entry, l.blksize));

        pending.push_back({.file = {.ino = l.header_file_ino,
                                    .mode = type_header_file,
                                    .size = std::uint64_t{nheaders} * l.blksize,
                                    .runs = {{.blocks = nheaders}}},
                           .fileset = 1});
        pending.push_back({.file = {.ino = l.usage_file_ino,
                                    .mode = type_usage,
                                    .size = std::uint64_t{usage_blocks} * l.blksize,
                                    .runs = {{.blocks = usage_blocks}}},
                           .fileset = 1});
        pending.push_back({.file = ilist, .fileset = 1});
        // These lists are queued ahead of the files they will hold, because inode_offset needs
        // their runs.
        for (std::size_t k = 1; k < l.filesets.size(); ++k) {
            const fileset_place& p = l.filesets[k];
            for (int w = 0; w < 2; ++w) {
                const std::uint32_t n = w == 0 ? p.ninodes : p.ninodes2;
                // A fileset without a second list gets no file for it.
                if (w == 1 && n == 0) continue;
                const std::uint32_t blocks = ceil_div(n, l.inoperblk);
                pending.push_back({.file = {.ino = w == 0 ? p.ilist_ino : p.ilist2_ino,
                                            .mode = type_ilist,
                                            .size = std::uint64_t{blocks} * l.blksize,
                                            .runs = {{.blocks = blocks}}},
                                   .fileset = 1,
                                   .place = k,
                                   .role = w + 1});
            }
        }
        // All structural files, the log included, are queued before the first file of a user
        // fileset.
        for (const auto& f : desc_.structural_files) pending.push_back({.file = f, .fileset = 1});
    }
    for (std::size_t k = 0; k < desc_.filesets.size(); ++k)
        for (const auto& f : desc_.filesets[k].files)
            pending.push_back({.file = f,
                               .fileset = desc_.filesets[k].index,
                               .place = l.version >= 2 ? k + 1 : 0});
    for (auto& p : pending) place_file(alloc, p);
}

// Places one file: keeps its content, takes blocks for its data and maps, writes the maps into the
// image and finally stores the inode. Blocks that data or maps occupy are added to held, which
// becomes the inode's block count and feeds the usage entries.
void zrfs_image::place_file(allocator& alloc, pending_file& pf) {
    const image_layout& l = layout_;
    const file_desc& s = pf.file;
    const std::uint32_t bs = l.blksize;
    file_place p{.fileset = pf.fileset, .ino = s.ino, .list = s.list, .org = s.org};

    content c;
    if (s.generate) {
        c.fn = s.generate;
        c.size = s.generated_size;
    } else {
        c.bytes = std::make_shared<const std::vector<unsigned char>>(s.data);
        c.size = s.data.size();
    }
    // The size in the inode may be set apart from the content's length. The content's length alone
    // decides which runs have bytes behind them.
    p.size = s.size.value_or(c.size);
    if (p.size >> 41 != 0 && !s.size) refuse("a file of 2^41 bytes or more");
    // Segments refer to the content by index, which stays valid as contents_ grows.
    const std::size_t content_index = contents_.size();
    contents_.push_back(c);

    // Zeroed, so fields not set below are stored as 0.
    unsigned char ino[inode_image] = {};
    unsigned char* org = ino + 0x50;
    store_be32(ino, s.mode);
    store_be64(ino + 0x10, p.size);
    ino[0x31] = static_cast<unsigned char>(s.org);
    std::uint64_t held = 0;

    if (s.org == file_org::immediate) {
        if (c.size > l.immedbytes) refuse("immediate data longer than the inode holds");
        // Immediate content is read here and copied into the inode; for the other organisations
        // only a reference to the content is kept.
        c.fill(0, org, static_cast<std::size_t>(c.size));
    } else if (s.org == file_org::extents || s.org == file_org::typed) {
        if (s.org == file_org::typed && l.version < 3) refuse("typed extents need version 3");
        std::vector<run_desc> runs = s.runs;
        // Without runs in the description, they follow from the content's length: a single run, or
        // runs of run_blocks with the last taken whole, so 10 blocks by 4 make three runs of 4.
        // Empty content goes to the loop, which ends at once even if run_blocks is 0.
        if (runs.empty()) {
            std::uint64_t nb = (c.size + bs - 1) / bs;
            if (nb > 0xFFFFFFFFu) refuse("content too long for the image");
            if (nb > 0 && s.run_blocks == 0) {
                runs.push_back({.blocks = static_cast<std::uint32_t>(nb)});
            } else {
                for (std::uint64_t b = 0; b < nb; b += s.run_blocks)
                    runs.push_back({.blocks = s.run_blocks});
            }
        }
        std::uint64_t fb = 0;
        for (const auto& r : runs) {
            if (r.blocks == 0) refuse("a run of no blocks");
            run_place rp{.file_block = fb, .blocks = r.blocks};
            if (s.org == file_org::typed && !r.hole) rp.device = s.device.value_or(0);
            // A hole takes no blocks, but fb still moves past it, so later runs keep their place
            // in the file.
            if (!r.hole) {
                rp.dev_block = r.at != 0 ? r.at : alloc.take(r.blocks);
                held += r.blocks;
                // A run that starts at or past the end of the content gets no segment: with
                // 1024-byte blocks and 3000 bytes of content, a run at file block 4 has none.
                if (fb * bs < c.size)
                    segments_[rp.dev_block] = {
                        .blocks = r.blocks, .file = content_index, .file_offset = fb * bs};
            }
            p.runs.push_back(rp);
            fb += r.blocks;
        }
        if (fb > (std::uint64_t{1} << 41) / bs) refuse("runs reach past 2^41 bytes");

        if (s.org == file_org::extents) {
            // The first runs go into the inode as pairs of address and length; the rest go through
            // indirect entries.
            const std::size_t direct = std::min<std::size_t>(p.runs.size(), l.directcnt);
            for (std::size_t k = 0; k < direct; ++k) {
                store_be32(org + 0x10 + 8 * k, p.runs[k].dev_block);
                store_be32(org + 0x14 + 8 * k, p.runs[k].blocks);
            }
            p.iextsize = s.iextsize;
            if (p.runs.size() > direct) {
                // An indirect entry holds an address and no length, so all entries must stand for
                // the same number of blocks. If none is given, it is the greatest common divisor
                // of the remaining runs: lengths 8 and 12 give 4. Starting from 0 works because
                // gcd(0, n) is n.
                std::uint32_t e = s.iextsize;
                if (e == 0)
                    for (std::size_t k = direct; k < p.runs.size(); ++k)
                        e = std::gcd(e, p.runs[k].blocks);
                p.iextsize = e;
                std::vector<std::uint32_t> entries;
                // One single indirect area plus a double indirect one full of singles: 2048 + 2048
                // * 2048 = 4196352 entries.
                const std::uint64_t max_entries =
                    indirect_entries + std::uint64_t{indirect_entries} * indirect_entries;
                for (std::size_t k = direct; k < p.runs.size(); ++k) {
                    const run_place& r = p.runs[k];
                    // Matters when the description sets iextsize; the computed divisor fits every
                    // run.
                    if (r.blocks % e != 0)
                        refuse("a run past the direct extents is not whole indirect entries");
                    // Checked before the entries are added, so a very long run cannot make the
                    // list grow past the limit.
                    if (entries.size() + r.blocks / e > max_entries)
                        refuse("runs past the double indirect range");
                    // A run of 12 blocks at 100 with entries of 4 becomes 100, 104 and 108. A hole
                    // becomes zeros.
                    for (std::uint32_t q = 0; q < r.blocks / e; ++q)
                        entries.push_back(r.dev_block == 0 ? 0 : r.dev_block + q * e);
                }
                // Room for 8192 bytes of entries, or a whole extent if that is larger.
                const std::uint32_t ind_blocks = std::max(l.extblks, ceil_div(indirect_bytes, bs));
                auto write_indirect = [&](const std::uint32_t* first,
                                          std::size_t n) -> std::uint32_t {
                    // A stretch made up of holes gets no area of its own. Its address is 0, like a
                    // hole's, so it costs no blocks.
                    if (std::all_of(first, first + n, [](std::uint32_t a) { return a == 0; }))
                        return 0;
                    const std::uint32_t at = alloc.take(ind_blocks);
                    held += ind_blocks;
                    std::vector<unsigned char> blk(indirect_bytes, 0);
                    for (std::size_t q = 0; q < n; ++q) store_be32(blk.data() + 4 * q, first[q]);
                    put_bytes(std::uint64_t{at} * bs, blk.data(), blk.size());
                    return at;
                };
                p.single_indirect = write_indirect(
                    entries.data(), std::min<std::size_t>(entries.size(), indirect_entries));
                // Each further group of 2048 entries gets its own area: 5000 entries split into
                // 2048 for the single indirect and 2048 and 904 below the double indirect. The
                // limit above keeps double_singles within one area.
                for (std::size_t g = indirect_entries; g < entries.size(); g += indirect_entries)
                    p.double_singles.push_back(write_indirect(
                        entries.data() + g,
                        std::min<std::size_t>(entries.size() - g, indirect_entries)));
                if (!p.double_singles.empty())
                    p.double_indirect =
                        write_indirect(p.double_singles.data(), p.double_singles.size());
            }
            store_be32(org + 0x04, p.iextsize);
            store_be32(org + 0x08, p.single_indirect);
            store_be32(org + 0x0C, p.double_indirect);
        } else {
            // Descriptors of the current level, from the data up: type (data
            // or indirect), first file block, device block, length.
            struct typed_entry {
                std::uint32_t type;
                std::uint64_t start;
                std::uint32_t block;
                std::uint32_t blocks;
            };
            const std::uint32_t data_type = s.device ? 4 : 2;
            const std::uint32_t indirect_type = s.device ? 3 : 1;
            std::vector<typed_entry> level;
            // Holes get no descriptor; they show as a gap between the start blocks of their
            // neighbours.
            for (const auto& r : p.runs)
                if (r.dev_block != 0)
                    level.push_back({data_type, r.file_block, r.dev_block, r.blocks});
            const std::uint32_t dsize = s.device ? 32 : 16;
            // The inode holds 6 descriptors of 16 bytes, or 3 of 32 bytes with a device.
            const std::uint32_t cap = org_area / dsize;
            // Unless a depth is given, the choice is between descriptors in the inode and one
            // level of areas. Deeper maps must be asked for, as fresh_file_system does through
            // typed_depth.
            const std::uint32_t depth =
                s.typed_depth != 0 ? s.typed_depth
                                   : (!s.typed_indirect && level.size() <= cap ? 0 : 1);
            const std::uint32_t per = s.typed_per_area;
            if (depth > 0 && per == 0) refuse("typed_per_area of 0");
            // Each pass packs the current descriptors into areas and replaces them with one
            // descriptor per area. With 64 to an area, 385 become 7 and then 1, leaving eight
            // areas and a single descriptor for the inode.
            for (std::uint32_t d = 0; d < depth; ++d) {
                // Tested before the last level is built, so no blocks are taken for a map whose
                // top does not fit.
                if (d + 1 == depth && (level.size() + per - 1) / per > cap)
                    refuse("more typed indirect extents than the inode holds");
                std::vector<typed_entry> up;
                for (std::size_t g = 0; g < level.size(); g += per) {
                    const std::size_t n = std::min<std::size_t>(per, level.size() - g);
                    // An area takes the blocks its descriptors need: 64 of 32 bytes are 2048
                    // bytes, two blocks of 1024.
                    const std::uint32_t blocks = ceil_div(n * dsize, bs);
                    const std::uint32_t at = alloc.take(blocks);
                    held += blocks;
                    std::vector<unsigned char> area(std::size_t{blocks} * bs, 0);
                    for (std::size_t q = 0; q < n; ++q) {
                        const typed_entry& e = level[g + q];
                        put_desc(area.data() + q * dsize, e.type, e.start, e.block, e.blocks,
                                 s.device);
                    }
                    put_bytes(std::uint64_t{at} * bs, area.data(), area.size());
                    // The start is the first file block covered, while the length is that of the
                    // area itself and not of the data below it.
                    up.push_back({indirect_type, level[g].start, at, blocks});
                    p.typed_areas.push_back(at);
                }
                level = std::move(up);
            }
            if (level.size() > cap) refuse("more typed extents than the inode holds");
            for (std::size_t k = 0; k < level.size(); ++k)
                put_desc(org + k * dsize, level[k].type, level[k].start, level[k].block,
                         level[k].blocks, s.device);
        }
    }
    if (held > 0xFFFFFFFFu) refuse("a file holds too many blocks");
    p.blocks_held = static_cast<std::uint32_t>(held);
    store_be32(ino + 0x40, p.blocks_held);

    // From now on inode_offset can find the inodes of this fileset. The list's own inode is stored
    // through the structural list, at index 0.
    if (pf.role == 1) ilist_runs_[pf.place] = p.runs;
    if (pf.role == 2) ilist2_runs_[pf.place] = p.runs;
    p.inode_offset = inode_offset(p.fileset, p.ino, p.list);
    put_bytes(p.inode_offset, ino, sizeof ino);
    layout_.files.push_back(std::move(p));
}

// Finds an inode's byte offset in the image. Version 1 computes it from the unit geometry; later
// versions go through the runs of the fileset's inode list, which must have been recorded by then.
std::uint64_t zrfs_image::inode_offset(std::uint32_t fileset, std::uint32_t ino, int list) const {
    const image_layout& l = layout_;
    const std::uint64_t in_block = std::uint64_t{ino % l.inoperblk} * l.inodesize;
    if (l.version == 1) {
        if (fileset != 999 || list != 0 || ino >= l.v1_ninodes) refuse("no such version 1 inode");
        // With 64 inodes a unit and 32 a block, inode 70 is in unit 1, first list block, slot 6.
        const std::uint64_t block = l.v1_ilist0 + std::uint64_t{ino / l.v1_unitinos} * l.unitlen +
                                    (ino % l.v1_unitinos) / l.inoperblk;
        return block * l.blksize + in_block;
    }
    for (std::size_t k = 0; k < l.filesets.size(); ++k) {
        if (l.filesets[k].index != fileset) continue;
        const auto& runs = list == 0 ? ilist_runs_[k] : ilist2_runs_[k];
        // Inode 70 of 256 bytes, 32 to an 8192-byte block, lies at list byte 2 * 8192 + 6 * 256 =
        // 17920.
        return file_byte_offset(runs, std::uint64_t{ino / l.inoperblk} * l.blksize + in_block);
    }
    refuse("no fileset " + std::to_string(fileset));
}

// Writes one block per fileset into the header file. Offsets come from that file's runs, so it
// must already be placed.
void zrfs_image::write_headers() {
    const image_layout& l = layout_;
    const std::size_t nheaders = desc_.filesets.size() + 1;
    const file_place& hf = file(1, l.header_file_ino);
    std::size_t next_user = 0;
    for (std::size_t pos = 0; pos < nheaders; ++pos) {
        layout_.header_blocks.push_back(file_byte_offset(hf.runs, std::uint64_t{pos} * l.blksize));
        const bool structural = pos == desc_.structural_header_pos;
        // The structural header sits at its chosen position and the others keep their order around
        // it: with position 1 and two user filesets, the blocks hold indexes 1, 0 and 2.
        const std::size_t k = structural ? 0 : ++next_user;
        fileset_place& p = layout_.filesets[k];
        p.header_pos = pos;
        p.header_offset = layout_.header_blocks.back();

        std::vector<unsigned char> h(l.blksize, 0);
        // k counts the structural fileset as 0, so the description's index is one less.
        const fileset_desc* fs = structural ? nullptr : &desc_.filesets[k - 1];
        const std::uint32_t format = structural ? desc_.structural_format : fs->format;
        const std::string& name = structural ? desc_.structural_name : fs->name;
        store_be32(&h[0x00], format);
        store_be32(&h[0x04], p.index);
        store_be32(&h[0x14], p.ninodes);
        store_be32(&h[0x1C], l.extblks);
        store_be32(&h[0x20], structural ? 0 : fs->flags);
        store_be32(&h[0x30], p.ilist_ino);
        if (l.version >= 3) {
            store_be32(&h[0x68], p.ilist2_ino);
            store_be32(&h[0x78], p.ninodes2);
            store_be32(&h[0x80], p.usepos);
        }
        std::memcpy(&h[0xB8], name.data(), name.size());
        store_be32(&h[0x138], structural ? 0 : fs->nextidx);
        put_bytes(p.header_offset, h.data(), h.size());
        reseal_header_block(pos);
    }
}

// Fills the usage file with each fileset's index and the blocks its files hold, and notes where
// each entry lies for the headers.
void zrfs_image::write_usage() {
    image_layout& l = layout_;
    const std::uint32_t entry = l.version >= 3 ? 64 : 16;
    const file_place& uf = file(1, l.usage_file_ino);
    std::map<std::uint32_t, std::uint32_t> used_by;
    // The structural fileset's sum takes in the inode lists, the header file and the usage file,
    // as these are files of fileset 1.
    for (const auto& f : l.files) used_by[f.fileset] += f.blocks_held;
    std::uint64_t at = 0;
    for (std::size_t k = 0; k < l.filesets.size(); ++k) {
        fileset_place& p = l.filesets[k];
        // A fileset without an entry leaves no gap: the next one takes its slot, because at has
        // not moved.
        if (!(k == 0 ? desc_.structural_usage_entry : desc_.filesets[k - 1].usage_entry)) continue;
        const std::uint32_t used = used_by[p.index];
        p.usage_offset = file_byte_offset(uf.runs, at);
        if (l.version >= 3) p.usepos = static_cast<std::uint32_t>(at);
        put32(*p.usage_offset, p.index);
        put32(*p.usage_offset + 4, used);
        at += entry;
    }
}

void zrfs_image::write_olt() {
    image_layout& l = layout_;
    std::vector<unsigned char> olt(std::size_t{l.olt_len} * l.blksize, 0);
    store_be32(&olt[0], olt_magic);
    store_be32(&olt[4], olt_header_len);
    store_be32(&olt[36], l.olt_len);
    const std::uint64_t base = std::uint64_t{l.olt_block} * l.blksize;
    // The first element is the OLT's own start, so record i of the description is found at i + 1.
    l.olt_records.push_back(base);
    std::size_t at = olt_header_len;
    for (const auto& r : desc_.olt_records) {
        std::vector<std::uint32_t> words = r.words;
        // By now the initial extents and inode numbers are settled. A record of another type
        // without words stays empty.
        if (words.empty()) {
            if (r.type == 2) words = {l.header_file_ino};
            if (r.type == 3) words = {l.usage_file_ino};
            if (r.type == 4) words = l.initial_extents;
            if (r.type == 6) words = {0, 0, l.log_ino};
        }
        // A length from the description is stored as given, even if it does not match the words.
        const std::uint32_t length =
            r.length.value_or(static_cast<std::uint32_t>(8 + 4 * words.size()));
        const std::size_t step = step_of(length);
        l.olt_records.push_back(base + at);
        store_be32(&olt[at], r.type);
        store_be32(&olt[at + 4], length);
        // Words that do not fit in the record's step are dropped, so a short length cannot spill
        // into the next record. A length of 12 steps 16 and has room for two words.
        for (std::size_t w = 0; w < words.size() && 8 + 4 * w + 4 <= step; ++w)
            store_be32(&olt[at + 8 + 4 * w], words[w]);
        at += step;
    }
    put_bytes(base, olt.data(), olt.size());
    reseal_olt();
}

void zrfs_image::write_super() {
    const image_layout& l = layout_;
    // The two fields touch, at 0x15C and 0x162, so a longer fname would run into fpack.
    if (desc_.fname.size() > 6 || desc_.fpack.size() > 6) refuse("fname and fpack hold 6 bytes");
    std::vector<unsigned char> sb(8192, 0);
    auto w = [&](std::uint32_t off, std::uint32_t v) { store_be32(&sb[off], v); };
    w(0x000, fs_magic);
    w(0x004, l.version);
    w(0x008, desc_.sb_word_08);
    w(0x00C, desc_.sb_word_0c);
    w(0x020, l.blksize);
    w(0x024, l.nblocks);
    w(0x028, desc_.blklimit != 0 ? desc_.blklimit : l.nblocks);
    w(0x040, l.immedbytes);
    w(0x044, l.directcnt);
    w(0x048, l.unit0);
    w(0x05C, l.unitdata);
    w(0x078, l.unitlen);
    w(0x08C, l.unitdblks);
    w(0x094, l.inoperblk);
    w(0x0A4, l.extblks);
    w(0x0A8, l.blkshift);
    // For 8192-byte blocks the mask is 0xFFFFE000 and the next word, its complement, is 0x1FFF.
    w(0x0B0, ~(l.blksize - 1));
    w(0x0B4, l.blksize - 1);
    // The free blocks. Those held back for the super block, the OLT and the version 1 inode lists
    // count as used.
    w(0x0C0, l.nblocks - l.blocks_used);
    if (l.version == 1) {
        w(0x02C, l.v1_ninodes);
        w(0x06C, l.v1_ilist0);
        w(0x084, l.v1_unitiblks);
        w(0x098, l.v1_unitinos);
    }
    std::memcpy(&sb[0x15C], desc_.fname.data(), desc_.fname.size());
    std::memcpy(&sb[0x162], desc_.fpack.data(), desc_.fpack.size());
    w(0x170, l.olt_block);
    w(0x178, l.olt_len);
    w(0x184, l.inodesize);
    put_bytes(l.super_offset, sb.data(), sb.size());
    reseal_super();
}

// Inode numbers repeat between the two lists of a fileset, so the list is part of the match.
// Asking for a file that was not placed raises out_of_range, unlike the invalid_argument for a bad
// description.
const file_place& zrfs_image::file(std::uint32_t fileset, std::uint32_t ino, int list) const {
    for (const auto& f : layout_.files)
        if (f.fileset == fileset && f.ino == ino && f.list == list) return f;
    throw std::out_of_range("zrfs image: no file " + std::to_string(ino) + " in fileset " +
                            std::to_string(fileset));
}

const fileset_place& zrfs_image::fileset(std::uint32_t index) const {
    for (const auto& p : layout_.filesets)
        if (p.index == index) return p;
    throw std::out_of_range("zrfs image: no fileset " + std::to_string(index));
}

}  // namespace kest::zrfsmake
