// The one interface through which the system reaches the operating system.
//
// Every call that the simulated host must be able to stand in for goes through
// host(): files, device nodes and their requests, links and renames, stdio on
// files, the current directory, signals, child programs, the time of day and
// file-system statistics. Results follow the POSIX conventions: -1 (or null)
// with errno set on failure.
//
// Device numbers are the target platform's 32-bit form (major << 18 | minor,
// the minor number being the low 18 bits); dev_major(), dev_minor() and
// dev_make() are the only place that splits or joins one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kest {

using devno_t = std::uint32_t;

// File type bits of host_stat::mode, as the target defines them.
inline constexpr std::uint32_t type_mask = 0170000;
inline constexpr std::uint32_t type_dir = 0040000;
inline constexpr std::uint32_t type_chr = 0020000;
inline constexpr std::uint32_t type_blk = 0060000;
inline constexpr std::uint32_t type_reg = 0100000;
inline constexpr std::uint32_t type_fifo = 0010000;
inline constexpr std::uint32_t type_lnk = 0120000;
inline constexpr std::uint32_t type_sock = 0140000;

struct host_stat {
    std::uint32_t mode = 0;   // type and permission bits
    std::int64_t size = 0;    // bytes
    devno_t rdev = 0;         // device number of a device node
    devno_t dev = 0;          // device holding the file
    std::uint64_t ino = 0;
    std::uint32_t nlink = 0;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;
};

// File-system statistics, with the target's type name and file-system string.
inline constexpr std::size_t host_fstypsz = 16;
inline constexpr std::size_t host_fstrsz = 32;
struct host_statvfs {
    std::uint64_t bsize = 0;
    std::uint64_t frsize = 0;
    std::uint64_t blocks = 0;
    std::uint64_t bfree = 0;
    std::uint64_t bavail = 0;
    std::uint64_t files = 0;
    std::uint64_t ffree = 0;
    std::uint64_t favail = 0;
    std::uint64_t fsid = 0;  // the file system's identifier: a device number for a local one
    std::uint64_t flag = 0;
    std::uint64_t namemax = 0;
    char basetype[host_fstypsz] = {};  // the type name ("zrfs"), NUL-terminated
    char fstr[host_fstrsz] = {};       // strings the file system names itself by, each NUL-ended
};

// One entry of a disk's slice table.
struct dk_slice {
    std::int32_t cylno = 0;
    std::int32_t nblk = 0;   // slice size in 512-byte blocks
};
inline constexpr int dk_nslices = 8;

// A disk label as the label reader gives it: the size and start of each slice.
// A label has room for more slices than the slice table (some disks carry 16).
struct dk_partition {
    std::int32_t p_start = 0;  // first sector
    std::int32_t p_size = 0;   // sectors; a larger slice reports the largest size
};
inline constexpr int dk_label_parts = 16;
struct dk_label {
    dk_partition partitions[dk_label_parts] = {};
};

// How a child program's standard streams are set up.
enum class child_stream {
    inherit,      // the caller's own stream
    null,         // /dev/null
    capture,      // standard output only: collected into child_result::output
    join_output,  // standard error only: goes wherever standard output goes
};

struct child_spec {
    std::string path;               // program to run
    std::vector<std::string> argv;  // the whole argument vector, argv[0] included
    child_stream in = child_stream::inherit;
    child_stream out = child_stream::inherit;
    child_stream err = child_stream::inherit;
    std::size_t output_limit = 65536;  // bytes kept of captured output; the rest is drained
};

struct child_result {
    int wait_status = 0;  // as waitpid reports it
    std::string output;   // captured standard output (at most output_limit bytes)
    bool exited() const;
    int exit_code() const;  // valid when exited()
    bool signalled() const;
};

class host {
public:
    virtual ~host() = default;

    // Files and nodes.
    virtual int stat(const char* path, host_stat* st) = 0;
    virtual int fstat(int fd, host_stat* st) = 0;
    virtual int open(const char* path, int flags, unsigned mode) = 0;
    virtual int close(int fd) = 0;
    virtual long read(int fd, void* buf, std::size_t count) = 0;
    virtual long write(int fd, const void* buf, std::size_t count) = 0;
    virtual std::int64_t lseek(int fd, std::int64_t offset, int whence) = 0;
    // Transfers at a byte offset, the descriptor's own position left as it
    // was: one call where a seek and a transfer would be two.
    virtual long pread(int fd, void* buf, std::size_t count, std::int64_t offset) = 0;
    virtual long pwrite(int fd, const void* buf, std::size_t count, std::int64_t offset) = 0;
    // Clears O_NONBLOCK on an open descriptor. A node is opened with it (and
    // O_NOCTTY) when what it is has still to be examined, so that the open
    // itself never waits, as it would on a FIFO without a writer.
    virtual int set_blocking(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual int fsync(int fd) = 0;
    virtual int flock(int fd, int operation) = 0;
    virtual int link(const char* from, const char* to) = 0;
    virtual int unlink(const char* path) = 0;
    virtual int rename(const char* from, const char* to) = 0;
    virtual int mkdir(const char* path, unsigned mode) = 0;
    // The names in a directory, "." and ".." left out: 0, or -1 with errno
    // (names then empty).
    virtual int list_directory(const char* path, std::vector<std::string>* names) = 0;

    // Disk driver queries on an open node: the slice it addresses
    // (DKIOCINFO) and its disk's slice table (DKIOCGAPART).
    virtual int dk_info(int fd, int* partition) = 0;
    virtual int dk_slices(int fd, dk_slice (&table)[dk_nslices]) = 0;
    // The disk label of an open node (DKIOCGVTOC) as the system's label reader
    // gives it: the number of the node's own slice (0 or more, always below
    // dk_label_parts) with the label filled, or a negative value when there is
    // no label to read.
    virtual int read_vtoc(int fd, dk_label* label) = 0;

    // Stdio on files opened here; only such streams may be passed back.
    virtual std::FILE* fopen(const char* path, const char* mode) = 0;
    virtual char* fgets(char* buf, int size, std::FILE* stream) = 0;
    virtual int fputs(const char* text, std::FILE* stream) = 0;
    virtual int fflush(std::FILE* stream) = 0;
    virtual int fclose(std::FILE* stream) = 0;

    // Process.
    virtual char* getcwd(char* buf, std::size_t size) = 0;
    virtual int kill(int pid, int sig) = 0;
    virtual int getpid() = 0;
    // The command name of a running process (as the system keeps it, possibly
    // cut short): 0, or -1 with errno, ESRCH when there is no such process and
    // ENOSYS where the system cannot tell.
    virtual int process_name(int pid, std::string* name) = 0;
    // Runs a program and waits for it: 0 when it ran (its status is in
    // result), -1 with errno when it could not be started.
    virtual int run(const child_spec& child, child_result* result) = 0;

    // Time and file systems. The mount table is the file /etc/mnttab, read
    // with the stdio calls above.
    virtual int gettimeofday(std::int64_t* sec, std::int64_t* usec) = 0;
    virtual int statvfs(const char* path, host_statvfs* st) = 0;
    virtual int fstatvfs(int fd, host_statvfs* st) = 0;

    static constexpr devno_t dev_major(devno_t d) { return d >> 18; }
    static constexpr devno_t dev_minor(devno_t d) { return d & 0x3ffffu; }
    static constexpr devno_t dev_make(devno_t major, devno_t minor) {
        return (major << 18) | (minor & 0x3ffffu);
    }
};

// Makes h the process's host; the caller keeps it alive.
void set_host(host* h);

// Installs the host that this program was built for (posix or simulated);
// defined by the program's host library, called first thing in main. It starts
// with open_standard_descriptors and ends the program with status 1 when that
// fails.
void install_host(int argc, char** argv);

// Opens every closed one of descriptors 0 to 2 on the real machine's /dev/null,
// so that no file opened later takes their numbers. Not an operation of a host
// object: it runs before any host is installed and is never counted or traced.
// False when a descriptor could not be opened.
bool open_standard_descriptors();

// The errno name ("ENOENT") of a number, or its decimal text if it has none;
// and the reverse, -1 for an unknown name.
std::string errno_name(int err);
int errno_from_name(const std::string& name);

}  // namespace kest

// The process-wide host.
kest::host& host();
