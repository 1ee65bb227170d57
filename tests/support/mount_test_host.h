// A small machine on the real calls for the mount and device query routines
// of the file-system library: every path P names the file root/P of the
// test's own directory, device nodes are such files that the host reports as
// nodes, and mounted file systems are directories with the answers the test
// gives them. Requests to nodes and mount points are answered as the
// simulated host answers them, each journaled on one line as the simulated
// host journals it ("ioctl WHERE NAME [SUB] [field=value ...] -> RESULT
// [(rule)]") and failed by rule.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/posix/posix_host.h"

namespace kest::test {

class mount_test_host : public posix_host {
public:
    explicit mount_test_host(std::string root);

    enum class node_role {
        bare,    // answers no request
        volume,  // a volume manager volume: ZRVM_INFO and ZRVM_CAPS
        slice,   // a disk slice: its label
        portal,  // the file-system portal: ZRPORTAL 53
    };
    // A node at path; its bytes are the real file behind the path `bytes`
    // (path itself when empty; made empty when missing).
    void node(const std::string& path, std::uint32_t type, devno_t major, devno_t minor,
              node_role role = node_role::bare, const std::string& bytes = "");
    // /dev/zr/rdsk/DG/VOL and /dev/zr/dsk/DG/VOL with one minor number and
    // the bytes of the raw node.
    void volume(const std::string& dg, const std::string& vol, devno_t minor);
    // /dev/rdsk/NAME and /dev/dsk/NAME (the bytes of the raw node), slice
    // slice_no of blocks sectors in their label.
    void slice(const std::string& name, devno_t minor, int slice_no, std::int32_t blocks);
    // A descriptor opened on path from now on is of type, whatever stat of
    // the name says: the name given to another file between a look at it and
    // its open.
    void opens_as(const std::string& path, std::uint32_t type);
    // The large-file capability bit a volume node answers (default clear).
    void capable(const std::string& path, bool on) { caps_[path] = on; }
    // Writes bytes at the start of the real file behind path (a node's bytes).
    void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) const;

    // What a mount answers: statvfs and fstatvfs below dir, and the requests on
    // a descriptor of dir. Filled from the special's super block (either
    // magic, at byte 8192) when it is a node holding one; a test may change
    // any of it.
    struct mount_answers {
        std::string basetype = "zrfs";
        std::uint64_t blocks = 0, frsize = 0, files = 0, fsid = 0;
        std::string fname, fpack;  // the file-system string: fname NUL fpack NUL
        std::uint32_t fsopt = 0;   // ZR_GETFSOPT: 8 when the options hold snapof=
        std::string view;          // the node the snapshot requests read; empty: none
        std::map<std::string, std::uint32_t> images;  // ZR_ADMIN 21: name -> index
    };
    // Mounts special at dir (made when missing) and appends its mount table
    // line.
    mount_answers& mount(const std::string& special, const std::string& dir,
                         const std::string& type = "zrfs", const std::string& options = "rw");
    // Replaces the mount table's text.
    void write_mnttab(const std::string& text) const;

    // Requests named NAME or NAME:SUB (on where, or anywhere when empty) fail
    // with err: count of them (all when negative) after the next `after`
    // ones; "open", "statvfs" and "fstatvfs" name those calls (where: the
    // path, or the path the descriptor was opened on).
    void fail(const std::string& request, int err, const std::string& where = "", int count = -1,
              int after = 0);

    // Programs: the output of each path; a path without one cannot be run
    // (exit status 127). With start_fails no program starts at all.
    std::map<std::string, std::string> tool_output;
    bool start_fails = false;
    std::vector<child_spec> runs;

    std::vector<std::string> journal;
    std::string real(const std::string& path) const { return root_ + path; }
    // The real file holding the bytes of path: a node's, or path's own.
    std::string bytes_of(const std::string& path) const;
    int open_descriptors() const { return static_cast<int>(fds_.size()); }

    // stat of a node, and fstat of a descriptor opened on one, answer the
    // node; of a mount point, inode number 2.
    int stat(const char* path, host_stat* st) override;
    int fstat(int fd, host_stat* st) override;
    int open(const char* path, int flags, unsigned mode) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    int read_vtoc(int fd, dk_label* label) override;
    std::FILE* fopen(const char* path, const char* mode) override;
    char* getcwd(char* buf, std::size_t size) override;
    int run(const child_spec& child, child_result* result) override;
    int statvfs(const char* path, host_statvfs* st) override;
    int fstatvfs(int fd, host_statvfs* st) override;

private:
    struct node_info {
        std::uint32_t type = 0;
        devno_t rdev = 0;
        node_role role = node_role::bare;
        int slice_no = 0;
        std::int32_t slice_blocks = 0;
        std::string bytes;  // the path whose real file holds its bytes
    };
    const node_info* find_node(const std::string& path) const;
    const mount_answers* holding_mount(const std::string& path) const;
    void fill_from_super_block(const std::string& special, mount_answers* m) const;
    // The errno of the rule that answers the call, used up by one.
    std::optional<int> rule(const std::string& name, const std::string& sub,
                            const std::string& where);
    int answer_node(const node_info& n, const std::string& where, unsigned long request, void* arg);
    int answer_mount(const mount_answers& m, unsigned long request, void* arg);
    int answer_statvfs(const std::string& path, host_statvfs* st);

    std::string root_;
    std::map<std::string, node_info> nodes_;
    std::map<std::string, bool> caps_;
    std::map<std::string, mount_answers> mounts_;  // by directory
    std::map<std::string, std::string> specials_;  // directory -> special mounted there
    struct fail_rule {
        int err;
        int count;
        int after;
    };
    std::map<std::string, fail_rule> rules_;  // "NAME[:SUB]@WHERE"
    std::map<int, std::string> fds_;          // open descriptors -> path
    std::map<std::string, std::uint32_t> opened_types_;  // by path as opened
    std::map<int, std::uint32_t> fd_types_;              // descriptors opened on those
};

}  // namespace kest::test
