// kestcheck's look at the names beside the configuration file: the file
// itself, its backup and new file, the lock and the private lock files. It
// opens nothing for writing and removes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestcheck {

// What stands at a name, as the commands tell a file: only a certain absence
// counts as absent, and a name that cannot be examined is unknown.
enum class presence { absent, file, other, unknown };

struct name_look {
    presence what = presence::absent;
    int err = 0;  // unknown: why
};

// Whether the process a lock record or a private lock file names runs.
enum class holder {
    none,     // the id names no single process (0 or negative)
    ended,    // no such process
    running,  // the process exists (the null signal reached it or was refused)
    unknown,  // the question failed (err)
};

struct lock_look {
    enum class kind { absent, unknown, short_record, record };
    kind state = kind::absent;
    int err = 0;    // unknown: why the file could not be read
    int bytes = 0;  // short_record: how many it holds
    std::int32_t pid = 0;
    std::string cmd;  // the record's command name, up to its terminator
    holder by = holder::none;
    int holder_err = 0;
    // For a running holder: its command name, or why it cannot be read.
    bool name_known = false;
    std::string name;
    int name_err = 0;
};

struct private_lock {
    std::string path;
    std::int32_t pid = 0;
    holder by = holder::none;
    int err = 0;
};

struct files_look {
    name_look config;
    name_look backup;
    name_look fresh;  // config.new
    lock_look lock;
    bool listed = true;  // the directory's names were read (or it has none)
    int list_err = 0;
    // Nothing, or no directory, stands at the configuration directory's
    // name (why): no configuration was ever made there.
    int dir_missing_err = 0;
    std::vector<private_lock> privates;
};

// What stands at a path (host stat): a regular file as the commands test it,
// something else, nothing, or unknown.
name_look look_at_name(const char* path);

void look_at_files(files_look* look);

// The lock file and whether its holder runs.
lock_look look_at_lock();

// Whether the lock is held by a running kestattach or kestdetach, by the
// process's own name.
bool held_by_command(const lock_look& lock);

}  // namespace kestcheck
