#include "host/sim/image_device.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/sim/sim_root.h"
#include "host/sim/state_text.h"
#include "host/zrfs_interface.h"

namespace kest::sim {
namespace {

int slice_number(const node_record& node) {
    std::uint64_t n = 0;
    std::string text = node.get(key_slice);
    // An unreadable slice datum reports slice 0 rather than a random one.
    return parse_decimal(text, INT_MAX, &n) ? static_cast<int>(n) : 0;
}

}  // namespace

int image_device::open(const sim_root& root, const node_record& node, int flags,
                       std::unique_ptr<sim_device>* device) {
    std::string name = node.get(key_image);
    if (name.empty()) return ENXIO;
    // A device ignores creation and truncation; only the access mode matters.
    int image_flags = (flags & O_ACCMODE) | (flags & O_CLOEXEC) | O_NOFOLLOW;
    unique_fd fd(::open(image_path(root, name).c_str(), image_flags));
    if (!fd.valid()) return errno == ENOENT ? ENXIO : errno;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return errno;
    *device = std::make_unique<image_device>(node, std::move(fd), st.st_size);
    return 0;
}

std::size_t image_device::within(std::size_t count, std::int64_t offset) const {
    if (offset >= size_) return 0;
    return static_cast<std::size_t>(std::min<std::int64_t>(
        size_ - offset, static_cast<std::int64_t>(std::min<std::size_t>(count, SSIZE_MAX))));
}

long image_device::pread(void* buf, std::size_t count, std::int64_t offset) {
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    return ::pread(fd_.get(), buf, within(count, offset), static_cast<off_t>(offset));
}

long image_device::pwrite(const void* buf, std::size_t count, std::int64_t offset) {
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    if (count == 0) return 0;
    const std::size_t n = within(count, offset);
    if (n == 0) {
        errno = ENOSPC;
        return -1;
    }
    if (punch_zeros(buf, n, offset)) return static_cast<long>(n);
    return ::pwrite(fd_.get(), buf, n, static_cast<off_t>(offset));
}

// A read or write at the descriptor's position moves it past what was moved.
long image_device::read(void* buf, std::size_t count) {
    const off_t pos = ::lseek(fd_.get(), 0, SEEK_CUR);
    if (pos < 0) return -1;
    const long n = pread(buf, count, pos);
    if (n > 0) ::lseek(fd_.get(), pos + n, SEEK_SET);
    return n;
}

long image_device::write(const void* buf, std::size_t count) {
    const off_t pos = ::lseek(fd_.get(), 0, SEEK_CUR);
    if (pos < 0) return -1;
    const long n = pwrite(buf, count, pos);
    if (n > 0) ::lseek(fd_.get(), pos + n, SEEK_SET);
    return n;
}

// Zeroing a volume writes all of it; the image stays sparse when a range of
// zeros is made a hole instead, which reads back the same. False when the
// buffer holds data or the file system cannot punch holes (then it is written).
bool image_device::punch_zeros(const void* buf, std::size_t count, std::int64_t offset) {
    const auto* bytes = static_cast<const unsigned char*>(buf);
    // All bytes are zero when the first is and each equals the next: one
    // comparison of the buffer with itself, at the speed of memcmp, where a
    // byte-by-byte scan cost more than the rest of making a volume.
    if (count < 4096 || bytes[0] != 0 || std::memcmp(bytes, bytes + 1, count - 1) != 0) {
        return false;
    }
    return ::fallocate(fd_.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                       static_cast<off_t>(offset), static_cast<off_t>(count)) == 0;
}

int image_device::ioctl(unsigned long request, void* arg) {
    if (node_.role != role_volume || (request != ZRVM_INFO && request != ZRVM_CAPS)) {
        errno = ENOTTY;
        return -1;
    }
    if (arg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (request == ZRVM_INFO) {
        *static_cast<zrvm_info*>(arg) = zrvm_info{};
        return 0;
    }
    auto* caps = static_cast<zrvm_caps*>(arg);
    *caps = zrvm_caps{};
    if (node_.get(key_largefs) == "1") caps->vc_word[3] = zrvm_cap_largefs;
    return 0;
}

int image_device::dk_info(int* partition) {
    *partition = slice_number(node_);
    return 0;
}

int image_device::dk_slices(dk_slice (&table)[dk_nslices]) {
    for (auto& entry : table) entry = dk_slice{};
    int slice = slice_number(node_);
    if (slice < dk_nslices) {
        // The table's sizes are 32-bit; a larger image reports the largest size.
        table[slice].nblk = static_cast<std::int32_t>(std::min<std::int64_t>(size_ / 512, INT32_MAX));
    }
    return 0;
}

// Only a disk slice carries a label; a volume of the volume manager has none.
// A slice number that no label can hold has no label either.
int image_device::read_vtoc(dk_label* label) {
    const int slice = slice_number(node_);
    if (node_.role != role_slice || slice >= dk_label_parts) {
        errno = node_.role != role_slice ? ENOTTY : EINVAL;
        return -1;
    }
    *label = dk_label{};
    label->partitions[slice].p_size =
        static_cast<std::int32_t>(std::min<std::int64_t>(size_ / 512, INT32_MAX));
    return slice;
}

int image_device::fsync() { return ::fsync(fd_.get()); }

}  // namespace kest::sim
