// A host that serves one device from memory: the path it is given names the
// bytes, as a regular file, a block or a character node, and nothing else
// exists but the other names given to the same bytes. Reads past the end give
// 0 bytes, writes are kept in memory and never grow the device. Every other
// request of the host interface fails. What the fuzz targets and the
// library's unit tests open a file system image on, without a file of the real
// machine behind it.
//
// The device may answer for more than its bytes: with a claimed size, reads
// up to it give zeros past the bytes, writes there are kept page by page (what
// is kept grows with what is written, never with the claim), and stat gives a
// regular file that size. So a super block that claims a device of a TiB is
// read on one that has it, from a few KiB of input.
#pragma once

#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/host.h"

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
        : names_{{std::move(path), type, rdev}}, bytes_(std::move(bytes)) {}

    // The device answers for size bytes from now on; a size below its bytes
    // counts as its bytes.
    void claim_size(std::uint64_t size);
    // The bytes the device answers for.
    std::uint64_t size() const;
    // Another node of the same bytes, say the raw node of a block device.
    void also_at(std::string path, std::uint32_t type, devno_t rdev);

    // Reads n bytes at offset as a read of the device gives them, without a
    // descriptor: false unless all of them lie within its size.
    bool read_at(std::uint64_t offset, void* buf, std::size_t n) const;
    // The device's own bytes (not what was written past them).
    const std::vector<unsigned char>& bytes() const { return bytes_; }
    // Bytes written through every descriptor so far.
    std::uint64_t bytes_written() const { return written_; }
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
    struct name {
        std::string path;
        std::uint32_t type;
        devno_t rdev;
    };
    struct descriptor {
        bool open = false;
        bool writable = false;
        std::int64_t offset = 0;
        std::size_t name = 0;  // the node it was opened by
    };
    descriptor* find(int fd);
    const name* find_name(const char* path) const;
    void copy_out(std::uint64_t offset, unsigned char* buf, std::size_t n) const;
    void copy_in(std::uint64_t offset, const unsigned char* buf, std::size_t n);

    std::vector<name> names_;  // the first is the device's own path
    std::vector<unsigned char> bytes_;
    std::uint64_t claimed_ = 0;
    // What was written past the bytes, by page of the device.
    static constexpr std::size_t page_bytes = 4096;
    std::map<std::uint64_t, std::array<unsigned char, page_bytes>> pages_;
    std::uint64_t written_ = 0;
    // Descriptor n is slot n - first_fd; numbers start above the standard ones.
    static constexpr int first_fd = 100;
    std::vector<descriptor> fds_;
};

}  // namespace kest::test
