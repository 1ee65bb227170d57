// scripted_host's machine with mounted file systems, for reading a zrfs
// snapshot in-process: the mount table /etc/mnttab served from memory, mount
// points that stat answers as directories and that open, the file-system
// statistics of paths below them (statvfs, and fstatvfs on a descriptor of
// one), and the requests the zrfs file system answers on such a descriptor:
//
//   ZR_GETFSOPT: the option word given;
//   ZR_ADMIN zr_admin_snapread (52) and zr_admin_snapread32 (1): the bytes of
//     the snapshot's view from the sector asked, the count as the result;
//     ENXIO for a range that leaves the view, which answers for its claimed
//     size (zeros past its bytes); a count other than the length asked when
//     the answers say so;
//   ZR_ADMIN zr_admin_imageindex (21): the index recorded for the image's
//     name, ENOENT for another name;
//   anything else: ENOTTY.
//
// The answers are what a test or a fuzz target sets, right or wrong, so that
// every check of the snapshot's mount point can be made to fail. Writes never
// reach a view.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/support/scripted_host.h"

namespace kest::test {

class snapshot_host : public scripted_host {
public:
    using scripted_host::scripted_host;

    struct mount_answers {
        std::string basetype = "zrfs";
        std::uint64_t blocks = 0, frsize = 0, files = 0, fsid = 0;
        std::string fname, fpack;    // the file-system string: fname NUL fpack NUL
        std::uint32_t fsopt = 0;     // ZR_GETFSOPT; zr_fsopt_snapshot for a snapshot
        bool opens = true;           // the mount point opens (else EACCES)
        bool statistics = true;      // statvfs and fstatvfs answer (else EIO)
        bool options_answer = true;  // ZR_GETFSOPT answers (else EINVAL)
        bool wide_reads = true;      // subcommand 52 answers (else ENOTTY, as an older system)
        // A snapshot read answers this many bytes more than it was asked
        // for (having read what it was asked), or, when negative, reads and
        // answers that many fewer (none at least).
        int count_change = 0;
        std::vector<unsigned char> view;  // what the snapshot reads show
        std::uint64_t view_size = 0;      // their claimed size; less than the bytes counts as them
        std::map<std::string, std::uint32_t> images;  // subcommand 21: name -> index
    };

    // Mounts special at dir (a directory stat answers from now on) and adds
    // its line to the mount table; the answers may be set through the
    // reference while the host lives.
    mount_answers& mount(const std::string& special, const std::string& dir,
                         const std::string& type = "zrfs", const std::string& options = "rw");
    // Replaces the mount table's text (the mounts stay, answering as before).
    void mount_table(std::string text);

    // Snapshot reads answered with bytes, and refused.
    int snapshot_reads() const { return reads_; }
    int snapshot_refusals() const { return refusals_; }
    // Descriptors open, of the device and of mount points.
    int open_descriptors() const;
    // Whether fd is an open descriptor of the mount point dir.
    bool is_mount_descriptor(int fd, const std::string& dir) const;

    int stat(const char* path, host_stat* st) override;
    int fstat(int fd, host_stat* st) override;
    int open(const char* path, int flags, unsigned mode) override;
    int close(int fd) override;
    int set_blocking(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    int statvfs(const char* path, host_statvfs* st) override;
    int fstatvfs(int fd, host_statvfs* st) override;

private:
    const mount_answers* holding(const std::string& path) const;
    void answer_statistics(const mount_answers& m, host_statvfs* st) const;
    int answer_request(const mount_answers& m, unsigned long request, void* arg);
    int snapshot_read(const mount_answers& m, void* buf, std::uint64_t sector, std::uint32_t len);

    std::map<std::string, mount_answers> mounts_;  // by directory
    std::string table_;
    // Mount point descriptors, numbered apart from the device's.
    static constexpr int first_mount_fd = 1000;
    std::map<int, std::string> mount_fds_;
    int next_fd_ = first_mount_fd;
    int reads_ = 0;
    int refusals_ = 0;
};

}  // namespace kest::test
