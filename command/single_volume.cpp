// The single-volume road of kestattach and kestdetach: what the driver's
// current binding of the volume decides before the lock, the cluster road,
// and after the configuration has been read, the record lookup and the attach
// or detach of that record with its undo.
#include "command/front_end.h"

#include "logadmin/cluster_devices.h"
#include "logadmin/config_file.h"
#include "logadmin/config_tag.h"
#include "logadmin/driver_requests.h"
#include "logadmin/superblock.h"
#include "logadmin/volume_names.h"
#include "runtime/memory.h"
#include "runtime/path_tests.h"
#include "runtime/raw_device.h"
#include "runtime/messages.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace {

bool differs(const char* a, const char* b) { return std::strcmp(a, b) != 0; }

const char* dg_shown(const char* dg) { return dg[0] != '\0' ? dg : "No diskgroup"; }

// Ends the command with cur released; cur is the driver's answer, which is
// not kept in any global on these endings.
[[noreturn]] void end_with(char* cur, int status) {
    if (cur != nullptr) ks_free_string(cur);
    cleanup_exit(status);
}

// A cluster log device is served here completely, without the configuration
// file: no lock, no record, no tag, no check of the volume itself; the only
// disk group comparison is the driver's.
[[noreturn]] void cluster_road() {
    const int mastered = ks_master_device(ks_dev);
    if (mastered != 0) cleanup_exit(mastered);
    if (detach_mode) cleanup_exit(ks_detach_log(ks_dev, ks_log));

    if (ks_dg == nullptr) {
        if (const char* volume_dg = ks_get_voldg(ks_log)) {
            // Copied: the answer lives in a buffer the next query overwrites,
            // and cleanup_exit releases ks_dg as the front end's own.
            ks_dg = ks_strdup(volume_dg);
            // Attaching without the volume's disk group would assign the
            // device to none; the allocator has said why it cannot go on.
            if (ks_dg == nullptr) cleanup_exit(1);
        }
    }
    cleanup_exit(ks_attach_log(ks_dev, ks_dg, ks_log));
}

}  // namespace

void single_volume_prelock() {
    char* cur = query_attached_device(ks_log);

    if (cur != nullptr && !detach_mode) {
        if (ks_dev != nullptr && differs(ks_dev, cur)) {
            zr_iprintf(stderr, MM_ERROR,
                       ":3626:Kestrel Volume %s is attached to Device %s.Cannot attach it to %s.\n",
                       ks_log, ks_basename(cur), ks_basename(ks_dev));
            end_with(cur, 1);
        }
        // Already attached: neither the driver nor the file is touched.
        end_with(cur, 0);
    }
    if (cur != nullptr && ks_dev != nullptr && differs(ks_dev, cur)) {
        zr_iprintf(stderr, MM_ERROR,
                   ":3627:Kestrel Volume %s is attached to Device %s.Cannot detach it from %s.\n",
                   ks_log, ks_basename(cur), ks_basename(ks_dev));
        end_with(cur, 1);
    }
    if (cur == nullptr && detach_mode) {
        zr_iprintf(stderr, MM_ERROR,
                   ":3628:Kestrel Volume %s is not attached to any Kestrel device.\n", ks_log);
        cleanup_exit(1);
    }

    // The driver's answer is itself an exact-length copy: it becomes the
    // device when none was named.
    if (cur != nullptr) {
        if (ks_dev == nullptr)
            ks_dev = cur;
        else
            ks_free_string(cur);
    }

    if (ks_dev != nullptr && ks_is_clusterdevice(ks_dev)) cluster_road();
}

int single_volume() {
    ks_cfgrec* rec = nullptr;
    for (ks_cfgrec* r = ks_cfgptr; r != nullptr; r = r->cfg_next) {
        if (differs(r->cfg_log, ks_log)) continue;
        if (rec != nullptr) {
            zr_iprintf(stderr, MM_ERROR, ":2766:More than 1 Kestrel volume called %s\n", ks_log);
            cleanup_exit(1);
        }
        rec = r;
    }

    if (rec == nullptr) {
        if (ks_dev != nullptr) {
            zr_iprintf(stderr, MM_ERROR,
                       ":3630:The entry for Kestrel device %s and Kestrel volume %s is not present "
                       "in the config file. Cannot attach.\n",
                       ks_dev, ks_log);
        } else {
            zr_iprintf(stderr, MM_ERROR,
                       ":3629:An entry for Kestrel volume %s is not present in the config file. "
                       "Try specifying the device name.\n",
                       ks_log);
        }
        cleanup_exit(1);
    }

    if (detach_mode) {
        // By now ks_dev is set: named, or the driver's answer.
        if (differs(ks_dev, rec->cfg_dev)) {
            zr_iprintf(stderr, MM_ERROR,
                       ":2768:Kestrel volume %s is attached to\n\tKestrel device %s, not %s\n",
                       ks_log, ks_basename(rec->cfg_dev), ks_basename(ks_dev));
            print_usage_text();
            cleanup_exit(3);
        }
        return detach_one(rec);
    }

    // The record's device wins over one named on the command line, which only
    // served the checks before the lock.
    char* device = ks_strdup(rec->cfg_dev);
    if (device == nullptr) return 1;
    if (ks_dev != nullptr) ks_free_string(ks_dev);
    ks_dev = device;
    return attach_one(rec);
}

int attach_one(ks_cfgrec* rec) {
    if (rec->cfg_attached) {
        zr_iprintf(stderr, MM_ERROR,
                   ":2769:Kestrel volume %s is already attached to Kestrel device %s\n",
                   rec->cfg_log, ks_basename(rec->cfg_dev));
        return 1;
    }

    const int fd = ks_ropen(rec->cfg_log, O_RDONLY, 0444, 1);
    if (fd < 0) return 1;
    if (ks_check_voldg(rec->cfg_dg, rec->cfg_log) != 0) {
        zr_iprintf(stderr, MM_ERROR, ":2770:Kestrel volume %s does not belong to diskgroup %s\n",
                   rec->cfg_log, dg_shown(rec->cfg_dg));
        ks_rclose(fd);
        return 1;
    }
    const int confirmed = ks_confirm_sbs(fd, rec->cfg_log);
    ks_rclose(fd);
    if (confirmed != 0) return confirmed;

    const int attached = ks_attach_log(ks_dev, rec->cfg_dg, rec->cfg_log);
    if (attached != 0) return attached;

    const int marked = ks_config_mnt(rec->cfg_dg, rec->cfg_dev, rec->cfg_log);
    if (marked != 0) {
        ks_detach_log(rec->cfg_dev, rec->cfg_log);
        return marked;
    }
    // A tag that cannot be set never stops an attach.
    ks_config_putil(rec->cfg_dg, rec->cfg_dev, rec->cfg_log, 1);

    const int written = ks_config_write();
    if (written != 0) {
        // The file still says not attached; so must the driver. The tag
        // stays as set.
        ks_detach_log(rec->cfg_dev, rec->cfg_log);
        return written;
    }
    return 0;
}

int detach_one(ks_cfgrec* rec) {
    if (!rec->cfg_attached) {
        zr_iprintf(stderr, MM_ERROR, ":2771:Kestrel volume %s is not currently attached\n",
                   rec->cfg_log);
        return 1;
    }
    ks_config_putil(rec->cfg_dg, rec->cfg_dev, rec->cfg_log, 0);
    if (ks_config_umnt(rec->cfg_dg, rec->cfg_dev, rec->cfg_log) != 0) return 1;
    if (ks_detach_log(rec->cfg_dev, rec->cfg_log) != 0) return 1;

    const int written = ks_config_write();
    if (written != 0) {
        // The file still says attached; so must the driver.
        ks_attach_log(rec->cfg_dev, rec->cfg_dg, rec->cfg_log);
        return written;
    }
    return 0;
}
