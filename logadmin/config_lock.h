// The configuration lock: runs that read and rewrite the configuration file
// exclude each other through the lock file /etc/kest/config.lock, whose whole
// content is one lock record naming the holder. A lock whose holder has gone
// is recognised by its process id and replaced; there is no waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr const char* ks_lock_path = "/etc/kest/config.lock";

// How many times a run looks at the lock before it gives up on it: a lock
// that vanished or was stale is looked at again, up to this many times.
inline constexpr int ks_lock_rounds = 5;

// The lock record, in the machine's own byte order (it never leaves the host).
struct ks_lockrec {
    std::int32_t lk_pid;  // process id of the holder
    char lk_cmd[20];      // the holder's command name, NUL-terminated and NUL-padded
};
static_assert(sizeof(ks_lockrec) == 24);
static_assert(offsetof(ks_lockrec, lk_pid) == 0);
static_assert(offsetof(ks_lockrec, lk_cmd) == 4);

// The process id that a name of the lock's directory gives a private lock
// file ("config.lock." and decimal digits naming a positive 32-bit id), or 0
// when it is no such name.
std::int32_t ks_private_lock_owner(std::string_view name);

// Takes the lock for this run. 0: held; 1: not taken (message printed).
int ks_config_lock();

// Releases the lock if this run holds it and the lock file still names this
// process; otherwise does nothing. Safe to call at any time.
void ks_config_ulock();
