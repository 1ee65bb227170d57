/*
 * Answers host calls from tables that the test fills in, and hands the rest to memory_device_host
 * or refuses it with an errno. Files and programs also enter nodes_, so stat answers for them,
 * while their bytes and outputs sit in maps of their own. The answers about volumes and slices
 * need both their switch, set by volume_manager or disk_slice, and a descriptor of the device.
 * Streams opened here are kept in streams_, which decides whether a later stream call is accepted.
 */
#include "tests/support/scripted_host.h"

#include <cerrno>
#include <cstring>

#include "host/zrfs_interface.h"

namespace kest::test {
namespace {

// Null counts as empty, so callers refuse it before a map lookup would build a std::string from
// it.
bool is_empty(const char* path) { return path == nullptr || path[0] == '\0'; }

}  // namespace

scripted_host::~scripted_host() {
    for (std::FILE* f : streams_) std::fclose(f);
}

void scripted_host::node(const std::string& path, std::uint32_t type, devno_t rdev) {
    host_stat st;
    st.mode = type | 0644;
    st.rdev = rdev;
    st.nlink = 1;
    nodes_[path] = st;
}

void scripted_host::file(const std::string& path, std::string bytes) {
    node(path, type_reg);
    // The size is taken before the next line moves the bytes away.
    nodes_[path].size = static_cast<std::int64_t>(bytes.size());
    files_[path] = std::move(bytes);
}

void scripted_host::program(const std::string& path, std::string output, int exit_code) {
    node(path, type_reg);
    programs_[path] = tool{std::move(output), exit_code};
}

void scripted_host::volume_manager(bool capable) {
    volume_ = true;
    capable_ = capable;
}

void scripted_host::disk_slice(int slice_no, std::int32_t blocks) {
    slice_ = true;
    slice_no_ = slice_no;
    slice_blocks_ = blocks;
}

void scripted_host::time_of_day(std::int64_t sec, std::int64_t usec) {
    sec_ = sec;
    usec_ = usec;
}

std::vector<std::vector<std::string>> scripted_host::runs_of(const std::string& path) const {
    std::vector<std::vector<std::string>> found;
    for (const auto& r : runs_)
        if (r.first == path) found.push_back(r.second);
    return found;
}

// A descriptor counts as the device when the base class can fstat it; open gives out no descriptor
// of its own for nodes.
bool scripted_host::is_device(int fd) {
    host_stat st;
    return memory_device_host::fstat(fd, &st) == 0;
}

int scripted_host::stat(const char* path, host_stat* st) {
    if (is_empty(path)) return refuse(ENOENT, -1);
    const auto it = nodes_.find(path);
    // A node hides a base entry of the same path.
    if (it == nodes_.end()) return memory_device_host::stat(path, st);
    *st = it->second;
    return 0;
}

int scripted_host::open(const char* path, int flags, unsigned mode) {
    if (is_empty(path)) return refuse(ENOENT, -1);
    // The base is asked first, so a path that is both a node and the device opens as the device.
    const int fd = memory_device_host::open(path, flags, mode);
    // Names of the tree have no bytes behind a descriptor; only the device does.
    if (fd < 0 && nodes_.count(path) != 0) return refuse(ENXIO, -1);
    return fd;
}

int scripted_host::ioctl(int fd, unsigned long request, void* arg) {
    if (!volume_ || !is_device(fd)) return memory_device_host::ioctl(fd, request, arg);
    if (request == ZRVM_INFO) {
        std::memset(arg, 0, sizeof(zrvm_info));
        return 0;
    }
    if (request == ZRVM_CAPS) {
        auto* caps = static_cast<zrvm_caps*>(arg);
        *caps = zrvm_caps{};
        caps->vc_word[3] = capable_ ? zrvm_cap_largefs : 0;
        return 0;
    }
    // Once the volume manager is on, other requests on the device end here and do not reach the
    // base.
    return refuse(ENOTTY, -1);
}

int scripted_host::dk_info(int fd, int* partition) {
    if (!slice_ || !is_device(fd)) return memory_device_host::dk_info(fd, partition);
    *partition = slice_no_;
    return 0;
}

int scripted_host::dk_slices(int fd, dk_slice (&table)[dk_nslices]) {
    if (!slice_ || !is_device(fd)) return memory_device_host::dk_slices(fd, table);
    for (auto& s : table) s = dk_slice{};
    // A slice number outside the table leaves every entry zero, though dk_info still reports that
    // number, so a test can make the two answers disagree.
    if (slice_no_ >= 0 && slice_no_ < dk_nslices) table[slice_no_].nblk = slice_blocks_;
    return 0;
}

std::FILE* scripted_host::fopen(const char* path, const char* mode) {
    if (is_empty(path) || mode == nullptr) return refuse(ENOENT, static_cast<std::FILE*>(nullptr));
    const auto it = files_.find(path);
    if (it == files_.end()) {
        // A path known only as a node, such as a program, gives EACCES; an unknown one gives
        // ENOENT. This comes before the mode check, so writing to a missing file is also ENOENT.
        return refuse(nodes_.count(path) != 0 ? EACCES : ENOENT, static_cast<std::FILE*>(nullptr));
    }
    if (mode[0] != 'r' || std::strchr(mode, '+') != nullptr)
        return refuse(EROFS, static_cast<std::FILE*>(nullptr));
    // The bytes stay put while a stream reads them: files are never changed.
    std::string& bytes = it->second;
    // The stream reads the stored string in place, so the path must not be given to file() again
    // while a stream on it is open.
    std::FILE* f = ::fmemopen(bytes.data(), bytes.size(), "r");
    if (f == nullptr) return nullptr;
    streams_.insert(f);
    return f;
}

char* scripted_host::fgets(char* buf, int size, std::FILE* stream) {
    if (streams_.count(stream) == 0) return refuse(EBADF, static_cast<char*>(nullptr));
    return std::fgets(buf, size, stream);
}

int scripted_host::fflush(std::FILE* stream) {
    if (streams_.count(stream) == 0) return refuse(EBADF, EOF);
    return std::fflush(stream);
}

int scripted_host::fclose(std::FILE* stream) {
    // Erasing both checks and forgets the stream: a second close gets EBADF without touching the
    // freed stream, and the destructor closes only what is left.
    if (streams_.erase(stream) == 0) return refuse(EBADF, EOF);
    return std::fclose(stream);
}

int scripted_host::run(const child_spec& child, child_result* result) {
    // Recorded before any check, so runs_of also lists runs that were refused.
    runs_.emplace_back(child.path, child.argv);
    // The streams a child cannot have, refused as the real runner refuses them.
    if (child.in == child_stream::capture || child.in == child_stream::join_output ||
        child.out == child_stream::join_output || child.err == child_stream::capture) {
        return refuse(EINVAL, -1);
    }
    const auto it = programs_.find(child.path);
    if (it == programs_.end()) return refuse(ENOENT, -1);
    child_result r;
    // The exit code goes in the second byte, as in a wait status: 3 becomes 0x300, and 256 wraps
    // to 0.
    r.wait_status = (it->second.exit_code & 0xff) << 8;
    if (child.out == child_stream::capture)
        r.output = it->second.output.substr(0, child.output_limit);
    *result = std::move(r);
    return 0;
}

int scripted_host::gettimeofday(std::int64_t* sec, std::int64_t* usec) {
    *sec = sec_;
    *usec = usec_;
    return 0;
}

}  // namespace kest::test
