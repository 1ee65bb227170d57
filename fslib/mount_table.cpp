// Our reader of the mount table format.
#include "fslib/mount_table.h"

#include <cerrno>
#include <cstring>

#include "host/host.h"

namespace {

constexpr int mnt_fields = 5;

bool field_matches(const char* wanted, const char* field) {
    return wanted == nullptr || std::strcmp(wanted, field) == 0;
}

}  // namespace

mount_table::mount_table() : stream_(host().fopen(MNTTAB, "r")) { line_[0] = '\0'; }

mount_table::~mount_table() {
    if (stream_ == nullptr) return;
    // fclose may change errno; the old value goes back so that closing the table hides no error
    // its user has still to read.
    const int err = errno;
    host().fclose(stream_);
    errno = err;
}

int mount_table::getmntent(mnttab* entry) {
    if (error_ != mnt_entry) return error_;
    if (stream_ == nullptr) return mnt_end;
    // Filled with newlines first, so that the end of what fgets read is told
    // by what it left and not by where a NUL stands: fgets stops right behind
    // the first newline and puts its NUL there, so the first newline in the
    // buffer is either the line's own (the NUL right behind it) or the first
    // byte of filling behind the NUL that ends a line without one. No newline
    // at all means that fgets wrote every byte. Any other NUL is the line's.
    std::memset(line_, '\n', sizeof line_);
    if (host().fgets(line_, mnt_line_max, stream_) == nullptr) return mnt_end;
    const auto* first_newline = static_cast<const char*>(std::memchr(line_, '\n', sizeof line_));
    if (first_newline == nullptr) {
        // Every byte was written: the buffer filled before the line ended (a
        // last line without its newline counts the same when it fills the
        // buffer).
        return error_ = MNT_TOOLONG;
    }
    const auto at = static_cast<std::size_t>(first_newline - line_);
    const bool read_newline = at + 1 < sizeof line_ && line_[at + 1] == '\0';
    // The line's characters, its newline left out.
    const std::size_t len = read_newline ? at : at - 1;
    if (std::memchr(line_, '\0', len) != nullptr) return error_ = MNT_NUL;
    line_[len] = '\0';
    char* fields[mnt_fields] = {};
    int n = 0;
    char* p = line_;
    for (;;) {
        if (n == mnt_fields) return error_ = MNT_TOOMANY;
        fields[n++] = p;
        char* tab = std::strchr(p, '\t');
        if (tab == nullptr) break;
        *tab = '\0';
        p = tab + 1;
    }
    if (n < mnt_fields) return error_ = MNT_TOOFEW;
    entry->mnt_special = fields[0];
    entry->mnt_mountp = fields[1];
    entry->mnt_fstype = fields[2];
    entry->mnt_mntopts = fields[3];
    entry->mnt_time = fields[4];
    return mnt_entry;
}

int mount_table::getmntany(mnttab* entry, const mnttab& ref) {
    int r;
    // Every entry read goes into *entry, matching or not, so after mnt_end it may hold one that
    // did not match; another call goes on behind the last line read.
    while ((r = getmntent(entry)) == mnt_entry) {
        if (field_matches(ref.mnt_special, entry->mnt_special) &&
            field_matches(ref.mnt_mountp, entry->mnt_mountp) &&
            field_matches(ref.mnt_fstype, entry->mnt_fstype) &&
            field_matches(ref.mnt_mntopts, entry->mnt_mntopts) &&
            field_matches(ref.mnt_time, entry->mnt_time))
            return mnt_entry;
    }
    return r;
}
