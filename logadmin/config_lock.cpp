// The configuration lock.
//
// The lock file must never be seen half-written and two runs must never both
// believe they created it. So a run writes its record to a private file first
// and makes the lock by hard link, which the system grants to one run only and
// which shows the record whole from its first instant. A lock whose holder is
// gone is removed only under an exclusive flock on it, after checking that the
// name still denotes that same file: two runs clearing the same stale lock
// then cannot remove a fresh lock that a third run has made meanwhile.
//
// A run that stopped half-way can leave, besides a stale lock, its private
// file and a half-written config.new. The run that next takes the lock clears
// them: holding the lock, it knows that no other run is writing config.new,
// and a private file whose process has ended belongs to no run that could
// still link it. The private files of live processes are theirs and stay; so
// does config.bak, which may hold the only copy of a file's old contents.
#include "logadmin/config_lock.h"

#include "logadmin/config_file.h"
#include "runtime/host_fd.h"

#include "host/host.h"
#include "runtime/path_tests.h"
#include "runtime/file_wrappers.h"
#include "runtime/messages.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <utility>
#include <vector>

namespace {

// 1 from a successful ks_config_lock until ks_config_ulock.
int ks_cfglocked = 0;

constexpr int lock_size = static_cast<int>(sizeof(ks_lockrec));
constexpr unsigned lock_mode = 0644;

// This process's private file: the lock's path, a dot and the process id.
std::string private_path(int pid) {
    return std::string(ks_lock_path) + "." + std::to_string(pid);
}

// The private file is removed on every way out: once linked, the lock name
// alone holds the record.
class private_name {
public:
    explicit private_name(std::string path) : path_(std::move(path)) {}
    ~private_name() { host().unlink(path_.c_str()); }
    private_name(const private_name&) = delete;
    private_name& operator=(const private_name&) = delete;
    const char* c_str() const { return path_.c_str(); }

private:
    std::string path_;
};

// A holder is alive unless the null signal finds no such process. An id that
// cannot name a single process (0 or negative would address process groups)
// belongs to no holder at all.
bool holder_alive(std::int32_t pid) {
    if (pid <= 0) return false;
    return host().kill(pid, 0) == 0 || errno != ESRCH;
}

void report_held(const ks_lockrec& holder) {
    zr_iprintf(stderr, MM_ERROR, ":2667:File %s locked by command %s (pid %d)\n", ks_lock_path,
               holder.lk_cmd, static_cast<int>(holder.lk_pid));
}

void report_stuck() {
    zr_iprintf(stderr, MM_ERROR, ":2668:Cannot unlink file %s\n", ks_lock_path);
}

enum class finding {
    gone,    // the lock vanished or was cleared: try to take it again
    held,    // a live process holds it (holder filled in)
    failed,  // message printed
};

// Looks at the lock file that kept this run's link from succeeding; holder
// receives the record whenever one could be read.
finding examine(std::optional<ks_lockrec>* holder) {
    const int fd = host().open(ks_lock_path, O_RDONLY, lock_mode);
    if (fd < 0) {
        if (errno == ENOENT) return finding::gone;
        zr_iprintf(stderr, MM_ERROR, ":2693:Cannot open file %s\n", ks_lock_path);
        return finding::failed;
    }
    host_fd lock(fd);
    ks_lockrec rec;
    std::memset(&rec, 0, sizeof rec);
    // No run ever writes a short lock file, so one is damage, not a lock in
    // the making; it is reported and left for the administrator.
    if (ks_read(lock.get(), &rec, lock_size, ks_lock_path) != 0) return finding::failed;
    rec.lk_cmd[sizeof rec.lk_cmd - 1] = '\0';  // the file's text is shown in a message
    *holder = rec;
    if (holder_alive(rec.lk_pid)) return finding::held;

    // Stale. Whoever holds the flock is the one run clearing this file; the
    // others find it gone or replaced once they get the flock themselves.
    if (host().flock(lock.get(), LOCK_EX) != 0) {
        report_stuck();
        return finding::failed;
    }
    kest::host_stat by_fd;
    kest::host_stat by_name;
    if (host().fstat(lock.get(), &by_fd) != 0) {
        report_stuck();
        return finding::failed;
    }
    if (host().stat(ks_lock_path, &by_name) != 0) {
        if (errno == ENOENT) return finding::gone;
        report_stuck();
        return finding::failed;
    }
    if (by_fd.dev != by_name.dev || by_fd.ino != by_name.ino) return finding::gone;
    if (holder_alive(rec.lk_pid)) return finding::held;
    if (host().unlink(ks_lock_path) != 0 && errno != ENOENT) {
        report_stuck();
        return finding::failed;
    }
    return finding::gone;
}

// What runs that stopped half-way left behind. Clearing is best effort: a
// name that cannot be read or removed stays and costs nothing but space, and
// the writer refuses to build on a config.new it cannot remove.
void clear_leftovers(int own_pid) {
    host().unlink(ks_config_new_path);
    std::vector<std::string> names;
    if (host().list_directory(ks_config_dir, &names) != 0) return;
    for (const std::string& name : names) {
        const std::int32_t owner = ks_private_lock_owner(name);
        if (owner == 0 || owner == own_pid || holder_alive(owner)) continue;
        host().unlink((std::string(ks_config_dir) + "/" + name).c_str());
    }
}

// Removes the lock file if it still names this process.
void remove_own_lock(int pid) {
    if (ks_file_exist(ks_lock_path) == -1) return;
    const int fd = ks_open(ks_lock_path, O_RDONLY, lock_mode);
    if (fd < 0) return;
    host_fd lock(fd);
    ks_lockrec rec;
    std::memset(&rec, 0, sizeof rec);
    if (ks_read(lock.get(), &rec, lock_size, ks_lock_path) != 0) return;
    lock.close();
    // A lock file that names another process is not this run's to remove.
    if (rec.lk_pid == pid) host().unlink(ks_lock_path);
}

}  // namespace

std::int32_t ks_private_lock_owner(std::string_view name) {
    constexpr std::string_view prefix = "config.lock.";
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return 0;
    std::int64_t pid = 0;
    for (const char c : name.substr(prefix.size())) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
        if (pid > INT32_MAX) return 0;
    }
    return static_cast<std::int32_t>(pid);
}

int ks_config_lock() {
    const int pid = host().getpid();
    private_name mine(private_path(pid));

    // A private file of an earlier process that had this id may still be
    // there, possibly as a second name of its lock: remove the name only, so
    // that such a lock is never rewritten in place.
    host().unlink(mine.c_str());
    const int fd = ks_open(mine.c_str(), O_WRONLY | O_CREAT | O_EXCL, lock_mode);
    if (fd < 0) return 1;
    {
        host_fd out(fd);
        ks_lockrec rec;
        std::memset(&rec, 0, sizeof rec);
        const char* name = zr_cmd_name != nullptr ? zr_cmd_name : "";
        std::strncpy(rec.lk_cmd, name, sizeof rec.lk_cmd - 1);
        rec.lk_pid = pid;
        if (ks_write(out.get(), &rec, lock_size, mine.c_str()) != 0) return 1;
        if (out.close() != 0) {
            zr_iprintf(stderr, MM_ERROR, ":2695:Problem writing file %s: %s\n", mine.c_str(),
                       std::strerror(errno));
            return 1;
        }
    }

    std::optional<ks_lockrec> holder;
    for (int round = 0; round < ks_lock_rounds; ++round) {
        if (host().link(mine.c_str(), ks_lock_path) == 0) {
            ks_cfglocked = 1;
            clear_leftovers(pid);
            return 0;
        }
        if (errno != EEXIST) {
            zr_iprintf(stderr, MM_ERROR, ":2662:Cannot link file %s to %s\n", mine.c_str(),
                       ks_lock_path);
            return 1;
        }
        switch (examine(&holder)) {
            case finding::gone:
                continue;
            case finding::held:
                report_held(*holder);
                return 1;
            case finding::failed:
                return 1;
        }
    }
    // Every round lost the race to another run: name the holder last seen.
    // When the lock vanished each time before its record could be read, there
    // is no holder to name, only the link that kept failing.
    if (holder.has_value()) {
        report_held(*holder);
    } else {
        zr_iprintf(stderr, MM_ERROR, ":2662:Cannot link file %s to %s\n", mine.c_str(),
                   ks_lock_path);
    }
    return 1;
}

void ks_config_ulock() {
    if (ks_cfglocked == 0) return;
    ks_cfglocked = 0;
    const int pid = host().getpid();
    remove_own_lock(pid);
    // The private name went when the lock was taken, unless that removal
    // failed; then this is the run's last chance to take it away itself.
    host().unlink(private_path(pid).c_str());
}
