// kestsim logdev, driver, fail, status and dump: the substitute log driver's
// side of a simulated host, and the whole state as text. The presets change the driver's state directly (no request,
// nothing journaled); fail rules answer requests instead of the driver.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/sim/driver_presets.h"
#include "host/sim/driver_state.h"
#include "host/sim/fail_rules.h"
#include "host/sim/state_dump.h"
#include "host/sim/state_text.h"
#include "host/sim/volume_db.h"
#include "tools/kestsim/kestsim_verbs.h"

namespace kestsim {
namespace {

// For a request that was well formed but could not be carried out. Returning the status lets
// callers complain and leave in one expression.
int refused(const std::string& error) {
    complain(error);
    return status_failed;
}

// For operands that are wrong in themselves: status_usage makes main print the usage text after
// the message.
int misused(const std::string& error) {
    complain(error);
    return status_usage;
}

}  // namespace

int verb_logdev(const verb_call& call) {
    // Every name is checked before any node is made, so a bad one leaves nothing.
    for (const auto& name : call.args) {
        // This pass uses only the yes or no of log_device_node; the path and numbers it fills in
        // are thrown away.
        std::string path;
        kest::devno_t major = 0, minor = 0;
        if (!kest::sim::log_device_node(name, &path, &major, &minor)) {
            return misused("'" + name + "' is not a log device name (zrlogN or czrlogN)");
        }
    }
    for (const auto& name : call.args) {
        std::string error;
        // A failure here can come after earlier names were made; the failed status keeps run_verb
        // from committing them.
        if (!kest::sim::make_log_device(*call.root, name, &error)) return refused(error);
    }
    return status_ok;
}

// The table lets through two to four operands for every form, so a[0] and a[1] exist, but each
// branch still tests its exact count. A known word with the wrong count, such as "attach NODE",
// ends in the last branch as a misuse.
int verb_driver(const verb_call& call) {
    const auto& a = call.args;
    const std::string& what = a[0];
    const kest::sim::sim_root& root = *call.root;
    std::string error;
    bool ok = false;
    if (what == "define" && (a.size() == 2 || a.size() == 3)) {
        ok = kest::sim::preset_define(root, a[1], a.size() == 3 ? a[2] : "", &error);
    } else if (what == "attach" && a.size() == 3) {
        ok = kest::sim::preset_attach(root, a[1], a[2], &error);
    } else if (what == "fs" && a.size() == 4) {
        std::uint64_t slot = 0;
        // The bound is the highest slot, not the number of slots. With the 0..31 of the usage
        // text, 31 is taken and 32 is a misuse; the cast to unsigned below then loses nothing.
        if (!kest::sim::parse_bounded(a[2], kest::sim::driver_fs_slots - 1, &slot)) {
            return misused("SLOT is a number from 0 to " +
                           std::to_string(kest::sim::driver_fs_slots - 1));
        }
        ok = kest::sim::preset_fs(root, a[1], static_cast<unsigned>(slot), a[3], &error);
    } else if (what == "recover-needed" && a.size() == 2) {
        ok = kest::sim::preset_recover_needed(root, a[1], &error);
    } else if (what == "cleaner" && a.size() == 3) {
        std::uint64_t value = 0;
        // The bound makes the narrowing cast below exact: 4294967295 is accepted and 4294967296 is
        // a misuse.
        if (!kest::sim::parse_bounded(a[2], UINT32_MAX, &value)) {
            return misused("VALUE is a decimal number of at most 32 bits");
        }
        ok = kest::sim::preset_cleaner(root, a[1], static_cast<std::uint32_t>(value), &error);
    } else {
        return misused(
            "driver takes define NODE [DG], attach NODE VOLPATH, fs NODE SLOT NAME, "
            "recover-needed NODE or cleaner NODE VALUE");
    }
    // Only a preset that was really called gets this far, since the misuses returned above; error
    // then holds its reason.
    return ok ? status_ok : refused(error);
}

int verb_fail(const verb_call& call) {
    const auto& a = call.args;
    const kest::sim::sim_root& root = *call.root;
    std::string error;
    if (a[0] == "--list" || a[0] == "--clear") {
        // The table allows up to four operands because a rule may need them, so extra words after
        // these two options have to be caught here.
        if (a.size() != 1) return misused(a[0] + " takes no operands");
        if (a[0] == "--clear") {
            return kest::sim::clear_fail_rules(root, &error) ? status_ok : refused(error);
        }
        std::vector<kest::sim::fail_rule> rules;
        if (!kest::sim::load_fail_rules(root, &rules, &error)) return refused(error);
        for (const auto& rule : rules) std::printf("%s\n", format_fail_rule(rule).c_str());
        return std::fflush(stdout) == 0 ? status_ok : status_failed;
    }
    kest::sim::fail_rule rule;
    // A rule that cannot be parsed is a misuse and brings the usage text, while one that parses
    // but cannot be stored is a plain failure.
    if (!kest::sim::parse_fail_rule(a, &rule, &error)) return misused(error);
    return kest::sim::add_fail_rule(root, rule, &error) ? status_ok : refused(error);
}

int verb_status(const verb_call& call) {
    kest::sim::driver_state st;
    std::string error;
    // The state is loaded before the first line is printed, so a failed load leaves standard
    // output empty.
    if (!kest::sim::load_driver_state(*call.root, &st, &error)) return refused(error);
    for (const auto& device : st.devices) {
        std::printf("%s\n", kest::sim::format_device_status(st, device).c_str());
    }
    // Then the volume manager's records.
    for (const auto& line : kest::sim::volume_status_lines(*call.root)) {
        std::printf("%s\n", line.c_str());
    }
    return std::fflush(stdout) == 0 ? status_ok : status_failed;
}

int verb_dump(const verb_call& call) {
    std::string text, error;
    // The whole text is built in memory first, so a dump that fails prints none of it. fputs adds
    // no newline; the text brings its own.
    if (!kest::sim::dump_state(*call.root, &text, &error)) return refused(error);
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? status_ok : status_failed;
}

}  // namespace kestsim
