// Reading and checking a log volume's super block copies and maps.
#include <cstdio>
#include <cstring>

#include "logadmin/superblock.h"
#include "runtime/raw_device.h"
#include "runtime/messages.h"

unsigned char* ks_super1 = nullptr;
unsigned char* ks_super2 = nullptr;
unsigned char* ks_super = nullptr;
unsigned char* ks_map1 = nullptr;
unsigned char* ks_map2 = nullptr;
unsigned char* ks_map = nullptr;

namespace {

// Static storage: zero at start, never freed, one volume's images at a time.
alignas(8) unsigned char sb_copy[2][ks_sb_bytes];
alignas(8) unsigned char map_copy[2][ks_map_bytes];
// Whether a pointer to a map buffer has left this file since the buffer was
// last known to be all zero: only such a buffer needs clearing, so that
// building a fresh map in a new process touches no more of the 16 MiB than it
// writes.
bool map_handed_out[2] = {false, false};

unsigned char* map_of(int index) {
    map_handed_out[index] = true;
    return map_copy[index];
}

// Seeks to block and reads length bytes into buf. A short read is not a
// failure; the part of buf it did not reach is cleared so that no byte of an
// earlier volume's image survives in it.
int read_at(const char* path, int fd, std::uint32_t block, unsigned char* buf, long length,
            std::size_t buf_size) {
    if (ks_rlseek(fd, ks_block_offset(block), 0, path) != 0) return -1;
    long got = ks_rread(fd, buf, length, path);
    if (got < 0) return -1;
    std::memset(buf + got, 0, buf_size - static_cast<std::size_t>(got));
    return 0;
}

// (sec, nsec) of a is later than that of b, each word unsigned.
bool later(const unsigned char* a, const unsigned char* b) {
    std::uint32_t a_sec = ks_sb_get(a, ks_sb_off::sec), b_sec = ks_sb_get(b, ks_sb_off::sec);
    if (a_sec != b_sec) return a_sec > b_sec;
    return ks_sb_get(a, ks_sb_off::nsec) > ks_sb_get(b, ks_sb_off::nsec);
}

}  // namespace

unsigned char* ks_sb_buffer(int copy) {
    return copy == 1 || copy == 2 ? sb_copy[copy - 1] : nullptr;
}

unsigned char* ks_map_buffer(int copy) {
    return copy == 1 || copy == 2 ? map_of(copy - 1) : nullptr;
}

void ks_clear_map_buffers() {
    for (int i = 0; i < 2; ++i) {
        if (!map_handed_out[i]) continue;
        std::memset(map_copy[i], 0, ks_map_bytes);
        map_handed_out[i] = false;
    }
}

int ks_read_sbs(const char* path, int fd) {
    ks_super1 = sb_copy[0];
    ks_super2 = sb_copy[1];
    ks_super = ks_super1;

    if (read_at(path, fd, ks_sb1_blk, ks_super1, ks_sb_bytes, ks_sb_bytes) != 0) return -1;
    if (!ks_sb_valid(ks_super1)) {
        zr_iprintf(stderr, MM_ERROR, ":2672:Device %s: Invalid super block 1\n", path);
        std::memset(ks_super1, 0, ks_sb_bytes);
        std::memset(ks_super2, 0, ks_sb_bytes);
        return -1;
    }

    ks_volrec own;
    ks_sb_own(ks_super1, &own);  // the index was checked above
    if (read_at(path, fd, own.vr_sb2_blk, ks_super2, ks_sb_bytes, ks_sb_bytes) != 0) return -1;
    // An invalid second copy is dropped silently: its zero time never wins.
    if (!ks_sb_valid(ks_super2)) std::memset(ks_super2, 0, ks_sb_bytes);

    if (later(ks_super2, ks_super1)) ks_super = ks_super2;
    return 0;
}

int ks_confirm_sbs(int fd, const char* path) {
    if (ks_read_sbs(path, fd) != 0) return -1;
    ks_volrec own;
    ks_sb_own(ks_super, &own);
    if (own.vr_flags & KS_VR_DIRTY) {
        zr_iprintf(stderr, MM_ERROR, ":2674:Volume %s is DIRTY -- Cannot attach\n", path);
        return -1;
    }
    return 0;
}

int ks_read_maps(const char* path, int fd) {
    ks_map1 = map_of(0);
    ks_map2 = map_of(1);
    ks_map = ks_super != nullptr && ks_super == ks_super2 ? ks_map2 : ks_map1;

    ks_volrec own;
    if (ks_super == nullptr || !ks_sb_valid(ks_super) || !ks_sb_own(ks_super, &own)) {
        zr_iprintf(stderr, MM_ERROR | MM_NOGET, ":2671:Device %s: No valid log volume super block image\n",
                   path);
        return -1;
    }
    // The layout always records 16384 blocks; a longer map would not fit the
    // buffer, and reading only part of it would hand the driver's tools a
    // truncated map as if it were whole.
    if (own.vr_map_len > ks_map_blocks) {
        zr_iprintf(stderr, MM_ERROR | MM_NOGET, ":2673:Device %s: Invalid super block lengths\n", path);
        return -1;
    }
    long length = static_cast<long>(own.vr_map_len) * ks_block_size;
    if (read_at(path, fd, own.vr_map1_blk, ks_map1, length, ks_map_bytes) != 0) return -1;
    if (read_at(path, fd, own.vr_map2_blk, ks_map2, length, ks_map_bytes) != 0) return -1;
    return 0;
}
