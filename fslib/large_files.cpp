// The large-file-system check and request.
#include "fslib/large_files.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fslib/clone_names.h"
#include "fslib/fs_handle_owner.h"
#include "fslib/fs_open.h"
#include "fslib/super_block.h"
#include "host/host.h"
#include "host/zrfs_interface.h"
#include "runtime/device_name_conversion.h"
#include "runtime/host_fd.h"
#include "runtime/malloc_text.h"
#include "runtime/messages.h"

namespace {

// The layout that needs the support, and the largest size without it.
constexpr std::uint32_t largefs_version = 5;
constexpr std::uint32_t largefs_max_sectors = 0x7FFFFFFF;

// Whether the name is a Retained Image name, told without a message: 1 or 0;
// -1 (errno ENOMEM) when there is no memory for the copy of its own the name
// is tried in, since the test splits it in place.
int is_retained_image(const char* path) {
    const malloc_text name(malloc_copy(path));
    if (name == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    return fs_is_clonedev(name.get(), 0) != 0 ? 1 : 0;
}

// The file system is larger than a version 5 layout may be without the
// support. fs_open's full check has refused a version 5 super block whose
// geometry does not hold, so the shift is that of a real block size.
bool needs_largefs(const unsigned char* sb) {
    if (fsb_version(sb) != largefs_version || !fsb_geometry_ok(sb)) return false;
    return fsb_nblocks(sb) > (largefs_max_sectors >> (fsb_blkshift(sb) - 9));
}

void could_not_convert(const char* path) {
    zr_iprintf(stderr, MM_ERROR, ":3591:could not convert %s to raw device\n", path);
}

void open_failed(const char* path) {
    zr_iprintf(stderr, MM_ERROR, ":3592:open on %s failed\n", path);
}

void layout_not_supported_quoted(const char* path) {
    zr_iprintf(stderr, MM_ERROR, ":3593:layout is not supported on this version of ZrVM: \"%s\"\n",
               path);
}

// The raw node of path opened read-only, or -1 after the message that says
// whether its name or its open failed.
int open_raw(const char* path) {
    const malloc_text raw(fs_convto_cspec(path));
    if (raw == nullptr) {
        could_not_convert(path);
        return -1;
    }
    const int fd = host().open(raw.get(), 0, 0);
    if (fd < 0) open_failed(raw.get());
    return fd;
}

// Where the volume of a file system that needs the support must give it: 0
// when it can.
int check_volume(const char* path) {
    const host_fd fd(open_raw(path));
    if (!fd.valid()) return 1;
    zrvm_info info{};
    if (host().ioctl(fd.get(), ZRVM_INFO, &info) != 0) {
        zr_iprintf(stderr, MM_ERROR, ":3595:layout %d is not supported on non ZrVM devices: %s\n",
                   static_cast<int>(largefs_version), path);
        return 1;
    }
    zrvm_caps caps{};
    if (host().ioctl(fd.get(), ZRVM_CAPS, &caps) != 0) {
        zr_iprintf(stderr, MM_ERROR, ":3593:layout is not supported on this version of ZrVM: %s\n",
                   path);
        return 1;
    }
    if ((caps.vc_word[3] & zrvm_cap_largefs) == 0) {
        layout_not_supported_quoted(path);
        return 1;
    }
    return 0;
}

}  // namespace

int check_largefs(const char* path, int* needed) {
    *needed = 0;
    if (const int retained = is_retained_image(path); retained != 0) return retained > 0 ? 0 : 1;
    const fs_handle_owner fh;
    if (!fh) return 1;
    if (fh.open(path, 0, FSO_MAGIC | FSO_VERSION | FSO_FULL) != nullptr) return 1;
    if (!needs_largefs(fh->fh_sb)) return 0;
    *needed = 1;
    return check_volume(path);
}

int do_largefs(const char* path) {
    if (const int retained = is_retained_image(path); retained != 0) return retained > 0 ? 0 : 1;
    const host_fd fd(open_raw(path));
    if (!fd.valid()) return 1;
    // The capability reply goes to the portal as the volume manager gave it;
    // its bit is the portal's to judge.
    zrvm_caps caps{};
    if (host().ioctl(fd.get(), ZRVM_CAPS, &caps) != 0) {
        layout_not_supported_quoted(path);
        return 1;
    }
    const host_fd portal(host().open(zrportal_path, 0, 0));
    if (!portal.valid()) {
        open_failed(zrportal_path);
        return 1;
    }
    zrportal_req req{};
    req.zp_cmd = zrportal_largefs;
    req.zp_arg = reinterpret_cast<std::uintptr_t>(&caps);
    if (host().ioctl(portal.get(), ZRPORTAL, &req) != 0) {
        zr_iprintf(stderr, MM_ERROR, ":3594:ioctl failed\n");
        return 1;
    }
    return 0;
}
