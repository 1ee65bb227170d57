// A small machine held wholly in memory, for the fuzz targets and for tests
// that feed a routine hostile answers without a process or a file behind
// them: the one device of memory_device_host, plus names that stat answers
// (nodes), files whose bytes are read through the host's stdio calls,
// programs whose output is scripted, and the volume manager's and the disk
// driver's answers on the device. Nothing reaches the real machine; whatever
// is not set up fails as on memory_device_host.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/memory_device_host.h"

namespace kest::test {

class scripted_host : public memory_device_host {
public:
    // Without a device: only what is set up below exists.
    scripted_host() : memory_device_host(std::string(), {}) {}
    using memory_device_host::memory_device_host;
    ~scripted_host() override;
    scripted_host(const scripted_host&) = delete;
    scripted_host& operator=(const scripted_host&) = delete;

    // stat of path answers a node (or any other entry) of that type.
    void node(const std::string& path, std::uint32_t type, devno_t rdev = 0);
    // A regular file of these bytes (NULs included), opened for reading only.
    void file(const std::string& path, std::string bytes);
    // A program at path (a regular file): a run of it prints output on its
    // standard output and exits with exit_code. The caller keeps at most the
    // child's output_limit bytes of it, the rest drained, as the real runner
    // does; output not captured is not seen at all.
    void program(const std::string& path, std::string output, int exit_code = 0);
    // The device answers the volume manager's requests (ZRVM_INFO, and
    // ZRVM_CAPS with the large-file bit as given).
    void volume_manager(bool capable);
    // The device is slice slice_no of a disk whose slice table gives it
    // blocks sectors (DKIOCINFO, DKIOCGAPART).
    void disk_slice(int slice_no, std::int32_t blocks);
    void time_of_day(std::int64_t sec, std::int64_t usec);

    // The argument vectors of the runs of path, in order.
    std::vector<std::vector<std::string>> runs_of(const std::string& path) const;
    // Streams opened here and not yet closed.
    int open_streams() const { return static_cast<int>(streams_.size()); }

    int stat(const char* path, host_stat* st) override;
    int open(const char* path, int flags, unsigned mode) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    int dk_info(int fd, int* partition) override;
    int dk_slices(int fd, dk_slice (&table)[dk_nslices]) override;
    std::FILE* fopen(const char* path, const char* mode) override;
    char* fgets(char* buf, int size, std::FILE* stream) override;
    int fflush(std::FILE* stream) override;
    int fclose(std::FILE* stream) override;
    int run(const child_spec& child, child_result* result) override;
    int gettimeofday(std::int64_t* sec, std::int64_t* usec) override;

private:
    struct tool {
        std::string output;
        int exit_code = 0;
    };
    bool is_device(int fd);

    std::map<std::string, host_stat> nodes_;
    std::map<std::string, std::string> files_;
    std::map<std::string, tool> programs_;
    std::vector<std::pair<std::string, std::vector<std::string>>> runs_;
    std::set<std::FILE*> streams_;
    bool volume_ = false;
    bool capable_ = false;
    bool slice_ = false;
    int slice_no_ = 0;
    std::int32_t slice_blocks_ = 0;
    std::int64_t sec_ = 0, usec_ = 0;
};

}  // namespace kest::test
