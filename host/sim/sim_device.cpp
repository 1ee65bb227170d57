#include "host/sim/sim_device.h"

#include <cerrno>
#include <unistd.h>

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

int sim_device::fsync() { return 0; }

void sim_device::injected_failure(std::string_view, void*, int) {}

int sim_device::close() { return ::close(fd_.release()); }

}  // namespace kest::sim
