/*
 * Answers the system's calls inside the simulated root, nearly all along one path: calls_.begin
 * records the call, an injected failure leaves through refuse before the real operation is tried,
 * and other answers leave through finish or finish_as. In between, a path is looked up in the node
 * table and a descriptor in devices_; a match is handled as a node or by its sim_device, the rest
 * by the real system call. open fills devices_ or paths_ and close empties them, and the calls on
 * descriptors rely on both. The functions at the end make such a host the process's own.
 */
#include "host/sim/sim_host.h"

#include "host/directory_names.h"
#include "host/process_names.h"
#include "host/system_types.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "host/sim/child_run.h"
#include "host/sim/mount_answers.h"
#include "host/sim/node_table.h"
#include "host/sim/request_names.h"
#include "host/sim/trace_text.h"

namespace kest {
namespace {

using sim::counted_call;

// Turns a null path or mode into an empty string, so that tracing, resolving and node lookup are
// not handed a null pointer.
const char* text_of(const char* path) { return path != nullptr ? path : ""; }

std::string fd_text(int fd) { return std::to_string(fd); }

// fileno needs a real stream, so a null one is traced as "*".
std::string stream_text(std::FILE* stream) {
    return stream != nullptr ? std::to_string(::fileno(stream)) : "*";
}

// A node answers as a device special file; its placeholder, when present,
// supplies the file-system identity and times.
void node_stat(const sim::sim_root& root, const sim::node_record& node, host_stat* st) {
    struct stat s;
    // lstat, so that a placeholder that is a symbolic link gives its own identity and times and
    // not those of its target.
    if (::lstat(root.real(node.path).c_str(), &s) == 0) {
        convert_stat(s, st);
    } else {
        *st = host_stat{};
        st->nlink = 1;
    }
    // These three fields are set after the placeholder was read, because its own type, size and
    // permissions would otherwise show through. The node table decides the type and device number.
    st->mode = node.mode_type() | 0600u;
    st->size = 0;
    st->rdev = node.rdev();
}

// errno is set before finish, so the error is in place when the call's result is recorded. The
// failure value is a parameter because it differs by call: -1 for the descriptor and path calls,
// EOF for fputs and fclose.
template <class T>
T fail_with(counted_call& call, int err, T failure) {
    errno = err;
    return call.finish(failure);
}

}  // namespace

sim_host::sim_host(sim::sim_root root, sim::fault_plan plan)
    : root_(std::move(root)), calls_(std::move(plan)) {}

sim_host::~sim_host() = default;

// Null means that fd is no open device node, which sends the caller on to the plain descriptor.
// The pointer belongs to devices_ and is good only until close erases the entry.
sim::sim_device* sim_host::device(int fd) const {
    auto it = devices_.find(fd);
    return it == devices_.end() ? nullptr : it->second.get();
}

bool sim_host::is_node(const char* path) const {
    sim::node_record node;
    return sim::find_node(root_, text_of(path), &node);
}

// Only open() fills paths_, so a device's descriptor or one belonging to a stream from fopen gives
// the empty string as well.
std::string sim_host::path_of(int fd) const {
    auto it = paths_.find(fd);
    return it == paths_.end() ? std::string() : it->second;
}

bool sim_host::mount_of(int fd, sim::mount_record* mount) const {
    const std::string path = path_of(fd);
    return !path.empty() && sim::find_mount(root_, path, mount);
}

// Both callers come here only after the real call succeeded. Its figures are used when the path is
// unknown or no simulated mount holds it; otherwise the mount's own figures replace them.
void sim_host::statvfs_answer(const std::string& path, const struct statvfs& real,
                              host_statvfs* st) const {
    sim::mount_record mount;
    if (!path.empty() && sim::mount_holding(root_, path, &mount)) {
        sim::mount_statvfs(root_, mount, st);
    } else {
        convert_statvfs(real, st);
    }
}

namespace {

// A mount point answers as the root directory of its file system.
constexpr std::uint64_t root_inode = 2;

}  // namespace

int sim_host::stat(const char* path, host_stat* st) {
    auto call = calls_.begin("stat", text_of(path));
    if (call.injected()) return call.refuse(-1);
    sim::node_record node;
    // The node table is asked before the real file, so a node answers as a device even when its
    // placeholder is missing.
    if (sim::find_node(root_, text_of(path), &node)) {
        node_stat(root_, node, st);
        return call.finish(0);
    }
    struct stat s;
    int r = ::stat(root_.real(text_of(path)).c_str(), &s);
    if (r == 0) {
        convert_stat(s, st);
        sim::mount_record mount;
        // Only the inode number is replaced on a mount point; the other fields stay those of the
        // real directory. Plain files skip the mount lookup.
        if (S_ISDIR(s.st_mode) && sim::find_mount(root_, text_of(path), &mount)) st->ino = root_inode;
    }
    return call.finish(r);
}

int sim_host::fstat(int fd, host_stat* st) {
    auto call = calls_.begin("fstat", fd_text(fd));
    if (call.injected()) return call.refuse(-1);
    if (auto* dev = device(fd)) {
        // The device holds its own copy of the node record, so the descriptor still answers for
        // the node it was opened on without a new look at the node table.
        node_stat(root_, dev->node(), st);
        return call.finish(0);
    }
    struct stat s;
    int r = ::fstat(fd, &s);
    if (r == 0) {
        convert_stat(s, st);
        sim::mount_record mount;
        if (S_ISDIR(s.st_mode) && mount_of(fd, &mount)) st->ino = root_inode;
    }
    return call.finish(r);
}

int sim_host::open(const char* path, int flags, unsigned mode) {
    auto call = calls_.begin("open", text_of(path), sim::open_flags_text(flags));
    if (call.injected()) return call.refuse(-1);
    sim::node_record node;
    if (sim::find_node(root_, text_of(path), &node)) {
        // The node counts as an existing file, so an exclusive create fails with EEXIST. O_CREAT
        // alone simply opens it.
        if ((flags & O_CREAT) && (flags & O_EXCL)) return fail_with(call, EEXIST, -1);
        std::unique_ptr<sim::sim_device> dev;
        int err = sim::open_device(root_, node, flags, &dev);
        if (err != 0) return fail_with(call, err, -1);
        int fd = dev->fd();
        // Descriptor numbers are used again after a close. Dropping an old path entry keeps fd
        // from being known as a plain file and a device at once.
        paths_.erase(fd);
        devices_[fd] = std::move(dev);
        return call.finish(fd);
    }
    const int fd = ::open(root_.real(text_of(path)).c_str(), flags, static_cast<mode_t>(mode));
    // The path is stored as resolved at open time, which later lets fstat, ioctl and fstatvfs find
    // the mount from the descriptor alone.
    if (fd >= 0) paths_[fd] = root_.resolve(text_of(path));
    return call.finish(fd);
}

int sim_host::close(int fd) {
    auto call = calls_.begin("close", fd_text(fd));
    // An injected failure returns with the descriptor still open and its entry in place, so the
    // caller can still use it or close it again.
    if (call.injected()) return call.refuse(-1);
    auto it = devices_.find(fd);
    if (it != devices_.end()) {
        // The device must be closed before its entry is erased, since erasing destroys it. The
        // entry goes even when the close failed, so that the number is free for a later open.
        int r = it->second->close();
        devices_.erase(it);
        return call.finish(r);
    }
    // The descriptor is released whatever close answers.
    paths_.erase(fd);
    return call.finish(::close(fd));
}

long sim_host::read(int fd, void* buf, std::size_t count) {
    auto call = calls_.begin("read", fd_text(fd), std::to_string(count));
    if (call.injected()) return call.refuse(-1L);
    // A device has to be asked before the kernel: its descriptor is really open on the placeholder
    // or /dev/null, and a plain read would take its data from there. The other transfers and lseek
    // keep the same order.
    if (auto* dev = device(fd)) return call.finish(dev->read(buf, count));
    return call.finish(static_cast<long>(::read(fd, buf, count)));
}

long sim_host::write(int fd, const void* buf, std::size_t count) {
    auto call = calls_.begin("write", fd_text(fd), std::to_string(count));
    if (call.injected()) return call.refuse(-1L);
    if (auto* dev = device(fd)) return call.finish(dev->write(buf, count));
    return call.finish(static_cast<long>(::write(fd, buf, count)));
}

std::int64_t sim_host::lseek(int fd, std::int64_t offset, int whence) {
    auto call = calls_.begin("lseek", fd_text(fd), std::to_string(offset));
    if (call.injected()) return call.refuse(std::int64_t{-1});
    if (auto* dev = device(fd)) return call.finish(dev->lseek(offset, whence));
    return call.finish(static_cast<std::int64_t>(::lseek(fd, static_cast<off_t>(offset), whence)));
}

// A positioned transfer is traced with its byte count and offset, COUNT@OFFSET.
long sim_host::pread(int fd, void* buf, std::size_t count, std::int64_t offset) {
    auto call = calls_.begin("pread", fd_text(fd), sim::at_offset_text(count, offset));
    if (call.injected()) return call.refuse(-1L);
    if (auto* dev = device(fd)) return call.finish(dev->pread(buf, count, offset));
    return call.finish(static_cast<long>(::pread(fd, buf, count, static_cast<off_t>(offset))));
}

long sim_host::pwrite(int fd, const void* buf, std::size_t count, std::int64_t offset) {
    auto call = calls_.begin("pwrite", fd_text(fd), sim::at_offset_text(count, offset));
    if (call.injected()) return call.refuse(-1L);
    if (auto* dev = device(fd)) return call.finish(dev->pwrite(buf, count, offset));
    return call.finish(static_cast<long>(::pwrite(fd, buf, count, static_cast<off_t>(offset))));
}

// A device node of the simulated host never waits on open or transfer, so
// only a plain descriptor has a flag to clear.
int sim_host::set_blocking(int fd) {
    auto call = calls_.begin("fcntl", fd_text(fd), "F_SETFL");
    if (call.injected()) return call.refuse(-1);
    if (device(fd) != nullptr) return call.finish(0);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return call.finish(-1);
    if ((flags & O_NONBLOCK) == 0) return call.finish(0);
    // F_SETFL replaces the status flags as a whole, so the set just read is written back less one
    // bit: O_APPEND | O_NONBLOCK becomes O_APPEND.
    return call.finish(::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK));
}

int sim_host::ioctl(int fd, unsigned long request, void* arg) {
    std::string name = sim::request_name(request);
    auto call = calls_.begin("ioctl", fd_text(fd), name);
    auto* dev = device(fd);
    sim::mount_record mount;
    // Device and mount are both looked up before the injected test, because a request that the
    // plan fails must still be reported to its target. A device takes precedence, and the mount is
    // tried only for a plain descriptor.
    const bool mount_point = dev == nullptr && mount_of(fd, &mount);
    if (call.injected()) {
        if (dev != nullptr) dev->injected_failure(name, arg, call.injected_errno());
        if (mount_point) sim::mount_injected(root_, mount, name, arg, call.injected_errno());
        return call.refuse(-1);
    }
    if (dev != nullptr) return call.finish(dev->ioctl(request, arg));
    if (mount_point) return call.finish(sim::mount_ioctl(root_, mount, request, arg));
    // Plain files answer no requests of this system; a closed descriptor says so.
    return fail_with(call, ::fcntl(fd, F_GETFD) < 0 ? EBADF : ENOTTY, -1);
}

// Does for the three disk queries what ioctl does for numbered requests; ask is the query itself
// and runs only on a device. Mount points are not looked up here, so an open directory gets ENOTTY
// like a plain file.
template <class query>
int sim_host::disk_query(int fd, std::string_view name, query&& ask) {
    auto call = calls_.begin("ioctl", fd_text(fd), name);
    auto* dev = device(fd);
    if (call.injected()) {
        if (dev != nullptr) dev->injected_failure(name, nullptr, call.injected_errno());
        return call.refuse(-1);
    }
    if (dev != nullptr) return call.finish(ask(*dev));
    // F_GETFD fails on a descriptor that is not open, which tells EBADF from ENOTTY.
    return fail_with(call, ::fcntl(fd, F_GETFD) < 0 ? EBADF : ENOTTY, -1);
}

int sim_host::dk_info(int fd, int* partition) {
    return disk_query(fd, sim::dk_info_name,
                      [&](sim::sim_device& dev) { return dev.dk_info(partition); });
}

int sim_host::dk_slices(int fd, dk_slice (&table)[dk_nslices]) {
    return disk_query(fd, sim::dk_slices_name,
                      [&](sim::sim_device& dev) { return dev.dk_slices(table); });
}

int sim_host::read_vtoc(int fd, dk_label* label) {
    return disk_query(fd, sim::dk_vtoc_name,
                      [&](sim::sim_device& dev) { return dev.read_vtoc(label); });
}

int sim_host::fsync(int fd) {
    auto call = calls_.begin("fsync", fd_text(fd));
    if (call.injected()) return call.refuse(-1);
    if (auto* dev = device(fd)) return call.finish(dev->fsync());
    return call.finish(::fsync(fd));
}

int sim_host::flock(int fd, int operation) {
    auto call = calls_.begin("flock", fd_text(fd), sim::flock_text(operation));
    if (call.injected()) return call.refuse(-1);
    // Devices need no branch of their own: their descriptor is a real one on the node's
    // placeholder, so two programs locking the same node meet on the same file.
    return call.finish(::flock(fd, operation));
}

// Nodes are made and removed by kestsim; linking or renaming one (or onto one)
// would leave the node table and the placeholders disagreeing, so it is refused.
int sim_host::link(const char* from, const char* to) {
    auto call = calls_.begin("link", text_of(from), text_of(to));
    if (call.injected()) return call.refuse(-1);
    // Both ends are checked before the real call, so a refused link leaves the root unchanged.
    if (is_node(from) || is_node(to)) return fail_with(call, EPERM, -1);
    return call.finish(::link(root_.real(text_of(from)).c_str(), root_.real(text_of(to)).c_str()));
}

int sim_host::rename(const char* from, const char* to) {
    auto call = calls_.begin("rename", text_of(from), text_of(to));
    if (call.injected()) return call.refuse(-1);
    if (is_node(from) || is_node(to)) return fail_with(call, EPERM, -1);
    return call.finish(
        ::rename(root_.real(text_of(from)).c_str(), root_.real(text_of(to)).c_str()));
}

int sim_host::unlink(const char* path) {
    auto call = calls_.begin("unlink", text_of(path));
    if (call.injected()) return call.refuse(-1);
    if (is_node(path)) {
        std::string error;
        // Whatever message remove_node leaves in error, the caller sees only EIO.
        if (!sim::remove_node(root_, text_of(path), &error)) return fail_with(call, EIO, -1);
        return call.finish(0);
    }
    return call.finish(::unlink(root_.real(text_of(path)).c_str()));
}

int sim_host::mkdir(const char* path, unsigned mode) {
    char detail[16];
    // The mode is traced in octal, 493 as "0755". A 32-bit value needs at most 11 octal digits,
    // which with the leading 0 and the terminator makes 13 bytes.
    std::snprintf(detail, sizeof detail, "0%o", mode);
    auto call = calls_.begin("mkdir", text_of(path), detail);
    if (call.injected()) return call.refuse(-1);
    return call.finish(::mkdir(root_.real(text_of(path)).c_str(), static_cast<mode_t>(mode)));
}

// A node's placeholder file is listed under its name like any entry, as the
// real directory lists the node.
int sim_host::list_directory(const char* path, std::vector<std::string>* names) {
    auto call = calls_.begin("readdir", text_of(path));
    if (call.injected()) {
        // The list is emptied so that a caller does not go on with names from an earlier listing.
        names->clear();
        return call.refuse(-1);
    }
    if (read_directory_names(root_.real(text_of(path)).c_str(), names) != 0) {
        return call.finish(-1);
    }
    // The recorded result is the number of entries and not the 0 returned: three names give "3".
    call.finish_as(true, std::to_string(names->size()));
    return 0;
}

std::FILE* sim_host::fopen(const char* path, const char* mode) {
    auto call = calls_.begin("fopen", text_of(path), text_of(mode));
    if (call.injected()) return call.refuse<std::FILE*>(nullptr);
    // Streams are for files; a device is reached through open().
    if (is_node(path)) {
        errno = ENXIO;
        call.finish_as(false, {});
        return nullptr;
    }
    std::FILE* stream = ::fopen(root_.real(text_of(path)).c_str(), text_of(mode));
    // The stream is recorded by its descriptor number, the same text that later calls on it are
    // traced with, so they can be matched to this fopen.
    call.finish_as(stream != nullptr, stream != nullptr ? stream_text(stream) : std::string());
    return stream;
}

char* sim_host::fgets(char* buf, int size, std::FILE* stream) {
    auto call = calls_.begin("fgets", stream_text(stream), std::to_string(size));
    if (call.injected()) return call.refuse<char*>(nullptr);
    if (stream == nullptr) {
        errno = EBADF;
        call.finish_as(false, {});
        return nullptr;
    }
    // Null comes back both at the end of the file and on a read error, and the stream's error flag
    // tells them apart.
    char* line = ::fgets(buf, size, stream);
    // The end of the file is no error: it reads 0 bytes.
    bool ok = line != nullptr || !std::ferror(stream);
    // The length counts the newline that fgets keeps, so the line "ab" with its newline is
    // recorded as 3.
    call.finish_as(ok, line != nullptr ? std::to_string(std::strlen(line)) : "0");
    return line;
}

int sim_host::fputs(const char* text, std::FILE* stream) {
    // text must not be null, as its length is taken for the trace before anything else.
    auto call = calls_.begin("fputs", stream_text(stream), std::to_string(std::strlen(text)));
    if (call.injected()) return call.refuse(EOF);
    if (stream == nullptr) return fail_with(call, EBADF, EOF);
    int r = std::fputs(text, stream);
    // On success fputs promises only a value that is not negative, so this number need not be the
    // length; that is in the call's detail.
    call.finish_as(r != EOF, std::to_string(r));
    return r;
}

int sim_host::fflush(std::FILE* stream) {
    auto call = calls_.begin("fflush", stream_text(stream));
    if (call.injected()) return call.refuse(EOF);
    // Unlike fputs and fclose, a null stream is passed on: the library then flushes every open
    // output stream.
    int r = std::fflush(stream);
    call.finish_as(r == 0, "0");
    return r;
}

int sim_host::fclose(std::FILE* stream) {
    auto call = calls_.begin("fclose", stream_text(stream));
    // The library's fclose has not run at this point, so the stream stays open and its buffered
    // text is still pending.
    if (call.injected()) return call.refuse(EOF);
    if (stream == nullptr) return fail_with(call, EBADF, EOF);
    int r = std::fclose(stream);
    call.finish_as(r == 0, "0");
    return r;
}

char* sim_host::getcwd(char* buf, std::size_t size) {
    auto call = calls_.begin("getcwd", "");
    if (call.injected()) return call.refuse<char*>(nullptr);
    std::string cwd = root_.cwd();
    // A null buffer is an error here and not a request to allocate one, as some libraries allow.
    // It is tested first, so null with size 0 gives EFAULT.
    if (buf == nullptr || size == 0) {
        errno = buf == nullptr ? EFAULT : EINVAL;
        call.finish_as(false, {});
        return nullptr;
    }
    // The terminator needs a byte too: "/var" has 4 characters, so size 4 gives ERANGE and size 5
    // is enough.
    if (cwd.size() >= size) {
        errno = ERANGE;
        call.finish_as(false, {});
        return nullptr;
    }
    std::memcpy(buf, cwd.c_str(), cwd.size() + 1);
    call.finish_as(true, cwd);
    return buf;
}

int sim_host::kill(int pid, int sig) {
    auto call = calls_.begin("kill", std::to_string(pid), std::to_string(sig));
    if (call.injected()) return call.refuse(-1);
    // The signal goes to a real process, with pid and sig passed on unchanged; signal 0 only tests
    // whether the process can be signalled.
    return call.finish(::kill(pid, sig));
}

// Neither counted nor traced, so the fault plan cannot fail it and it does not shift the count of
// other calls. The same holds for gettimeofday.
int sim_host::getpid() { return ::getpid(); }

// The simulated host's programs are processes of the real machine, and so are
// the processes a lock file may name.
int sim_host::process_name(int pid, std::string* name) {
    auto call = calls_.begin("procname", std::to_string(pid));
    if (call.injected()) {
        name->clear();
        return call.refuse(-1);
    }
    if (read_process_name(pid, name) != 0) return call.finish(-1);
    call.finish_as(true, *name);
    return 0;
}

int sim_host::run(const child_spec& child, child_result* result) {
    auto call = calls_.begin("run", child.path, sim::argv_text(child.argv));
    // An injected failure returns before run_child, so no child is started and result keeps what
    // it held.
    if (call.injected()) return call.refuse(-1);
    return call.finish(sim::run_child(root_, child, result));
}

int sim_host::gettimeofday(std::int64_t* sec, std::int64_t* usec) {
    struct timespec ts;
    // Both outputs are written only once the clock was read. Nanoseconds are cut to whole
    // microseconds, not rounded: 1999 ns gives 1.
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
    *sec = ts.tv_sec;
    *usec = ts.tv_nsec / 1000;
    return 0;
}

int sim_host::statvfs(const char* path, host_statvfs* st) {
    auto call = calls_.begin("statvfs", text_of(path));
    if (call.injected()) return call.refuse(-1);
    struct statvfs s;
    // The real call decides success, so a path missing under the root fails with the kernel's
    // errno even where a simulated mount would hold it.
    const int r = ::statvfs(root_.real(text_of(path)).c_str(), &s);
    if (r == 0) statvfs_answer(root_.resolve(text_of(path)), s, st);
    return call.finish(r);
}

int sim_host::fstatvfs(int fd, host_statvfs* st) {
    auto call = calls_.begin("fstatvfs", fd_text(fd));
    if (call.injected()) return call.refuse(-1);
    // A descriptor answers for the file system holding what it was opened on.
    auto* dev = device(fd);
    struct statvfs s;
    const int r = ::fstatvfs(fd, &s);
    // A device is placed by its node's path, because its descriptor may be open on /dev/null and
    // then says nothing about where the node lies.
    if (r == 0) statvfs_answer(dev != nullptr ? dev->node().path : path_of(fd), s, st);
    return call.finish(r);
}

namespace sim {

bool install_from_environment(fault_plan plan, std::string* error) {
    sim_root root;
    if (!root_from_environment(&root, error)) return false;
    auto h = std::make_unique<sim_host>(std::move(root), std::move(plan));
    // A trace file that could not be created is noticed before set_host, so a failed start leaves
    // the process's host as it was.
    if (!h->trace_error().empty()) {
        *error = h->trace_error();
        return false;
    }
    // Lives until the process ends; once it is gone, a late host() call meets
    // the "no host installed" check instead of a dangling host.
    struct installed_host {
        std::unique_ptr<sim_host> host;
        // A destructor's body runs before the members are destroyed, so the process's host is
        // unset while the object still exists.
        ~installed_host() {
            if (host) set_host(nullptr);
        }
    };
    static installed_host instance;
    instance.host = std::move(h);
    // set_host gets a plain pointer, and the static instance keeps the ownership.
    set_host(instance.host.get());
    return true;
}

scoped_host::scoped_host(sim_root root, fault_plan plan) : host_(std::move(root), std::move(plan)) {
    set_host(&host_);
}

// Runs before host_ is destroyed. It leaves no host at all and does not bring back an earlier one,
// so the lifetimes of two scoped hosts must not overlap.
scoped_host::~scoped_host() { set_host(nullptr); }

}  // namespace sim
}  // namespace kest
