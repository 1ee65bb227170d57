// The host on the real system calls: what runs on a machine that has the log
// driver and the volume manager. It honours no variable that redirects it.
#pragma once

#include "host/host.h"

namespace kest {

// Implements the host interface on the operating system itself, so code that works through host
// reaches real files, devices and processes. The class adds no data members: descriptors and
// streams belong to the caller, who must close what open and fopen return. install_host creates
// one static instance and registers it with set_host, after making sure the standard descriptors
// are open.
class posix_host : public host {
public:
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
    // The partition is stored through the pointer only on success; the return value is just 0 or
    // -1.
    int dk_info(int fd, int* partition) override;
    int dk_slices(int fd, dk_slice (&table)[dk_nslices]) override;
    // Unlike dk_info, returns the slice number itself, so success is any result of 0 or more and
    // callers must test for a negative one.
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
};

}  // namespace kest
