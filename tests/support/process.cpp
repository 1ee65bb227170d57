/*
 * Starts real child programs by fork and exec. run_process feeds standard input, collects both
 * outputs in memory and waits for the end, while start_process returns at once with the outputs
 * going to files and leaves the waiting to wait_process or wait_any_process. The argument and
 * environment vectors are built before the fork, so the child only has to make system calls until
 * the exec. A child that cannot be set up exits with 126, and one whose exec fails with 127.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

extern char** environ;

namespace kest::test {
namespace {

// A change with a value sets the variable and one without removes it. The inherited entry is
// dropped in both cases.
std::vector<std::string> merged_environment(const env_list& env) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& change : env) replaced = replaced || change.first == name;
        if (!replaced) out.push_back(entry);
    }
    for (std::size_t i = 0; i < env.size(); ++i) {
        bool overridden = false;
        // The last change to a name wins: A=1 followed by A=2 gives only A=2, and A=1 followed by
        // a removal of A gives no A at all.
        for (std::size_t j = i + 1; j < env.size(); ++j)
            overridden = overridden || env[j].first == env[i].first;
        if (!overridden && env[i].second) out.push_back(env[i].first + "=" + *env[i].second);
    }
    return out;
}

// The argument and environment vectors of a child, kept alive with their
// strings until the exec.
class exec_vectors {
public:
    exec_vectors(const std::string& program, const std::vector<std::string>& args,
                 const env_list& env, const std::string& argv0)
        : args_(1, argv0.empty() ? program : argv0), env_(merged_environment(env)) {
        args_.insert(args_.end(), args.begin(), args.end());
        // Pointers are taken only once the strings are all in place, since growing the vector
        // could move them and leave the pointers dangling.
        for (auto& a : args_) argv_.push_back(a.data());
        argv_.push_back(nullptr);
        for (auto& e : env_) envp_.push_back(e.data());
        envp_.push_back(nullptr);
    }
    char** argv() { return argv_.data(); }
    char** envp() { return envp_.data(); }

private:
    std::vector<std::string> args_, env_;
    std::vector<char*> argv_, envp_;
};

}  // namespace

process_result run_process(const std::string& program, const std::vector<std::string>& args,
                           const env_list& env, const std::string& argv0,
                           const std::string& stdin_text, const std::string& cwd) {
    exec_vectors vectors(program, args, env, argv0);
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the program. Otherwise it would hold the
    // write end of its own standard input and never see its end. The copies made by dup2 do not
    // carry the flag and stay open.
    if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) ||
        ::pipe2(err_pipe, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        // The directory changes before the exec, so a relative program path is looked up from cwd.
        // _exit skips the exit handlers and buffered output inherited from the parent.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execve(program.c_str(), vectors.argv(), vectors.envp());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    // Feed standard input and drain both outputs together so no pipe fills up.
    process_result r;
    std::size_t fed = 0;
    int in_fd = in_pipe[1];
    // With nothing to send, closing at once lets the child read end of file straight away.
    if (stdin_text.empty()) {
        ::close(in_fd);
        in_fd = -1;
    }
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    ::signal(SIGPIPE, SIG_IGN);
    // Runs until both outputs reach end of file, so a grandchild that keeps one open also keeps
    // the loop going. SIGPIPE is ignored, so writing to a child that has closed its input gives an
    // error instead of ending the tests.
    while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            // A hang-up also sets revents, so a closed output gets here and its read returns 0,
            // which closes it below.
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in_fd) {
                ssize_t w = ::write(in_fd, stdin_text.data() + fed, stdin_text.size() - fed);
                if (w > 0) fed += static_cast<std::size_t>(w);
                // A failed write gives up the rest of the input but goes on collecting output.
                if (w <= 0 || fed == stdin_text.size()) {
                    ::close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buf[4096];
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            std::string& sink = fds[i].fd == out_fd ? r.out : r.err;
            if (got > 0) {
                sink.append(buf, static_cast<std::size_t>(got));
            } else {
                ::close(fds[i].fd);
                (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
            }
        }
    }
    const int status = wait_process(pid);
    if (WIFEXITED(status)) {
        r.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
    }
    return r;
}

pid_t start_process(const std::string& program, const std::vector<std::string>& args,
                    const env_list& env, const std::string& argv0, const std::string& out_file,
                    const std::string& err_file) {
    exec_vectors vectors(program, args, env, argv0);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // If the parent had a standard stream closed, open may have returned 0, 1 or 2, and
        // closing that would undo the redirection. Higher ones are closed here because they were
        // opened without close-on-exec.
        for (const int fd : {in, out, err}) {
            if (fd > 2) ::close(fd);
        }
        ::execve(program.c_str(), vectors.argv(), vectors.envp());
        ::_exit(127);
    }
    return pid;
}

int wait_process(pid_t pid) {
    int status = 0;
    // A signal may interrupt the wait, which is then repeated. On any other error, such as a child
    // already collected, status stays 0.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::pair<pid_t, int> wait_any_process() {
    int status = 0;
    pid_t pid;
    // This takes whichever child ends first, after which wait_process can no longer collect that
    // one. With no children left the pid is -1.
    while ((pid = ::waitpid(-1, &status, 0)) < 0 && errno == EINTR) {
    }
    return {pid, pid < 0 ? 0 : status};
}

// The child exits at once and is collected, so its id names no process until the system hands it
// out again.
pid_t ended_process_id() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

}  // namespace kest::test
