// kestsim mkfs: lays a fresh zrfs file system over the whole image of a
// volume or slice node, holding in fileset 999 one regular file for each
// regular file of a directory, so that zrfsdump and the mount queries have a
// file system to read.
//
// The directory is one of the real machine: it is where the files a user
// wants to see again come from. host() would take its path for one under the
// simulated root, so it is read through a posix host of mkfs's own, which the
// fault variables do not reach; the node is reached through host() like
// every other simulated device. Only regular files are taken: subdirectories
// are not followed, and symbolic links, FIFOs, sockets and device nodes are
// left out (a file is opened without following a link, and must still be the
// regular file that was listed).
//
// The whole layout is made before a byte is written, so a directory whose
// files do not fit is refused with the volume as it was. File data is copied
// in pieces of at most 1 MiB.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "host/host.h"
#include "host/posix/posix_host.h"
#include "host/sim/node_table.h"
#include "runtime/host_fd.h"
#include "tools/kestsim/kestsim_verbs.h"
#include "zrfsmake/fresh_file_system.h"

namespace kestsim {
namespace {

namespace zm = kest::zrfsmake;

struct mkfs_args {
    std::uint32_t version = 4;
    std::uint32_t block_size = 8192;
    std::string node;
    std::string dir;
};

bool parse_number(const std::string& text, std::uint32_t* value) {
    const char* end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data(), end, *value);
    return !text.empty() && ec == std::errc() && at == end;
}

// False with a message when the operands are not [--version N] [--bsize B] NODE DIR.
bool parse_args(const std::vector<std::string>& args, mkfs_args* out) {
    std::size_t i = 0;
    for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; i += 2) {
        const std::string& option = args[i];
        if (option != "--version" && option != "--bsize") {
            complain("unknown option '" + option + "'");
            return false;
        }
        std::uint32_t value = 0;
        if (i + 1 >= args.size() || !parse_number(args[i + 1], &value)) {
            complain(option + " takes a decimal number");
            return false;
        }
        if (option == "--version") {
            if (value < 1 || value > 5) {
                complain("--version is 1 to 5, not " + args[i + 1]);
                return false;
            }
            out->version = value;
        } else {
            if (value < 1024 || value > 8192 || (value & (value - 1)) != 0) {
                complain("--bsize is 1024, 2048, 4096 or 8192, not " + args[i + 1]);
                return false;
            }
            out->block_size = value;
        }
    }
    if (args.size() - i != 2) {
        complain("mkfs takes [--version N] [--bsize B] NODE DIR");
        return false;
    }
    out->node = args[i];
    out->dir = args[i + 1];
    return true;
}

std::string system_text(int err) { return std::strerror(err); }

// A regular file of the directory as it was listed.
struct listed_file {
    std::string name;
    std::uint64_t size = 0;
    std::uint32_t permissions = 0;
    kest::devno_t dev = 0;
    std::uint64_t ino = 0;
};

// Opens a regular file of the real machine without following a link: -1
// with errno, or with errno 0 when the name is not a regular file.
int open_regular(kest::host& real, const std::string& path, kest::host_stat* st) {
    const int fd = real.open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
    if (fd < 0) return -1;
    if (real.fstat(fd, st) != 0) {
        const int err = errno;
        real.close(fd);
        errno = err;
        return -1;
    }
    if ((st->mode & kest::type_mask) != kest::type_reg) {
        real.close(fd);
        errno = 0;
        return -1;
    }
    return fd;
}

// Reads the listed files on the real machine, one descriptor open at a time:
// the layout asks for a file's pieces in order, one file after another.
class file_reader {
public:
    file_reader(kest::host& real, const std::string& dir, const std::vector<listed_file>& files)
        : real_(real), dir_(dir), files_(files) {}
    file_reader(const file_reader&) = delete;
    file_reader& operator=(const file_reader&) = delete;
    ~file_reader() { close_current(); }

    std::string path_of(std::size_t k) const { return dir_ + "/" + files_[k].name; }

    void read(std::size_t k, std::uint64_t offset, unsigned char* out, std::size_t len) {
        if (k != current_) open_file(k);
        while (len > 0) {
            const long n = real_.pread(fd_, out, len, static_cast<std::int64_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                throw std::runtime_error(path_of(k) + ": read failed: " + system_text(errno));
            if (n == 0) throw std::runtime_error(path_of(k) + ": it became shorter while it was copied");
            out += n;
            offset += static_cast<std::uint64_t>(n);
            len -= static_cast<std::size_t>(n);
        }
    }

private:
    void open_file(std::size_t k) {
        close_current();
        kest::host_stat st;
        const int fd = open_regular(real_, path_of(k), &st);
        if (fd < 0)
            throw std::runtime_error(path_of(k) + ": cannot open it again: " +
                                     (errno != 0 ? system_text(errno) : "not a regular file now"));
        fd_ = fd;
        current_ = k;
        if (st.dev != files_[k].dev || st.ino != files_[k].ino)
            throw std::runtime_error(path_of(k) + ": it was replaced while it was copied");
    }

    void close_current() {
        if (fd_ >= 0) real_.close(fd_);
        fd_ = -1;
        current_ = SIZE_MAX;
    }

    kest::host& real_;
    const std::string& dir_;
    const std::vector<listed_file>& files_;
    int fd_ = -1;
    std::size_t current_ = SIZE_MAX;
};

// The regular files of dir in the order of their names (bytewise), at most
// limit of them: false with a message when dir cannot be read, a file cannot
// be opened, or there are more than limit (*too_many then set).
bool list_files(kest::host& real, const std::string& dir, std::size_t limit,
                std::vector<listed_file>* files, bool* too_many) {
    std::vector<std::string> names;
    if (real.list_directory(dir.c_str(), &names) != 0) {
        complain(dir + ": cannot read the directory: " + system_text(errno));
        return false;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        // Examined without following a link, so that nothing but a regular
        // file (a device node least of all) is ever opened.
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(path, ec);
        if (ec || status.type() != std::filesystem::file_type::regular) continue;
        kest::host_stat st;
        const int fd = open_regular(real, path, &st);
        if (fd < 0) {
            if (errno == 0 || errno == ELOOP || errno == ENOENT) continue;  // no longer a regular file
            complain(path + ": cannot open the file: " + system_text(errno));
            return false;
        }
        real.close(fd);
        if (files->size() == limit) {
            *too_many = true;
            return false;
        }
        files->push_back({name, static_cast<std::uint64_t>(st.size), st.mode & 07777, st.dev, st.ino});
    }
    return true;
}

// A name on one line of the output: control characters and backslashes as \ooo.
std::string printable(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\%03o", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Writes every piece the layout hands over at its offset of the node.
void write_all(int fd, const std::string& node, std::uint64_t offset, const unsigned char* p,
               std::size_t n) {
    while (n > 0) {
        const long put = host().pwrite(fd, p, n, static_cast<std::int64_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0)
            throw std::runtime_error(node + ": write at byte " + std::to_string(offset) +
                                     " failed: " + (put < 0 ? system_text(errno) : "nothing written"));
        p += put;
        offset += static_cast<std::uint64_t>(put);
        n -= static_cast<std::size_t>(put);
    }
}

}  // namespace

int verb_mkfs(const verb_call& call) {
    mkfs_args a;
    if (!parse_args(call.args, &a)) return status_usage;

    kest::sim::node_record node;
    if (!kest::sim::find_node(*call.root, a.node, &node) ||
        (node.role != kest::sim::role_volume && node.role != kest::sim::role_slice)) {
        complain(a.node + " is not a volume or slice node");
        return status_failed;
    }
    host_fd fd(host().open(a.node.c_str(), O_RDWR, 0));
    if (!fd.valid()) {
        complain(a.node + ": cannot open the node: " + system_text(errno));
        return status_failed;
    }
    const std::int64_t device_bytes = host().lseek(fd.get(), 0, SEEK_END);
    if (device_bytes < 0) {
        complain(a.node + ": cannot tell its size: " + system_text(errno));
        return status_failed;
    }

    kest::posix_host real;
    std::vector<listed_file> files;
    bool too_many = false;
    try {
        // No more files than the device has room for inodes, whatever the
        // directory holds.
        const std::uint64_t inodes = static_cast<std::uint64_t>(device_bytes) / 256;
        if (!list_files(real, a.dir, static_cast<std::size_t>(std::min<std::uint64_t>(inodes, SIZE_MAX)),
                        &files, &too_many)) {
            if (too_many)
                complain(a.dir + ": the files do not fit on " + a.node + ": more files than it has inodes");
            return status_failed;
        }

        file_reader reader(real, a.dir, files);
        std::vector<zm::source_file> sources;
        sources.reserve(files.size());
        for (std::size_t k = 0; k < files.size(); ++k) {
            sources.push_back({.size = files[k].size,
                               .permissions = files[k].permissions,
                               .read = [&reader, k](std::uint64_t offset, unsigned char* out,
                                                    std::size_t len) { reader.read(k, offset, out, len); }});
        }
        const std::string base = a.node.substr(a.node.find_last_of('/') + 1);
        const zm::fresh_options options{.version = a.version,
                                        .block_size = a.block_size,
                                        .device_bytes = static_cast<std::uint64_t>(device_bytes),
                                        .name = base.substr(0, 6)};
        std::optional<zm::zrfs_image> image;
        try {
            image.emplace(zm::fresh_file_system(options, std::move(sources)));
        } catch (const zm::image_full& e) {
            complain(a.dir + ": the files do not fit on " + a.node + ": " + e.what());
            return status_failed;
        } catch (const std::invalid_argument& e) {
            complain(a.node + ": " + e.what());
            return status_failed;
        }

        image->write_to([&](std::uint64_t offset, const unsigned char* p, std::size_t n) {
            write_all(fd.get(), a.node, offset, p, n);
        });
    } catch (const std::bad_alloc&) {
        complain(a.dir + ": out of memory laying its files out");
        return status_failed;
    } catch (const std::exception& e) {
        // A file that went away or changed under the copy, or a failed write.
        complain(e.what());
        return status_failed;
    }
    if (host().fsync(fd.get()) != 0 || fd.close() != 0) {
        complain(a.node + ": cannot write the file system out: " + system_text(errno));
        return status_failed;
    }

    for (std::size_t k = 0; k < files.size(); ++k)
        std::printf("%u %llu %s\n", zm::fresh_inode(k), static_cast<unsigned long long>(files[k].size),
                    printable(files[k].name).c_str());
    if (std::fflush(stdout) != 0) {
        complain("cannot write the list of files: " + system_text(errno));
        return status_failed;
    }
    return status_ok;
}

}  // namespace kestsim
