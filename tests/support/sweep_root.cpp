/*
 * Gives each run of a sweep a fresh copy of a prepared host and gathers the sanitizer reports that
 * the run causes. The constructor only chooses the paths and makes the report directory, so
 * restore() must come before the first run. Runs change the work root in place, and a later run
 * sees those changes until restore() is called again. The work root and the reports lie side by
 * side in one scratch directory, so replacing the root leaves the reports alone.
 */
#include "tests/support/sweep_root.h"

#include "tests/support/sim_programs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace kest::test::sweep {
namespace {

namespace fs = std::filesystem;

// Takes the reason from errno, so it must be called before anything else can overwrite that.
[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

class fd_closer {
public:
    explicit fd_closer(int fd) : fd_(fd) {}
    ~fd_closer() {
        if (fd_ >= 0) ::close(fd_);
    }
    fd_closer(const fd_closer&) = delete;
    fd_closer& operator=(const fd_closer&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// pwrite may write less than asked, so the loop moves on by what was written. A result of 0 counts
// as failure, since retrying it could loop for ever.
void write_whole(int fd, const char* data, std::size_t size, off_t at, const std::string& path) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("cannot write", path);
        data += n;
        size -= static_cast<std::size_t>(n);
        at += n;
    }
}

// The data extents of from, copied at their offsets; the holes stay holes.
void copy_file(const std::string& from, const std::string& to, mode_t mode) {
    fd_closer in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) fail("cannot open", from);
    struct stat st;
    if (::fstat(in.get(), &st) != 0) fail("cannot examine", from);
    // O_EXCL makes an existing target an error instead of overwriting it.
    fd_closer out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777));
    if (out.get() < 0) fail("cannot make", to);

    std::vector<char> buffer(1 << 16);
    off_t data = 0;
    while (data < st.st_size) {
        // Jumps to the next data at or after this offset. In a 1 MiB file with data only in bytes
        // 65536 to 131071, data becomes 65536 and hole 131072; one buffer is copied, and the next
        // seek ends the loop with ENXIO.
        data = ::lseek(in.get(), data, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // only a hole up to the end
            fail("cannot seek in", from);
        }
        off_t hole = ::lseek(in.get(), data, SEEK_HOLE);
        if (hole < 0) fail("cannot seek in", from);
        while (data < hole) {
            const std::size_t want = static_cast<std::size_t>(
                std::min<off_t>(hole - data, static_cast<off_t>(buffer.size())));
            const ssize_t n = ::pread(in.get(), buffer.data(), want, data);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail("cannot read", from);
            write_whole(out.get(), buffer.data(), static_cast<std::size_t>(n), data, to);
            data += n;
        }
    }
    // A hole at the end was never written, so the length has to be set separately.
    if (::ftruncate(out.get(), st.st_size) != 0) fail("cannot size", to);
    // The mode given to open is cut by the file mode mask; this sets it in full.
    if (::fchmod(out.get(), mode & 07777) != 0) fail("cannot set the mode of", to);
}

// Keeps options that the tester has set: a value of "a=1" becomes "a=1:log_path=...".
std::string with_log_path(const char* variable, const std::string& log_path) {
    const char* current = std::getenv(variable);
    std::string value = current != nullptr ? current : "";
    if (!value.empty()) value += ":";
    return value + "log_path=" + log_path;
}

std::string collected_reports(const std::string& dir) {
    std::string out;
    // With an error code, a directory that can't be opened yields no reports instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        out += "== " + e.path().filename().string() + "\n" + read_file(e.path().string());
    }
    return out;
}

}  // namespace

void copy_tree(const std::string& from, const std::string& to) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) fail("cannot examine", from);
    if (S_ISDIR(st.st_mode)) {
        if (::mkdir(to.c_str(), st.st_mode & 07777) != 0) fail("cannot make", to);
        for (const auto& e : fs::directory_iterator(from)) {
            const std::string name = e.path().filename().string();
            copy_tree(from + "/" + name, to + "/" + name);
        }
        // The mode again: mkdir's is limited by the file mode mask.
        if (::chmod(to.c_str(), st.st_mode & 07777) != 0) fail("cannot set the mode of", to);
    } else if (S_ISLNK(st.st_mode)) {
        // The link's text is copied unresolved, so a relative target is then looked up from the
        // new place.
        fs::create_symlink(fs::read_symlink(from), to);
    } else if (S_ISREG(st.st_mode)) {
        copy_file(from, to, st.st_mode);
    } else {
        throw std::runtime_error("cannot copy " + from + ": neither directory, link nor file");
    }
}

bool has_sanitizer_report(const std::string& text) {
    return text.find("ERROR: AddressSanitizer") != std::string::npos ||
           text.find("runtime error:") != std::string::npos ||
           text.find("LeakSanitizer") != std::string::npos;
}

sweep_root::sweep_root(std::string prepared)
    : prepared_(std::move(prepared)), scratch_("kest-sweep-") {
    work_ = scratch_.file("root");
    reports_ = scratch_.file("reports");
    fs::create_directory(reports_);
}

void sweep_root::restore() const {
    // copy_tree() fails if the target exists, so the old root goes first; on the first call there
    // is nothing to remove.
    fs::remove_all(work_);
    copy_tree(prepared_, work_);
}

sweep_run sweep_root::run(const std::string& program, const std::vector<std::string>& args,
                          const env_list& env) const {
    env_list full = {{"ASAN_OPTIONS", with_log_path("ASAN_OPTIONS", reports_ + "/asan")},
                     {"UBSAN_OPTIONS", with_log_path("UBSAN_OPTIONS", reports_ + "/ubsan")}};
    full.insert(full.end(), env.begin(), env.end());
    sweep_run out;
    out.result = run_process(sim_bin(program), args, sim_environment(work_, full));
    out.sanitizer_reports = collected_reports(reports_);
    if (has_sanitizer_report(out.result.err)) out.sanitizer_reports += out.result.err;
    // Reports are deleted once collected, or the next run would return them as its own.
    if (!out.sanitizer_reports.empty()) {
        for (const auto& e : fs::directory_iterator(reports_)) fs::remove(e.path());
    }
    return out;
}

}  // namespace kest::test::sweep
