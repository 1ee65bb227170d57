// Mount table lookups.
#include "fslib/mount_queries.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fslib/mount_table.h"
#include "host/host.h"
#include "host/zrfs_interface.h"
#include "runtime/device_name_conversion.h"
#include "runtime/host_fd.h"
#include "runtime/malloc_text.h"

namespace {

// A copy of the field that pick chooses of the first entry matching ref.
template <class field>
char* first_match(const mnttab& ref, field pick) {
    mount_table table;
    if (!table.is_open()) return nullptr;
    mnttab entry{};
    // The table stays in scope until the copy has been made, because entry holds pointers and not
    // the text itself.
    if (table.getmntany(&entry, ref) != mnt_entry) return nullptr;
    return malloc_copy(pick(entry));
}

// The root directory of a file system has this inode number.
constexpr std::uint64_t root_ino = 2;

}  // namespace

// A null name would leave its field out of the comparison and match any
// entry: it names nothing.
char* fs_findmntpt(const char* special) {
    if (special == nullptr) return nullptr;
    mnttab ref{};
    ref.mnt_special = const_cast<char*>(special);
    // No file system type is set in ref, so an entry of another type matches as well, unlike in
    // fs_findbspec.
    return first_match(ref, [](const mnttab& e) { return e.mnt_mountp; });
}

char* fs_findbspec(const char* mntpt) {
    if (mntpt == nullptr) return nullptr;
    mnttab ref{};
    ref.mnt_mountp = const_cast<char*>(mntpt);
    ref.mnt_fstype = const_cast<char*>(MNTTYPE_ZRFS);
    return first_match(ref, [](const mnttab& e) { return e.mnt_special; });
}

// Works in two stages: the mount options are copied out of the table and searched for snapof, then
// the value found is looked up on the host, where its node type decides the answer.
char* fs_find_primarybspec(const char* mntpt) {
    if (mntpt == nullptr) return nullptr;
    malloc_text options;
    {
        // The inner block ends the table's life before fs_findbspec, called below for a directory,
        // opens one of its own.
        mount_table table;
        if (!table.is_open()) return nullptr;
        mnttab ref{};
        ref.mnt_mountp = const_cast<char*>(mntpt);
        ref.mnt_fstype = const_cast<char*>(MNTTYPE_ZRFS);
        mnttab entry{};
        if (table.getmntany(&entry, ref) != mnt_entry) return nullptr;
        options.reset(malloc_copy(entry.mnt_mntopts));
    }
    if (options == nullptr) return nullptr;
    // Tokens as strtok finds them in the copy: delimiters ahead of one are
    // skipped, and the search after it starts behind the delimiter that
    // ended it.
    char* rest = nullptr;
    // For "ro,snapof=/mnt/fs1" the tokens are "ro" and then "snapof", and the search stands behind
    // the '=' when the loop ends.
    const char* token = strtok_r(options.get(), ",= ", &rest);
    while (token != nullptr && std::strcmp(token, "snapof") != 0)
        token = strtok_r(nullptr, ",= ", &rest);
    if (token == nullptr) return nullptr;
    // The value may itself hold '='.
    const char* value = strtok_r(nullptr, ", ", &rest);
    // The option was the last text in the string and names nothing.
    if (value == nullptr) return nullptr;

    kest::host_stat st{};
    if (host().stat(value, &st) != 0) return nullptr;
    switch (st.mode & kest::type_mask) {
        case kest::type_blk:
            return malloc_copy(value);
        case kest::type_dir:
            // A directory stands for the file system mounted on it, so the device is that of its
            // zrfs entry.
            return fs_findbspec(value);
        default:
            return nullptr;
    }
}

int fs_ismounted(const char* path) {
    kest::host_stat st{};
    if (host().stat(path, &st) != 0) return -1;
    malloc_text block;
    switch (st.mode & kest::type_mask) {
        case kest::type_chr:
            // These two are character nodes without a file system behind them, so they are
            // answered before a block node is looked for.
            if (std::strcmp(path, "/dev/null") == 0 || std::strcmp(path, "/dev/zero") == 0)
                return 0;
            block.reset(fs_convto_bspec(path));
            if (block == nullptr) return -1;
            break;
        case kest::type_blk:
            block.reset(malloc_copy(path));
            if (block == nullptr) return -1;
            break;
        default:
            return 0;
    }
    const malloc_text mntpt(fs_findmntpt(block.get()));
    return mntpt != nullptr ? 1 : 0;
}

int fs_findmntent(char** slots, int nslots) {
    mount_table table;
    if (!table.is_open()) return 0;
    int count = 0;
    mnttab entry{};
    // The count is tested first, so no entry is read once the slots are full. A result other than
    // an entry ends the listing, whether it is the end of the table or a malformed line.
    while (count < nslots && table.getmntent(&entry) == mnt_entry) {
        if (std::strcmp(entry.mnt_fstype, MNTTYPE_ZRFS) != 0) continue;
        char* copy = malloc_copy(entry.mnt_special);
        // The copies already stored still belong to the caller and are counted.
        if (copy == nullptr) break;
        slots[count++] = copy;
    }
    return count;
}

// Proves first that mntpt is the root of a mounted zrfs, then takes the image name from the
// special. *index is written on success alone.
int fs_find_mntindex(const char* mntpt, std::uint32_t* index) {
    if (mntpt == nullptr) return -1;
    kest::host_stat st{};
    // A directory further down, such as /mnt/fs1/dir, fails on its inode number here.
    if (host().stat(mntpt, &st) != 0 || (st.mode & kest::type_mask) != kest::type_dir ||
        st.ino != root_ino)
        return -1;
    kest::host_statvfs vfs{};
    if (host().statvfs(mntpt, &vfs) != 0 || !statvfs_is_zrfs(vfs)) return -1;

    malloc_text special;
    {
        mount_table table;
        if (!table.is_open()) return -1;
        mnttab ref{};
        ref.mnt_mountp = const_cast<char*>(mntpt);
        mnttab entry{};
        if (table.getmntany(&entry, ref) != mnt_entry) return -1;
        special.reset(malloc_copy(entry.mnt_special));
    }
    if (special == nullptr) return -1;
    // In "/dev/zr/dsk/dg1/vol1:ckpt1" the image is "ckpt1". The pointer leads into special, which
    // must therefore live until the request below is done.
    const char* colon = std::strrchr(special.get(), ':');
    if (colon == nullptr) {
        *index = 0;
        return 0;
    }
    const char* image = colon + 1;

    const host_fd fd(host().open(mntpt, 0, 0));
    if (!fd.valid()) return -1;
    zr_imageindex_req req{};
    zr_imageindex_param param{};
    req.za_cmd = zr_admin_imageindex;
    req.za_arg = reinterpret_cast<std::uintptr_t>(&param);
    param.ip_name = reinterpret_cast<std::uintptr_t>(image);
    // The answer comes back inside req itself: req points to param, and param points back to req's
    // result area. Both must stay in place during the call.
    param.ip_result = reinterpret_cast<std::uintptr_t>(req.za_result);
    if (host().ioctl(fd.get(), ZR_ADMIN, &req) != 0) return -1;
    std::uint32_t answer = 0;
    // Copied bytewise, since the result area is addressed in bytes, and taken in the host's byte
    // order.
    std::memcpy(&answer, req.za_result + 4 * zr_imageindex_answer_word, sizeof answer);
    *index = answer;
    return 0;
}

int extract_mountpoint(const char* path, char** result) {
    *result = nullptr;
    const std::size_t len = ::strnlen(path, extract_mountpoint_size);
    // The longest path taken has 2047 characters, which leaves the zeroed buffer its terminating
    // null.
    if (len >= static_cast<std::size_t>(extract_mountpoint_size)) return 1;
    malloc_text buffer(static_cast<char*>(std::calloc(extract_mountpoint_size, 1)));
    if (buffer == nullptr) return 1;

    std::memcpy(buffer.get(), path, len);
    // The whole path is tried first, and this is the one place where "/" can match. The special
    // merely proves the match and is freed; the buffer goes to the caller.
    if (const malloc_text special{fs_findbspec(buffer.get())}) {
        *result = buffer.release();
        return 0;
    }
    // Cuts at each slash from the right, so the longest mount point wins: "/mnt/fs1/dir/file"
    // tries "/mnt/fs1/dir" and then "/mnt/fs1". Index 0 is not visited.
    for (std::size_t i = len; i-- > 1;) {
        if (path[i] != '/') continue;
        // The shorter prefix needs zeros behind it, or the tail of the longer one would remain.
        std::memset(buffer.get(), 0, extract_mountpoint_size);
        std::memcpy(buffer.get(), path, i);
        // A path that begins with two slashes cuts down to the root, which is not to be tried
        // here.
        if (std::strcmp(buffer.get(), "/") == 0) continue;
        if (const malloc_text special{fs_findbspec(buffer.get())}) {
            *result = buffer.release();
            return 0;
        }
    }
    return 1;
}
