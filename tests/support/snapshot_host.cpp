/*
 * Plays mounted file systems on top of scripted_host. mount registers a set of answers under a
 * directory, and opening that directory gives a descriptor remembered in mount_fds_. The
 * descriptor calls look there first and leave other descriptors to the base class. Requests on a
 * mount's descriptor pass through answer_request, which unpacks snapshot reads for snapshot_read;
 * that serves bytes of the mount's view and counts reads and refusals.
 */
#include "tests/support/snapshot_host.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "host/zrfs_interface.h"

namespace kest::test {
namespace {

constexpr const char* mount_table_path = "/etc/mnttab";

// Clears the whole field, then copies at most room - 1 bytes, so a terminator remains even when
// text is cut. room must be at least 1.
void put_text(char* field, std::size_t room, const std::string& text) {
    std::memset(field, 0, room);
    std::memcpy(field, text.data(), std::min(text.size(), room - 1));
}

}  // namespace

snapshot_host::mount_answers& snapshot_host::mount(const std::string& special,
                                                   const std::string& dir, const std::string& type,
                                                   const std::string& options) {
    node(dir, type_dir);
    // Rows gather in table_ and the file is set again from the whole text. Mounting on the same
    // directory twice adds a second row but returns the same answers.
    table_ += special + "\t" + dir + "\t" + type + "\t" + options + "\t1700000000\n";
    file(mount_table_path, table_);
    return mounts_[dir];
}

// Changes the text alone: mounts_ stays as it is, so the table may disagree with what is mounted.
// A later mount appends its row to this text.
void snapshot_host::mount_table(std::string text) {
    table_ = std::move(text);
    file(mount_table_path, table_);
}

int snapshot_host::open_descriptors() const {
    return memory_device_host::open_descriptors() + static_cast<int>(mount_fds_.size());
}

bool snapshot_host::is_mount_descriptor(int fd, const std::string& dir) const {
    const auto it = mount_fds_.find(fd);
    return it != mount_fds_.end() && it->second == dir;
}

// The longest mount directory that contains path wins. With "/" and "/a" mounted, "/a/b" belongs
// to "/a", but "/ab" to "/", because the character after the prefix must be a slash. "/" is
// excepted from that test since it already ends in one.
const snapshot_host::mount_answers* snapshot_host::holding(const std::string& path) const {
    const mount_answers* found = nullptr;
    std::size_t longest = 0;
    for (const auto& [dir, answers] : mounts_) {
        const bool below =
            path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                            (dir == "/" || path[dir.size()] == '/'));
        if (below && dir.size() >= longest) {
            found = &answers;
            longest = dir.size();
        }
    }
    return found;
}

int snapshot_host::stat(const char* path, host_stat* st) {
    const int rc = scripted_host::stat(path, st);
    // A mount point is the root directory of what is mounted there.
    if (rc == 0 && path != nullptr && mounts_.count(path) != 0) st->ino = 2;
    return rc;
}

int snapshot_host::fstat(int fd, host_stat* st) {
    const auto it = mount_fds_.find(fd);
    if (it == mount_fds_.end()) return scripted_host::fstat(fd, st);
    // Asked again by name, so the descriptor and its path report the same node, inode number
    // included.
    return stat(it->second.c_str(), st);
}

int snapshot_host::open(const char* path, int flags, unsigned mode) {
    const auto it = path != nullptr ? mounts_.find(path) : mounts_.end();
    if (it == mounts_.end()) return scripted_host::open(path, flags, mode);
    if (!it->second.opens) return refuse(EACCES, -1);
    // The low two bits hold the access mode; anything but read-only is refused, as for a
    // directory.
    if ((flags & 3) != 0) return refuse(EISDIR, -1);
    const int fd = next_fd_++;
    mount_fds_[fd] = it->first;
    return fd;
}

int snapshot_host::close(int fd) {
    if (mount_fds_.erase(fd) != 0) return 0;
    return scripted_host::close(fd);
}

// A mount point's descriptor is a directory's: it never blocks.
int snapshot_host::set_blocking(int fd) {
    if (mount_fds_.count(fd) != 0) return 0;
    return scripted_host::set_blocking(fd);
}

void snapshot_host::answer_statistics(const mount_answers& m, host_statvfs* st) const {
    *st = host_statvfs{};
    put_text(st->basetype, sizeof st->basetype, m.basetype);
    st->bsize = m.frsize;
    st->frsize = m.frsize;
    st->blocks = m.blocks;
    st->files = m.files;
    st->fsid = m.fsid;
    // Each name is cut so that both fit with their terminators.
    const std::size_t half = host_fstrsz / 2;
    // The names lie one after the other, each ended by a zero byte left from the clearing above:
    // fname "root" takes bytes 0 to 4 and fpack starts at 5.
    std::memcpy(st->fstr, m.fname.data(), std::min(m.fname.size(), half - 1));
    const std::size_t second = std::min(m.fname.size(), half - 1) + 1;
    std::memcpy(st->fstr + second, m.fpack.data(), std::min(m.fpack.size(), half - 1));
}

int snapshot_host::statvfs(const char* path, host_statvfs* st) {
    if (path == nullptr) return refuse(EFAULT, -1);
    // A path under a mount is answered without asking whether it exists; one outside every mount
    // must pass stat first.
    const mount_answers* m = holding(path);
    host_stat node{};
    if (m == nullptr) {
        if (stat(path, &node) != 0) return -1;
        // What holds everything else: the root file system of another type.
        *st = host_statvfs{};
        put_text(st->basetype, sizeof st->basetype, "ufs");
        return 0;
    }
    if (!m->statistics) return refuse(EIO, -1);
    answer_statistics(*m, st);
    return 0;
}

int snapshot_host::fstatvfs(int fd, host_statvfs* st) {
    const auto it = mount_fds_.find(fd);
    if (it == mount_fds_.end()) return scripted_host::fstatvfs(fd, st);
    const mount_answers& m = mounts_.at(it->second);
    if (!m.statistics) return refuse(EIO, -1);
    answer_statistics(m, st);
    return 0;
}

int snapshot_host::snapshot_read(const mount_answers& m, void* buf, std::uint64_t sector,
                                 std::uint32_t len) {
    // view_size can make the file system larger than the bytes given; the part past view reads as
    // zeros.
    const std::uint64_t size = std::max<std::uint64_t>(m.view.size(), m.view_size);
    if (len > static_cast<std::uint32_t>(INT_MAX)) return refuse(EINVAL, -1);
    if (buf == nullptr && len != 0) return refuse(EFAULT, -1);
    // The sector is compared first, so the multiplication cannot overflow nor the subtraction
    // wrap. With a size of 1024, sector 1 may read 512 bytes, but 513 gives ENXIO.
    if (sector > size / 512 || len > size - sector * 512) {
        ++refusals_;
        return refuse(ENXIO, -1);
    }
    const std::uint64_t at = sector * 512;
    const std::int64_t change = m.count_change;
    // A negative count_change shortens both the data and the count: 1024 with -100 fills and
    // returns 924. A positive one raises the returned count alone: with +8 the buffer gets 1024
    // bytes and the answer is 1032.
    const auto got = static_cast<std::uint32_t>(
        change < 0 ? std::max<std::int64_t>(0, std::int64_t{len} + change) : len);
    auto* out = static_cast<unsigned char*>(buf);
    std::memset(out, 0, got);
    // Past the end of view the unsigned difference below would wrap, so the zeros stand.
    if (at < m.view.size()) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(got, m.view.size() - at));
        std::memcpy(out, m.view.data() + at, n);
    }
    ++reads_;
    return static_cast<int>(
        std::min<std::int64_t>(std::int64_t{got} + std::max<std::int64_t>(change, 0), INT_MAX));
}

int snapshot_host::answer_request(const mount_answers& m, unsigned long request, void* arg) {
    if (arg == nullptr) return refuse(EFAULT, -1);
    if (request == ZR_GETFSOPT) {
        if (!m.options_answer) return refuse(EINVAL, -1);
        std::memcpy(arg, &m.fsopt, sizeof m.fsopt);
        return 0;
    }
    if (request != ZR_ADMIN) return refuse(ENOTTY, -1);
    const auto* header = static_cast<const zr_admin_req*>(arg);
    switch (header->za_cmd) {
        case zr_admin_snapread: {
            // Without wide_reads this form is refused and counted, while the 32-bit form below
            // still works.
            if (!m.wide_reads) {
                ++refusals_;
                return refuse(ENOTTY, -1);
            }
            const auto* rec = reinterpret_cast<const zr_snapread*>(header->za_arg);
            if (rec == nullptr) return refuse(EFAULT, -1);
            return snapshot_read(m, reinterpret_cast<void*>(rec->sr_buf), rec->sr_sector,
                                 rec->sr_len);
        }
        case zr_admin_snapread32: {
            const auto* rec = reinterpret_cast<const zr_snapread32*>(header->za_arg);
            if (rec == nullptr) return refuse(EFAULT, -1);
            return snapshot_read(m, reinterpret_cast<void*>(rec->sr_buf), rec->sr_sector,
                                 rec->sr_len);
        }
        case zr_admin_imageindex: {
            const auto* param = reinterpret_cast<const zr_imageindex_param*>(header->za_arg);
            if (param == nullptr || param->ip_name == 0 || param->ip_result == 0)
                return refuse(EFAULT, -1);
            const auto it = m.images.find(reinterpret_cast<const char*>(param->ip_name));
            if (it == m.images.end()) return refuse(ENOENT, -1);
            auto* result = reinterpret_cast<unsigned char*>(param->ip_result);
            // Writes the one answer word at its index and leaves the rest of the caller's result
            // as it was.
            std::memcpy(result + zr_imageindex_answer_word * sizeof it->second, &it->second,
                        sizeof it->second);
            return 0;
        }
        default:
            return refuse(ENOTTY, -1);
    }
}

int snapshot_host::ioctl(int fd, unsigned long request, void* arg) {
    const auto it = mount_fds_.find(fd);
    if (it == mount_fds_.end()) return scripted_host::ioctl(fd, request, arg);
    return answer_request(mounts_.at(it->second), request, arg);
}

}  // namespace kest::test
