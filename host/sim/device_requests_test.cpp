// The requests of the volume manager, the label read and the portal on every
// kind of node, their journal lines and their fail rules; /dev/null and
// /dev/zero.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "host/sim/node_table.h"
#include "host/sim/sim_host.h"
#include "host/zrfs_interface.h"
#include "tests/support/sim_mount_fixture.h"

namespace kest::sim {
namespace {

// Sets up one node of each kind the requests are tried on: a volume with its block and raw nodes,
// a slice whose number the label holds, a slice whose number it does not, and a log device. The
// images are 16 * 512 = 8192 bytes, which is where the p_size of 16 sectors expected below comes
// from.
class device_requests_test : public test::sim_mount_fixture {
protected:
    void SetUp() override {
        sim_mount_fixture::SetUp();
        volume_pair("dg1", "vol1", 16 * 512);
        image_node("/dev/rdsk/c0t0d0s4", 'c', role_slice, 16 * 512, 33);
        std::string error;
        ASSERT_TRUE(set_node_datum(root_, "/dev/rdsk/c0t0d0s4", key_slice, "4", &error)) << error;
        // A slice number past what a label holds.
        image_node("/dev/rdsk/c0t0d0s20", 'c', role_slice, 16 * 512, 33);
        ASSERT_TRUE(set_node_datum(root_, "/dev/rdsk/c0t0d0s20", key_slice, "20", &error)) << error;
        logdev("zrlog1");
    }
};

// Puts the same three requests to each node and compares both the answers and the whole journal. A
// new row in the table also needs its journal lines in the expected list, in table order.
TEST_F(device_requests_test, volumes_answer_the_volume_manager_and_other_nodes_do_not) {
    std::string error;
    // Set on the block node alone, so the raw node of the same volume must still answer 0 in the
    // fourth word.
    ASSERT_TRUE(set_node_datum(root_, "/dev/zr/dsk/dg1/vol1", key_largefs, "1", &error)) << error;
    struct node_case {
        std::string node;
        bool volume;
        std::uint32_t cap;   // the fourth word of ZRVM_CAPS
        int label;           // what the label read answers
        bool journaled;
    };
    const node_case cases[] = {
        {"/dev/zr/dsk/dg1/vol1", true, 1, -1, true},
        {"/dev/zr/rdsk/dg1/vol1", true, 0, -1, true},  // the bit is the node's datum
        {"/dev/rdsk/c0t0d0s4", false, 0, 4, true},
        {"/dev/rdsk/c0t0d0s20", false, 0, -1, true},
        {"/dev/kest/zrlog1", false, 0, -1, true},  // the driver journals every request
        {"/dev/null", false, 0, -1, false},
        {"/dev/zero", false, 0, -1, false},
        {"/dev/zrportal", false, 0, -1, true},
    };
    sim_host h(root_);
    for (const auto& c : cases) {
        const int fd = h.open(c.node.c_str(), O_RDONLY, 0);
        ASSERT_GE(fd, 0) << c.node << ": " << std::strerror(errno);
        zrvm_info info;
        std::memset(&info, 0x55, sizeof info);
        // The words start as 9 so that the zeros expected from a volume can only come from the
        // request itself.
        zrvm_caps caps{{9, 9, 9, 9}};
        if (c.volume) {
            EXPECT_EQ(h.ioctl(fd, ZRVM_INFO, &info), 0) << c.node;
            EXPECT_EQ(h.ioctl(fd, ZRVM_CAPS, &caps), 0) << c.node;
            // The OR of the three words is 0 only if each of them is 0.
            EXPECT_EQ(caps.vc_word[0] | caps.vc_word[1] | caps.vc_word[2], 0u) << c.node;
            EXPECT_EQ(caps.vc_word[3], c.cap) << c.node;
        } else {
            EXPECT_EQ(h.ioctl(fd, ZRVM_INFO, &info), -1) << c.node;
            EXPECT_EQ(errno, ENOTTY) << c.node;
            EXPECT_EQ(h.ioctl(fd, ZRVM_CAPS, &caps), -1) << c.node;
            EXPECT_EQ(errno, ENOTTY) << c.node;
        }
        dk_label label;
        // On success read_vtoc returns the slice number, which is then the index into the label's
        // partitions: 4 for c0t0d0s4. The other nodes give -1.
        EXPECT_EQ(h.read_vtoc(fd, &label), c.label) << c.node;
        if (c.label >= 0) {
            EXPECT_EQ(label.partitions[c.label].p_size, 16) << c.node;
        }
        h.close(fd);
    }
    const auto lines = requests();
    // Volumes and slices leave three lines each, the log device and the portal two, as their label
    // read is not in the list, and the null and zero nodes none: 4 * 3 + 2 * 2 = 16 lines.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "ioctl /dev/zr/dsk/dg1/vol1 ZRVM_INFO -> 0",
                         "ioctl /dev/zr/dsk/dg1/vol1 ZRVM_CAPS -> 0",
                         "ioctl /dev/zr/dsk/dg1/vol1 DKIOCGVTOC -> ENOTTY",
                         "ioctl /dev/zr/rdsk/dg1/vol1 ZRVM_INFO -> 0",
                         "ioctl /dev/zr/rdsk/dg1/vol1 ZRVM_CAPS -> 0",
                         "ioctl /dev/zr/rdsk/dg1/vol1 DKIOCGVTOC -> ENOTTY",
                         "ioctl /dev/rdsk/c0t0d0s4 ZRVM_INFO -> ENOTTY",
                         "ioctl /dev/rdsk/c0t0d0s4 ZRVM_CAPS -> ENOTTY",
                         "ioctl /dev/rdsk/c0t0d0s4 DKIOCGVTOC -> 4",
                         "ioctl /dev/rdsk/c0t0d0s20 ZRVM_INFO -> ENOTTY",
                         "ioctl /dev/rdsk/c0t0d0s20 ZRVM_CAPS -> ENOTTY",
                         "ioctl /dev/rdsk/c0t0d0s20 DKIOCGVTOC -> EINVAL",
                         "ioctl /dev/kest/zrlog1 ZRVM_INFO -> ENOTTY",
                         "ioctl /dev/kest/zrlog1 ZRVM_CAPS -> ENOTTY",
                         "ioctl /dev/zrportal ZRVM_INFO -> ENOTTY",
                         "ioctl /dev/zrportal ZRVM_CAPS -> ENOTTY",
                     }));
}

// Subcommand 53 is zrportal_largefs. The rule's last word, "1", lets it answer one request: the
// first gets EIO and the identical second one reaches the portal and gets 0.
TEST_F(device_requests_test, the_portal_answers_its_request_with_subcommand_53) {
    fail({"ZRPORTAL:53", "EIO", "1"});
    sim_host h(root_);
    const int fd = h.open(zrportal_path, O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    zrvm_caps caps{};
    // The record carries the address of caps because the portal refuses a zero arg with EFAULT.
    zrportal_req req{zrportal_largefs, reinterpret_cast<std::uintptr_t>(&caps)};
    EXPECT_EQ(h.ioctl(fd, ZRPORTAL, &req), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(h.ioctl(fd, ZRPORTAL, &req), 0);
    zrportal_req other{54, reinterpret_cast<std::uintptr_t>(&caps)};
    EXPECT_EQ(h.ioctl(fd, ZRPORTAL, &other), -1);
    EXPECT_EQ(errno, ENOTTY);
    // With no record there is no subcommand to show, so the last journal line has nothing between
    // ZRPORTAL and the arrow.
    EXPECT_EQ(h.ioctl(fd, ZRPORTAL, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    h.close(fd);
    EXPECT_EQ(requests(), (std::vector<std::string>{"ioctl /dev/zrportal ZRPORTAL 53 -> EIO (rule)",
                                                    "ioctl /dev/zrportal ZRPORTAL 53 -> 0",
                                                    "ioctl /dev/zrportal ZRPORTAL 54 -> ENOTTY",
                                                    "ioctl /dev/zrportal ZRPORTAL -> EFAULT"}));
}

// Tells two sources of failure apart on one descriptor: a rule, which picks a request by name and
// node, and the fault plan, which picks a call by its position. The journal marks the first
// "(rule)" and the second "(injected)".
TEST_F(device_requests_test, rules_and_injected_failures_reach_the_volume_requests) {
    fail({"ZRVM_CAPS", "/dev/zr/rdsk/dg1/vol1", "ENXIO"});
    fault_plan plan;
    plan.fail_at = 4;  // open, ZRVM_INFO, ZRVM_CAPS, then this ZRVM_INFO
    sim_host h(root_, plan);
    const int fd = h.open("/dev/zr/rdsk/dg1/vol1", O_RDONLY, 0);
    zrvm_info info{};
    zrvm_caps caps{};
    EXPECT_EQ(h.ioctl(fd, ZRVM_INFO, &info), 0);
    EXPECT_EQ(h.ioctl(fd, ZRVM_CAPS, &caps), -1);
    EXPECT_EQ(errno, ENXIO);
    // The same request succeeded two calls earlier, so this failure comes from the count alone.
    // The call that the rule failed was counted too; otherwise this one would be the third and
    // would pass.
    EXPECT_EQ(h.ioctl(fd, ZRVM_INFO, &info), -1);
    EXPECT_EQ(errno, EIO);
    h.close(fd);
    EXPECT_EQ(requests(), (std::vector<std::string>{
                              "ioctl /dev/zr/rdsk/dg1/vol1 ZRVM_INFO -> 0",
                              "ioctl /dev/zr/rdsk/dg1/vol1 ZRVM_CAPS -> ENXIO (rule)",
                              "ioctl /dev/zr/rdsk/dg1/vol1 ZRVM_INFO -> EIO (injected)",
                          }));
}

TEST_F(device_requests_test, null_reads_empty_zero_reads_zeros_and_both_take_any_write) {
    sim_host h(root_);
    for (const char* node : {"/dev/null", "/dev/zero"}) {
        const bool zeros = std::strcmp(node, "/dev/zero") == 0;
        const int fd = h.open(node, O_RDWR, 0);
        ASSERT_GE(fd, 0) << node;
        char buf[64];
        // Filling the buffer with 'x' makes an untouched buffer visible: after a read of /dev/null
        // the x's must remain, and after one of /dev/zero both the first and the last byte must be
        // 0.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(h.read(fd, buf, sizeof buf), zeros ? 64 : 0) << node;
        EXPECT_EQ(buf[0], zeros ? '\0' : 'x') << node;
        EXPECT_EQ(buf[63], zeros ? '\0' : 'x') << node;
        EXPECT_EQ(h.write(fd, "hello", 5), 5) << node;
        EXPECT_EQ(h.close(fd), 0) << node;
        host_stat st;
        ASSERT_EQ(h.stat(node, &st), 0);
        EXPECT_EQ(st.mode & type_mask, type_chr) << node;
    }
    // Checked after both nodes have been opened, read, written and closed: none of that may leave
    // a request line.
    EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace kest::sim
