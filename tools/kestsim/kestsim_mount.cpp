// kestsim mount, umount and mountset: the mounted file systems of a simulated
// host, their /etc/mnttab entries and what the host answers for them.
#include <string>
#include <vector>

#include "host/sim/mount_records.h"
#include "tools/kestsim/kestsim_verbs.h"

namespace kestsim {

// Turns command operands into changes to the host's mount records, which the library makes through
// the root of the call. Misuse found here or while parsing gives status_usage, a refusal by the
// library status_failed, each after its message. Mounting starts from default type and options,
// which the operands may replace.
int verb_mount(const verb_call& call) {
    std::vector<std::string> args = call.args;
    kest::sim::mount_record mount;
    mount.type = std::string(kest::sim::default_mount_type);
    mount.options = std::string(kest::sim::default_mount_options);
    if (!args.empty() && args[0] == "--type") {
        if (args.size() < 2) {
            complain("--type takes a file system type");
            return status_usage;
        }
        mount.type = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    // Counted once the option is gone, so "--type ufs /dev/other" leaves one operand and is
    // refused.
    if (args.size() < 2 || args.size() > 3) {
        complain("mount takes [--type TYPE] SPECIAL DIR [OPTIONS]");
        return status_usage;
    }
    mount.special = args[0];
    mount.dir = args[1];
    if (args.size() == 3) mount.options = args[2];
    std::string error;
    if (!kest::sim::add_mount(*call.root, mount, &error)) {
        complain(error);
        return status_failed;
    }
    return status_ok;
}

int verb_umount(const verb_call& call) {
    std::string error;
    if (!kest::sim::remove_mount(*call.root, call.args[0], &error)) {
        complain(error);
        return status_failed;
    }
    return status_ok;
}

int verb_mountset(const verb_call& call) {
    // The first operand is the mount directory; the caller must have made sure that it is there.
    const std::vector<std::string> words(call.args.begin() + 1, call.args.end());
    kest::sim::mount_overrides changes;
    std::string error;
    // All words are parsed before any change is stored.
    if (!kest::sim::parse_mount_overrides(*call.root, words, &changes, &error)) {
        complain(error);
        return status_usage;
    }
    if (!kest::sim::set_mount_overrides(*call.root, call.args[0], changes, &error)) {
        complain(error);
        return status_failed;
    }
    return status_ok;
}

}  // namespace kestsim
