// The verbs of kestsim, the command that makes and inspects a simulated host.
// Each verb lives in its own kestsim_<verb>.cpp and has one entry in the table
// of kestsim.cpp.
#pragma once

#include <string>
#include <vector>

namespace kest::sim {
class sim_root;
}

namespace kestsim {

// Exit statuses: 0 done, 1 refused or failed (with a message on standard
// error), 2 misused (the usage text follows the message).
inline constexpr int status_ok = 0;
inline constexpr int status_failed = 1;
inline constexpr int status_usage = 2;

struct verb_call {
    std::string root_dir;                    // KEST_SIMROOT as given
    const kest::sim::sim_root* root = nullptr;  // the host; null for a verb that makes one
    std::vector<std::string> args;           // the operands after the verb
};

// Prints "kestsim VERB: TEXT" on standard error ("kestsim: TEXT" before the
// verb is known).
void complain(const std::string& text);
// "kestsim VERB": the name to set up the library's messages with, so that
// they name the verb too.
const char* verb_message_name();

int verb_init(const verb_call& call);
int verb_node(const verb_call& call);
int verb_rm(const verb_call& call);
int verb_journal(const verb_call& call);
int verb_logdev(const verb_call& call);
int verb_driver(const verb_call& call);
int verb_fail(const verb_call& call);
int verb_status(const verb_call& call);
int verb_dump(const verb_call& call);
int verb_volume(const verb_call& call);
int verb_slice(const verb_call& call);
int verb_dirty(const verb_call& call);
int verb_load(const verb_call& call);
int verb_mkfs(const verb_call& call);
int verb_volcap(const verb_call& call);
int verb_mount(const verb_call& call);
int verb_umount(const verb_call& call);
int verb_mountset(const verb_call& call);

}  // namespace kestsim
