#include "host/posix/posix_host.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>
#endif
#if defined(__sun)
#include <sys/dkio.h>
#include <sys/vtoc.h>
#endif

extern char** environ;

namespace kest {
namespace {

void fill_stat(const struct ::stat& s, host_stat* st) {
    st->mode = static_cast<std::uint32_t>(s.st_mode);
    st->size = static_cast<std::int64_t>(s.st_size);
    st->rdev = posix_devno(s.st_rdev);
    st->dev = posix_devno(s.st_dev);
    st->ino = static_cast<std::uint64_t>(s.st_ino);
    st->nlink = static_cast<std::uint32_t>(s.st_nlink);
    st->mtime_sec = static_cast<std::int64_t>(s.st_mtim.tv_sec);
    st->mtime_nsec = static_cast<std::int64_t>(s.st_mtim.tv_nsec);
}

// A descriptor that closes itself.
struct fd_guard {
    int fd = -1;
    explicit fd_guard(int f = -1) : fd(f) {}
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;
    ~fd_guard() { reset(); }
    void reset(int f = -1) {
        if (fd >= 0) ::close(fd);
        fd = f;
    }
};

// Opens /dev/null onto target in the child; false on failure.
bool child_null(int target, int flags) {
    int fd = ::open("/dev/null", flags);
    if (fd < 0) return false;
    if (fd != target) {
        if (::dup2(fd, target) < 0) return false;
        ::close(fd);
    }
    return true;
}

}  // namespace

devno_t posix_devno(unsigned long long dev) {
    return host::dev_make(static_cast<devno_t>(major(dev)), static_cast<devno_t>(minor(dev)));
}

int posix_host::stat(const char* path, host_stat* st) {
    struct ::stat s;
    if (::stat(path, &s) != 0) return -1;
    fill_stat(s, st);
    return 0;
}

int posix_host::fstat(int fd, host_stat* st) {
    struct ::stat s;
    if (::fstat(fd, &s) != 0) return -1;
    fill_stat(s, st);
    return 0;
}

int posix_host::open(const char* path, int flags, unsigned mode) {
    return ::open(path, flags, static_cast<mode_t>(mode));
}

int posix_host::close(int fd) { return ::close(fd); }

long posix_host::read(int fd, void* buf, std::size_t count) { return ::read(fd, buf, count); }

long posix_host::write(int fd, const void* buf, std::size_t count) {
    return ::write(fd, buf, count);
}

std::int64_t posix_host::lseek(int fd, std::int64_t offset, int whence) {
    return ::lseek(fd, static_cast<off_t>(offset), whence);
}

int posix_host::ioctl(int fd, unsigned long request, void* arg) {
    return ::ioctl(fd, request, arg);
}

int posix_host::fsync(int fd) { return ::fsync(fd); }

int posix_host::flock(int fd, int operation) { return ::flock(fd, operation); }

int posix_host::link(const char* from, const char* to) { return ::link(from, to); }

int posix_host::unlink(const char* path) { return ::unlink(path); }

int posix_host::rename(const char* from, const char* to) { return ::rename(from, to); }

int posix_host::mkdir(const char* path, unsigned mode) {
    return ::mkdir(path, static_cast<mode_t>(mode));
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
#else
// Without the platform's disk requests a device (or a file standing in for
// one) is a disk of one slice, slice 0, as large as the device.
int posix_host::dk_info(int fd, int* partition) {
    struct ::stat s;
    if (::fstat(fd, &s) != 0) return -1;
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
        if (::ioctl(fd, BLKGETSIZE64, &size) < 0) return -1;
        bytes = size;
#else
        errno = ENOTTY;
        return -1;
#endif
    }
    for (auto& slice : table) slice = dk_slice{};
    unsigned long long blocks = bytes / 512;
    // A slice size is a signed 32-bit count; a larger disk reports the most it can.
    table[0].nblk = blocks > 0x7fffffffULL ? 0x7fffffff : static_cast<std::int32_t>(blocks);
    return 0;
}
#endif

std::FILE* posix_host::fopen(const char* path, const char* mode) { return std::fopen(path, mode); }

char* posix_host::fgets(char* buf, int size, std::FILE* stream) {
    return std::fgets(buf, size, stream);
}

int posix_host::fputs(const char* text, std::FILE* stream) { return std::fputs(text, stream); }

int posix_host::fflush(std::FILE* stream) { return std::fflush(stream); }

int posix_host::fclose(std::FILE* stream) { return std::fclose(stream); }

char* posix_host::getcwd(char* buf, std::size_t size) { return ::getcwd(buf, size); }

int posix_host::kill(int pid, int sig) { return ::kill(pid, sig); }

int posix_host::getpid() { return static_cast<int>(::getpid()); }

int posix_host::run(const child_spec& spec, child_result* result) {
    return posix_run(spec, spec.path, environ, result);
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
    st->bsize = s.f_bsize;
    st->frsize = s.f_frsize;
    st->blocks = s.f_blocks;
    st->bfree = s.f_bfree;
    st->bavail = s.f_bavail;
    st->files = s.f_files;
    st->ffree = s.f_ffree;
    st->favail = s.f_favail;
    st->fsid = s.f_fsid;
    st->flag = s.f_flag;
    st->namemax = s.f_namemax;
    return 0;
}

int posix_run(const child_spec& spec, const std::string& exec_path, char* const* envp,
              child_result* result) {
    if (spec.argv.empty()) {
        errno = EINVAL;
        return -1;
    }
    std::vector<char*> argv;
    argv.reserve(spec.argv.size() + 1);
    for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The child reports a failed exec through a close-on-exec pipe.
    int status_pipe[2];
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) return -1;
    fd_guard status_read(status_pipe[0]);
    fd_guard status_write(status_pipe[1]);

    fd_guard out_read;
    fd_guard out_write;
    if (spec.out == child_stream::capture) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return -1;
        out_read.reset(p[0]);
        out_write.reset(p[1]);
    }

    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        bool ok = true;
        if (spec.in == child_stream::null) ok = ok && child_null(0, O_RDONLY);
        if (spec.out == child_stream::null) ok = ok && child_null(1, O_WRONLY);
        if (spec.out == child_stream::capture) ok = ok && ::dup2(out_write.fd, 1) >= 0;
        if (spec.err == child_stream::null) ok = ok && child_null(2, O_WRONLY);
        if (spec.err == child_stream::join_output) ok = ok && ::dup2(1, 2) >= 0;
        if (ok) {
            ::signal(SIGPIPE, SIG_DFL);
            ::execve(exec_path.c_str(), argv.data(), envp);
        }
        int err = errno;
        ssize_t unused = ::write(status_write.fd, &err, sizeof err);
        (void)unused;
        ::_exit(127);
    }
    status_write.reset();
    out_write.reset();

    result->output.clear();
    if (out_read.fd >= 0) {
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(out_read.fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::size_t room = spec.output_limit > result->output.size()
                                   ? spec.output_limit - result->output.size()
                                   : 0;
            result->output.append(buf, std::min(room, static_cast<std::size_t>(n)));
        }
    }

    int exec_errno = 0;
    ssize_t got;
    do {
        got = ::read(status_read.fd, &exec_errno, sizeof exec_errno);
    } while (got < 0 && errno == EINTR);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (got == static_cast<ssize_t>(sizeof exec_errno)) {
        result->output.clear();
        errno = exec_errno;
        return -1;
    }
    result->wait_status = status;
    return 0;
}

}  // namespace kest
