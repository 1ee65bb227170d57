/*
 * Examines the configuration file, its backup, the new file, the lock and the private lock files.
 * look_at_files fills one files_look: stat for the first three names, look_at_lock for the lock's
 * record and holder, then the directory's listing for the private locks. ask_holder decides for
 * both kinds of lock whether the process runs. A failed question keeps its errno beside an unknown
 * state instead of passing for an absence.
 */
#include "tools/kestcheck/kestcheck_files.h"

#include "host/host.h"
#include "logadmin/config_file.h"
#include "logadmin/config_lock.h"
#include "runtime/host_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>

namespace kestcheck {
namespace {

// The commands take a holder for alive unless the null signal finds no such
// process; a refused signal (another user's process) means it exists.
holder ask_holder(std::int32_t pid, int* err) {
    // For kill, 0 means the caller's own process group and negative ids mean groups or every
    // process, so the answer would not be about one holder.
    if (pid <= 0) return holder::none;
    if (host().kill(pid, 0) == 0 || errno == EPERM) return holder::running;
    if (errno == ESRCH) return holder::ended;
    *err = errno;
    return holder::unknown;
}

}  // namespace

lock_look look_at_lock() {
    lock_look look;
    const int fd = host().open(ks_lock_path, O_RDONLY, 0);
    if (fd < 0) {
        if (errno != ENOENT) {
            look.state = lock_look::kind::unknown;
            look.err = errno;
        }
        return look;
    }
    host_fd lock(fd);
    unsigned char bytes[sizeof(ks_lockrec)];
    std::size_t got = 0;
    // A read may return fewer bytes than asked, so only 0 counts as the end. Nothing beyond one
    // record is read: 3 bytes give a short record, a longer file still gives a full one.
    while (got < sizeof bytes) {
        const long n = host().read(lock.get(), bytes + got, sizeof bytes - got);
        if (n < 0) {
            look.state = lock_look::kind::unknown;
            look.err = errno;
            return look;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (lock.close() != 0) {
        look.state = lock_look::kind::unknown;
        look.err = errno;
        return look;
    }
    if (got < sizeof bytes) {
        look.state = lock_look::kind::short_record;
        look.bytes = static_cast<int>(got);
        return look;
    }

    ks_lockrec rec;
    std::memcpy(&rec, bytes, sizeof rec);
    look.state = lock_look::kind::record;
    look.pid = rec.lk_pid;
    // A name that fills the field has no terminator; strnlen stops at the field's end.
    look.cmd.assign(rec.lk_cmd, ::strnlen(rec.lk_cmd, sizeof rec.lk_cmd));
    look.by = ask_holder(rec.lk_pid, &look.holder_err);
    if (look.by != holder::running) return look;
    std::string name;
    if (host().process_name(rec.lk_pid, &name) == 0) {
        look.name_known = true;
        look.name = std::move(name);
    } else if (errno == ESRCH) {
        // It ended between the two questions.
        look.by = holder::ended;
    } else {
        look.name_err = errno;
    }
    return look;
}

// The name comes from the process, not from the record, because an ended command's id may since
// belong to another program. An unreadable name gives false.
bool held_by_command(const lock_look& lock) {
    return lock.state == lock_look::kind::record && lock.by == holder::running && lock.name_known &&
           (lock.name == "kestattach" || lock.name == "kestdetach");
}

name_look look_at_name(const char* path) {
    kest::host_stat st;
    if (host().stat(path, &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {presence::absent, 0};
        return {presence::unknown, errno};
    }
    // The bit the commands test, not the whole type.
    return {(st.mode & kest::type_reg) != 0 ? presence::file : presence::other, 0};
}

void look_at_files(files_look* look) {
    *look = files_look{};
    look->config = look_at_name(ks_config_path);
    look->backup = look_at_name(ks_config_bak_path);
    look->fresh = look_at_name(ks_config_new_path);
    look->lock = look_at_lock();

    std::vector<std::string> names;
    if (host().list_directory(ks_config_dir, &names) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            look->dir_missing_err = errno;
        } else {
            look->listed = false;
            look->list_err = errno;
        }
        return;
    }
    // A listing promises no order; sorting as text fixes the order of the private locks, with
    // config.lock.10 before config.lock.9.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::int32_t pid = ks_private_lock_owner(name);
        if (pid == 0) continue;
        private_lock p;
        p.path = std::string(ks_config_dir) + "/" + name;
        p.pid = pid;
        p.by = ask_holder(pid, &p.err);
        look->privates.push_back(std::move(p));
    }
}

}  // namespace kestcheck
