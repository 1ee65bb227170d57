// A host that serves one device from memory: the path it is given names the
// bytes, as a regular file, a block or a character node, and nothing else
// exists. Reads past the end give 0 bytes, writes are kept in memory and never
// grow the device. Every other request of the host interface fails. What the
// fuzz targets and the library's unit tests open a file system image on,
// without a file of the real machine behind it.
#pragma once

#include "host/host.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace kest::test {

// A host call's failure: errno set to err, value returned.
template <class T>
T refuse(int err, T value) {
    errno = err;
    return value;
}

class memory_device_host : public host {
public:
    memory_device_host(std::string path, std::vector<unsigned char> bytes,
                       std::uint32_t type = type_reg, devno_t rdev = 0)
        : path_(std::move(path)), bytes_(std::move(bytes)), type_(type), rdev_(rdev) {}

    const std::vector<unsigned char>& bytes() const { return bytes_; }
    int open_descriptors() const;

    int stat(const char* path, host_stat* st) override;
    int fstat(int fd, host_stat* st) override;
    int open(const char* path, int flags, unsigned mode) override;
    int close(int fd) override;
    long read(int fd, void* buf, std::size_t count) override;
    long write(int fd, const void* buf, std::size_t count) override;
    std::int64_t lseek(int fd, std::int64_t offset, int whence) override;
    long pread(int fd, void* buf, std::size_t count, std::int64_t offset) override;
    long pwrite(int fd, const void* buf, std::size_t count, std::int64_t offset) override;
    int set_blocking(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    int fsync(int fd) override;
    int flock(int fd, int operation) override;
    int link(const char* from, const char* to) override;
    int unlink(const char* path) override;
    int rename(const char* from, const char* to) override;
    int mkdir(const char* path, unsigned mode) override;
    int list_directory(const char* path, std::vector<std::string>* names) override;
    int dk_info(int fd, int* partition) override;
    int dk_slices(int fd, dk_slice (&table)[dk_nslices]) override;
    int read_vtoc(int fd, dk_label* label) override;
    std::FILE* fopen(const char* path, const char* mode) override;
    char* fgets(char* buf, int size, std::FILE* stream) override;
    int fputs(const char* text, std::FILE* stream) override;
    int fflush(std::FILE* stream) override;
    int fclose(std::FILE* stream) override;
    char* getcwd(char* buf, std::size_t size) override;
    int kill(int pid, int sig) override;
    int getpid() override;
    int process_name(int pid, std::string* name) override;
    int run(const child_spec& child, child_result* result) override;
    int gettimeofday(std::int64_t* sec, std::int64_t* usec) override;
    int statvfs(const char* path, host_statvfs* st) override;
    int fstatvfs(int fd, host_statvfs* st) override;

private:
    struct descriptor {
        bool open = false;
        bool writable = false;
        std::int64_t offset = 0;
    };
    descriptor* find(int fd);

    std::string path_;
    std::vector<unsigned char> bytes_;
    std::uint32_t type_;
    devno_t rdev_;
    // Descriptor n is slot n - first_fd; numbers start above the standard ones.
    static constexpr int first_fd = 100;
    std::vector<descriptor> fds_;
};

}  // namespace kest::test
