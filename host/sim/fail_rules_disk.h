// The requests of volume and slice nodes under the fail rules and in the
// journal: a device that answers them as the node's own device does, except
// that a matching fail rule answers first, and every request is journaled as
// request_rules.h says ("ioctl NODE DKIOCINFO -> 0", "ioctl NODE ZRVM_CAPS ->
// 0"). The disk queries are DKIOCINFO, DKIOCGAPART and DKIOCGVTOC; every other
// request goes through ioctl. Reads, writes and seeks go to the node's own
// device unchanged.
#pragma once

#include <memory>

#include "host/sim/sim_device.h"
#include "host/sim/sim_root.h"

namespace kest::sim {

class disk_rules_device : public sim_device {
public:
    // inner: the node's own device, which serves every read, write and seek;
    // fd: the node's handle (open_node_handle).
    disk_rules_device(sim_root root, std::unique_ptr<sim_device> inner, unique_fd fd);

    long read(void* buf, std::size_t count) override;
    long write(const void* buf, std::size_t count) override;
    std::int64_t lseek(std::int64_t offset, int whence) override;
    long pread(void* buf, std::size_t count, std::int64_t offset) override;
    long pwrite(const void* buf, std::size_t count, std::int64_t offset) override;
    int ioctl(unsigned long request, void* arg) override;
    int dk_info(int* partition) override;
    int dk_slices(dk_slice (&table)[dk_nslices]) override;
    int read_vtoc(dk_label* label) override;
    int fsync() override;
    void injected_failure(std::string_view request, void* arg, int err) override;

private:
    template <class query>
    int answer(std::string_view name, query&& ask);

    sim_root root_;
    std::unique_ptr<sim_device> inner_;
};

// Opens the image device of a volume or slice node wrapped in a disk_rules_device.
int open_image_under_rules(const sim_root& root, const node_record& node, int flags,
                           std::unique_ptr<sim_device>* device);

}  // namespace kest::sim
