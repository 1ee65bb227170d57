/*
 * Serves the requests made on the admin node and the log device nodes from a driver state that is
 * loaded anew for each request and kept between requests by saving it. The ioctl method takes the
 * driver's lock, then passes answer_request a callback that loads the state, dispatches on the
 * node's role and the request, and saves. The handlers change just the loaded copy and report
 * through a reply whose changed flag decides whether it is written back, so a handler that alters
 * the state must return done(true) or its change is lost.
 */
#include "host/sim/driver_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/sim/driver_state.h"
#include "host/sim/fail_rules.h"
#include "host/sim/journal.h"
#include "host/sim/request_names.h"
#include "host/sim/request_rules.h"
#include "host/log_driver.h"

namespace kest::sim {
namespace {

// A record's text field as the caller left it, bounded by the field.
template <std::size_t n>
std::string text_of(const char (&field)[n]) {
    return std::string(field, ks_field_length(field));
}

template <std::size_t n>
std::string shown_field(std::string_view name, const char (&field)[n]) {
    return journal_field(name, text_of(field));
}

// ar_arg holds the record's address as a number; 0 comes out as a null pointer, which callers must
// test for.
const ks_voldev* voldev_of(const ks_admin_req* req) {
    return req != nullptr ? reinterpret_cast<const ks_voldev*>(req->ar_arg) : nullptr;
}

std::string subcommand_name(std::int32_t cmd) {
    if (cmd == KS_ADMIN_GET_DEVICE) return "GET_DEVICE";
    if (cmd == KS_ADMIN_RECOVER_DG) return "RECOVER_DG";
    return std::to_string(cmd);
}

// The request as the journal writes it: the subcommand and the record's
// fields. A null record shows its fields empty.
request_text describe(unsigned long request, const void* arg) {
    request_text text;
    text.name = request_name(request);
    switch (request) {
        case KS_CFG_DEFINE: {
            // A zeroed record takes the place of a null one, so the line below reads its fields
            // without a branch of its own. The other record cases do the same.
            ks_cfg_define none{};
            const auto* d = arg != nullptr ? static_cast<const ks_cfg_define*>(arg) : &none;
            text.fields = shown_field("cd_dev", d->cd_dev) + " " + shown_field("cd_dg", d->cd_dg);
            break;
        }
        case KS_CFG_ATTACH: {
            ks_cfg_attach none{};
            const auto* a = arg != nullptr ? static_cast<const ks_cfg_attach*>(arg) : &none;
            text.fields = shown_field("ca_vol", a->ca_vol);
            break;
        }
        case KS_CFG_DETACH: {
            ks_cfg_detach none{};
            const auto* x = arg != nullptr ? static_cast<const ks_cfg_detach*>(arg) : &none;
            text.fields =
                shown_field("cx_vol", x->cx_vol) + " cx_devno=" + std::to_string(x->cx_devno);
            break;
        }
        case KS_CFG_REMOVE:
            // A remove has no record: arg is shown as a number and not followed.
            text.fields = "arg=" + std::to_string(reinterpret_cast<std::uintptr_t>(arg));
            break;
        case KS_ADMIN_IOCTL: {
            const auto* req = static_cast<const ks_admin_req*>(arg);
            // A null request has no subcommand to read, so the text keeps just the request's name.
            if (req == nullptr) break;
            text.sub = subcommand_name(req->ar_cmd);
            if (req->ar_cmd == KS_ADMIN_GET_DEVICE) {
                ks_voldev none{};
                const ks_voldev* vd = voldev_of(req) != nullptr ? voldev_of(req) : &none;
                text.fields = shown_field("vd_vol", vd->vd_vol);
            } else if (req->ar_cmd == KS_ADMIN_RECOVER_DG) {
                text.fields = "ar_arg=" + std::to_string(req->ar_arg);
            }
            break;
        }
        default:
            return describe_request(request, arg);
    }
    return text;
}

struct reply {
    request_reply answer;
    bool changed = false;  // the state must be rewritten
};

reply refuse(int err) {
    reply r;
    r.answer = refused_with(err);
    return r;
}

// The answer stays as request_reply is built by default, which stands for success with result 0.
reply done(bool changed = false) {
    reply r;
    r.changed = changed;
    return r;
}

// The device (if any) to which a volume path is attached; paths are compared
// resolved, so two spellings of one node are one volume.
const log_device_state* owner_of(const sim_root& root, const driver_state& st,
                                 const std::string& volume) {
    const std::string wanted = root.resolve(volume);
    for (const auto& d : st.devices) {
        for (const auto& v : d.vols) {
            // Free volume records have an empty path and are passed over before anything is
            // resolved.
            if (!v.path.empty() && root.resolve(v.path) == wanted) return &d;
        }
    }
    return nullptr;
}

// A recover is answered before ar_arg is looked at, so it needs no record behind it. A lookup of a
// volume that no device holds still succeeds: vd_dev is cleared first and stays empty.
reply serve_admin(const sim_root& root, const driver_state& st, ks_admin_req* req) {
    if (req == nullptr) return refuse(EFAULT);
    if (req->ar_cmd == KS_ADMIN_RECOVER_DG) return done();
    if (req->ar_cmd != KS_ADMIN_GET_DEVICE) return refuse(EINVAL);
    auto* vd = reinterpret_cast<ks_voldev*>(req->ar_arg);
    if (vd == nullptr) return refuse(EFAULT);
    const log_device_state* owner = owner_of(root, st, text_of(vd->vd_vol));
    std::memset(vd->vd_dev, 0, sizeof vd->vd_dev);
    // Node paths come from the node table, whose paths fit; a longer one would
    // not be a log device the command could name, so it is answered as none.
    if (owner != nullptr) ks_field_put(vd->vd_dev, owner->node.c_str());
    reply r = done();
    // The answer is also shown in the journal, behind the result, as "-> 0 vd_dev=...".
    r.answer.after = shown_field("vd_dev", vd->vd_dev);
    return r;
}

// Clears the whole record, then copies each entry to the same index it has in the state. Gaps are
// kept: with records 0 and 2 in use, ci_vol[1] stays all zero and the volume of record 2 is found
// in ci_vol[2].
void fill_info(const log_device_state& d, ks_cfg_info* info) {
    std::memset(info, 0, sizeof *info);
    info->ci_cleaner = d.cleaner;
    ks_field_put(info->ci_name, d.node.c_str());
    ks_field_put(info->ci_dg, d.dg.c_str());
    for (std::size_t i = 0; i < driver_volume_records; ++i) {
        if (d.vols[i].path.empty()) continue;
        ks_field_put(info->ci_vol[i].vr_path, d.vols[i].path.c_str());
        info->ci_vol[i].vr_devno = d.vols[i].devno;
    }
    for (std::size_t i = 0; i < driver_fs_slots; ++i)
        ks_field_put(info->ci_fs[i].fsl_name, d.fs[i].c_str());
}

reply serve_attach(const sim_root& root, driver_state& st, log_device_state& d,
                   const ks_cfg_attach& att) {
    const std::string volume = text_of(att.ca_vol);
    node_record vol;
    // The tests depend on their order: find_node must fill vol before is_log_volume looks at it. A
    // path as long as the field leaves no room for its terminator and is refused; a field of n
    // bytes takes at most n - 1 characters.
    if (volume.empty() || volume.size() >= sizeof att.ca_vol || !find_node(root, volume, &vol) ||
        !is_log_volume(root, vol))
        return refuse(EINVAL);
    // Searches the volumes of all devices, this one included, so attaching a volume twice to the
    // same device is EBUSY as well.
    if (owner_of(root, st, volume) != nullptr) return refuse(EBUSY);
    for (auto& v : d.vols) {
        if (v.path.empty()) {
            // The path is kept as the caller spelled it, which is why later comparisons resolve
            // it. The node's device number is stored beside it, and a detach must present the same
            // number.
            v = {volume, vol.rdev()};
            return done(true);
        }
    }
    return refuse(ENOSPC);
}

// The path picks the record and the device number then confirms it, so a right path with a wrong
// number is EINVAL and not ENOENT. The freed record leaves a gap that the next attach fills if it
// is the first free one.
reply serve_detach(const sim_root& root, log_device_state& d, const ks_cfg_detach& det) {
    const std::string wanted = root.resolve(text_of(det.cx_vol));
    for (auto& v : d.vols) {
        if (v.path.empty() || root.resolve(v.path) != wanted) continue;
        if (v.devno != det.cx_devno) return refuse(EINVAL);
        v = {};
        return done(true);
    }
    return refuse(ENOENT);
}

reply serve_cluster(driver_state& st, const std::string& node, unsigned long request, void* arg) {
    // The requests work on a copy of the flags that set_flags puts back at the end, so the EAGAIN
    // return changes nothing. With recover set, MASTER is refused until a RECOVER has cleared it;
    // RELEASE drops the mastership and leaves recover alone.
    cluster_flags f = st.flags(node);
    switch (request) {
        case KS_CLUSTER_QUERY: {
            if (arg == nullptr) return refuse(EFAULT);
            auto* info = static_cast<ks_cluster_info*>(arg);
            *info = ks_cluster_info{};
            info->cl_flags = f.recover ? KS_CL_NEEDS_RECOVERY : 0;
            info->cl_master = f.master ? 1 : 0;
            return done();
        }
        case KS_CLUSTER_RECOVER:
            f.recover = false;
            break;
        case KS_CLUSTER_MASTER:
            if (f.recover) return refuse(EAGAIN);
            f.master = true;
            break;
        case KS_CLUSTER_RELEASE:
            f.master = false;
            break;
        default:
            return refuse(ENOTTY);
    }
    st.set_flags(f);
    return done(true);
}

reply serve_log_device(const sim_root& root, driver_state& st, const node_record& node,
                       unsigned long request, void* arg) {
    // This first switch sorts out the request number before the device is looked up. Cluster
    // requests are finished here, whether or not the device is defined, and an unknown request is
    // ENOTTY even on an undefined one.
    const bool cluster = is_cluster_node(node.path);
    switch (request) {
        case KS_CLUSTER_QUERY:
        case KS_CLUSTER_RECOVER:
        case KS_CLUSTER_MASTER:
        case KS_CLUSTER_RELEASE:
            return cluster ? serve_cluster(st, node.path, request, arg) : refuse(ENOTTY);
        case KS_CFG_QUERY:
        case KS_CFG_DEFINE:
        case KS_CFG_ATTACH:
        case KS_CFG_DETACH:
        case KS_CFG_REMOVE:
            break;
        default:
            return refuse(ENOTTY);
    }
    // d points into st.devices, so it is no longer valid after the push_back or erase below; both
    // branches return without using it again.
    log_device_state* d = st.device(node.path);
    if (request == KS_CFG_DEFINE) {
        if (arg == nullptr) return refuse(EFAULT);
        if (d != nullptr) return refuse(EEXIST);
        log_device_state fresh;
        fresh.node = node.path;
        // The node that was opened decides which device is defined; of the record just cd_dg goes
        // into the state.
        fresh.dg = text_of(static_cast<const ks_cfg_define*>(arg)->cd_dg);
        st.devices.push_back(std::move(fresh));
        return done(true);
    }
    if (request == KS_CFG_QUERY) {
        if (arg == nullptr) return refuse(EFAULT);
        if (d == nullptr) return refuse(EEXIST);
        fill_info(*d, static_cast<ks_cfg_info*>(arg));
        return done();
    }
    if (d == nullptr) return refuse(ENXIO);
    if (request == KS_CFG_REMOVE) {
        if (d->volumes_in_use() != 0 || d->file_systems_in_use()) return refuse(EBUSY);
        for (auto it = st.devices.begin(); it != st.devices.end(); ++it) {
            if (it->node == node.path) {
                st.devices.erase(it);
                break;
            }
        }
        return done(true);
    }
    if (arg == nullptr) return refuse(EFAULT);
    // Define, query and remove have returned by now, so mastership is asked for attach and detach
    // alone.
    if (cluster && !st.flags(node.path).master) return refuse(EPERM);
    if (request == KS_CFG_ATTACH)
        return serve_attach(root, st, *d, *static_cast<const ks_cfg_attach*>(arg));
    return serve_detach(root, *d, *static_cast<const ks_cfg_detach*>(arg));
}

reply serve(const sim_root& root, driver_state& st, const node_record& node, unsigned long request,
            void* arg) {
    if (node.role == role_admin) {
        return request == KS_ADMIN_IOCTL ? serve_admin(root, st, static_cast<ks_admin_req*>(arg))
                                         : refuse(ENOTTY);
    }
    return serve_log_device(root, st, node, request, arg);
}

// A fault of the simulated host's own bookkeeping: the request fails with EIO
// and the reason goes to standard error.
int host_fault(const sim_root& root, const node_record& node, const request_text& text,
               const std::string& why) {
    // Used when the lock could not be taken. It journals the line itself, without answer_request,
    // so no fail rule is consulted and the state is not read.
    std::fprintf(stderr, "simulated host: %s\n", why.c_str());
    journal_request(root, node.path, text, "EIO");
    errno = EIO;
    return -1;
}

}  // namespace

// Each failure on the way, from a missing image name to a short read, counts as not being a log
// volume; the caller gets no reason.
bool is_log_volume(const sim_root& root, const node_record& node) {
    if (node.role != role_volume && node.role != role_slice) return false;
    const std::string name = node.get(key_image);
    if (name.empty()) return false;
    unique_fd fd(::open(image_path(root, name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return false;
    unsigned char head[0x18];
    // The 0x18 = 24 bytes at offset 8192 must all be there, so the image needs at least 8216
    // bytes. One of exactly 8192 bytes gives a read of 0 and is no log volume.
    if (::pread(fd.get(), head, sizeof head, 8192) != static_cast<ssize_t>(sizeof head))
        return false;
    return ks_sb_valid(head);
}

int driver_device::ioctl(unsigned long request, void* arg) {
    const request_text text = describe(request, arg);
    // Journal lines of the driver keep their order under its lock.
    state_lock lock;
    std::string error;
    if (!lock_driver(root_, &lock, &error)) return host_fault(root_, node_, text, error);
    // Set when the state could not be loaded or saved. The callback then answers EIO like any
    // refusal, so the request is still journaled in the usual way, and the reason is printed
    // afterwards.
    bool fault = false;
    const int result = answer_request(root_, node_.path, text, [&] {
        driver_state st;
        if (!load_driver_state(root_, &st, &error)) {
            fault = true;
            return refused_with(EIO);
        }
        reply r = serve(root_, st, node_, request, arg);
        // A failed save turns the success into EIO. The requests that write an answer into the
        // caller's record leave changed unset, so none of them gets here with its record filled.
        if (r.changed && !save_driver_state(root_, st, &error)) {
            fault = true;
            return refused_with(EIO);
        }
        // The explicit move is needed because a member of a local object would otherwise be copied
        // on return.
        return std::move(r.answer);
    });
    if (fault) std::fprintf(stderr, "simulated host: %s\n", error.c_str());
    return result;
}

void driver_device::injected_failure(std::string_view request, void* arg, int err) {
    // The failure arrives with the request's name. If a number is known for it, describe gives the
    // same text as ioctl would, such as the ca_vol of an attach; otherwise the general description
    // is used. The state is neither read nor changed.
    std::uint32_t number = 0;
    request_text text = request_number(request, &number) ? describe(number, arg)
                                                         : describe_request(request, arg);
    state_lock lock;
    std::string error;
    // Without the lock the line is still worth writing.
    lock_driver(root_, &lock, &error);
    journal_injected(root_, node_.path, text, err);
}

int open_driver_device(const sim_root& root, const node_record& node, int flags,
                       std::unique_ptr<sim_device>* device) {
    // The handle is opened first, so on failure the errno value is returned and no device is made.
    unique_fd fd = open_node_handle(root, node, flags);
    if (!fd.valid()) return errno;
    *device = std::make_unique<driver_device>(root, node, std::move(fd));
    return 0;
}

}  // namespace kest::sim
