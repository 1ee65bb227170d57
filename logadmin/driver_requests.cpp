// The configuration requests on log device nodes and the GET_DEVICE question
// to the admin device.
#include "logadmin/driver_requests.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "host/host.h"
#include "logadmin/cluster_devices.h"
#include "host/log_driver.h"
#include "logadmin/log_device_names.h"
#include "runtime/host_fd.h"
#include "runtime/memory.h"
#include "runtime/path_tests.h"
#include "runtime/file_wrappers.h"
#include "runtime/messages.h"

namespace {

constexpr const char* log_dir_prefix = "/dev/kest";

const char* shown(const char* text) { return text != nullptr ? text : ""; }

// Refuses, with a message, a path that does not fit the records' fields, before
// anything is sent.
bool path_fits(const char* path) {
    if (std::strlen(shown(path)) < ks_field_bytes) return true;
    zr_iprintf(stderr, MM_ERROR | MM_NOGET, ":2688:Path %s is too long\n", shown(path));
    return false;
}

bool dg_fits(const char* dg) {
    if (std::strlen(shown(dg)) < ks_field_bytes) return true;
    zr_iprintf(stderr, MM_ERROR | MM_NOGET, ":2689:Diskgroup name %s is too long\n", shown(dg));
    return false;
}

// A text field of the driver's reply, bounded by its width even when the
// driver left it unterminated.
template <std::size_t n>
std::string field_text(const char (&field)[n]) {
    return std::string(field, ks_field_length(field));
}

bool holds_volume(const ks_volrec& rec, const char* volume) {
    return field_text(rec.vr_path) == volume;
}

void print_failure(const char* format, int err) {
    zr_iprintf(stderr, MM_ERROR, format, std::strerror(err));
}

// Opens a log device read-write through the file wrapper, which reports a
// failure itself.
int open_log_device(const char* device) { return ks_open(device, O_RDWR, 0); }

// The first query of an attach. A device the driver does not know yet is
// defined, with the volume's disk group when it has one (no disk groups are
// compared then); a known device must be assigned to the volume's disk group,
// or to none when the volume has none. False after a message.
bool prepare_device(int fd, const char* device, const char* dg, const char* volume) {
    const bool dg_given = dg != nullptr && dg[0] != '\0';
    ks_cfg_info info{};
    if (host().ioctl(fd, KS_CFG_QUERY, &info) < 0) {
        const int err = errno;
        if (err != EEXIST) {
            print_failure(":2675:ioctl KS_CFG_QUERY failed: %s\n", err);
            return false;
        }
        ks_cfg_define def{};
        ks_field_put(def.cd_dev, device);
        if (dg_given) ks_field_put(def.cd_dg, dg);
        if (host().ioctl(fd, KS_CFG_DEFINE, &def) < 0) {
            print_failure(":2676:ioctl KS_CFG_DEFINE failed: %s\n", errno);
            return false;
        }
        return true;
    }
    const std::string device_dg = field_text(info.ci_dg);
    if (dg_given && device_dg != dg) {
        zr_iprintf(stderr, MM_ERROR,
                   ":2678:Volume %s belongs to\n\t%s diskgroup, but %s is assigned to "
                   "diskgroup %s\n",
                   volume, dg, ks_basename(device), device_dg.c_str());
        return false;
    }
    if (!dg_given && !device_dg.empty()) {
        zr_iprintf(stderr, MM_ERROR,
                   ":2677:Volume %s does not belong to a diskgroup,\n\tbut %s is assigned "
                   "to diskgroup %s\n",
                   volume, ks_basename(device), device_dg.c_str());
        return false;
    }
    return true;
}

}  // namespace

int ks_attach_log(const char* device, const char* dg, const char* volume) {
    device = shown(device);
    volume = shown(volume);
    if (!path_fits(device) || !dg_fits(dg) || !path_fits(volume)) return -1;

    if (ks_is_clusterdevice(device) != 0 && ks_master_device(device) != 0) return -1;

    host_fd fd(open_log_device(device));
    if (!fd.valid()) return -1;
    if (!prepare_device(fd.get(), device, dg, volume)) return -1;

    // Asked again also after a define: the records are read from this answer.
    ks_cfg_info info{};
    if (host().ioctl(fd.get(), KS_CFG_QUERY, &info) < 0) {
        print_failure(":2679:ioctl KS_CFG_QUERY failed: %s\n", errno);
        return -1;
    }
    for (const ks_volrec& rec : info.ci_vol) {
        if (holds_volume(rec, volume)) {
            zr_iprintf(stderr, MM_ERROR,
                       ":2680:Kestrel volume %s already attached to log device %s\n", volume,
                       device);
            return 0;
        }
    }

    ks_cfg_attach att{};
    ks_field_put(att.ca_vol, volume);
    if (host().ioctl(fd.get(), KS_CFG_ATTACH, &att) < 0) {
        print_failure(":2681:ioctl KS_CFG_ATTACH failed: %s\n", errno);
        return -1;
    }
    return 0;
}

int ks_detach_log(const char* device, const char* volume) {
    device = shown(device);
    volume = shown(volume);
    if (!path_fits(device) || !path_fits(volume)) return -1;

    if (ks_is_clusterdevice(device) != 0 && ks_master_device(device) != 0) return -1;

    host_fd fd(open_log_device(device));
    if (!fd.valid()) return -1;

    ks_cfg_info info{};
    if (host().ioctl(fd.get(), KS_CFG_QUERY, &info) < 0) {
        print_failure(":2682:ioctl KS_CFG_QUERY failed: %s\n", errno);
        return -1;
    }
    // The definition goes only with the last volume: any other record in use
    // keeps it.
    bool another_stays = false;
    for (const ks_volrec& rec : info.ci_vol) {
        if (rec.vr_path[0] != '\0' && !holds_volume(rec, volume)) {
            another_stays = true;
            break;
        }
    }

    const std::uint32_t devno = ks_get_volnum(volume);
    if (devno == 0) return -1;

    // Sent even for a volume the reply does not list: the driver decides.
    ks_cfg_detach det{};
    ks_field_put(det.cx_vol, volume);
    det.cx_devno = devno;
    if (host().ioctl(fd.get(), KS_CFG_DETACH, &det) < 0) {
        print_failure(":2683:ioctl KS_CFG_DETACH failed: %s\n", errno);
        return -1;
    }
    // The volume is detached once the driver took the detach. A refused removal
    // of the device's definition (a file system still using the device) is
    // reported, but the result says detached: a caller told otherwise would keep
    // the volume recorded as attached when it is not, and neither command could
    // then change that record again.
    if (!another_stays && host().ioctl(fd.get(), KS_CFG_REMOVE, nullptr) < 0) {
        print_failure(":2684:ioctl KS_CFG_REMOVE failed: %s\n", errno);
    }
    return 0;
}

int ks_check_cleaner(const char* device) {
    host_fd fd(open_log_device(shown(device)));
    if (!fd.valid()) return 0;
    ks_cfg_info info{};
    if (host().ioctl(fd.get(), KS_CFG_QUERY, &info) < 0) return 0;
    return info.ci_cleaner == 0 ? 1 : 0;
}

int ks_ask_device(int admin_fd, const char* volume, std::string* device) {
    device->clear();
    ks_voldev vd{};
    if (!ks_field_put(vd.vd_vol, shown(volume))) {
        errno = ENAMETOOLONG;
        return -1;
    }
    ks_admin_req req{};
    req.ar_cmd = KS_ADMIN_GET_DEVICE;
    req.ar_arg = reinterpret_cast<std::uintptr_t>(&vd);
    if (host().ioctl(admin_fd, KS_ADMIN_IOCTL, &req) < 0) return -1;
    std::string answer = field_text(vd.vd_dev);
    if (answer.compare(0, std::strlen(log_dir_prefix), log_dir_prefix) == 0) {
        *device = std::move(answer);
    }
    return 0;
}

char* query_attached_device(const char* volume) {
    volume = shown(volume);
    if (!path_fits(volume)) return nullptr;

    host_fd fd(host().open(ks_admin_device, O_RDWR, 0));
    if (!fd.valid()) {
        zr_iprintf(stderr, MM_WARNING, ":3631: Cannot open admin device %s: %s\n", ks_admin_device,
                   std::strerror(errno));
        return nullptr;
    }
    std::string device;
    if (ks_ask_device(fd.get(), volume, &device) != 0) {
        zr_iprintf(stderr, MM_WARNING, ":3632: Cannot issue KS_ADMIN_IOCTL %s\n",
                   std::strerror(errno));
        return nullptr;
    }
    if (device.empty()) return nullptr;
    return ks_strdup(device.c_str());
}
