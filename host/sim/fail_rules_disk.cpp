/*
 * Wraps an image device so that its requests pass through answer_request while data calls go
 * straight to inner_. Each request method hands over a lambda that makes the real call and turns
 * its result and errno into an answer. open_image_under_rules builds the wrapper together with the
 * device it wraps.
 */
#include "host/sim/fail_rules_disk.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "host/sim/image_device.h"
#include "host/sim/request_names.h"
#include "host/sim/request_rules.h"

namespace kest::sim {
namespace {

// The disk queries arrive as method calls without a request number or argument, so only the name
// is filled in.
request_text named(std::string_view name) {
    request_text text;
    text.name = std::string(name);
    return text;
}

}  // namespace

// The base class is initialized first, so inner->node() is read before inner is moved into inner_.
disk_rules_device::disk_rules_device(sim_root root, std::unique_ptr<sim_device> inner, unique_fd fd)
    : sim_device(inner->node(), std::move(fd)), root_(std::move(root)), inner_(std::move(inner)) {}

long disk_rules_device::read(void* buf, std::size_t count) { return inner_->read(buf, count); }

long disk_rules_device::write(const void* buf, std::size_t count) {
    return inner_->write(buf, count);
}

long disk_rules_device::pread(void* buf, std::size_t count, std::int64_t offset) {
    return inner_->pread(buf, count, offset);
}

long disk_rules_device::pwrite(const void* buf, std::size_t count, std::int64_t offset) {
    return inner_->pwrite(buf, count, offset);
}

std::int64_t disk_rules_device::lseek(std::int64_t offset, int whence) {
    return inner_->lseek(offset, whence);
}

int disk_rules_device::fsync() { return inner_->fsync(); }

// errno is read directly after ask() returns, before another call can overwrite it. The template
// is used only in this file, so its definition can stay out of the header.
template <class query>
int disk_rules_device::answer(std::string_view name, query&& ask) {
    return answer_request(root_, node_.path, named(name), [&] {
        const int result = ask();
        return result < 0 ? refused_with(errno) : answered(result);
    });
}

int disk_rules_device::ioctl(unsigned long request, void* arg) {
    // The description is made before the inner device runs, so it is taken from arg as the caller
    // passed it, not as the device left it.
    return answer_request(root_, node_.path, describe_request(request, arg), [&] {
        const int result = inner_->ioctl(request, arg);
        return result < 0 ? refused_with(errno) : answered(result);
    });
}

int disk_rules_device::dk_info(int* partition) {
    return answer(dk_info_name, [&] { return inner_->dk_info(partition); });
}

int disk_rules_device::dk_slices(dk_slice (&table)[dk_nslices]) {
    return answer(dk_slices_name, [&] { return inner_->dk_slices(table); });
}

int disk_rules_device::read_vtoc(dk_label* label) {
    return answer(dk_vtoc_name, [&] { return inner_->read_vtoc(label); });
}

// Only writes to the journal: inner_ is not called and answer_request is not involved.
void disk_rules_device::injected_failure(std::string_view request, void* arg, int err) {
    journal_injected(root_, node_.path, describe_request(request, arg), err);
}

int open_image_under_rules(const sim_root& root, const node_record& node, int flags,
                           std::unique_ptr<sim_device>* device) {
    std::unique_ptr<sim_device> inner;
    // Failures come back as errno values and 0 means success. *device is assigned only once both
    // opens have worked.
    if (const int err = image_device::open(root, node, flags, &inner); err != 0) return err;
    unique_fd fd = open_node_handle(root, node, flags);
    // The wrapper needs a node handle besides the inner device. If that open fails, inner is
    // destroyed on return.
    if (!fd.valid()) return errno;
    *device = std::make_unique<disk_rules_device>(root, std::move(inner), std::move(fd));
    return 0;
}

}  // namespace kest::sim
