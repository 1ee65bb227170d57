/*
 * Starts a program with fork and execve, optionally collects its output, and waits for it to end.
 * A close-on-exec pipe tells the parent how the start went: end of file means that exec succeeded,
 * and an errno value means that a step in the child failed. The parent reads that pipe first, then
 * drains the output, and only then waits, since a child with a full output pipe could not finish.
 */
#include "host/run_program.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kest {
namespace {

// A descriptor that closes itself.
class owned_fd {
public:
    owned_fd() = default;
    owned_fd(const owned_fd&) = delete;
    owned_fd& operator=(const owned_fd&) = delete;
    ~owned_fd() { reset(); }
    // Closes the descriptor held so far, so fd must not be that same one.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

bool open_pipe(owned_fd& read_end, owned_fd& write_end) {
    int p[2];
    // Close-on-exec keeps both pipes out of the new program; the copy that dup2 makes on
    // descriptor 1 lacks the flag and survives.
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    read_end.reset(p[0]);
    write_end.reset(p[1]);
    return true;
}

// In the child after fork, from here on: only async-signal-safe calls. The
// parent learns why the program did not start from error_fd, which exec closes.
[[noreturn]] void child_failed(int error_fd, int err) {
    (void)!::write(error_fd, &err, sizeof err);
    ::_exit(127);
}

void child_to_null(int target, int flags, int error_fd) {
    int fd = ::open("/dev/null", flags);
    if (fd < 0 || ::dup2(fd, target) < 0) child_failed(error_fd, errno);
    // When the target was closed beforehand, open may return that very number, and closing it
    // would undo the redirection.
    if (fd != target) ::close(fd);
}

[[noreturn]] void start_child(const char* path, char* const* argv, char* const* envp,
                              const child_spec& child, int out_fd, int error_fd) {
    if (child.in == child_stream::null) child_to_null(0, O_RDONLY, error_fd);
    if (child.out == child_stream::null) child_to_null(1, O_WRONLY, error_fd);
    if (child.out == child_stream::capture && ::dup2(out_fd, 1) < 0) child_failed(error_fd, errno);
    if (child.err == child_stream::null) child_to_null(2, O_WRONLY, error_fd);
    // This copies descriptor 1 as it is now, so standard output has to be set up first.
    if (child.err == child_stream::join_output && ::dup2(1, 2) < 0) child_failed(error_fd, errno);
    ::execve(path, argv, envp);
    child_failed(error_fd, errno);
}

bool wait_child(pid_t pid, int* status) {
    while (::waitpid(pid, status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

}  // namespace

int run_program(const child_spec& child, const std::string& exec_path, char* const* envp,
                child_result* result) {
    // Streams that the child cannot have: only standard output is captured, and
    // only standard error joins it.
    if (child.in == child_stream::capture || child.in == child_stream::join_output ||
        child.out == child_stream::join_output || child.err == child_stream::capture) {
        errno = EINVAL;
        return -1;
    }
    // The argument vector is built before fork because the child must not allocate. argv points
    // into these strings, so args stays unchanged from then on.
    std::vector<std::string> args = child.argv;
    if (args.empty()) args.push_back(child.path);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    owned_fd exec_read, exec_write, out_read, out_write;
    if (!open_pipe(exec_read, exec_write)) return -1;
    if (child.out == child_stream::capture && !open_pipe(out_read, out_write)) return -1;

    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        start_child(exec_path.c_str(), argv.data(), envp, child, out_write.get(),
                    exec_write.get());
    }
    // While the parent held its own write ends, neither pipe would ever reach end of file.
    exec_write.reset();
    out_write.reset();
    int exec_errno = 0;
    ssize_t n;
    while ((n = ::read(exec_read.get(), &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
    }
    // For a missing program the child sends ENOENT. It is reaped here, and errno is set afterwards
    // because waitpid may change it.
    if (n == static_cast<ssize_t>(sizeof exec_errno)) {
        int status = 0;
        wait_child(pid, &status);
        errno = exec_errno;
        return -1;
    }

    child_result r;
    if (out_read.valid()) {
        char buf[8192];
        for (;;) {
            n = ::read(out_read.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            // Beyond the limit the output is drained so that the child never blocks.
            std::size_t keep = std::min(static_cast<std::size_t>(n),
                                        child.output_limit - std::min(child.output_limit, r.output.size()));
            // With a limit of 10000 and two full reads, the first keeps 8192 bytes, the second
            // 1808, and later ones none.
            r.output.append(buf, keep);
        }
    }
    int status = 0;
    if (!wait_child(pid, &status)) return -1;
    // The raw waitpid status, to be taken apart with WIFEXITED and its relatives.
    r.wait_status = status;
    *result = std::move(r);
    return 0;
}

}  // namespace kest
