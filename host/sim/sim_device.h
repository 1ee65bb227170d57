// What an open device node of the simulated host is: one sim_device per open
// descriptor. The host hands every operation on such a descriptor to it.
//
// The device owns a real descriptor (open_node_handle), so descriptors are
// unique and closable like any other.
// A role gives a node its device: open_device() in device_roles.cpp is the one
// place that maps roles to devices, and a new role is one entry there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "host/host.h"
#include "host/sim/node_table.h"
#include "host/sim/unique_fd.h"

namespace kest::sim {

class sim_root;

// The base device answers like a node without a driver behind it: no data
// (read and write fail with EINVAL), every request ENOTTY. Results follow the
// host interface: -1 with errno on failure.
class sim_device {
public:
    sim_device(node_record node, unique_fd fd) : node_(std::move(node)), fd_(std::move(fd)) {}
    virtual ~sim_device() = default;
    sim_device(const sim_device&) = delete;
    sim_device& operator=(const sim_device&) = delete;

    int fd() const { return fd_.get(); }
    const node_record& node() const { return node_; }

    virtual long read(void* buf, std::size_t count);
    virtual long write(const void* buf, std::size_t count);
    virtual std::int64_t lseek(std::int64_t offset, int whence);
    // Transfers at offset, the position kept: by default a seek there, the
    // device's own read or write, and a seek back.
    virtual long pread(void* buf, std::size_t count, std::int64_t offset);
    virtual long pwrite(const void* buf, std::size_t count, std::int64_t offset);
    virtual int ioctl(unsigned long request, void* arg);
    virtual int dk_info(int* partition);
    virtual int dk_slices(dk_slice (&table)[dk_nslices]);
    virtual int read_vtoc(dk_label* label);
    virtual int fsync();

    // Told of a request (named as in request_names.h; arg null for the disk
    // queries) that KEST_SIM_FAIL_AT failed before it reached the device, so
    // that a driver can journal it as injected. The base device ignores it.
    virtual void injected_failure(std::string_view request, void* arg, int err);

    // Closes the descriptor; the device is then spent.
    int close();

protected:
    node_record node_;
    unique_fd fd_;
};

// The descriptor an open device node is known by: the node's placeholder file,
// read-only, so that flock on a device locks that node as on a real device
// special file (another node, even of the same volume, is another file). A
// missing placeholder falls back to /dev/null. Invalid with errno when neither
// opens. O_CLOEXEC is taken from flags.
unique_fd open_node_handle(const sim_root& root, const node_record& node, int flags);

// Opens the device of node for open()'s flags: 0 with the device, or the errno
// value that open() fails with (ENXIO for a node without a role).
int open_device(const sim_root& root, const node_record& node, int flags,
                std::unique_ptr<sim_device>* device);

}  // namespace kest::sim
