// The snapshot road: a snapshot device, its mount point and the reads
// through it, all answered in memory.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fslib/fs_handle_owner.h"
#include "fslib/fs_open.h"
#include "fslib/mounted_device_check.h"
#include "fslib/super_block.h"
#include "host/big_endian.h"
#include "host/host.h"
#include "host/zrfs_interface.h"
#include "tests/fuzz/exercise_common.h"
#include "tests/fuzz/fs_image_exercise.h"
#include "tests/fuzz/fs_image_input.h"
#include "tests/fuzz/fs_walk.h"
#include "tests/support/snapshot_host.h"

namespace kest::fuzz {
namespace {

constexpr const char* target = "fs_snapshot";
constexpr const char* mount_point = "/snap";
// What the device holds: the area before the super block and the block
// holding it.
constexpr std::size_t snapshot_device_bytes = 2 * zrfs_sb_offset;

// Binds this target's name to require, so that a failure says which exercise it came from.
void check(bool holds, const char* what) { require(holds, target, what); }

// A name field of a super block, up to its NUL.
std::string name_field(const unsigned char* field) {
    // A name may fill its field without a NUL, hence the bounded length.
    const auto* text = reinterpret_cast<const char*>(field);
    return std::string(text, ::strnlen(text, fsb_name_bytes));
}

// Gives a name sure to differ from the one passed in: the lowest bit of its first character is
// flipped, so "ROOT" becomes "SOOT". An empty name has no character to flip and becomes "x".
std::string other_name(std::string name) {
    if (name.empty()) return "x";
    name[0] = static_cast<char>(name[0] ^ 1);
    return name;
}

// The snapshot device's bytes: the view's first ones, its super block under
// the snapshot magic with the first checksum moved by as much, so that it
// holds exactly when the view's does.
std::vector<unsigned char> snapshot_device(const std::vector<unsigned char>& view) {
    // An input shorter than the two areas leaves zeros behind its bytes, and an empty one skips
    // the copy, since its data pointer may be null.
    std::vector<unsigned char> dev(snapshot_device_bytes, 0);
    if (!view.empty())
        std::memcpy(dev.data(), view.data(), std::min(view.size(), snapshot_device_bytes));
    unsigned char* sb = dev.data() + zrfs_sb_offset;
    // The difference has to be taken before the magic is overwritten. It is unsigned, so when the
    // old word is the larger one it wraps, and adding it to the checksum wraps back by the same
    // amount.
    const std::uint32_t delta = FS_SNAPMAGIC - load_be32(sb);
    store_be32(sb, FS_SNAPMAGIC);
    store_be32(sb + fsb_off::checksum, load_be32(sb + fsb_off::checksum) + delta);
    return dev;
}

}  // namespace

// Serves a snapshot device and its mount from memory, bends the answers that the input's faults
// name, and works out from those same faults what the library must conclude. Two opens are then
// held to that, and the best handle they give is walked. The expectations depend on the faults one
// by one, so a new fault needs its place in them as well as in the answers.
void exercise_snapshot(const std::uint8_t* data, std::size_t size) {
    const image_choices c = image_choices_of(data, size);
    const std::uint16_t faults = c.snapshot_faults;
    const auto faulty = [&](std::uint16_t f) { return (faults & f) != 0; };
    const std::vector<unsigned char> view = device_bytes(data, size, c);

    test::snapshot_host h(raw_device_path, snapshot_device(view), type_chr, raw_device_number);
    h.also_at(block_device_path, type_blk, block_device_number);
    // This is the super block as the device holds it, under the snapshot magic. The one read
    // through the mount point is view_sb, further down.
    const unsigned char* sb = h.bytes().data() + zrfs_sb_offset;
    const std::uint32_t version = fsb_version(sb);

    h.mount("/dev/dsk/c0t0d0s0", "/", "ufs", "rw");
    // The reference is filled in below, before set_host lets the library ask the host anything.
    test::snapshot_host::mount_answers& m =
        h.mount(block_device_path, mount_point, "zrfs", "ro,snapof=/dev/zr/dsk/fuzz/origin");
    // The replacement table lists the root file system alone. The mount still answers for its
    // statistics, so the mounted-device check is not expected to notice this fault.
    if (faulty(snapshot_fault::no_entry))
        h.mount_table("/dev/dsk/c0t0d0s0\t/\tufs\trw\t1700000000\n");
    m.basetype = faulty(snapshot_fault::not_zrfs) ? "ufs" : "zrfs";
    // The count is widened before the fault adds 1, so 0xFFFFFFFF becomes 2^32 instead of wrapping
    // to 0.
    m.blocks = std::uint64_t{fsb_nblocks(sb)} + (faulty(snapshot_fault::other_blocks) ? 1 : 0);
    // Doubling turns 1024 into 2048 but would leave a claimed block size of 0 as it is; the 512
    // added in that case keeps the fault a real difference.
    m.frsize = std::uint64_t{fsb_blksize(sb)} * (faulty(snapshot_fault::other_frsize) ? 2 : 1) +
               (faulty(snapshot_fault::other_frsize) && fsb_blksize(sb) == 0 ? 512 : 0);
    m.files = std::uint64_t{fsb_ninodes(sb)} + (faulty(snapshot_fault::other_files) ? 1 : 0);
    m.fsid = faulty(snapshot_fault::other_minor)
                 ? host::dev_make(host::dev_major(raw_device_number),
                                  host::dev_minor(raw_device_number) + 1)
                 : raw_device_number;
    m.fname = name_field(fsb_fname(sb));
    m.fpack = name_field(fsb_fpack(sb));
    if (faulty(snapshot_fault::other_fname)) m.fname = other_name(m.fname);
    if (faulty(snapshot_fault::other_fpack)) m.fpack = other_name(m.fpack);
    m.fsopt = faulty(snapshot_fault::not_snapshot) ? 0 : zr_fsopt_snapshot;
    m.opens = !faulty(snapshot_fault::closed);
    m.statistics = !faulty(snapshot_fault::no_statistics);
    m.options_answer = !faulty(snapshot_fault::no_options);
    m.wide_reads = !faulty(snapshot_fault::narrow_reads);
    const bool miscounted =
        faulty(snapshot_fault::short_reads) || faulty(snapshot_fault::long_counts);
    // With both faults chosen the short read wins, and the count changes by -512.
    m.count_change = faulty(snapshot_fault::short_reads)   ? -512
                     : faulty(snapshot_fault::long_counts) ? 512
                                                           : 0;
    m.view = view;
    m.view_size = c.own_bytes_only ? size : claimed_size(data, size);
    const std::uint64_t view_size = std::max<std::uint64_t>(size, m.view_size);
    set_host(&h);

    // The mounted-device check compares the statistics with the device's
    // super block and number; the snapshot's own check wants its mount point
    // listed, open, a snapshot, and named as the device is.
    const bool statistics_match = !faulty(snapshot_fault::not_zrfs) &&
                                  !faulty(snapshot_fault::other_blocks) &&
                                  !faulty(snapshot_fault::other_frsize) &&
                                  (version != 1 || !faulty(snapshot_fault::other_files));
    // The file count matters to the match on version 1 alone, and the device number matters to
    // this check but not to mount_good below.
    const bool same_device = statistics_match && !faulty(snapshot_fault::other_minor);
    // Failing statistics come first: the answer is then -1 whatever else is wrong. Otherwise 0
    // stands for a match and 1 for a difference.
    check(fs_ckspecmnt(mount_point, raw_device_path) == (faulty(snapshot_fault::no_statistics) ? -1
                                                         : same_device                         ? 0
                                                                                               : 1),
          "the mounted-device check misjudged the mount's statistics");
    const bool mount_good =
        statistics_match && !faulty(snapshot_fault::no_entry) && !faulty(snapshot_fault::closed) &&
        !faulty(snapshot_fault::no_statistics) && !faulty(snapshot_fault::no_options) &&
        !faulty(snapshot_fault::not_snapshot) && !faulty(snapshot_fault::other_fname) &&
        !faulty(snapshot_fault::other_fpack);

    // The view's super block, as the reads through the snapshot find it.
    std::vector<unsigned char> view_sb(fs_sb_read_bytes, 0);
    // The comparison also keeps the subtraction from wrapping for short inputs. An input of 8292
    // bytes gives 100 bytes of super block, and the rest stay zero.
    if (size > zrfs_sb_offset)
        std::memcpy(view_sb.data(), view.data() + zrfs_sb_offset,
                    std::min<std::size_t>(size - zrfs_sb_offset, view_sb.size()));
    // A view that ends before byte 16384 does not hold the whole area of the super block, so it
    // counts as failing even if the bytes it has would pass.
    const bool view_passes = view_size >= snapshot_device_bytes &&
                             super_block_passes(view_sb.data(), FSO_MAGIC | FSO_VERSION | FSO_FULL);

    const char* path = c.kind == device_kind::block ? block_device_path : raw_device_path;
    std::optional<fs_handle_owner> walked;
    // The first open asks for the full checks. The second asks less of the super block and adds
    // FSO_SNAPOK, with which a bad mount point no longer rules the open out.
    for (std::uint32_t options : {FSO_MAGIC | FSO_VERSION | FSO_FULL, FSO_MAGIC | FSO_SNAPOK}) {
        fs_handle_owner fh;
        // Taken before the open, so that the check further down can tell that this very open read
        // through the mount point.
        const int reads = h.snapshot_reads();
        // Writable when the walk writes, so that only the handle stands
        // between a write and the snapshot device.
        const bool opened = fs_open(fh.get(), path, c.write ? 2 : 0, options) == nullptr;
        // The expectations are nested: the device's super block is judged first, then the mount
        // point, and the view only when both of these hold.
        const bool device_passes = super_block_passes(sb, options);
        if (!device_passes) {
            check(!opened, "an open took a snapshot device whose super block fails its checks");
        } else if (!mount_good) {
            check(opened == ((options & FSO_SNAPOK) != 0),
                  "a snapshot whose mount point fails its checks was judged otherwise");
            if (opened) {
                check((fh->fh_flags & FH_SNAPSHOT) != 0 && fh->fh_snapfd == -1 &&
                          std::memcmp(fh->fh_sb, sb, fs_sb_keep) == 0,
                      "a snapshot device taken as it is was not kept as it is");
            }
        } else {
            if (!view_passes) check(!opened, "an open took a snapshot whose view fails its checks");
            if (miscounted)
                check(!opened, "an open took a snapshot super block read that was not all there");
            // Success is demanded of version 1 alone; for a later version a refusal is accepted
            // here, while what does open is still checked below.
            if (view_passes && version == 1 && block_geometry_holds(sb) && !miscounted)
                check(opened, "a snapshot of a sound version 1 view did not open");
            if (opened) {
                check((fh->fh_flags & FH_SNAPSHOT) != 0 &&
                          h.is_mount_descriptor(fh->fh_snapfd, mount_point) &&
                          fh->fh_mntpt != nullptr && std::strcmp(fh->fh_mntpt, mount_point) == 0,
                      "an open snapshot does not read through its mount point");
                check(std::memcmp(fh->fh_sb, view_sb.data(), fs_sb_keep) == 0,
                      "an open snapshot's super block is not its view's");
                check(h.snapshot_reads() > reads,
                      "an open snapshot read nothing through its mount point");
            }
        }
        // The first handle opened is kept, and the second replaces it only if the first has no
        // snapshot descriptor. A handle that reads through the mount point is thus preferred to
        // one that took the device as it is.
        if (opened && (!walked || (*walked)->fh_snapfd == -1)) walked = std::move(fh);
    }

    if (walked) {
        walk_setup setup;
        setup.target = target;
        setup.choices = c;
        setup.snapshot = true;
        setup.written = [&] { return h.bytes_written(); };
        if ((*walked)->fh_snapfd != -1) {
            setup.read = [&](std::uint64_t offset, unsigned char* buf, std::uint32_t len) {
                // The offset is compared first, so that the subtraction after it cannot wrap.
                if (offset > view_size || len > view_size - offset) return false;
                // The view may be larger than the input, and what lies past the input's bytes
                // reads as zeros. With 20000 bytes of input and a larger view, 20 bytes at 19990
                // are 10 from the input and 10 zeros.
                std::memset(buf, 0, len);
                if (offset < size)
                    std::memcpy(buf, view.data() + offset,
                                std::min<std::uint64_t>(len, size - offset));
                return true;
            };
            // The 32-bit read names no sector past 2^32.
            setup.readable = m.wide_reads
                                 ? view_size
                                 : std::min<std::uint64_t>(view_size, std::uint64_t{1} << 41);
        } else {
            // Without a snapshot descriptor there is no view to read, so the reader refuses
            // everything. The walk then skips the comparisons that need the caller's routine to
            // have read.
            setup.read = [](std::uint64_t, unsigned char*, std::uint32_t) { return false; };
        }
        walk_file_system(walked->get(), setup);
        // The handle has to be closed before the descriptors are counted, and while the host is
        // still set.
        walked.reset();
    }
    check(h.open_descriptors() == 0, "a descriptor was left open after fs_close");
    check(h.bytes_written() == 0, "something was written to a snapshot device");
    // The host is a local object, so the pointer to it must be withdrawn before it goes.
    set_host(nullptr);
}

}  // namespace kest::fuzz
