/*
 * Builds the devices behind the null, zero and portal nodes. The null and zero openers share one
 * helper and one class, told apart by a flag that decides what a read gives. The portal keeps its
 * own root, since its requests go through answer_request, which takes the node, a description of
 * the request and a callback that works out the plain answer. An opener returns 0 with the device
 * set, or an errno value with the device left as it was.
 */
#include "host/sim/char_devices.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "host/sim/request_rules.h"
#include "host/sim/sim_root.h"
#include "host/sim/zrfs_records.h"
#include "host/zrfs_interface.h"

namespace kest::sim {
namespace {

// Reads give what fill leaves in the buffer; writes are taken whole.
class sink_device : public sim_device {
public:
    sink_device(node_record node, unique_fd fd, bool zeros)
        : sim_device(std::move(node), std::move(fd)), zeros_(zeros) {}

    long read(void* buf, std::size_t count) override {
        // With zeros_ false the result is 0, end of file, and the buffer stays as the caller had
        // it. A count of 0 returns before the pointer check, so a null buffer is no error when
        // nothing is asked for.
        if (!zeros_ || count == 0) return 0;
        if (buf == nullptr) {
            errno = EFAULT;
            return -1;
        }
        // A read is bounded as the system's own reads are.
        const std::size_t n = count > SSIZE_MAX ? SSIZE_MAX : count;
        std::memset(buf, 0, n);
        return static_cast<long>(n);
    }
    // The data pointer is not looked at; the count is capped so that it fits the signed result.
    long write(const void*, std::size_t count) override {
        return static_cast<long>(count > SSIZE_MAX ? SSIZE_MAX : count);
    }

private:
    bool zeros_;
};

class portal_device : public sim_device {
public:
    portal_device(sim_root root, node_record node, unique_fd fd)
        : sim_device(std::move(node), std::move(fd)), root_(std::move(root)) {}

    int ioctl(unsigned long request, void* arg) override {
        return answer_request(root_, node_.path, describe_request(request, arg),
                              [&] { return serve(request, arg); });
    }
    void injected_failure(std::string_view request, void* arg, int err) override {
        journal_injected(root_, node_.path, describe_request(request, arg), err);
    }

private:
    // The request number is checked first, so header_of sees arg just for ZRPORTAL. Subcommand 54
    // gives ENOTTY even when its own arg is 0, as that test comes last.
    static request_reply serve(unsigned long request, void* arg) {
        request_header header;
        if (request != ZRPORTAL) return refused_with(ENOTTY);
        if (!header_of(arg, &header)) return refused_with(EFAULT);
        if (header.cmd != zrportal_largefs) return refused_with(ENOTTY);
        // The portal passes the volume's capability reply on; it must be there.
        if (header.arg == 0) return refused_with(EFAULT);
        return answered(0);
    }

    sim_root root_;
};

int open_sink(const sim_root& root, const node_record& node, int flags, bool zeros,
              std::unique_ptr<sim_device>* device) {
    unique_fd fd = open_node_handle(root, node, flags);
    if (!fd.valid()) return errno;
    *device = std::make_unique<sink_device>(node, std::move(fd), zeros);
    return 0;
}

}  // namespace

int open_null_device(const sim_root& root, const node_record& node, int flags,
                     std::unique_ptr<sim_device>* device) {
    return open_sink(root, node, flags, false, device);
}

int open_zero_device(const sim_root& root, const node_record& node, int flags,
                     std::unique_ptr<sim_device>* device) {
    return open_sink(root, node, flags, true, device);
}

int open_portal_device(const sim_root& root, const node_record& node, int flags,
                       std::unique_ptr<sim_device>* device) {
    unique_fd fd = open_node_handle(root, node, flags);
    if (!fd.valid()) return errno;
    *device = std::make_unique<portal_device>(root, node, std::move(fd));
    return 0;
}

}  // namespace kest::sim
