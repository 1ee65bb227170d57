// Volume and slice nodes: a sparse backing image of the device's size under
// R/.sim/images, read and written at 64-bit offsets. The device's size is the
// image's size; reads stop at its end and writes beyond it fail with ENOSPC,
// as on a disk. The disk queries answer from the node's slice number (role
// datum "slice", 0 when absent) and the image's size; only a slice answers the
// label read. A volume node answers the volume manager's ZRVM_INFO (success)
// and ZRVM_CAPS (the fourth word holding the capability bit when the role
// datum "largefs" is 1); a slice answers them, like every other request,
// with ENOTTY.
#pragma once

#include "host/sim/sim_device.h"

namespace kest::sim {

class image_device : public sim_device {
public:
    image_device(node_record node, unique_fd fd, std::int64_t size)
        : sim_device(std::move(node), std::move(fd)), size_(size) {}

    // Opens the image that node names for open()'s access mode: 0 or an errno value.
    static int open(const sim_root& root, const node_record& node, int flags,
                    std::unique_ptr<sim_device>* device);

    long read(void* buf, std::size_t count) override;
    long write(const void* buf, std::size_t count) override;
    long pread(void* buf, std::size_t count, std::int64_t offset) override;
    long pwrite(const void* buf, std::size_t count, std::int64_t offset) override;
    int ioctl(unsigned long request, void* arg) override;
    int dk_info(int* partition) override;
    int dk_slices(dk_slice (&table)[dk_nslices]) override;
    int read_vtoc(dk_label* label) override;
    int fsync() override;

private:
    // What a transfer of count bytes at offset may move: no further than the
    // image's end, and no more than one system call moves.
    std::size_t within(std::size_t count, std::int64_t offset) const;
    bool punch_zeros(const void* buf, std::size_t count, std::int64_t offset);

    std::int64_t size_;
};

}  // namespace kest::sim
