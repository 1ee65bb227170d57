/*
 * Supplies the answers a device inherits for operations it does not override. Positioned transfers
 * are built on the virtual lseek, read and write, so a device that replaces those gets a matching
 * pread and pwrite without writing its own. The default position is the file offset of the real
 * descriptor in fd_, which open_node_handle provides and close gives up.
 */
#include "host/sim/sim_device.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "host/sim/sim_root.h"

namespace kest::sim {

long sim_device::read(void*, std::size_t) {
    errno = EINVAL;
    return -1;
}

long sim_device::write(const void*, std::size_t) {
    errno = EINVAL;
    return -1;
}

std::int64_t sim_device::lseek(std::int64_t offset, int whence) {
    return ::lseek(fd_.get(), static_cast<off_t>(offset), whence);
}

namespace {

// Runs transfer at offset and puts the device's position back, whatever the
// transfer answered.
template <class transfer_fn>
long at_offset(sim_device& dev, std::int64_t offset, transfer_fn&& transfer) {
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    const std::int64_t saved = dev.lseek(0, SEEK_CUR);
    if (saved < 0 || dev.lseek(offset, SEEK_SET) != offset) return -1;
    const long n = transfer();
    // The seek back may change errno, so the transfer's own value is kept across it and the caller
    // sees why the transfer failed.
    const int err = errno;
    dev.lseek(saved, SEEK_SET);
    errno = err;
    return n;
}

}  // namespace

long sim_device::pread(void* buf, std::size_t count, std::int64_t offset) {
    return at_offset(*this, offset, [&] { return read(buf, count); });
}

long sim_device::pwrite(const void* buf, std::size_t count, std::int64_t offset) {
    return at_offset(*this, offset, [&] { return write(buf, count); });
}

int sim_device::ioctl(unsigned long, void*) {
    errno = ENOTTY;
    return -1;
}

int sim_device::dk_info(int*) {
    errno = ENOTTY;
    return -1;
}

int sim_device::dk_slices(dk_slice (&)[dk_nslices]) {
    errno = ENOTTY;
    return -1;
}

int sim_device::read_vtoc(dk_label*) {
    errno = ENOTTY;
    return -1;
}

int sim_device::fsync() { return 0; }

void sim_device::injected_failure(std::string_view, void*, int) {}

int sim_device::close() { return ::close(fd_.release()); }

unique_fd open_node_handle(const sim_root& root, const node_record& node, int flags) {
    const int cloexec = flags & O_CLOEXEC;
    // With O_NOFOLLOW a placeholder that is a symbolic link does not open, and the handle then
    // comes from /dev/null.
    unique_fd fd(::open(root.real(node.path).c_str(), O_RDONLY | O_NOFOLLOW | cloexec));
    if (!fd.valid()) fd.reset(::open("/dev/null", O_RDONLY | cloexec));
    return fd;
}

}  // namespace kest::sim
