/*
 * Translates the real system's stat and statvfs answers into the host interface's structures.
 * convert_stat passes the mode through target_mode and both device numbers through target_devno,
 * while convert_statvfs copies its fields straight across. Both reset their output first, so a
 * field not set here holds its default and not a value from an earlier call.
 */
#include "host/system_types.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/sysmacros.h>

namespace kest {

devno_t target_devno(dev_t dev) {
    return host::dev_make(static_cast<devno_t>(::major(dev)), static_cast<devno_t>(::minor(dev)));
}

std::uint32_t target_mode(mode_t mode) {
    // Stays 0 for a mode that none of the tests below matches.
    std::uint32_t type = 0;
    if (S_ISDIR(mode)) type = type_dir;
    else if (S_ISCHR(mode)) type = type_chr;
    else if (S_ISBLK(mode)) type = type_blk;
    else if (S_ISREG(mode)) type = type_reg;
    else if (S_ISFIFO(mode)) type = type_fifo;
    else if (S_ISLNK(mode)) type = type_lnk;
    else if (S_ISSOCK(mode)) type = type_sock;
    // The mask keeps the permission, set-id and sticky bits and drops the system's own type bits.
    return type | (static_cast<std::uint32_t>(mode) & 07777u);
}

void convert_stat(const struct stat& s, host_stat* st) {
    *st = host_stat{};
    st->mode = target_mode(s.st_mode);
    st->size = s.st_size;
    st->rdev = target_devno(s.st_rdev);
    st->dev = target_devno(s.st_dev);
    st->ino = s.st_ino;
    st->nlink = static_cast<std::uint32_t>(s.st_nlink);
    st->mtime_sec = s.st_mtim.tv_sec;
    st->mtime_nsec = s.st_mtim.tv_nsec;
}

void convert_statvfs(const struct statvfs& s, host_statvfs* st) {
    *st = host_statvfs{};
    st->bsize = s.f_bsize;
    st->frsize = s.f_frsize;
    st->blocks = s.f_blocks;
    st->bfree = s.f_bfree;
    st->bavail = s.f_bavail;
    st->files = s.f_files;
    st->ffree = s.f_ffree;
    st->favail = s.f_favail;
    st->fsid = s.f_fsid;
    st->flag = s.f_flag;
    st->namemax = s.f_namemax;
#if defined(__sun)
    std::snprintf(st->basetype, sizeof st->basetype, "%s", s.f_basetype);
    // The smaller size bounds the copy in both arrays; the last byte is then overwritten to end
    // the text.
    std::memcpy(st->fstr, s.f_fstr, std::min(sizeof st->fstr, sizeof s.f_fstr));
    st->fstr[sizeof st->fstr - 1] = '\0';
#endif
}

}  // namespace kest
