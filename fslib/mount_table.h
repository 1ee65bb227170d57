// The system mount table, /etc/mnttab, read by our own reader of its format:
// one mounted file system a line, five fields separated by tabs (special,
// mount point, type, options, time).
//
// A line with fewer or more than five fields, one too long for the reader's
// buffer (kest::mnttab_line_max bytes with its newline), or one holding a NUL
// byte, is an error. An error ends the reading: every later call on the same
// table reports it again, so that nothing behind a malformed line (the tail
// of a long line least of all) is ever taken for an entry.
#pragma once

#include <cstdio>
#include <cstring>
#include <string_view>

#include "host/host.h"
#include "host/mount_table_line.h"

// An entry; the fields point into the table's line buffer and stay valid
// until the next read of the same table. A reference entry for getmntany has
// null in every field that is not to be compared.
struct mnttab {
    char* mnt_special;
    char* mnt_mountp;
    char* mnt_fstype;
    char* mnt_mntopts;
    char* mnt_time;
};

inline constexpr const char* MNTTAB = "/etc/mnttab";
// The type name of zrfs file systems, in the table and in statvfs answers.
inline constexpr const char* MNTTYPE_ZRFS = "zrfs";

// The system's file-system statistics name a zrfs file system.
inline bool statvfs_is_zrfs(const kest::host_statvfs& st) {
    return std::string_view(st.basetype, ::strnlen(st.basetype, kest::host_fstypsz)) ==
           MNTTYPE_ZRFS;
}

// The reader's buffer: a line holds at most mnt_line_max - 2 characters
// besides its newline.
inline constexpr int mnt_line_max = static_cast<int>(kest::mnttab_line_buffer);

// Results of getmntent and getmntany: an entry, the end of the table, or an
// error of a line.
inline constexpr int mnt_entry = 0;
inline constexpr int mnt_end = -1;
inline constexpr int MNT_TOOLONG = 1;  // a line longer than the buffer
inline constexpr int MNT_TOOMANY = 2;  // more than five fields
inline constexpr int MNT_TOOFEW = 3;   // fewer than five fields
inline constexpr int MNT_NUL = 4;      // a NUL byte inside the line

// The mount table opened for reading through the host (mode "r"); closed when
// the object goes.
class mount_table {
public:
    mount_table();
    ~mount_table();
    mount_table(const mount_table&) = delete;
    mount_table& operator=(const mount_table&) = delete;

    // Whether the table could be opened; errno tells why not.
    bool is_open() const { return stream_ != nullptr; }

    // The next entry into *entry: mnt_entry, mnt_end, or MNT_TOOLONG,
    // MNT_TOOMANY, MNT_TOOFEW, MNT_NUL.
    int getmntent(mnttab* entry);

    // The next entry whose fields equal (exactly, as strings) every non-null
    // field of ref: mnt_entry; or mnt_end, or the error that ended the search
    // (no entry found in either case).
    int getmntany(mnttab* entry, const mnttab& ref);

private:
    std::FILE* stream_;
    int error_ = mnt_entry;
    char line_[mnt_line_max];
};
