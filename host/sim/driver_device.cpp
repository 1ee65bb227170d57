/*
 * Serves the requests sent to an opened admin or log device node against state kept in the host's
 * database. The ioctl method first turns the request into journal text, then opens a write
 * transaction and lets answer_request decide between a fail rule and serve, which branches on the
 * node's role. The serving functions read the state they need, change a local copy and save it
 * whole. A refusal is an ordinary reply and its transaction is committed, while a bookkeeping
 * fault is noted in request_context and makes ioctl leave without committing.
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
#include "host/sim/state_db.h"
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

// ar_arg is an integer that carries the record's address, so a null request and an ar_arg of 0
// both come out as a null pointer here.
const ks_voldev* voldev_of(const ks_admin_req* req) {
    return req != nullptr ? reinterpret_cast<const ks_voldev*>(req->ar_arg) : nullptr;
}

std::string subcommand_name(std::int32_t cmd) {
    if (cmd == KS_ADMIN_GET_DEVICE) return "GET_DEVICE";
    if (cmd == KS_ADMIN_RECOVER_DG) return "RECOVER_DG";
    // An unknown subcommand is shown by its number, for example 43.
    return std::to_string(cmd);
}

// The request as the journal writes it: the subcommand and the record's
// fields. A null record shows its fields empty.
request_text describe(unsigned long request, const void* arg) {
    request_text text;
    text.name = request_name(request);
    switch (request) {
        case KS_CFG_DEFINE: {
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
            // The argument of a remove is not a record. It is written as a number and not
            // followed, so a pointer value of 5 gives arg=5.
            text.fields = "arg=" + std::to_string(reinterpret_cast<std::uintptr_t>(arg));
            break;
        case KS_ADMIN_IOCTL: {
            const auto* req = static_cast<const ks_admin_req*>(arg);
            // Without a request there is no subcommand to read, so the line carries the request
            // name alone.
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
            // The name set above is dropped here: describe_request supplies the whole text.
            return describe_request(request, arg);
    }
    return text;
}

// A request being served: the root, the node it was sent to, and a fault of
// the host's own bookkeeping when one happened (the request then fails with
// EIO and nothing it changed is kept).
struct request_context {
    const sim_root& root;
    const node_record& node;
    std::string fault;

    // The reply alone looks like any other EIO. What makes ioctl skip the commit is the non-empty
    // fault text, so why must say something.
    request_reply failed(const std::string& why) {
        fault = why;
        return refused_with(EIO);
    }
};

request_reply serve_admin(request_context& ctx, ks_admin_req* req) {
    if (req == nullptr) return refused_with(EFAULT);
    // Answered before ar_arg is treated as an address, because for this subcommand it is a plain
    // number.
    if (req->ar_cmd == KS_ADMIN_RECOVER_DG) return answered();
    if (req->ar_cmd != KS_ADMIN_GET_DEVICE) return refused_with(EINVAL);
    auto* vd = reinterpret_cast<ks_voldev*>(req->ar_arg);
    if (vd == nullptr) return refused_with(EFAULT);
    std::string owner, error;
    // Paths are compared resolved, so two spellings of one node are one volume.
    if (!device_holding(ctx.root, ctx.root.resolve(text_of(vd->vd_vol)), &owner, &error))
        return ctx.failed(error);
    // Clearing the whole field makes "not attached" an empty string and leaves nothing of the
    // caller's old bytes behind a shorter path.
    std::memset(vd->vd_dev, 0, sizeof vd->vd_dev);
    // Node paths come from the node table, whose paths fit; a longer one would
    // not be a log device the command could name, so it is answered as none.
    if (!owner.empty()) ks_field_put(vd->vd_dev, owner.c_str());
    request_reply r = answered();
    // This is the part of the journal line behind the result, as in "-> 0 vd_dev=" and the path.
    r.after = shown_field("vd_dev", vd->vd_dev);
    return r;
}

// Copies the state into the caller's reply record. Positions are kept: a volume in record 1 is
// reported in ci_vol[1] even when record 0 is free.
void fill_info(const log_device_state& d, ks_cfg_info* info) {
    std::memset(info, 0, sizeof *info);
    info->ci_cleaner = d.cleaner;
    ks_field_put(info->ci_name, d.node.c_str());
    ks_field_put(info->ci_dg, d.dg.c_str());
    for (std::size_t i = 0; i < driver_volume_records; ++i) {
        // A free record stays as the memset left it, with an empty path and device number 0.
        if (d.vols[i].path.empty()) continue;
        ks_field_put(info->ci_vol[i].vr_path, d.vols[i].path.c_str());
        info->ci_vol[i].vr_devno = d.vols[i].devno;
    }
    for (std::size_t i = 0; i < driver_fs_slots; ++i)
        ks_field_put(info->ci_fs[i].fsl_name, d.fs[i].c_str());
}

// Ends a request that changed d. A failed save becomes a fault, so the caller sees EIO and the
// transaction is not committed.
request_reply saved(request_context& ctx, const log_device_state& d) {
    std::string error;
    return save_device(ctx.root, d, &error) ? answered() : ctx.failed(error);
}

// The checks run from the volume to the device: a bad volume gives EINVAL even when it could not
// have been placed, and a volume in use gives EBUSY even when d is full. ENOSPC is left for a
// good, free volume.
request_reply serve_attach(request_context& ctx, log_device_state& d, const ks_cfg_attach& att) {
    const std::string volume = text_of(att.ca_vol);
    node_record vol;
    // A text as long as the field means that the field had no terminator. Such a path is refused,
    // since it would not fit back into a field of that size with its terminator.
    if (volume.empty() || volume.size() >= sizeof att.ca_vol ||
        !find_node(ctx.root, volume, &vol) || !is_log_volume(ctx.root, vol))
        return refused_with(EINVAL);
    std::string owner, error;
    if (!device_holding(ctx.root, ctx.root.resolve(volume), &owner, &error))
        return ctx.failed(error);
    if (!owner.empty()) return refused_with(EBUSY);
    // The first free record is taken, so one emptied by a detach is used again before later ones.
    for (auto& v : d.vols) {
        if (v.path.empty()) {
            // The path is stored as the caller spelled it, not resolved. That is why serve_detach
            // resolves the stored path before it compares.
            v = {volume, vol.rdev()};
            return saved(ctx, d);
        }
    }
    return refused_with(ENOSPC);
}

request_reply serve_detach(request_context& ctx, log_device_state& d, const ks_cfg_detach& det) {
    const std::string wanted = ctx.root.resolve(text_of(det.cx_vol));
    for (auto& v : d.vols) {
        if (v.path.empty() || ctx.root.resolve(v.path) != wanted) continue;
        // The path is matched first, so a wrong device number on an attached volume gives EINVAL,
        // while a volume that is not attached here falls through to ENOENT.
        if (v.devno != det.cx_devno) return refused_with(EINVAL);
        // The record is emptied in place. The other volumes keep their positions, which a query
        // shows.
        v = {};
        return saved(ctx, d);
    }
    return refused_with(ENOENT);
}

// Works on the flags stored for the node path and not on the device's own record, so these
// requests are served whether or not the device is defined. The query returns from inside the
// switch; the three others change f and share the save at the end.
request_reply serve_cluster(request_context& ctx, unsigned long request, void* arg) {
    cluster_flags f;
    std::string error;
    if (!find_flags(ctx.root, ctx.node.path, &f, &error)) return ctx.failed(error);
    switch (request) {
        case KS_CLUSTER_QUERY: {
            if (arg == nullptr) return refused_with(EFAULT);
            auto* info = static_cast<ks_cluster_info*>(arg);
            *info = ks_cluster_info{};
            info->cl_flags = f.recover ? KS_CL_NEEDS_RECOVERY : 0;
            info->cl_master = f.master ? 1 : 0;
            return answered();
        }
        case KS_CLUSTER_RECOVER:
            f.recover = false;
            break;
        case KS_CLUSTER_MASTER:
            // Recovery has to be cleared first. A master request refused here leaves the flags
            // unsaved.
            if (f.recover) return refused_with(EAGAIN);
            f.master = true;
            break;
        case KS_CLUSTER_RELEASE:
            f.master = false;
            break;
        default:
            return refused_with(ENOTTY);
    }
    return save_flags(ctx.root, f, &error) ? answered() : ctx.failed(error);
}

// Sorts out foreign requests first, then whether the device is defined, then the argument. The
// order decides which errno wins: attaching to an undefined cluster device gives ENXIO, although
// the host may not master it either.
request_reply serve_log_device(request_context& ctx, unsigned long request, void* arg) {
    const std::string& path = ctx.node.path;
    const bool cluster = is_cluster_node(path);
    switch (request) {
        case KS_CLUSTER_QUERY:
        case KS_CLUSTER_RECOVER:
        case KS_CLUSTER_MASTER:
        case KS_CLUSTER_RELEASE:
            return cluster ? serve_cluster(ctx, request, arg) : refused_with(ENOTTY);
        case KS_CFG_QUERY:
        case KS_CFG_DEFINE:
        case KS_CFG_ATTACH:
        case KS_CFG_DETACH:
        case KS_CFG_REMOVE:
            break;
        default:
            return refused_with(ENOTTY);
    }
    log_device_state d;
    bool defined = false;
    std::string error;
    if (!find_device(ctx.root, path, &d, &defined, &error)) return ctx.failed(error);
    if (request == KS_CFG_DEFINE) {
        if (arg == nullptr) return refused_with(EFAULT);
        if (defined) return refused_with(EEXIST);
        log_device_state fresh;
        // The device is the node that was opened. The cd_dev field of the request is journaled but
        // plays no part in what gets defined.
        fresh.node = path;
        fresh.dg = text_of(static_cast<const ks_cfg_define*>(arg)->cd_dg);
        return saved(ctx, fresh);
    }
    if (request == KS_CFG_QUERY) {
        if (arg == nullptr) return refused_with(EFAULT);
        if (!defined) return refused_with(EEXIST);
        fill_info(d, static_cast<ks_cfg_info*>(arg));
        return answered();
    }
    if (!defined) return refused_with(ENXIO);
    // Handled before the null check because a remove has no record to read, and before the
    // mastership check, which covers attach and detach.
    if (request == KS_CFG_REMOVE) {
        if (d.volumes_in_use() != 0 || d.file_systems_in_use()) return refused_with(EBUSY);
        return erase_device(ctx.root, path, &error) ? answered() : ctx.failed(error);
    }
    // Attach and detach are what is left from here on, and both read a record.
    if (arg == nullptr) return refused_with(EFAULT);
    if (cluster) {
        cluster_flags f;
        if (!find_flags(ctx.root, path, &f, &error)) return ctx.failed(error);
        if (!f.master) return refused_with(EPERM);
    }
    if (request == KS_CFG_ATTACH)
        return serve_attach(ctx, d, *static_cast<const ks_cfg_attach*>(arg));
    return serve_detach(ctx, d, *static_cast<const ks_cfg_detach*>(arg));
}

request_reply serve(request_context& ctx, unsigned long request, void* arg) {
    if (ctx.node.role == role_admin) {
        return request == KS_ADMIN_IOCTL ? serve_admin(ctx, static_cast<ks_admin_req*>(arg))
                                         : refused_with(ENOTTY);
    }
    return serve_log_device(ctx, request, arg);
}

// A fault of the simulated host's own bookkeeping: the request fails with EIO
// and the reason goes to standard error.
int host_fault(const sim_root& root, const node_record& node, const request_text& text,
               const std::string& why) {
    // Reached when the transaction could not be opened, so this journal line is written without
    // the write lock. errno is set last because printing and journaling may change it.
    std::fprintf(stderr, "simulated host: %s\n", why.c_str());
    journal_request(root, node.path, text, "EIO");
    errno = EIO;
    return -1;
}

}  // namespace

bool is_log_volume(const sim_root& root, const node_record& node) {
    if (node.role != role_volume && node.role != role_slice) return false;
    const std::string name = node.get(key_image);
    if (name.empty()) return false;
    // O_NOFOLLOW makes the open fail when the image itself is a symbolic link.
    unique_fd fd(::open(image_path(root, name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return false;
    unsigned char head[0x18];
    // The read wants 24 bytes from offset 8192, so an image shorter than 8216 bytes is not a log
    // volume.
    if (::pread(fd.get(), head, sizeof head, 8192) != static_cast<ssize_t>(sizeof head))
        return false;
    return ks_sb_valid(head);
}

int driver_device::ioctl(unsigned long request, void* arg) {
    // Built ahead of the transaction, so that a failure to open it can still be journaled with the
    // request's fields.
    const request_text text = describe(request, arg);
    // One write transaction from the first look at the state to the journal
    // line: concurrent requests are served one after the other, and their
    // lines keep that order.
    transaction t(root_, transaction::mode::write);
    if (!t.ok()) return host_fault(root_, node_, text, t.error());
    request_context ctx{root_, node_, {}};
    const int result =
        answer_request(root_, node_.path, text, [&] { return serve(ctx, request, arg); });
    // Kept aside because the printing and the commit below may overwrite the errno that the caller
    // is to see.
    const int err = errno;
    if (!ctx.fault.empty()) {
        // Whatever the request changed before the fault is rolled back.
        std::fprintf(stderr, "simulated host: %s\n", ctx.fault.c_str());
        errno = err;
        return result;
    }
    // Reached for refusals as well as successes. If the commit fails, nothing was kept, so even a
    // request that was served returns EIO.
    if (!t.commit()) {
        std::fprintf(stderr, "simulated host: %s\n", t.error().c_str());
        errno = EIO;
        return -1;
    }
    errno = err;
    return result;
}

void driver_device::injected_failure(std::string_view request, void* arg, int err) {
    // The failed request arrives by name. When the name maps to a number, describe adds the
    // record's fields; otherwise the general text has to do.
    std::uint32_t number = 0;
    request_text text = request_number(request, &number) ? describe(number, arg)
                                                         : describe_request(request, arg);
    // In the driver's turn, so that the line takes its place among the others;
    // without the lock the line is still worth writing.
    transaction t(root_, transaction::mode::write);
    journal_injected(root_, node_.path, text, err);
    if (t.ok()) t.commit();
}

int open_driver_device(const sim_root& root, const node_record& node, int flags,
                       std::unique_ptr<sim_device>* device) {
    // Failure is returned as an errno value, not as -1, and *device is then left untouched. On
    // success the new device owns the handle.
    unique_fd fd = open_node_handle(root, node, flags);
    if (!fd.valid()) return errno;
    *device = std::make_unique<driver_device>(root, node, std::move(fd));
    return 0;
}

}  // namespace kest::sim
