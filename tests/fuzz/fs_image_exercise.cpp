/*
 * Serves one input as a device held in memory, opens it through the file-system library and
 * compares what comes back with values worked out from the device's own bytes. Both exercises
 * build an image_device, install its host with set_host, open the device's path with fs_open, then
 * check that no descriptor remains and take the host out again. One tries a list of option sets
 * and inspects each handle; the other opens once and hands the handle to the walk. A mismatch goes
 * to require, which aborts the process.
 */
#include "tests/fuzz/fs_image_exercise.h"

#include <cstring>
#include <vector>

#include "fslib/filesets.h"
#include "fslib/fs_handle_owner.h"
#include "fslib/fs_open.h"
#include "fslib/super_block.h"
#include "host/host.h"
#include "tests/fuzz/exercise_common.h"
#include "tests/fuzz/fs_image_input.h"
#include "tests/fuzz/fs_walk.h"
#include "tests/support/memory_device_host.h"

namespace kest::fuzz {
namespace {

// The device of an input, served as its choices ask.
struct image_device {
    image_device(const std::uint8_t* data, std::size_t size)
        : choices(image_choices_of(data, size)),
          host(device_home(choices.kind), device_bytes(data, size, choices),
               device_type(choices.kind), raw_device_number),
          path(serve_device(host, choices, claimed_size(data, size))) {}

    // Members are initialised in this order: the host is built from the choices, and the path
    // comes from serve_device, which needs both. With choices below host, the host would be built
    // from choices not yet set.
    image_choices choices;
    test::memory_device_host host;
    const char* path;
};

// The super block check of fs_cksblock agrees with the rule computed here.
void check_super_block(const char* target, const unsigned char* sb) {
    for (std::uint32_t checks : {0u, FSO_MAGIC, FSO_VERSION, FSO_MAGIC | FSO_VERSION, FSO_FULL,
                                 FSO_MAGIC | FSO_VERSION | FSO_FULL, FSO_SNAPOK}) {
        // Null from fs_cksblock means the block passed, so a block wrongly refused and one wrongly
        // accepted both end here.
        require((fs_cksblock(sb, checks) == nullptr) == super_block_passes(sb, checks), target,
                "fs_cksblock disagrees with the super block's checks");
    }
}

}  // namespace

void exercise_open(const std::uint8_t* data, std::size_t size) {
    constexpr const char* target = "fs_open";
    const auto check = [](bool holds, const char* what) { require(holds, target, what); };
    image_device d(data, size);
    set_host(&d.host);
    // Zero filled, so magic and version have defined values even when the read fails; readable
    // then keeps passes false further down.
    std::vector<unsigned char> sb(fs_sb_read_bytes, 0);
    const bool readable = d.host.read_at(zrfs_sb_offset, sb.data(), sb.size());
    const std::uint32_t magic = load_be32(sb.data());
    const std::uint32_t version = load_be32(sb.data() + 4);

    const std::uint32_t kind = d.choices.kind == device_kind::regular     ? FSO_REG
                               : d.choices.kind == device_kind::character ? FSO_CHR
                                                                          : FSO_BLK;
    // The kinds a device may be: all (none named), its own, all others.
    for (std::uint32_t options :
         {FSO_DEVONLY, FSO_DEVONLY | kind, FSO_MAGIC | (fso_kinds & ~kind), FSO_MAGIC,
          FSO_MAGIC | FSO_VERSION, FSO_MAGIC | FSO_VERSION | FSO_FULL, FSO_MAGIC | FSO_SNAPOK}) {
        fs_handle_owner fh;
        const bool opened = fs_open(fh.get(), d.path, 0, options) == nullptr;
        // Naming no kind allows every kind, so a refusal is due when kinds are named and this
        // device's is not among them, as with fso_kinds & ~kind.
        if ((options & fso_kinds) != 0 && (options & kind) == 0) {
            check(!opened, "a device of a kind not allowed was opened");
            continue;
        }
        // A device-only open must succeed whatever the bytes hold, so neither readable nor the
        // super block's checks have a say here.
        if ((options & FSO_DEVONLY) != 0) {
            check(opened && fh->fh_fd >= 0, "a device that is there did not open");
            check(((fh->fh_flags & FH_RAWDEV) != 0) == (d.choices.kind == device_kind::block),
                  "the raw node is used for other than a block device");
            continue;
        }
        const bool passes = readable && super_block_passes(sb.data(), options);
        if (!passes) check(!opened, "an open took a super block that fails its checks");
        bool expected = passes;
        if (magic == FS_SNAPMAGIC) {
            // No snapshot is mounted anywhere here: a snapshot device opens as it is or not at all.
            expected =
                passes && d.choices.kind != device_kind::regular && (options & FSO_SNAPOK) != 0;
            check(!opened || expected, "a snapshot device opened without its mounted snapshot");
        }
        // What the table of filesets makes of the rest is not judged here.
        if (expected && !(magic == FS_MAGIC && version >= 2 && (options & FSO_FULL) != 0))
            check(opened, "an open refused a super block that passes its checks");
        // A refusal is accepted for FS_MAGIC at version 2 and up with FSO_FULL, since the check
        // above leaves that case out; if such an open succeeds, its handle still has to pass what
        // follows.
        if (!opened) {
            check(fh->fh_fd == -1 || fh->fh_fd == 0, "a failed open left its descriptor");
            continue;
        }
        check(fh->fh_fd >= 0, "an open handle has no descriptor");
        check(std::memcmp(fh->fh_sb, sb.data(), fs_sb_keep) == 0,
              "the handle's super block is not the device's");
        check(((fh->fh_flags & FH_RAWDEV) != 0) == (d.choices.kind == device_kind::block),
              "the raw node is used for other than a block device");
        check(((fh->fh_flags & FH_SNAPSHOT) != 0) == (magic == FS_SNAPMAGIC),
              "a handle is a snapshot's unless its super block is");
        if (magic == FS_SNAPMAGIC)
            check(fh->fh_snapfd == -1,
                  "a snapshot device taken as it is reads through a mount point");
        if (version == 1)
            check(fh->fh_nfsets == 1 && fh->fh_fsetidx != nullptr &&
                      fh->fh_fsetidx[0] == fset_default,
                  "a version 1 file system does not list its one fileset 999");
    }
    // Each turn's fh has gone out of scope by now, on the continue paths too, so a descriptor
    // still counted was left behind.
    check(d.host.open_descriptors() == 0, "a descriptor was left open after fs_close");
    check_super_block(target, sb.data());
    // The input is also judged as a super block from its very first byte; shorter inputs are left
    // out so that the check does not read past their end.
    if (size >= fs_sb_keep) check_super_block(target, data);
    // The device is local to this function, so its host is taken out before it is destroyed;
    // otherwise the installed pointer would dangle.
    set_host(nullptr);
}

void exercise_walk(const std::uint8_t* data, std::size_t size) {
    constexpr const char* target = "fs_walk";
    image_device d(data, size);
    set_host(&d.host);
    {
        // No version check, so that versions the library does not know reach
        // the routines behind the open; a snapshot device is taken as it is.
        // Opened for writing when the walk writes.
        fs_handle_owner fh;
        const int mode = d.choices.write ? 2 : 0;
        // A refused open is no finding here: the walk is skipped and the descriptor count is still
        // checked.
        if (fs_open(fh.get(), d.path, mode, FSO_MAGIC | FSO_SNAPOK) == nullptr) {
            walk_setup setup;
            setup.target = target;
            setup.choices = d.choices;
            // The callbacks hold d by reference and ask its host directly, not through the handle.
            // They stay valid because setup ends before d does.
            setup.written = [&] { return d.host.bytes_written(); };
            if ((fh->fh_flags & FH_SNAPSHOT) == 0) {
                setup.read = [&](std::uint64_t offset, unsigned char* buf, std::uint32_t len) {
                    return d.host.read_at(offset, buf, len);
                };
                setup.readable = d.host.size();
            } else {
                // Taken as it is, a snapshot device reads nothing at all.
                setup.read = [](std::uint64_t, unsigned char*, std::uint32_t) { return false; };
                setup.snapshot = true;
            }
            walk_file_system(fh.get(), setup);
        }
    }
    // The inner block has ended, so fh is gone before the count is taken; inside it, the open
    // handle's own descriptor could be counted.
    require(d.host.open_descriptors() == 0, target, "a descriptor was left open after fs_close");
    set_host(nullptr);
}

}  // namespace kest::fuzz
