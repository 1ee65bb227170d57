// kestattach / kestdetach: the entry point.
#include "command/front_end.h"

#include "host/host.h"
#include "logadmin/config_file.h"
#include "logadmin/config_lock.h"
#include "logadmin/config_tag.h"
#include "host/log_driver.h"
#include "logadmin/log_device_names.h"
#include "logadmin/usage_exit.h"
#include "runtime/path_canon.h"
#include "logadmin/volume_names.h"
#include "runtime/memory.h"
#include "runtime/messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// The log device operand: canonical when it names a path, then checked as a
// log device; anything else ends the command with the usage text.
void resolve_log_device(const char* operand) {
    // The canonical copy is held on the stack so that nothing is left
    // allocated when the name test ends the command through usage().
    char canonical_copy[fs_canon_size];
    const char* name = operand;
    if (std::strchr(operand, '/') != nullptr) {
        char* canonical = nullptr;
        fs_pathcanon(operand, &canonical);
        if (canonical != nullptr) {
            std::snprintf(canonical_copy, sizeof canonical_copy, "%s", canonical);
            std::free(canonical);
            name = canonical_copy;
        }
    }
    const char* device = ks_get_devname(name, 1);
    if (device == nullptr) usage();
    ks_dev = ks_strdup(device);
    if (ks_dev == nullptr) cleanup_exit(1);
}

// The log volume operand, resolved with the -g disk group and the log device
// (when one was named). The driver's records and the configuration file keep
// a volume path in a 64-byte field, so a longer path is refused here, before
// any request could carry it cut short. The text is this command's own and
// no catalogue of the platform has it: its number is never looked up, so a
// catalogue holding another message under that number cannot stand in for it.
void resolve_log_volume(const char* operand) {
    const char* volume = ks_get_rdev(ks_dg, ks_dev, operand);
    if (volume == nullptr) usage();
    static_assert(ks_field_bytes == 64, "the message names the limit");
    if (std::strlen(volume) >= ks_field_bytes) {
        zr_iprintf(stderr, MM_ERROR | MM_NOGET,
                   ":2778:Kestrel volume path %s is longer than 63 characters\n", volume);
        usage();
    }
    ks_log = ks_strdup(volume);
    if (ks_log == nullptr) cleanup_exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    kest::install_host(argc, argv);
    ks_set_usage_exit(usage);

    // A program started with an empty argument vector has no name at all;
    // the name test below then refuses it.
    zr_i18n_setup(argc > 0 && argv[0] != nullptr ? argv[0] : "");
    kestattach_options(argc, argv);

    if (std::strcmp(zr_cmd_name, "kestdetach") == 0) {
        detach_mode = 1;
    } else if (std::strcmp(zr_cmd_name, "kestattach") != 0) {
        zr_iprintf(stderr, MM_ERROR, ":2762:Name must be %s or %s not %s\n", "kestdetach",
                   "kestattach", zr_cmd_name);
        std::exit(1);
    }

    const int operands = argc - optind;
    if (operands > 0 && aopt) {
        zr_iprintf(stderr, MM_ERROR, ":2763:-a option cannot be used with any other arguments\n");
        usage();
    }
    if (!aopt && operands != 1 && operands != 2) {
        zr_iprintf(stderr, MM_ERROR, ":2764:Must supply the -a option or a log volume\n");
        usage();
    }
    if ((recover_mode && !aopt) || (recover_mode && detach_mode)) {
        zr_iprintf(stderr, MM_ERROR, ":2765:-r option can only be used with kestattach -a\n");
        usage();
    }

    if (operands == 2) resolve_log_device(argv[optind]);
    if (operands >= 1) resolve_log_volume(argv[argc - 1]);

    if (!attach_all && !detach_all) single_volume_prelock();

    for (char* entry : devtab) entry[0] = '\0';

    int status = ks_config_lock();
    if (status != 0) cleanup_exit(status);
    status = ks_config_read();
    if (status != 0) cleanup_exit(status);
    ks_config_clean();

    if (attach_all)
        status = attach_all_volumes();
    else if (detach_all)
        status = detach_all_devices();
    else
        status = single_volume();
    cleanup_exit(status);
}
