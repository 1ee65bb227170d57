// kestattach -a and kestdetach -a: every binding of the configuration file,
// one after the other. A failing volume or device never stops the walk; the
// command's status is that of the final write of the file.
#include "command/front_end.h"

#include "host/host.h"
#include "logadmin/config_file.h"
#include "logadmin/config_tag.h"
#include "host/log_driver.h"
#include "logadmin/driver_requests.h"
#include "logadmin/log_device_names.h"
#include "logadmin/volume_names.h"
#include "runtime/host_fd.h"
#include "runtime/file_wrappers.h"
#include "runtime/messages.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

char devtab[ks_devtab_entries][ks_devtab_width];

namespace {

bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

void fill_devtab() {
    for (const ks_cfgrec* r = ks_cfgptr; r != nullptr; r = r->cfg_next) {
        char* free_entry = nullptr;
        bool known = false;
        for (char* entry : devtab) {
            if (entry[0] == '\0') {
                if (free_entry == nullptr) free_entry = entry;
                continue;
            }
            if (same(entry, r->cfg_dev)) {
                known = true;
                break;
            }
        }
        // Past the 32nd distinct device there is no room, and such devices
        // are left alone.
        if (known || free_entry == nullptr) continue;
        std::snprintf(free_entry, ks_devtab_width, "%s", r->cfg_dev);
    }
}

// The device's records are all marked not attached: the driver holds nothing
// for it (or cannot say what it holds).
void mark_device_detached(const char* device) {
    for (ks_cfgrec* r = ks_cfgptr; r != nullptr; r = r->cfg_next) {
        if (same(r->cfg_dev, device)) ks_config_umnt(r->cfg_dg, r->cfg_dev, r->cfg_log);
    }
}

bool file_systems_use(const ks_cfg_info& info) {
    for (const ks_fsslot& slot : info.ci_fs) {
        if (slot.fsl_name[0] != '\0') return true;
    }
    return false;
}

void detach_recorded_volumes(int fd, const char* device) {
    for (ks_cfgrec* r = ks_cfgptr; r != nullptr; r = r->cfg_next) {
        if (!same(r->cfg_dev, device) || !r->cfg_attached) continue;
        const std::uint32_t devno = ks_get_volnum(r->cfg_log);
        if (devno == 0) {
            zr_iprintf(stderr, MM_ERROR, ":2775:Cannot get major/minor number of device %s\n",
                       r->cfg_log);
            continue;
        }
        ks_cfg_detach request{};
        // A record's volume path always fits: both fields are 64 bytes.
        ks_field_put(request.cx_vol, r->cfg_log);
        request.cx_devno = devno;
        if (host().ioctl(fd, KS_CFG_DETACH, &request) < 0) {
            const int err = errno;
            zr_iprintf(stderr, MM_ERROR, ":2776:ioctl KS_CFG_DETACH failed for %s: %s\n",
                       r->cfg_dev, std::strerror(err));
            continue;
        }
        // Only a volume the driver has let go of is retagged and marked.
        ks_config_putil(r->cfg_dg, r->cfg_dev, r->cfg_log, 0);
        ks_config_umnt(r->cfg_dg, r->cfg_dev, r->cfg_log);
    }
}

void take_out_of_service(const char* device) {
    host_fd node(ks_open(device, O_RDWR, 0));
    if (!node.valid()) return;

    ks_cfg_info info{};
    if (host().ioctl(node.get(), KS_CFG_QUERY, &info) < 0) {
        const int err = errno;
        // EEXIST: the driver has no definition of the device, so nothing is
        // attached to it.
        if (err != EEXIST) {
            zr_iprintf(stderr, MM_ERROR, ":2773:ioctl KS_CFG_QUERY failed for %s: %s\n", device,
                       std::strerror(err));
        }
        mark_device_detached(device);
        return;
    }
    if (file_systems_use(info)) {
        zr_iprintf(stderr, MM_ERROR,
                   ":2774:Cannot detach log device %s; file systems still mounted\n", device);
        return;
    }

    detach_recorded_volumes(node.get(), device);

    const std::uint32_t devno = ks_get_volnum(device);
    if (devno == 0) {
        zr_iprintf(stderr, MM_ERROR, ":2777:Cannot get major/minor number of device %s\n", device);
        return;
    }
    // Sent whatever became of the volumes; the driver refuses it while any
    // stays attached, and that refusal is not reported.
    host().ioctl(node.get(), KS_CFG_REMOVE,
                 reinterpret_cast<void*>(static_cast<std::uintptr_t>(devno)));
}

}  // namespace

int attach_all_volumes() {
    for (ks_cfgrec* r = ks_cfgptr; r != nullptr; r = r->cfg_next) {
        if (recover_mode && !r->cfg_attached) continue;
        if (ks_check_voldg(r->cfg_dg, r->cfg_log) != 0) {
            if (ks_vbsflag) {
                zr_iprintf(stderr, MM_INFO,
                           ":2772:Kestrel volume %s does not belong to diskgroup %s\n", r->cfg_log,
                           r->cfg_dg[0] != '\0' ? r->cfg_dg : "No diskgroup");
            }
            continue;
        }
        if (ks_attach_log(r->cfg_dev, r->cfg_dg, r->cfg_log) != 0) continue;
        if (ks_config_mnt(r->cfg_dg, r->cfg_dev, r->cfg_log) != 0) {
            ks_detach_log(r->cfg_dev, r->cfg_log);
            continue;
        }
        ks_config_putil(r->cfg_dg, r->cfg_dev, r->cfg_log, 1);
    }
    return ks_config_write();
}

int detach_all_devices() {
    fill_devtab();
    for (const char* entry : devtab) {
        if (entry[0] != '\0') take_out_of_service(entry);
    }
    return ks_config_write();
}
