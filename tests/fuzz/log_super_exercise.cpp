/*
 * Reads both super block copies and both maps of a log volume through the library and compares
 * each result with one worked out from the input's bytes. The expectation is built first, with the
 * library's own ks_sb_valid and ks_sb_own, and its chosen record then decides what ks_read_sbs,
 * ks_confirm_sbs and ks_read_maps must answer. These three run in that order on one descriptor and
 * leave their results in process-wide pointers and buffers, which is why the pointers and super
 * block buffers are reset for each input.
 */
#include "tests/fuzz/log_super_exercise.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/host.h"
#include "host/log_volume_format.h"
#include "logadmin/superblock.h"
#include "runtime/host_fd.h"
#include "tests/fuzz/exercise_common.h"
#include "tests/support/memory_device_host.h"

namespace kest::fuzz {
namespace {

constexpr const char* target = "log_super";
constexpr const char* device = "/dev/zr/rdsk/dg1/log01";
// Bytes of each map compared with the device: enough to see where a read
// that came short stopped.
constexpr std::size_t map_window = 16384;

void check(bool holds, const char* what) { require(holds, target, what); }

// What a read of n bytes at offset finds on the device: its bytes, and zeros
// past its end.
std::vector<unsigned char> bytes_at(const std::uint8_t* data, std::size_t size, std::int64_t offset,
                                    std::size_t n) {
    std::vector<unsigned char> out(n, 0);
    const auto at = static_cast<std::uint64_t>(offset);
    // The test keeps size - at from wrapping, and a negative offset, huge once unsigned, counts as
    // past the end. With 1000 bytes, a read of 512 at 900 gives 100 bytes and 412 zeros.
    if (at < size) {
        const std::size_t k = std::min<std::uint64_t>(n, size - at);
        std::memcpy(out.data(), data + at, k);
    }
    return out;
}

bool all_zero(const unsigned char* p, std::size_t n) {
    return std::all_of(p, p + n, [](unsigned char c) { return c == 0; });
}

// Nanoseconds count only when the seconds are equal. Two equal stamps give false, so copy 1 wins a
// tie.
bool later(const unsigned char* a, const unsigned char* b) {
    const std::uint32_t as = ks_sb_get(a, ks_sb_off::sec), bs = ks_sb_get(b, ks_sb_off::sec);
    if (as != bs) return as > bs;
    return ks_sb_get(a, ks_sb_off::nsec) > ks_sb_get(b, ks_sb_off::nsec);
}

// A map buffer as a read of length bytes at block must have left it, seen
// through its first map_window bytes.
void check_map(const unsigned char* buffer, const std::uint8_t* data, std::size_t size,
               std::uint32_t block, std::size_t length) {
    std::vector<unsigned char> expected = bytes_at(data, size, ks_block_offset(block), map_window);
    // A map shorter than the window must be followed by zeros: with a length of 4096, the other
    // 12288 bytes compared must be 0.
    if (length < map_window)
        std::fill(expected.begin() + static_cast<long>(length), expected.end(), 0);
    check(std::memcmp(buffer, expected.data(), map_window) == 0,
          "a map buffer does not hold the device's map");
}

}  // namespace

void exercise_log_super(const std::uint8_t* data, std::size_t size) {
    // The images are the process's: nothing of the previous input may be
    // taken for this one's.
    ks_super1 = ks_super2 = ks_super = nullptr;
    // Only the pointers are reset; the map buffers keep their bytes, so check_map also notices a
    // read that leaves an earlier input's tail behind.
    ks_map1 = ks_map2 = ks_map = nullptr;
    std::memset(ks_sb_buffer(1), 0, ks_sb_bytes);
    std::memset(ks_sb_buffer(2), 0, ks_sb_bytes);

    test::memory_device_host h(device, std::vector<unsigned char>(data, data + size), type_chr,
                               host::dev_make(261, 7));
    set_host(&h);
    {
        // The inner block closes this descriptor before the open ones are counted and the host is
        // removed.
        host_fd fd(h.open(device, O_RDONLY, 0));
        check(fd.valid(), "the device cannot be opened");

        const std::vector<unsigned char> copy1 =
            bytes_at(data, size, ks_block_offset(ks_sb1_blk), ks_sb_bytes);
        const bool valid1 = ks_sb_valid(copy1.data());
        std::vector<unsigned char> copy2(ks_sb_bytes, 0);
        bool second_wins = false;
        ks_volrec own{};
        if (valid1) {
            ks_volrec own1;
            ks_sb_own(copy1.data(), &own1);
            // Copy 1's own record tells where copy 2 lies, so without a valid copy 1 there is no
            // second copy to expect.
            copy2 = bytes_at(data, size, ks_block_offset(own1.vr_sb2_blk), ks_sb_bytes);
            // An invalid copy 2 is expected as zeros in its buffer, not as the device's bytes.
            if (!ks_sb_valid(copy2.data())) std::fill(copy2.begin(), copy2.end(), 0);
            second_wins = ks_sb_valid(copy2.data()) && later(copy2.data(), copy1.data());
            ks_sb_own(second_wins ? copy2.data() : copy1.data(), &own);
        }

        const int read = ks_read_sbs(device, fd.get());
        check(read == (valid1 ? 0 : -1), "the super blocks were judged against copy 1's validity");
        // Both pointers must be set even when copy 1 is invalid and the read fails.
        check(ks_super1 == ks_sb_buffer(1) && ks_super2 == ks_sb_buffer(2),
              "the copies are not in their buffers");
        if (!valid1) {
            check(all_zero(ks_super1, ks_sb_bytes) && all_zero(ks_super2, ks_sb_bytes),
                  "an invalid copy 1 left bytes in the buffers");
        } else {
            check(std::memcmp(ks_super1, copy1.data(), ks_sb_bytes) == 0,
                  "copy 1's buffer does not hold the device's copy 1");
            check(std::memcmp(ks_super2, copy2.data(), ks_sb_bytes) == 0,
                  "copy 2's buffer holds other than the device's valid copy 2 or zeros");
            check(ks_super == (second_wins ? ks_super2 : ks_super1),
                  "the chosen copy is not the newer valid one");
        }

        const bool dirty = (own.vr_flags & KS_VR_DIRTY) != 0;
        // The flag comes from the chosen copy: a clean copy 1 with a newer, dirty copy 2 must be
        // refused.
        check(ks_confirm_sbs(fd.get(), device) == (valid1 && !dirty ? 0 : -1),
              "the attach check disagrees with the chosen copy's own record");

        const int maps = ks_read_maps(device, fd.get());
        // A length equal to ks_map_blocks still fits. When copy 1 is invalid, own is all zeros and
        // valid1 alone forces the refusal.
        const bool maps_fit = valid1 && own.vr_map_len <= ks_map_blocks;
        check(maps == (maps_fit ? 0 : -1), "the maps were judged against other than their length");
        if (maps == 0) {
            check(ks_map1 == ks_map_buffer(1) && ks_map2 == ks_map_buffer(2) &&
                      ks_map == (second_wins ? ks_map2 : ks_map1),
                  "the map paired with the chosen copy is not chosen");
            // A map length of 0 is accepted too, and check_map then expects nothing but zeros in
            // both windows.
            const std::size_t length = std::size_t{own.vr_map_len} * ks_block_size;
            check_map(ks_map1, data, size, own.vr_map1_blk, length);
            check_map(ks_map2, data, size, own.vr_map2_blk, length);
        }
    }
    check(h.open_descriptors() == 0, "a descriptor was left open");
    set_host(nullptr);
}

}  // namespace kest::fuzz
