// Sizing a new log volume, building fresh super block and map images, and
// writing them: the routines of the tools that create log volumes.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/host.h"
#include "logadmin/log_device_names.h"
#include "logadmin/superblock.h"
#include "logadmin/log_print.h"
#include "logadmin/volume_init.h"
#include "runtime/memory.h"
#include "runtime/raw_device.h"
#include "runtime/messages.h"

namespace {

constexpr std::uint32_t zero_chunk_blocks = 2048;  // 1 MiB per write
constexpr int zero_chunk_bytes = static_cast<int>(zero_chunk_blocks * ks_block_size);

// The own record of ks_super, or false after a message when there is no valid
// image to work from (never built or read, or a read that found none).
bool own_record(const char* path, ks_volrec* own) {
    if (ks_super == nullptr || !ks_sb_valid(ks_super) || !ks_sb_own(ks_super, own)) {
        zr_iprintf(stderr, MM_ERROR | MM_NOGET, ":2671:Device %s: No valid log volume super block image\n",
                   path);
        return false;
    }
    return true;
}

// One write of length bytes; a short transfer is a failure too, since the
// blocks it did not reach would be left as they were.
int write_all(const char* path, int fd, const void* buf, long length) {
    long done = ks_rwrite(fd, buf, length, path);
    if (done < 0) return -1;
    if (done != length) {
        zr_iprintf(stderr, MM_ERROR | MM_NOGET, ":2720:Cannot write device %s: wrote %ld of %ld bytes\n",
                   path, done, length);
        return -1;
    }
    return 0;
}

int write_at(const char* path, int fd, std::uint32_t block, const void* buf, long length) {
    if (ks_rlseek(fd, ks_block_offset(block), 0, path) != 0) return -1;
    return write_all(path, fd, buf, length);
}

struct ks_free_deleter {
    int size;
    void operator()(void* p) const { ks_free(p, size); }
};

}  // namespace

int ks_get_device_size(const char* path, int fd) {
    int partition = -1;
    if (host().dk_info(fd, &partition) < 0) {
        int err = errno;
        zr_iprintf(stderr, MM_ERROR, ":2717:ioctl DKIOCINFO failed on device %s: %s\n", path,
                   std::strerror(err));
        return -1;
    }
    kest::dk_slice table[kest::dk_nslices] = {};
    if (host().dk_slices(fd, table) < 0) {
        int err = errno;
        zr_iprintf(stderr, MM_ERROR, ":2718:ioctl DKIOCGAPART failed on device %s: %s\n", path,
                   std::strerror(err));
        return -1;
    }
    // A negative slice number is as invalid as one past the table.
    if (partition < 0 || partition >= kest::dk_nslices || table[partition].nblk <= 0) {
        zr_iprintf(stderr, MM_ERROR, ":2719:Invalid partition on disk %s\n", path);
        return -1;
    }
    std::int32_t blocks = table[partition].nblk;
    if (blocks < ks_min_vol_blocks) {
        zr_iprintf(stderr, MM_ERROR,
                   ":3035:Kestrel volume %s is too small (41Mb minimum required)\n", path);
        return -1;
    }
    if (blocks > ks_max_vol_blocks) {
        zr_iprintf(stderr, MM_WARNING,
                   ":3560:Kestrel volume %s is too big (Using the first 512Gb)\n", path);
        blocks = ks_max_vol_blocks;
    }
    return blocks;
}

int ks_build_sb(const char* name, const char* path, const char* dg, int fd) {
    unsigned char* sb = ks_sb_buffer(1);
    std::memset(sb, 0, ks_sb_bytes);
    std::memset(ks_sb_buffer(2), 0, ks_sb_bytes);
    ks_super1 = sb;
    ks_super = sb;
    ks_super2 = ks_sb_buffer(2);

    if (name == nullptr) name = "";
    if (path == nullptr) path = "";
    for (const char* text : {name, path, dg}) {
        if (text != nullptr && std::strlen(text) >= ks_text_bytes) {
            zr_iprintf(stderr, MM_ERROR | MM_NOGET,
                       ":2669:Name %s is too long for a log volume super block\n", text);
            return -1;
        }
    }

    int blocks = ks_get_device_size(path, fd);
    if (blocks < 0) return -1;

    ks_sb_set(sb, ks_sb_off::magic, KS_SB_MAGIC);
    ks_sb_set(sb, ks_sb_off::version, KS_SB_VERSION);
    ks_sb_set(sb, ks_sb_off::marker, ks_sb_marker_init);
    ks_put_text(sb + ks_sb_off::name, ks_text_bytes, name);
    if (dg != nullptr) ks_put_text(sb + ks_sb_off::name2, ks_text_bytes, dg);
    std::uint32_t now[2];
    ks_get_times(now);
    ks_sb_set(sb, ks_sb_off::sec, now[0]);
    ks_sb_set(sb, ks_sb_off::nsec, now[1]);
    ks_sb_set(sb, ks_sb_off::volidx, 0);

    // Usable size: whole 16-block units below the last block of the device.
    ks_volrec rec{};
    rec.vr_flags = 0;
    rec.vr_size = static_cast<std::uint32_t>((blocks - 1) / 16 * 16);
    std::memcpy(rec.vr_path, path, std::strlen(path) + 1);
    rec.vr_devno = ks_get_volnum(path);
    rec.vr_sb1_blk = ks_sb1_blk;
    rec.vr_sb_len = ks_sb_blocks;
    rec.vr_map1_blk = rec.vr_sb1_blk + ks_sb_blocks;
    rec.vr_map_len = ks_map_blocks;
    rec.vr_log_blk = rec.vr_map1_blk + rec.vr_map_len;
    rec.vr_log_pos = rec.vr_log_blk;
    rec.vr_log_len = rec.vr_size - ks_layout_overhead;
    rec.vr_map2_blk = rec.vr_log_blk + rec.vr_log_len;
    rec.vr_sb2_blk = rec.vr_map2_blk + ks_map_blocks;
    rec.vr_param = ks_vr_param_init;
    ks_volrec_store(rec, ks_sb_vol(sb, 0));
    return 0;
}

void ks_build_map() {
    ks_clear_map_buffers();
    unsigned char* map = ks_map_buffer(1);
    ks_map1 = map;
    ks_map = map;
    ks_map2 = ks_map_buffer(2);
    kest::store_be32(map + 0, 0xFFFFFFFFu);
    kest::store_be32(map + 4, 0);
    kest::store_be32(map + 8, 0xFFFFFFFEu);
    kest::store_be32(map + 12, 0);
}

int ks_zero_vol(const char* path, int fd) {
    ks_volrec own;
    if (!own_record(path, &own)) return -1;

    std::unique_ptr<void, ks_free_deleter> zeros(ks_zalloc(zero_chunk_bytes),
                                                 ks_free_deleter{zero_chunk_bytes});
    if (!zeros) return -1;
    if (ks_rlseek(fd, ks_block_offset(ks_sb1_blk), 0, path) != 0) return -1;

    // Blocks 16 to S - 1, in 1 MiB writes; the sequential writes need no
    // further seeks.
    const std::uint64_t end = own.vr_size;
    for (std::uint64_t block = ks_sb1_blk; block < end;) {
        std::uint64_t n = end - block < zero_chunk_blocks ? end - block : zero_chunk_blocks;
        if (write_all(path, fd, zeros.get(), static_cast<long>(n * ks_block_size)) != 0)
            return -1;
        block += n;
    }
    return 0;
}

int ks_init_vol(const char* path, int fd) {
    ks_volrec own;
    if (!own_record(path, &own)) return -1;
    if (ks_map == nullptr) {
        zr_iprintf(stderr, MM_ERROR | MM_NOGET, ":2670:Device %s: No log volume map image\n", path);
        return -1;
    }
    // The image holds 16 blocks; a longer recorded copy would be written from
    // beyond it.
    if (own.vr_sb_len > ks_sb_blocks) {
        zr_iprintf(stderr, MM_ERROR | MM_NOGET, ":2673:Device %s: Invalid super block lengths\n", path);
        return -1;
    }
    const long sb_length = static_cast<long>(own.vr_sb_len) * ks_block_size;
    const long map_length = static_cast<long>(ks_map_init_bytes);
    if (write_at(path, fd, own.vr_sb1_blk, ks_super, sb_length) != 0) return -1;
    if (write_at(path, fd, own.vr_map1_blk, ks_map, map_length) != 0) return -1;
    if (write_at(path, fd, own.vr_sb2_blk, ks_super, sb_length) != 0) return -1;
    if (write_at(path, fd, own.vr_map2_blk, ks_map, map_length) != 0) return -1;
    return 0;
}
