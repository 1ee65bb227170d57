// kestsim: makes and inspects a simulated host. The host is the directory that
// KEST_SIMROOT names, as for every simulated program.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "host/sim/fault_plan.h"
#include "host/sim/sim_host.h"
#include "host/sim/sim_root.h"
#include "host/sim/state_db.h"
#include "tools/kestsim/kestsim_verbs.h"

namespace kestsim {
namespace {

// One form of a verb. The bounds are inclusive and count the words after the verb; main checks
// them before calling run, so a verb may index its first min_args operands without a check of its
// own. With needs_host set, run is called inside a write transaction and with call.root set.
struct verb_entry {
    std::string_view name;
    std::string_view operands;  // as the usage text shows them
    std::string_view summary;
    std::size_t min_args;
    std::size_t max_args;
    bool needs_host;  // false: the verb makes the host
    int (*run)(const verb_call& call);
};

// Rows that share a name differ only in their usage text. The range of such a verb spans all its
// forms: "driver recover-needed NODE" has two operands and "driver fs NODE SLOT NAME" has four, so
// each driver row says 2 to 4 and verb_driver checks the exact count.
constexpr verb_entry verb_table[] = {
    {"init", "", "make KEST_SIMROOT a new simulated host", 0, 0, false, verb_init},
    {"node", "PATH c|b MAJOR MINOR", "make a bare device node (opening it gives ENXIO)", 4, 4,
     true, verb_node},
    {"rm", "PATH", "remove a device node", 1, 1, true, verb_rm},
    {"journal", "", "print the journal", 0, 0, true, verb_journal},
    {"logdev", "NAME...", "make log device nodes /dev/kest/NAME (zrlogN, czrlogN; minor N)", 1,
     SIZE_MAX, true, verb_logdev},
    {"volume", "[--blank] DG VOL [BLOCKS]",
     "make volume /dev/zr/[r]dsk/DG/VOL, a clean log volume unless --blank", 2, 4, true,
     verb_volume},
    {"slice", "[--blank] NAME [BLOCKS]",
     "make disk slice /dev/[r]dsk/NAME, a clean log volume unless --blank", 1, 3, true,
     verb_slice},
    {"load", "NODE FILE", "write the bytes of FILE at the start of a volume or slice node", 2, 2,
     true, verb_load},
    {"mkfs", "[--version N] [--bsize B] NODE DIR",
     "lay a zrfs file system (version 4, 8192-byte blocks unless given) of the regular files of "
     "DIR, a directory of the real machine, over a volume or slice node",
     2, 6, true, verb_mkfs},
    {"dirty", "RAWPATH", "mark a log volume dirty in both super block copies", 1, 1, true,
     verb_dirty},
    {"volcap", "DG VOL 0|1", "set or clear a volume's large-file capability bit", 3, 3, true,
     verb_volcap},
    {"mount", "[--type TYPE] SPECIAL DIR [OPTIONS]",
     "mount SPECIAL at DIR (type zrfs, options rw by default) in /etc/mnttab", 2, 5, true,
     verb_mount},
    {"umount", "DIR", "remove the mount at DIR", 1, 1, true, verb_umount},
    {"mountset", "DIR NAME=VALUE...",
     "override what the mount at DIR answers (basetype blocks frsize files fname fpack fsid "
     "fsopt view image)",
     2, SIZE_MAX, true, verb_mountset},
    // One line per form of driver and fail; each form has the same operand range.
    {"driver", "define NODE [DG]", "define a log device in the driver (no request)", 2, 4, true,
     verb_driver},
    {"driver", "attach NODE VOLPATH", "attach a volume to a defined device", 2, 4, true,
     verb_driver},
    {"driver", "fs NODE SLOT NAME", "put a file system into slot 0..31 of a defined device", 2, 4,
     true, verb_driver},
    {"driver", "recover-needed NODE", "make a cluster log device need recovery", 2, 4, true,
     verb_driver},
    {"driver", "cleaner NODE VALUE", "set the cleaner word of a defined device", 2, 4, true,
     verb_driver},
    {"fail", "REQUEST[:SUB] [NODE] ERRNO|=VALUE [COUNT]",
     "answer the next COUNT (all) matching requests by the rule", 1, 4, true, verb_fail},
    {"fail", "--list", "print the fail rules", 1, 4, true, verb_fail},
    {"fail", "--clear", "remove every fail rule", 1, 4, true, verb_fail},
    {"status", "", "print the driver's devices and the volume records", 0, 0, true, verb_status},
    {"dump", "", "print the host's whole state as text, one record a line", 0, 0, true, verb_dump},
};

// The verb being run, named in front of every message; empty before one is known.
std::string current_verb;
// "kestsim VERB", the name the library's messages carry.
std::string message_name = "kestsim";

void usage(std::FILE* out) {
    std::fputs("usage: kestsim VERB [OPERAND...]  (the host is the directory KEST_SIMROOT names)\n"
               "       kestsim -h | --help\n",
               out);
    for (const auto& verb : verb_table) {
        std::string line = "  kestsim " + std::string(verb.name);
        if (!verb.operands.empty()) line += " " + std::string(verb.operands);
        // Summaries start at column 40 where they can: "  kestsim init" is 14 characters and gets
        // 26 spaces. A longer form, such as the 49 characters of mkfs, is kept whole and followed
        // by two spaces.
        if (line.size() < 40) line.resize(40, ' ');
        else line += "  ";
        line += std::string(verb.summary) + "\n";
        std::fputs(line.c_str(), out);
    }
}

// A verb on a host is one write transaction: a run killed at any point, or
// one that is refused, leaves the host's state as it was; concurrent runs
// follow one another.
int run_verb(const verb_entry& verb, const verb_call& call) {
    // The verb that makes the host has no root yet to open a transaction on, so it runs without
    // one and gets no rollback from here.
    if (!verb.needs_host) return verb.run(call);
    kest::sim::transaction t(*call.root, kest::sim::transaction::mode::write);
    if (!t.ok()) {
        complain(t.error());
        return status_failed;
    }
    const int status = verb.run(call);
    // Leaving without commit is what discards the verb's changes. A verb must therefore return
    // something other than status_ok whenever it stops halfway, or its partial work is committed.
    if (status != status_ok) return status;
    // Verbs that only print come through here too. Their output is already out when a commit
    // fails, so the exit status is the only sign of it on their side.
    if (!t.commit()) {
        complain(t.error());
        return status_failed;
    }
    return status;
}

}  // namespace

// Shared by main and the verbs. Until main has found the verb, the prefix is plain "kestsim", as
// for a bad fault variable; afterwards it is, for example, "kestsim mkfs".
void complain(const std::string& text) {
    const std::string who = current_verb.empty() ? "kestsim" : "kestsim " + current_verb;
    std::fprintf(stderr, "%s: %s\n", who.c_str(), text.c_str());
}

// The pointer is into message_name and stays good only while that string is unchanged; main sets
// it once, before any verb runs.
const char* verb_message_name() { return message_name.c_str(); }

}  // namespace kestsim

int main(int argc, char** argv) {
    using namespace kestsim;
    // The fault variables are checked first, as by every simulated program.
    std::string error;
    kest::sim::fault_plan plan;
    if (!kest::sim::take_fault_plan(&plan, &error)) {
        complain(error);
        return status_failed;
    }

    // Help counts only as the sole argument: "-h init" falls through to the lookup and is refused
    // as an unknown verb. It is answered before KEST_SIMROOT is looked at, so it needs no host.
    if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
        usage(stdout);
        // Standard output may be buffered, so a failed write can show up only at the flush.
        return std::fflush(stdout) == 0 ? status_ok : status_failed;
    }

    const verb_entry* verb = nullptr;
    if (argc >= 2) {
        for (const auto& v : verb_table) {
            // The search goes on after a match, so the last row of a name wins. Rows of one name
            // must therefore agree in range, needs_host and function.
            if (v.name == argv[1]) verb = &v;
        }
    }
    if (verb == nullptr) {
        if (argc >= 2) complain("unknown verb '" + std::string(argv[1]) + "'");
        usage(stderr);
        return status_usage;
    }
    // Set before the operand count is checked, so that the complaint about it already names the
    // verb.
    current_verb = verb->name;
    message_name = "kestsim " + current_verb;
    verb_call call;
    // The program name and the verb are left out: "kestsim load NODE FILE" gives two operands,
    // with NODE as args[0]. A verb was found, so argc is at least 2 here.
    call.args.assign(argv + 2, argv + argc);
    if (call.args.size() < verb->min_args || call.args.size() > verb->max_args) {
        complain("wrong number of operands for " + std::string(verb->name));
        usage(stderr);
        return status_usage;
    }

    const char* dir = std::getenv(kest::sim::root_variable);
    // An unset variable becomes an empty string, since a std::string cannot be made from a null
    // pointer; verb_init refuses an empty root_dir with its own message.
    call.root_dir = dir != nullptr ? dir : "";
    if (verb->needs_host) {
        if (!kest::sim::install_from_environment(std::move(plan), &error)) {
            complain(error);
            return status_failed;
        }
        // The cast is unchecked and holds only because the simulated host has just been installed,
        // so it must stay after that call.
        call.root = &static_cast<kest::sim_host&>(host()).root();
    }
    int status = run_verb(*verb, call);
    // The verb has already said what was wrong with its operands; the usage text follows that
    // message. By now run_verb has dropped the transaction.
    if (status == status_usage) usage(stderr);
    return status;
}
