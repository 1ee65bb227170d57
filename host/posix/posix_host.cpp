/*
 * Carries out the host operations with system calls, C library functions and a few helpers from
 * the other host headers. Most methods are a single call whose result and errno go back unchanged,
 * with no retry and no message; the stat and statvfs pairs also convert the system's structure
 * into the host's. The disk methods are built in one of two forms, for Solaris or for everything
 * else. The leading :: on the calls matters: without it a method such as close would find itself
 * and recurse.
 */
#include "host/posix/posix_host.h"

#include "host/directory_names.h"
#include "host/process_names.h"
#include "host/run_program.h"
#include "host/system_types.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>
#endif
#if defined(__sun)
#include <sys/dkio.h>
#include <sys/vtoc.h>
#endif

// Declared outside the namespace so that it names the C library's variable; inside, it would
// declare a separate kest::environ.
extern char** environ;

namespace kest {
int posix_host::stat(const char* path, host_stat* st) {
    // The keyword struct is needed because the system function of the same name hides the type.
    struct ::stat s;
    if (::stat(path, &s) != 0) return -1;
    convert_stat(s, st);
    return 0;
}

int posix_host::fstat(int fd, host_stat* st) {
    struct ::stat s;
    if (::fstat(fd, &s) != 0) return -1;
    convert_stat(s, st);
    return 0;
}

int posix_host::open(const char* path, int flags, unsigned mode) {
    return ::open(path, flags, static_cast<mode_t>(mode));
}

int posix_host::close(int fd) { return ::close(fd); }

long posix_host::read(int fd, void* buf, std::size_t count) { return ::read(fd, buf, count); }

// May write fewer bytes than count; the caller has to compare the result and send the rest.
long posix_host::write(int fd, const void* buf, std::size_t count) {
    return ::write(fd, buf, count);
}

// Offsets need a 64-bit off_t: a volume of 2^30 blocks of 512 bytes ends at byte 2^39.
std::int64_t posix_host::lseek(int fd, std::int64_t offset, int whence) {
    return ::lseek(fd, static_cast<off_t>(offset), whence);
}

long posix_host::pread(int fd, void* buf, std::size_t count, std::int64_t offset) {
    return ::pread(fd, buf, count, static_cast<off_t>(offset));
}

long posix_host::pwrite(int fd, const void* buf, std::size_t count, std::int64_t offset) {
    return ::pwrite(fd, buf, count, static_cast<off_t>(offset));
}

// F_SETFL replaces the whole set of status flags, so the current ones are read first and only
// O_NONBLOCK is taken out. A descriptor that already blocks needs no second call. The flags belong
// to the open file, so duplicates of fd change with it.
int posix_host::set_blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return -1;
    return (flags & O_NONBLOCK) == 0 ? 0 : ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// arg is passed on untouched, so it can be an address or, as KS_CFG_REMOVE expects, a word by
// value.
int posix_host::ioctl(int fd, unsigned long request, void* arg) {
    return ::ioctl(fd, request, arg);
}

int posix_host::fsync(int fd) { return ::fsync(fd); }

int posix_host::flock(int fd, int operation) { return ::flock(fd, operation); }

// Fails with EEXIST when the target name exists, whereas rename replaces it.
int posix_host::link(const char* from, const char* to) { return ::link(from, to); }

int posix_host::unlink(const char* path) { return ::unlink(path); }

int posix_host::rename(const char* from, const char* to) { return ::rename(from, to); }

int posix_host::mkdir(const char* path, unsigned mode) {
    return ::mkdir(path, static_cast<mode_t>(mode));
}

int posix_host::list_directory(const char* path, std::vector<std::string>* names) {
    return read_directory_names(path, names);
}

#if defined(__sun)
int posix_host::dk_info(int fd, int* partition) {
    struct dk_cinfo info;
    if (::ioctl(fd, DKIOCINFO, &info) < 0) return -1;
    *partition = info.dki_partition;
    return 0;
}

int posix_host::dk_slices(int fd, dk_slice (&table)[dk_nslices]) {
    struct dk_allmap map;
    if (::ioctl(fd, DKIOCGAPART, &map) < 0) return -1;
    for (int i = 0; i < dk_nslices; ++i) {
        table[i].cylno = static_cast<std::int32_t>(map.dka_map[i].dkl_cylno);
        table[i].nblk = static_cast<std::int32_t>(map.dka_map[i].dkl_nblk);
    }
    return 0;
}

// The extended label reader (libadm) also reads disks whose slices pass 2^31
// sectors; such a slice reports the largest size the label entry holds.
int posix_host::read_vtoc(int fd, dk_label* label) {
    struct extvtoc vtoc;
    const int slice = ::read_extvtoc(fd, &vtoc);
    if (slice < 0) return slice;
    // The result is an index into the label's partitions, so a slice beyond them is refused before
    // label is touched.
    if (slice >= dk_label_parts) {
        errno = EINVAL;
        return -1;
    }
    *label = dk_label{};
    // Compares before narrowing: 3000000000 sectors would turn negative in 32 bits and is reported
    // as 2147483647 instead.
    const auto clamp = [](unsigned long long v) {
        return static_cast<std::int32_t>(v > INT32_MAX ? INT32_MAX : v);
    };
    // Bounded by both arrays; entries the disk's table lacks keep their reset value.
    for (int i = 0; i < dk_label_parts && i < V_NUMPAR; ++i) {
        label->partitions[i].p_start = clamp(vtoc.v_part[i].p_start);
        label->partitions[i].p_size = clamp(vtoc.v_part[i].p_size);
    }
    return slice;
}
#else
// Without the platform's disk requests a device (or a file standing in for
// one) is a disk of one slice, slice 0, as large as the device.
int posix_host::dk_info(int fd, int* partition) {
    struct ::stat s;
    if (::fstat(fd, &s) != 0) return -1;
    // Anything else, such as a directory or a pipe, fails with ENOTTY, the error a disk request on
    // it would give.
    if (!S_ISBLK(s.st_mode) && !S_ISCHR(s.st_mode) && !S_ISREG(s.st_mode)) {
        errno = ENOTTY;
        return -1;
    }
    *partition = 0;
    return 0;
}

int posix_host::dk_slices(int fd, dk_slice (&table)[dk_nslices]) {
    struct ::stat s;
    if (::fstat(fd, &s) != 0) return -1;
    unsigned long long bytes = 0;
    if (S_ISREG(s.st_mode)) {
        bytes = static_cast<unsigned long long>(s.st_size);
    } else {
#ifdef BLKGETSIZE64
        std::uint64_t size = 0;
        // st_size does not give a block device's capacity on Linux, so the kernel is asked; the
        // answer is in bytes, like st_size.
        if (::ioctl(fd, BLKGETSIZE64, &size) < 0) return -1;
        bytes = size;
#else
        errno = ENOTTY;
        return -1;
#endif
    }
    // Cleared only once the size is known, so a failure above leaves the caller's table as it was.
    for (auto& slice : table) slice = dk_slice{};
    // A partial last block is dropped: 1000000 bytes make 1953 blocks, with 64 bytes left over.
    unsigned long long blocks = bytes / 512;
    // A slice size is a signed 32-bit count; a larger disk reports the most it can.
    table[0].nblk = blocks > 0x7fffffffULL ? 0x7fffffff : static_cast<std::int32_t>(blocks);
    return 0;
}

// The same one-slice disk, as its label would describe it.
int posix_host::read_vtoc(int fd, dk_label* label) {
    dk_slice table[dk_nslices];
    // Taking the size from dk_slices keeps the label and the slice table in agreement, the size
    // limit included.
    if (dk_slices(fd, table) != 0) return -1;
    *label = dk_label{};
    label->partitions[0].p_size = table[0].nblk;
    return 0;
}
#endif

std::FILE* posix_host::fopen(const char* path, const char* mode) { return std::fopen(path, mode); }

// A line longer than size - 1 characters arrives in pieces, and only the last piece has the
// newline.
char* posix_host::fgets(char* buf, int size, std::FILE* stream) {
    return std::fgets(buf, size, stream);
}

int posix_host::fputs(const char* text, std::FILE* stream) { return std::fputs(text, stream); }

int posix_host::fflush(std::FILE* stream) { return std::fflush(stream); }

// Closing writes out what is still buffered, so a write error may show up only here. The stream is
// gone even when this fails.
int posix_host::fclose(std::FILE* stream) { return std::fclose(stream); }

char* posix_host::getcwd(char* buf, std::size_t size) { return ::getcwd(buf, size); }

// Signal 0 sends nothing and only tests whether the process exists.
int posix_host::kill(int pid, int sig) { return ::kill(pid, sig); }

int posix_host::getpid() { return static_cast<int>(::getpid()); }

int posix_host::process_name(int pid, std::string* name) { return read_process_name(pid, name); }

int posix_host::run(const child_spec& child, child_result* result) {
    // environ is read at the time of the call, so earlier changes to this process's environment
    // are included.
    return run_program(child, child.path, environ, result);
}

int posix_host::gettimeofday(std::int64_t* sec, std::int64_t* usec) {
    struct timeval tv;
    if (::gettimeofday(&tv, nullptr) != 0) return -1;
    *sec = tv.tv_sec;
    *usec = tv.tv_usec;
    return 0;
}

int posix_host::statvfs(const char* path, host_statvfs* st) {
    struct ::statvfs s;
    if (::statvfs(path, &s) != 0) return -1;
    convert_statvfs(s, st);
    return 0;
}

int posix_host::fstatvfs(int fd, host_statvfs* st) {
    struct ::statvfs s;
    if (::fstatvfs(fd, &s) != 0) return -1;
    convert_statvfs(s, st);
    return 0;
}

}  // namespace kest
