/*
 * Serves the input as a device from memory and drives the file-system library over it, from the
 * super block down to filesets, inodes and file data. Answers of the library only decide how far a
 * walk goes; no value is compared, so a finding is a crash or a sanitizer report. open_on installs
 * the host that the library reads through, and each handle must be closed before the exercise
 * takes that host away.
 */
#include "tests/fuzz/fs_image_exercise.h"

#include "fslib/block_map.h"
#include "fslib/filesets.h"
#include "fslib/fs_open.h"
#include "fslib/inode_data.h"
#include "fslib/inodes.h"
#include "fslib/super_block.h"
#include "host/host.h"
#include "tests/support/memory_device_host.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace kest::fuzz {
namespace {

constexpr const char* device = "/dev/zr/rdsk/fuzz/vol";

// Bounds that keep one input quick whatever it claims to hold.
constexpr int max_filesets = 4;
constexpr std::uint32_t max_inodes = 24;
constexpr std::uint32_t max_read = 64 * 1024;

struct handle_deleter {
    void operator()(fs_handle* fh) const {
        fs_close(fh);
        delete fh;
    }
};
using handle_ptr = std::unique_ptr<fs_handle, handle_deleter>;

// On a failed open the handle is still destroyed through handle_deleter, so fs_close also runs on
// a handle that fs_open refused.
handle_ptr open_on(test::memory_device_host* h, std::uint32_t options) {
    set_host(h);
    handle_ptr fh(new fs_handle{});
    if (fs_open(fh.get(), device, 0, options) != nullptr) return nullptr;
    return fh;
}

void walk_inode(fs_handle* fh, std::uint32_t ino, std::uint32_t fsetidx,
                const unsigned char* inode) {
    zr_ino_validate(inode, fh->fh_sb);
    const std::uint64_t size = ino_size(inode);
    // An empty file gives 0 for its last byte instead of wrapping below zero. The largest offset,
    // 2^41 - 1, is passed on as high word 511 and low word 0xffffffff.
    const std::uint64_t offsets[] = {0, 511, 8192, 1u << 20, size / 2, size > 0 ? size - 1 : 0,
                                     (std::uint64_t{1} << 41) - 1};
    for (std::uint64_t off : offsets) {
        fs_bmapres res{};
        std::uint32_t runoff[2] = {};
        fs_bmap(fh, ino, fsetidx, inode, static_cast<std::uint32_t>(off >> 32),
                static_cast<std::uint32_t>(off), runoff, &res);
    }
    std::vector<unsigned char> buf(max_read);
    // The minimum is taken in 64 bits: a size of 2^32 narrowed first would become 0.
    const auto len = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, max_read));
    fs_readi(fh, inode, 0, 0, buf.data(), len);
    fs_readi(fh, inode, 0, 100, buf.data(), std::min<std::uint32_t>(len, 3000));
    // The mask leaves whole 8192-byte units, so a length of 5000 asks for 0 bytes and one of 9000
    // for 8192.
    fs_b_readi(fh, inode, buf.data(), 0, 0, std::min<std::uint32_t>(len, 8192) & ~8191u);
}

void walk_fileset(fs_handle* fh, fset_handle* fset) {
    const unsigned char* sb = fh->fh_sb;
    std::uint32_t slot = static_cast<std::uint32_t>(ino_image_bytes);
    // The super block's own slot size is used only when it exceeds ino_image_bytes and is at most
    // 65536: 8192-byte blocks of 8 inodes give 1024. The zero test guards the divisions, and the
    // upper limit bounds the buffer.
    if (fsb_inoperblk(sb) != 0 && fsb_blksize(sb) / fsb_inoperblk(sb) > slot &&
        fsb_blksize(sb) / fsb_inoperblk(sb) <= 65536)
        slot = fsb_blksize(sb) / fsb_inoperblk(sb);
    std::vector<unsigned char> inode(std::max<std::size_t>(slot, ino_image_bytes));
    const std::uint32_t n = std::min(fsh_ninodes(fset->fst_header), max_inodes);
    // The bound is inclusive, so a header that counts 10 inodes is also asked for number 10, the
    // first past its count.
    for (std::uint32_t ino = 0; ino <= n; ++ino) {
        std::fill(inode.begin(), inode.end(), 0);
        std::uint32_t count = 0;
        if (fset_iread(fh, fset, ino, inode.data(), slot, &count) == nullptr && count > 0)
            walk_inode(fh, ino, fsh_index(fset->fst_header), inode.data());
        // Runs whatever fset_iread answered, and after walk_inode because it is given the same
        // buffer.
        fset_airead(fh, fset, ino, inode.data(), slot, &count);
    }
}

}  // namespace

void exercise_open(const std::uint8_t* data, std::size_t size) {
    test::memory_device_host h(device, std::vector<unsigned char>(data, data + size));
    for (std::uint32_t options : {FSO_DEVONLY, FSO_MAGIC, FSO_MAGIC | FSO_VERSION,
                                  FSO_MAGIC | FSO_VERSION | FSO_FULL, FSO_MAGIC | FSO_SNAPOK}) {
        handle_ptr fh = open_on(&h, options);
    }
    // The call passes no length, so shorter inputs must be kept from it.
    if (size >= 432) fs_cksblock(data, FSO_MAGIC | FSO_VERSION | FSO_FULL);
    set_host(nullptr);
}

void exercise_walk(const std::uint8_t* data, std::size_t size) {
    test::memory_device_host h(device, std::vector<unsigned char>(data, data + size));
    handle_ptr fh = open_on(&h, FSO_MAGIC | FSO_VERSION);
    if (fh) {
        if (fsb_version(fh->fh_sb) > 1) fset_indices(fh.get());
        const int n = std::min(fh->fh_nfsets, max_filesets);
        for (int i = 0; i < n; ++i) {
            fset_handle fset{};
            if (fset_open(fh.get(), &fset, fh->fh_fsetidx[i]) == nullptr) walk_fileset(fh.get(), &fset);
            fset_close(&fset);
        }
        fset_handle fset{};
        if (fset_get(fh.get(), &fset, nullptr) == nullptr) walk_fileset(fh.get(), &fset);
        fset_close(&fset);
        unsigned char log[ino_image_bytes];
        fs_get_loginode(fh.get(), log);
        // Closed here because at the end of the function the host would already be gone.
        fh.reset();
    }
    set_host(nullptr);
}

}  // namespace kest::fuzz
