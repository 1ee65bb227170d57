// Opening a zrfs file system from its device (preferring the raw node),
// reading and checking its super block, and closing the handle.
#include "fslib/fs_open.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>

#include "fslib/device_io.h"
#include "fslib/filesets.h"
#include "fslib/mount_queries.h"
#include "fslib/scratch_buffer.h"
#include "fslib/snapshot_check.h"
#include "fslib/super_block.h"
#include "host/host.h"
#include "runtime/device_name_conversion.h"
#include "runtime/host_fd.h"
#include "runtime/malloc_text.h"
#include "runtime/messages.h"

namespace {

void replace_text(char*& field, char* text) {
    std::free(field);
    field = text;
}

const char* no_memory() {
    return fs_err_fmt(fs_errbuf, ":0004:%smalloc of space for super block failed\n", zr_msg_prefix);
}

const char* cannot_open(const char* path, int err) {
    return fs_err_fmt(fs_errbuf, ":0003:%sCannot open %s: %s\n", zr_msg_prefix, path,
                      std::strerror(err));
}

const char* cannot_access(const char* path, int err) {
    return fs_err_fmt(fs_errbuf, ":0002:%sCannot access %s: %s\n", zr_msg_prefix, path,
                      std::strerror(err));
}

const char* wrong_file_type(const char* path) {
    return fs_err_fmt(fs_errbuf, ":0024:%s%s wrong file type\n", zr_msg_prefix, path);
}

// Added to the mode of every open of a node whose kind is still to be seen:
// the open itself never waits (as it would on a FIFO without a writer) and a
// terminal never becomes the process's controlling one. What the descriptor
// is decides what follows; the flag is cleared on the one that is kept.
constexpr int examine_flags = O_NONBLOCK | O_NOCTTY;

// The kind of file named, as its FSO_* bit; 0 for any other kind.
std::uint32_t kind_of(const kest::host_stat& st) {
    switch (st.mode & kest::type_mask) {
        case kest::type_blk:
            return FSO_BLK;
        case kest::type_chr:
            return FSO_CHR;
        case kest::type_reg:
            return FSO_REG;
        default:
            return 0;
    }
}

// Lets raw reads see what the block device still buffers. Nothing here may
// fail the open.
void flush_block_device(int fd, std::uint32_t kind, const char* path) {
    if (kind == FSO_BLK) {
        host().fsync(fd);
        return;
    }
    if (kind != FSO_CHR) return;
    const malloc_text block(fs_convto_bspec(path));
    if (block == nullptr) return;
    host_fd bfd(host().open(block.get(), 1 | examine_flags, 0));
    if (bfd.valid()) host().fsync(bfd.get());
}

// Why path would not open for examination. The name is looked at only to
// give the message the failure has always had: a path that is not there (or
// cannot be reached) cannot be accessed, one of a kind not asked for has the
// wrong file type, and any other cannot be opened. Nothing is accepted on
// what the name says.
const char* open_refused(const char* path, int err, std::uint32_t allowed) {
    kest::host_stat st{};
    if (host().stat(path, &st) != 0) return cannot_access(path, errno);
    if ((kind_of(st) & allowed) == 0) return wrong_file_type(path);
    return cannot_open(path, err);
}

// Closes the handle's descriptor after a failure of the open and passes the
// failure on.
const char* close_on_failure(fs_handle* fh, const char* failure) {
    if (fh->fh_fd >= 0) host().close(fh->fh_fd);
    fh->fh_fd = -1;
    return failure;
}

// The fileset indices of the super block in fh_sb: the one fileset 999 of a
// version 1 file system, which has no table on disk; otherwise the table read
// from disk when read_table is set.
const char* load_fileset_indices(fs_handle* fh, const char* path, bool read_table) {
    if (fsb_version(fh->fh_sb) == 1) {
        auto* table = static_cast<std::uint32_t*>(std::malloc(sizeof(std::uint32_t)));
        if (table == nullptr) return no_memory();
        table[0] = 999;
        std::free(fh->fh_fsetidx);
        fh->fh_fsetidx = table;
        fh->fh_nfsets = 1;
    } else if (read_table && fset_indices(fh) < 0) {
        return fs_err_fmt(fs_errbuf, ":0023:%sfile system on %s has structural damage\n",
                          zr_msg_prefix, path);
    }
    return nullptr;
}

// A snapshot device accepted as it is (FSO_SNAPOK): the handle keeps the
// device's own super block and stays a snapshot handle, so nothing is written
// to it, but it reads through no mount point. A mount point that failed the
// check is not this snapshot's, and reading through it would give another
// file system's blocks.
const char* accept_snapshot_device(fs_handle* fh) {
    if (fh->fh_snapfd > 0) host().close(fh->fh_snapfd);
    fh->fh_snapfd = -1;
    return nullptr;
}

// A snapshot device: its own super block describes the snapshot's store; the
// snapshot's super block, and everything read later, comes through the
// snapshot's mount point.
const char* open_snapshot(fs_handle* fh, const char* path, std::uint32_t options,
                          const kest::host_stat& st) {
    fh->fh_flags |= FH_SNAPSHOT;
    fh->fh_snapfd = -1;
    const bool snap_ok = (options & FSO_SNAPOK) != 0;
    malloc_text block;
    const std::uint32_t kind = kind_of(st);
    if (kind == FSO_BLK) {
        block.reset(malloc_copy(path));
        if (block == nullptr) return close_on_failure(fh, no_memory());
    } else if (kind == FSO_CHR) {
        // A character node without a block twin has no mount point to find.
        block.reset(fs_convto_bspec(path));
    } else {
        return close_on_failure(
            fh, fs_err_fmt(fs_errbuf, ":0007:%s%s is not a block or character special file\n",
                           zr_msg_prefix, path));
    }
    const char* block_name = block != nullptr ? block.get() : "";

    replace_text(fh->fh_mntpt, block != nullptr ? fs_findmntpt(block.get()) : nullptr);
    if (fh->fh_mntpt == nullptr) {
        if (snap_ok) return accept_snapshot_device(fh);
        return close_on_failure(
            fh, fs_err_fmt(fs_errbuf, ":0008:%ssnapshot mountpoint for %s (%s) not found\n",
                           zr_msg_prefix, path, block_name));
    }
    if (fs_cksnapmnt(fh) != nullptr) {
        if (snap_ok) return accept_snapshot_device(fh);
        return close_on_failure(
            fh, fs_err_fmt(fs_errbuf,
                           ":0009:%smountpoint %s for %s (%s) not snapshot file system\n",
                           zr_msg_prefix, fh->fh_mntpt, path, block_name));
    }

    // The snapshot's super block lies at byte zrfs_sb_offset of its view,
    // also where a block is larger than that offset.
    fs_loc at{};
    if (fsb_geometry_ok(fh->fh_sb)) {
        const std::uint32_t shift = fsb_blkshift(fh->fh_sb);
        at.loc_blk = zrfs_sb_offset >> shift;
        at.loc_off = static_cast<std::int32_t>(zrfs_sb_offset & fsb_blkoffmask(fh->fh_sb));
    }
    if (fs_lseek(fh, &at, 0) != 0) return close_on_failure(fh, cannot_open(path, errno));
    const fs_buffer sb = fs_alloc(fs_sb_read_bytes);
    if (sb == nullptr) return close_on_failure(fh, no_memory());
    const long got = fs_read(fh, sb.get(), fs_sb_read_bytes);
    if (got < 0)
        return close_on_failure(
            fh, fs_err_fmt(fs_errbuf,
                           ":0010:%ssnapshot read of super-block on %s (%s) failed: %s\n",
                           zr_msg_prefix, fh->fh_mntpt, path, std::strerror(errno)));
    if (got != static_cast<long>(fs_sb_read_bytes))
        return close_on_failure(
            fh, fs_err_fmt(fs_errbuf,
                           ":0011:%ssnapshot read of super-block on %s (%s) failed: not enough "
                           "bytes\n",
                           zr_msg_prefix, fh->fh_mntpt, path));
    if (const char* failed = fs_cksblock(sb.get(), FSO_MAGIC | FSO_VERSION | FSO_FULL))
        return close_on_failure(fh, failed);
    // The snapshot's fileset table is read through the snapshot with the
    // snapshot's geometry, so its super block takes its place first.
    std::memcpy(fh->fh_sb, sb.get(), fs_sb_keep);
    if (const char* failed = load_fileset_indices(fh, path, true))
        return close_on_failure(fh, failed);
    fh->fh_loc = fs_loc{};
    fs_lseek(fh, &fh->fh_loc, 0);
    return nullptr;
}

}  // namespace

int fs_usevolume(const fs_handle*, const zrvm_info*) { return 0; }

const char* fs_open_device(fs_handle* fh, const char* path, int mode, std::uint32_t options,
                           kest::host_stat* st) {
    if ((options & FSO_NOOPEN) != 0) return nullptr;
    if (fh == nullptr || path == nullptr)
        return fs_err_fmt(fs_errbuf, ":0001:%sfs_open: internal error\n", zr_msg_prefix);
    std::uint32_t allowed = options & fso_kinds;
    if (allowed == 0) allowed = fso_kinds;

    // Opened first and examined after, so that what is judged is what was
    // opened, whatever the name comes to mean in between.
    if (mode == 1) mode = 2;  // a writer too has its super block read
    host_fd first(host().open(path, mode | examine_flags, 0));
    if (!first.valid()) return open_refused(path, errno, allowed);
    if (host().fstat(first.get(), st) != 0) return cannot_access(path, errno);
    const std::uint32_t kind = kind_of(*st);
    if ((kind & allowed) == 0) return wrong_file_type(path);

    if (kind == FSO_BLK) {
        char* name = malloc_copy(path);
        if (name == nullptr) return no_memory();
        replace_text(fh->fh_devname, name);
        char* raw = fs_convto_cspec(path);
        if (raw == nullptr)
            return fs_err_fmt(fs_errbuf, ":0027:%sCannot deduce character device name for %s\n",
                              zr_msg_prefix, path);
        replace_text(fh->fh_cdevname, raw);
        fh->fh_flags |= FH_RAWDEV;
    } else if (kind == FSO_CHR) {
        char* name = malloc_copy(path);
        if (name == nullptr) return no_memory();
        replace_text(fh->fh_cdevname, name);
    }
    if ((options & FSO_NOFLUSH) == 0) flush_block_device(first.get(), kind, path);

    // The raw node of a block device is what the handle reads; the node named
    // is then only needed for the flush above. The raw node too is judged by
    // what opened.
    const bool use_raw = (fh->fh_flags & FH_RAWDEV) != 0;
    host_fd raw(use_raw ? host().open(fh->fh_cdevname, mode | examine_flags, 0) : -1);
    if (use_raw) {
        if (!raw.valid()) return cannot_open(fh->fh_cdevname, errno);
        kest::host_stat raw_st{};
        if (host().fstat(raw.get(), &raw_st) != 0) return cannot_access(fh->fh_cdevname, errno);
        if (kind_of(raw_st) != FSO_CHR) return wrong_file_type(fh->fh_cdevname);
    }
    host_fd& kept = use_raw ? raw : first;
    if (host().set_blocking(kept.get()) != 0)
        return cannot_open(use_raw ? fh->fh_cdevname : path, errno);
    zrvm_info info{};
    if (host().ioctl(kept.get(), ZRVM_INFO, &info) == 0 && fs_usevolume(fh, &info) != 0)
        fh->fh_flags |= FH_VOLUME;
    fh->fh_fd = kept.release();
    return nullptr;
}

const char* fs_open(fs_handle* fh, const char* path, int mode, std::uint32_t options) {
    if ((options & FSO_NOOPEN) != 0) return nullptr;
    kest::host_stat st{};
    if (const char* failed = fs_open_device(fh, path, mode, options, &st)) return failed;
    if ((options & FSO_DEVONLY) != 0) return nullptr;

    if (fs_bseek(fh, 0, zrfs_sb_offset / 512, 0) == ~std::uint64_t{0})
        return close_on_failure(fh, cannot_open(path, errno));
    const fs_buffer sb = fs_alloc(fs_sb_read_bytes);
    if (sb == nullptr) return close_on_failure(fh, no_memory());
    const long got = fs_bread(fh, sb.get(), fs_sb_read_bytes);
    if (got < 0)
        return close_on_failure(
            fh, fs_err_fmt(fs_errbuf, ":0005:%sread of super-block on %s failed: %s\n",
                           zr_msg_prefix, path, std::strerror(errno)));
    if (got != static_cast<long>(fs_sb_read_bytes))
        return close_on_failure(
            fh, fs_err_fmt(fs_errbuf,
                           ":4682:%sread of super-block on %s failed: %d bytes read, %d expected\n",
                           zr_msg_prefix, path, static_cast<int>(got),
                           static_cast<int>(fs_sb_read_bytes)));
    if (const char* failed = fs_cksblock(sb.get(), options)) return close_on_failure(fh, failed);

    if (fh->fh_devname == nullptr) {
        fh->fh_devname = malloc_copy(path);
        if (fh->fh_devname == nullptr) return close_on_failure(fh, no_memory());
    }
    std::memcpy(fh->fh_sb, sb.get(), fs_sb_keep);
    const std::uint32_t magic = fsb_magic(fh->fh_sb);

    if (const char* failed = load_fileset_indices(
            fh, path, (options & FSO_FULL) != 0 && magic != FS_SNAPMAGIC))
        return close_on_failure(fh, failed);

    auto* dev = static_cast<fs_dev*>(std::calloc(1, sizeof(fs_dev)));
    if (dev == nullptr) return close_on_failure(fh, no_memory());
    dev->dev_fd = fh->fh_fd;
    dev->dev_path = malloc_copy(path);
    dev->dev_devname = malloc_copy(fh->fh_devname);
    fh->fh_devs = dev;
    fh->fh_ndevs = 1;
    if (dev->dev_path == nullptr || dev->dev_devname == nullptr)
        return close_on_failure(fh, no_memory());

    fh->fh_loc = fs_loc{};
    if (magic == FS_SNAPMAGIC) return open_snapshot(fh, path, options, st);
    // A geometry that does not hold fails this seek; the super block checks
    // asked for have passed, and every later block routine refuses it.
    fs_lseek(fh, &fh->fh_loc, 0);
    fh->fh_flags &= ~FH_SNAPSHOT;
    return nullptr;
}

int fs_close(fs_handle* fh) {
    if (fh == nullptr) return 0;
    if (fh->fh_fd > 0) host().close(fh->fh_fd);
    fh->fh_fd = -1;
    std::free(fh->fh_devname);
    std::free(fh->fh_cdevname);
    fh->fh_devname = nullptr;
    fh->fh_cdevname = nullptr;
    if ((fh->fh_flags & FH_SNAPSHOT) != 0) {
        fh->fh_flags &= ~FH_SNAPSHOT;
        if (fh->fh_snapfd > 0) host().close(fh->fh_snapfd);
        fh->fh_snapfd = -1;
    }
    std::free(fh->fh_mntpt);
    fh->fh_mntpt = nullptr;
    std::free(fh->fh_fsetidx);
    fh->fh_fsetidx = nullptr;
    fh->fh_nfsets = 0;
    fh->fh_wbytes = 0;
    for (int i = fh->fh_ndevs; i-- > 0;) {
        std::free(fh->fh_devs[i].dev_path);
        std::free(fh->fh_devs[i].dev_devname);
    }
    std::free(fh->fh_devs);
    fh->fh_devs = nullptr;
    fh->fh_flags = 0;
    fh->fh_ndevs = 0;
    return 0;
}
