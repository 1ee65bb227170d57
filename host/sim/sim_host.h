// The simulated host: the host interface answered inside a root R.
//
// Plain files and directories are the real files under R; device nodes are
// answered from the node table and opened through their role's device; a
// mounted file system's directory and the paths below it answer as
// mount_answers.h says. Every call that the system's code makes is counted,
// and the fault plan may fail it, crash the process there, or trace it.
//
// Simulated programs get one from install_host(). A test makes its own:
//     kest::sim::sim_root root;  kest::sim::sim_root::open(dir, &root, &error);
//     kest::sim::scoped_host h(root, plan);   // host() is h.get() until h goes
#pragma once

#include <map>
#include <memory>
#include <string>
#include <sys/statvfs.h>

#include "host/host.h"
#include "host/sim/fault_plan.h"
#include "host/sim/mount_records.h"
#include "host/sim/sim_device.h"
#include "host/sim/sim_root.h"

namespace kest {

class sim_host final : public host {
public:
    explicit sim_host(sim::sim_root root, sim::fault_plan plan = {});
    ~sim_host() override;

    const sim::sim_root& root() const { return root_; }
    // Why the trace file could not be created; empty when all is well.
    const std::string& trace_error() const { return calls_.trace_error(); }
    // The number of counted calls so far.
    std::uint64_t call_count() const { return calls_.count(); }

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
    sim::sim_device* device(int fd) const;
    bool is_node(const char* path) const;
    // The simulated path a plain descriptor was opened on; empty when unknown.
    std::string path_of(int fd) const;
    // Whether a plain descriptor was opened on a mount point, and its record.
    bool mount_of(int fd, sim::mount_record* mount) const;
    // The statistics of the file system holding a simulated path (empty:
    // unknown), whose real file system answered real.
    void statvfs_answer(const std::string& path, const struct statvfs& real,
                        host_statvfs* st) const;
    // The disk queries share their checks: a request to a device, or ENOTTY.
    template <class query>
    int disk_query(int fd, std::string_view name, query&& ask);

    sim::sim_root root_;
    sim::call_counter calls_;
    std::map<int, std::unique_ptr<sim::sim_device>> devices_;  // by descriptor
    std::map<int, std::string> paths_;  // plain descriptors: the resolved path opened
};

namespace sim {

// What a simulated program does at start-up once it has taken its fault plan
// (take_fault_plan): makes a sim_host on the root that KEST_SIMROOT names the
// process's host until the process ends. False with a message when the root is
// not a simulated host or the trace file cannot be created.
bool install_from_environment(fault_plan plan, std::string* error);

// A sim_host that is the process's host while it lives (for tests).
class scoped_host {
public:
    explicit scoped_host(sim_root root, fault_plan plan = {});
    ~scoped_host();
    scoped_host(const scoped_host&) = delete;
    scoped_host& operator=(const scoped_host&) = delete;
    sim_host& get() { return host_; }

private:
    sim_host host_;
};

}  // namespace sim
}  // namespace kest
