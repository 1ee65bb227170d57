// The writer of the configuration file. The file is replaced, never rewritten
// in place: the new contents go to a file of their own, made durable, and then
// renamed over the old one while a hard link keeps the old contents reachable.
// So at every instant the file, once it exists, holds either its previous or
// its new contents in full.
#include "logadmin/config_shared.h"

#include "host/host.h"
#include "runtime/host_fd.h"
#include "runtime/messages.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <iterator>
#include <new>
#include <string>
#include <string_view>

namespace {

// Written pieces are bounded so that no single transfer is unreasonably large.
constexpr std::size_t write_piece = 65536;

// Removes a name on the way out unless told that it has been dealt with.
class name_guard {
public:
    explicit name_guard(const char* path) : path_(path) {}
    ~name_guard() {
        if (path_ != nullptr) host().unlink(path_);
    }
    name_guard(const name_guard&) = delete;
    name_guard& operator=(const name_guard&) = delete;
    void watch(const char* path) { path_ = path; }
    void release() { path_ = nullptr; }

private:
    const char* path_;
};

// The notice and column heads that open every file written here: 28 lines.
constexpr const char* header_lines[] = {
    "#\n",
    "# Kestrel log device configuration\n",
    "#\n",
    "# Copyright (c) the Kestrel project developers. All rights reserved.\n",
    "#\n",
    "# This file belongs to the Kestrel log facility for zrfs file systems\n",
    "# and is distributed with its administrative commands. It may be used,\n",
    "# copied and changed only together with them and under the terms of\n",
    "# the licence that came with the facility.\n",
    "#\n",
    "# Each record line binds one log volume to one Kestrel log device: the\n",
    "# disk group of the volume (None when it has none), the log device, the\n",
    "# raw device path of the log volume, and yes or no for whether the\n",
    "# volume is attached to the device. Fields are separated by blanks or\n",
    "# tabs; a line that begins with # is a comment.\n",
    "#\n",
    "# The file is replaced whole each time it changes; config.bak holds\n",
    "# the previous contents only while that happens. Keep a copy of your\n",
    "# own elsewhere if you need one.\n",
    "#\n",
    "#\n",
    "# This file should not be edited manually, it is managed by the\n",
    "# Kestrel administrative commands\n",
    "#\n",
    "#\n",
    "#Disk\t\tKest\t\t\tKest\t\t\t\tAttached\n",
    "#group\t\tdevice\t\t\tdevice\n",
    "#\n",
};
static_assert(std::size(header_lines) == 28);

// One field left-aligned in width columns; a longer value is written whole.
void append_column(std::string& out, std::string_view value, std::size_t width) {
    out.append(value);
    if (value.size() < width) out.append(width - value.size(), ' ');
}

// The whole new file, as "%-12s\t%-17s\t%-30s\t%s\n" per record.
std::string config_text() {
    std::string out;
    for (const char* line : header_lines) out.append(line);
    for (const ks_cfgrec* r = ks_cfgptr; r != nullptr; r = r->cfg_next) {
        const std::string_view dg = ks_config_field(r->cfg_dg);
        append_column(out, dg.empty() ? std::string_view("None") : dg, 12);
        out.push_back('\t');
        append_column(out, ks_config_field(r->cfg_dev), 17);
        out.push_back('\t');
        append_column(out, ks_config_field(r->cfg_log), 30);
        out.push_back('\t');
        out.append(r->cfg_attached ? "yes\n" : "no\n");
    }
    return out;
}

// Writes all of text, in bounded pieces; false with errno on a failed write.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = std::min(text.size(), write_piece);
        const long done = host().write(fd, text.data(), n);
        if (done <= 0) {
            if (done == 0) errno = EIO;  // no progress: give up rather than spin
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
}

// Makes the directory entries of the configuration directory durable.
bool sync_directory() {
    const int fd = host().open(ks_config_dir, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return false;
    host_fd dir(fd);
    // Once the entries are on disk, closing a read-only descriptor of the
    // directory cannot undo anything, so its result is not consulted.
    return host().fsync(dir.get()) == 0;
}

void problem_writing() {
    zr_iprintf(stderr, MM_ERROR, ":2663:Problem writing file %s\n", ks_config_path);
}

}  // namespace

ks_presence ks_config_presence(const char* path, std::int64_t* size) {
    kest::host_stat st;
    if (host().stat(path, &st) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? ks_presence::absent : ks_presence::unknown;
    }
    if (size != nullptr) *size = st.size;
    return (st.mode & kest::type_reg) != 0 ? ks_presence::present : ks_presence::absent;
}

int ks_config_write() {
    if (!ks_config_changed()) return 0;

    std::string text;
    try {
        text = config_text();
    } catch (const std::bad_alloc&) {
        problem_writing();
        return 1;
    }

    // Whether there are old contents to keep: only a file that is certainly
    // absent counts as none, so an unreadable directory entry is not replaced
    // without a backup.
    const ks_presence config = ks_config_presence(ks_config_path);
    if (config == ks_presence::unknown) {
        problem_writing();
        return 1;
    }
    const bool had_file = config == ks_presence::present;

    // A new file left by a run that stopped half-way; the lock guarantees that
    // no other run is writing it now. If it cannot be removed, the exclusive
    // creation below says so.
    host().unlink(ks_config_new_path);
    const int fd = host().open(ks_config_new_path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
        zr_iprintf(stderr, MM_ERROR, ":2692:Cannot open file %s\n", ks_config_path);
        return 1;
    }
    name_guard new_file(ks_config_new_path);
    host_fd out(fd);
    if (!write_all(out.get(), text) || host().fsync(out.get()) != 0 || out.close() != 0) {
        problem_writing();
        return 1;
    }

    name_guard backup(nullptr);
    if (had_file) {
        if (host().link(ks_config_path, ks_config_bak_path) != 0) {
            zr_iprintf(stderr, MM_ERROR, ":2662:Cannot link file %s to %s\n", ks_config_path,
                       ks_config_bak_path);
            return 1;
        }
        backup.watch(ks_config_bak_path);
    }
    if (host().rename(ks_config_new_path, ks_config_path) != 0) {
        problem_writing();
        return 1;
    }
    new_file.release();

    // From here the new contents are in place; a failure puts the old ones
    // back (or, when there were none, takes the new file away again).
    const bool durable = sync_directory();
    if (durable && (!had_file || host().unlink(ks_config_bak_path) == 0)) {
        backup.release();
        return 0;
    }
    problem_writing();
    // Whether or not the backup can be renamed back, it must not be removed:
    // failing that rename, it holds the only copy of the old contents.
    backup.release();
    if (had_file) {
        host().rename(ks_config_bak_path, ks_config_path);
    } else {
        host().unlink(ks_config_path);
    }
    return 1;
}
