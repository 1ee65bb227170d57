// A host that hands every operation to another host, given at construction.
//
// It does not own the wrapped host, which must outlive it. A test double
// derives from it and overrides only the operations whose answers it changes;
// an override that still wants the wrapped answer asks wrapped() for it, so a
// double over the real calls and one over the simulated host are written the
// same way. Adding an operation to host.h means adding its forwarding here,
// once.
#pragma once

#include "host/host.h"

namespace kest {

class forwarding_host : public host {
public:
    explicit forwarding_host(host& wrapped) : wrapped_(&wrapped) {}

    // The host every operation goes to, for the answers a double keeps.
    host& wrapped() const { return *wrapped_; }

    int stat(const char* path, host_stat* st) override { return wrapped_->stat(path, st); }
    int fstat(int fd, host_stat* st) override { return wrapped_->fstat(fd, st); }
    int open(const char* path, int flags, unsigned mode) override {
        return wrapped_->open(path, flags, mode);
    }
    int close(int fd) override { return wrapped_->close(fd); }
    long read(int fd, void* buf, std::size_t count) override {
        return wrapped_->read(fd, buf, count);
    }
    long write(int fd, const void* buf, std::size_t count) override {
        return wrapped_->write(fd, buf, count);
    }
    std::int64_t lseek(int fd, std::int64_t offset, int whence) override {
        return wrapped_->lseek(fd, offset, whence);
    }
    long pread(int fd, void* buf, std::size_t count, std::int64_t offset) override {
        return wrapped_->pread(fd, buf, count, offset);
    }
    long pwrite(int fd, const void* buf, std::size_t count, std::int64_t offset) override {
        return wrapped_->pwrite(fd, buf, count, offset);
    }
    int set_blocking(int fd) override { return wrapped_->set_blocking(fd); }
    int ioctl(int fd, unsigned long request, void* arg) override {
        return wrapped_->ioctl(fd, request, arg);
    }
    int fsync(int fd) override { return wrapped_->fsync(fd); }
    int flock(int fd, int operation) override { return wrapped_->flock(fd, operation); }
    int link(const char* from, const char* to) override { return wrapped_->link(from, to); }
    int unlink(const char* path) override { return wrapped_->unlink(path); }
    int rename(const char* from, const char* to) override { return wrapped_->rename(from, to); }
    int mkdir(const char* path, unsigned mode) override { return wrapped_->mkdir(path, mode); }
    int list_directory(const char* path, std::vector<std::string>* names) override {
        return wrapped_->list_directory(path, names);
    }
    int dk_info(int fd, int* partition) override { return wrapped_->dk_info(fd, partition); }
    int dk_slices(int fd, dk_slice (&table)[dk_nslices]) override {
        return wrapped_->dk_slices(fd, table);
    }
    int read_vtoc(int fd, dk_label* label) override { return wrapped_->read_vtoc(fd, label); }
    std::FILE* fopen(const char* path, const char* mode) override {
        return wrapped_->fopen(path, mode);
    }
    char* fgets(char* buf, int size, std::FILE* stream) override {
        return wrapped_->fgets(buf, size, stream);
    }
    int fputs(const char* text, std::FILE* stream) override {
        return wrapped_->fputs(text, stream);
    }
    int fflush(std::FILE* stream) override { return wrapped_->fflush(stream); }
    int fclose(std::FILE* stream) override { return wrapped_->fclose(stream); }
    char* getcwd(char* buf, std::size_t size) override { return wrapped_->getcwd(buf, size); }
    int kill(int pid, int sig) override { return wrapped_->kill(pid, sig); }
    int getpid() override { return wrapped_->getpid(); }
    int process_name(int pid, std::string* name) override {
        return wrapped_->process_name(pid, name);
    }
    int run(const child_spec& child, child_result* result) override {
        return wrapped_->run(child, result);
    }
    int gettimeofday(std::int64_t* sec, std::int64_t* usec) override {
        return wrapped_->gettimeofday(sec, usec);
    }
    int statvfs(const char* path, host_statvfs* st) override {
        return wrapped_->statvfs(path, st);
    }
    int fstatvfs(int fd, host_statvfs* st) override { return wrapped_->fstatvfs(fd, st); }

private:
    host* wrapped_;
};

}  // namespace kest
