/*
 * Answers the host interface's calls from a byte vector, a sparse map of pages and a table of open
 * descriptors. A path is looked up among the names, open turns it into a descriptor slot, and
 * later calls go from the number back to that slot. read and write pass the descriptor's offset to
 * pread and pwrite, which cut the count at size() and leave the copying to copy_out and copy_in;
 * both split the range with for_each_piece. The descriptors share the same bytes, so what one
 * writes another reads at once. Calls that nothing here can serve end in refuse.
 */
#include "tests/support/memory_device_host.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace kest::test {

// Number 100 is slot 0, 102 is slot 2; a number below 100, past the table or of a closed slot
// gives null. The pointer goes into fds_, so it must not be kept across an open, which may grow
// the vector.
memory_device_host::descriptor* memory_device_host::find(int fd) {
    if (fd < first_fd || static_cast<std::size_t>(fd - first_fd) >= fds_.size()) return nullptr;
    descriptor* d = &fds_[static_cast<std::size_t>(fd - first_fd)];
    return d->open ? d : nullptr;
}

// The first match wins, so a path given twice keeps answering with the type and rdev of its first
// entry.
const memory_device_host::name* memory_device_host::find_name(const char* path) const {
    if (path == nullptr) return nullptr;
    for (const name& n : names_)
        if (n.path == path) return &n;
    return nullptr;
}

void memory_device_host::also_at(std::string path, std::uint32_t type, devno_t rdev) {
    names_.push_back({std::move(path), type, rdev});
}

// A later, smaller claim hides the pages written past it without dropping them; a larger one shows
// them again.
void memory_device_host::claim_size(std::uint64_t size) {
    // Offsets are signed 64-bit numbers.
    claimed_ = std::min<std::uint64_t>(size, INT64_MAX);
}

bool memory_device_host::read_at(std::uint64_t offset, void* buf, std::size_t n) const {
    const std::uint64_t end = size();
    // Subtracting avoids the overflow that offset + n could have, and the first test keeps end -
    // offset from wrapping. With a size of 100, offset 90 takes n up to 10 and offset 100 only n =
    // 0.
    if (offset > end || n > end - offset) return false;
    copy_out(offset, static_cast<unsigned char*>(buf), n);
    return true;
}

std::uint64_t memory_device_host::size() const {
    return std::max<std::uint64_t>(bytes_.size(), claimed_);
}

int memory_device_host::open_descriptors() const {
    return static_cast<int>(
        std::count_if(fds_.begin(), fds_.end(), [](const descriptor& d) { return d.open; }));
}

int memory_device_host::stat(const char* path, host_stat* st) {
    const name* n = find_name(path);
    if (n == nullptr) return refuse(ENOENT, -1);
    *st = host_stat{};
    st->mode = n->type | 0644;
    st->size = n->type == type_reg ? static_cast<std::int64_t>(size()) : 0;
    st->rdev = n->rdev;
    st->nlink = 1;
    return 0;
}

int memory_device_host::fstat(int fd, host_stat* st) {
    const descriptor* d = find(fd);
    if (d == nullptr) return refuse(EBADF, -1);
    // Goes by the name the descriptor was opened under, so two nodes of the same bytes each show
    // their own type and rdev.
    return stat(names_[d->name].path.c_str(), st);
}

// Of the flags only the access mode counts: O_TRUNC leaves the bytes as they are, and O_CREAT
// makes no new path.
int memory_device_host::open(const char* path, int flags, unsigned) {
    const name* n = find_name(path);
    if (n == nullptr) return refuse(ENOENT, -1);
    descriptor d;
    d.open = true;
    d.writable = (flags & O_ACCMODE) != O_RDONLY;
    // An index and not a pointer, because also_at may move the elements of names_ while the
    // descriptor is open.
    d.name = static_cast<std::size_t>(n - names_.data());
    // The lowest closed slot is used again, so a closed number can come back; the whole slot is
    // replaced, which sets its offset to 0.
    for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (!fds_[i].open) {
            fds_[i] = d;
            return first_fd + static_cast<int>(i);
        }
    }
    fds_.push_back(d);
    return first_fd + static_cast<int>(fds_.size() - 1);
}

int memory_device_host::close(int fd) {
    descriptor* d = find(fd);
    if (d == nullptr) return refuse(EBADF, -1);
    d->open = false;
    return 0;
}

namespace {

// Splits the n bytes at offset into the part inside the device's own bytes
// (own(at, done, k)) and the pieces of the pages past them (page(page number,
// byte in it, done, k)), in order.
template <class own_fn, class page_fn>
void for_each_piece(std::uint64_t offset, std::size_t n, std::uint64_t own_size,
                    std::size_t page_bytes, own_fn&& own, page_fn&& page) {
    // With own_size 5000, pages of 4096, offset 4990 and n 5000: own gets 10 bytes, page 1 gets
    // 3192 from its byte 904, and page 2 the last 1798 from its byte 0. Pages are numbered from
    // the start of the device, so the first one past the bytes may be used only in its later part.
    std::size_t done = 0;
    if (offset < own_size) {
        const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, own_size - offset));
        own(offset, done, k);
        done = k;
    }
    while (done < n) {
        const std::uint64_t at = offset + done;
        const auto in_page = static_cast<std::size_t>(at % page_bytes);
        const std::size_t k = std::min(n - done, page_bytes - in_page);
        page(at / page_bytes, in_page, done, k);
        done += k;
    }
}

}  // namespace

// Past the bytes, a page never written reads as zeros.
void memory_device_host::copy_out(std::uint64_t offset, unsigned char* buf, std::size_t n) const {
    for_each_piece(
        offset, n, bytes_.size(), page_bytes,
        [&](std::uint64_t at, std::size_t done, std::size_t k) {
            std::memcpy(buf + done, bytes_.data() + at, k);
        },
        [&](std::uint64_t page, std::size_t in_page, std::size_t done, std::size_t k) {
            // A lookup that makes no page, so reading across a large claim adds nothing to the
            // map.
            const auto it = pages_.find(page);
            if (it == pages_.end()) {
                std::memset(buf + done, 0, k);
            } else {
                std::memcpy(buf + done, it->second.data() + in_page, k);
            }
        });
}

void memory_device_host::copy_in(std::uint64_t offset, const unsigned char* buf, std::size_t n) {
    for_each_piece(
        offset, n, bytes_.size(), page_bytes,
        [&](std::uint64_t at, std::size_t done, std::size_t k) {
            std::memcpy(bytes_.data() + at, buf + done, k);
        },
        [&](std::uint64_t page, std::size_t in_page, std::size_t done, std::size_t k) {
            // A page is made by the first write that touches it; the zeros cover the part which
            // that write leaves out.
            auto [it, made] = pages_.try_emplace(page);
            if (made) it->second.fill(0);
            std::memcpy(it->second.data() + in_page, buf + done, k);
        });
}

long memory_device_host::pread(int fd, void* buf, std::size_t count, std::int64_t offset) {
    if (find(fd) == nullptr) return refuse(EBADF, -1L);
    if (offset < 0) return refuse(EINVAL, -1L);
    const std::uint64_t end = size();
    const auto at = static_cast<std::uint64_t>(offset);
    if (at >= end) return 0;
    // A read across the end is short: with a size of 8192, 512 bytes asked for at 8000 give 192.
    // LONG_MAX keeps the count within the return type.
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>({count, end - at, static_cast<std::uint64_t>(LONG_MAX)}));
    copy_out(at, static_cast<unsigned char*>(buf), n);
    return static_cast<long>(n);
}

long memory_device_host::pwrite(int fd, const void* buf, std::size_t count, std::int64_t offset) {
    descriptor* d = find(fd);
    if (d == nullptr || !d->writable) return refuse(EBADF, -1L);
    if (offset < 0) return refuse(EINVAL, -1L);
    const std::uint64_t end = size();
    const auto at = static_cast<std::uint64_t>(offset);
    // Only a write that starts at or past the end fails; one that starts before it and runs over
    // is cut short, as in pread.
    if (at >= end) return count == 0 ? 0 : refuse(ENOSPC, -1L);
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>({count, end - at, static_cast<std::uint64_t>(LONG_MAX)}));
    copy_in(at, static_cast<const unsigned char*>(buf), n);
    // Counts bytes stored, so the same place written twice counts twice.
    written_ += n;
    return static_cast<long>(n);
}

long memory_device_host::read(int fd, void* buf, std::size_t count) {
    descriptor* d = find(fd);
    // Without a descriptor pread is still called, to set EBADF; its -1 then keeps the next line
    // from using the null d.
    const long n = pread(fd, buf, count, d != nullptr ? d->offset : 0);
    if (n > 0) d->offset += n;
    return n;
}

long memory_device_host::write(int fd, const void* buf, std::size_t count) {
    descriptor* d = find(fd);
    const long n = pwrite(fd, buf, count, d != nullptr ? d->offset : 0);
    if (n > 0) d->offset += n;
    return n;
}

int memory_device_host::set_blocking(int fd) { return find(fd) == nullptr ? refuse(EBADF, -1) : 0; }

std::int64_t memory_device_host::lseek(int fd, std::int64_t offset, int whence) {
    descriptor* d = find(fd);
    if (d == nullptr) return refuse(EBADF, std::int64_t{-1});
    std::int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = d->offset;
    } else if (whence == SEEK_END) {
        base = static_cast<std::int64_t>(size());
    } else if (whence != SEEK_SET) {
        return refuse(EINVAL, std::int64_t{-1});
    }
    // base is not negative, so adding a negative offset cannot overflow, and a positive one is
    // checked by subtraction. From base 100, -100 gives 0 and -101 is refused. A place past the
    // end is allowed: a read there gives 0 bytes.
    if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset))
        return refuse(EINVAL, std::int64_t{-1});
    d->offset = base + offset;
    return d->offset;
}

int memory_device_host::ioctl(int fd, unsigned long, void*) {
    return refuse(find(fd) == nullptr ? EBADF : ENOTTY, -1);
}
int memory_device_host::fsync(int fd) { return find(fd) == nullptr ? refuse(EBADF, -1) : 0; }
int memory_device_host::flock(int, int) { return refuse(ENOSYS, -1); }
int memory_device_host::link(const char*, const char*) { return refuse(EROFS, -1); }
int memory_device_host::unlink(const char*) { return refuse(EROFS, -1); }
int memory_device_host::rename(const char*, const char*) { return refuse(EROFS, -1); }
int memory_device_host::mkdir(const char*, unsigned) { return refuse(EROFS, -1); }

int memory_device_host::list_directory(const char*, std::vector<std::string>* names) {
    // Emptied so that names from an earlier call are not taken for this one's answer.
    names->clear();
    return refuse(ENOTDIR, -1);
}
int memory_device_host::dk_info(int, int*) { return refuse(ENOTTY, -1); }
int memory_device_host::dk_slices(int, dk_slice (&)[dk_nslices]) { return refuse(ENOTTY, -1); }
int memory_device_host::read_vtoc(int, dk_label*) { return refuse(ENOTTY, -1); }
std::FILE* memory_device_host::fopen(const char*, const char*) {
    return refuse(ENOENT, static_cast<std::FILE*>(nullptr));
}
char* memory_device_host::fgets(char*, int, std::FILE*) {
    return refuse(EBADF, static_cast<char*>(nullptr));
}
int memory_device_host::fputs(const char*, std::FILE*) { return refuse(EBADF, EOF); }
int memory_device_host::fflush(std::FILE*) { return refuse(EBADF, EOF); }
int memory_device_host::fclose(std::FILE*) { return refuse(EBADF, EOF); }
char* memory_device_host::getcwd(char* buf, std::size_t size) {
    // The path "/" and its ending zero byte need two bytes.
    if (size < 2) return refuse(ERANGE, static_cast<char*>(nullptr));
    std::memcpy(buf, "/", 2);
    return buf;
}
int memory_device_host::kill(int, int) { return refuse(EPERM, -1); }
int memory_device_host::getpid() { return 1; }
int memory_device_host::process_name(int, std::string* name) {
    name->clear();
    return refuse(ESRCH, -1);
}
int memory_device_host::run(const child_spec&, child_result*) { return refuse(ENOENT, -1); }
// The clock stands still at 0, so results that depend on it are the same in each run.
int memory_device_host::gettimeofday(std::int64_t* sec, std::int64_t* usec) {
    *sec = 0;
    *usec = 0;
    return 0;
}
int memory_device_host::statvfs(const char*, host_statvfs*) { return refuse(ENOENT, -1); }
int memory_device_host::fstatvfs(int fd, host_statvfs*) {
    return refuse(find(fd) == nullptr ? EBADF : ENOSYS, -1);
}

}  // namespace kest::test
