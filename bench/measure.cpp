// Runs a program with its standard output on /dev/null and prints its wall
// time in seconds and its peak resident memory in KiB:
//
//   measure PROGRAM ARG...   ->   "SECONDS MAXRSS_KIB"
//
// The time runs from just before the program is started until it has been
// waited for. A program that fails ends measure with status 1.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: measure PROGRAM ARG...\n", stderr);
        return 2;
    }
    timespec t0{}, t1{};
    ::clock_gettime(CLOCK_MONOTONIC, &t0);
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("measure: fork");
        return 1;
    }
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::dup2(null, 1) < 0) _exit(127);
        ::execvp(argv[1], argv + 1);
        std::fprintf(stderr, "measure: %s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (::wait4(pid, &status, 0, &ru) != pid) {
        std::perror("measure: wait4");
        return 1;
    }
    ::clock_gettime(CLOCK_MONOTONIC, &t1);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "measure: %s failed (status %d)\n", argv[1], status);
        return 1;
    }
    const double seconds = static_cast<double>(t1.tv_sec - t0.tv_sec) +
                           static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e9;
    std::printf("%.6f %ld\n", seconds, ru.ru_maxrss);
    return 0;
}
