/*
 * Checks the node table from two sides: directly, through its own functions and the real
 * placeholder files, and through sim_host, whose calls must treat a table row as a device file.
 * The fixture's root_ already holds the admin node, /etc/mnttab and some device directories, and
 * the tests build on these. Refusals are checked by errno or message and often by what they leave
 * behind, since a refused node must have neither row nor placeholder.
 */
#include "host/sim/node_table.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host/sim/sim_host.h"
#include "tests/support/sim_host_fixture.h"

namespace kest::sim {
namespace {

using node_table = test::sim_host_fixture;

TEST_F(node_table, a_record_reads_back_and_malformed_ones_are_refused) {
    std::string error;
    // add_node does not make directories, so the group's directory has to exist first.
    ASSERT_TRUE(::mkdir(real("/dev/zr/rdsk/dg1").c_str(), 0755) == 0);
    node_record n;
    n.path = "/dev/zr/rdsk/dg1/vol01";
    n.type = 'c';
    n.major = 241;
    n.minor = 7;
    n.role = std::string(role_volume);
    n.set("image", "dg1.vol01");
    n.set("slice", "0");
    ASSERT_TRUE(add_node(root_, n, &error)) << error;
    node_record back;
    // The lookup resolves the dots before it compares, so this spelling finds the row stored under
    // the plain path.
    ASSERT_TRUE(find_node(root_, "/dev/zr/rdsk/dg1/../dg1/vol01", &back));
    EXPECT_EQ(back.path, "/dev/zr/rdsk/dg1/vol01");
    EXPECT_EQ(back.type, 'c');
    EXPECT_EQ(back.rdev(), host::dev_make(241, 7));
    EXPECT_EQ(back.get("image"), "dg1.vol01");
    EXPECT_EQ(back.get("absent"), "");
    EXPECT_EQ(format_node(back), "/dev/zr/rdsk/dg1/vol01 c 241 7 volume image=dg1.vol01 slice=0");

    struct bad_node {
        const char* what;
        char type;
        devno_t major, minor;
        std::string role;
        std::pair<std::string, std::string> datum;
    };
    // One fault per case. 16384 is 2 to the 14th and 262144 is 2 to the 18th, each the first
    // number that no longer fits.
    const bad_node cases[] = {
        {"no such type", 'd', 1, 1, "none", {}},
        {"major beyond 14 bits", 'c', 16384, 1, "none", {}},
        {"minor beyond 18 bits", 'c', 1, 262144, "none", {}},
        {"a role of two words", 'c', 1, 1, "two words", {}},
        {"a datum with a blank", 'c', 1, 1, "volume", {"image", "a b"}},
        {"a datum key with '='", 'c', 1, 1, "volume", {"im=age", "a"}},
    };
    for (const auto& c : cases) {
        node_record bad;
        bad.path = "/dev/kest/bad";
        bad.type = c.type;
        bad.major = c.major;
        bad.minor = c.minor;
        bad.role = c.role;
        // An empty pair stands for no datum, so the cases about type, numbers and role fail for
        // their own reason.
        if (!c.datum.first.empty()) bad.data.push_back(c.datum);
        EXPECT_FALSE(add_node(root_, bad, &error)) << c.what;
        // These refusals come before add_node touches the table or the tree, so neither may show a
        // trace of the node.
        EXPECT_FALSE(find_node(root_, "/dev/kest/bad", &back)) << c.what;
        EXPECT_FALSE(exists_real("/dev/kest/bad")) << c.what;
    }
}

// A damaged database is refused with a message naming it, and no path is
// taken for a node.
TEST_F(node_table, a_damaged_database_answers_no_node) {
    write_real("/.sim/state.db", std::string(4096, 'x'));
    std::vector<node_record> nodes;
    std::string error;
    EXPECT_FALSE(load_nodes(root_, &nodes, &error));
    EXPECT_NE(error.find("state.db"), std::string::npos) << error;
    // find_node has no error argument, so even the node that the fixture's root starts with reads
    // as absent.
    node_record admin;
    EXPECT_FALSE(find_node(root_, "/dev/kest/admin", &admin));
}



TEST_F(node_table, init_makes_the_admin_node) {
    node_record admin;
    ASSERT_TRUE(find_node(root_, "/dev/kest/admin", &admin));
    EXPECT_EQ(admin.role, role_admin);
    EXPECT_EQ(admin.rdev(), host::dev_make(admin_major, admin_minor));
    EXPECT_TRUE(exists_real("/dev/kest/admin"));
}

TEST_F(node_table, add_and_remove) {
    std::string error;
    node_record n;
    n.path = "/dev/kest/zrlog3";
    n.major = 240;
    n.minor = 3;
    ASSERT_TRUE(add_node(root_, n, &error)) << error;
    EXPECT_TRUE(exists_real("/dev/kest/zrlog3"));

    // The same record again is stopped by the row, before the placeholder is tried.
    EXPECT_FALSE(add_node(root_, n, &error));
    EXPECT_NE(error.find("already a node"), std::string::npos) << error;

    // Here no row exists, so the exclusive creation of the placeholder is what refuses, with a
    // different message. The file in the way is left alone.
    node_record file = n;
    file.path = "/etc/mnttab";  // a plain file is there
    EXPECT_FALSE(add_node(root_, file, &error));
    EXPECT_NE(error.find("already exists"), std::string::npos) << error;

    // A missing parent directory is refused and not created on the way.
    node_record orphan = n;
    orphan.path = "/dev/nodir/x";
    EXPECT_FALSE(add_node(root_, orphan, &error));
    EXPECT_FALSE(exists_real("/dev/nodir"));

    node_record spaced = n;
    spaced.path = "/dev/kest/a b";
    EXPECT_FALSE(add_node(root_, spaced, &error));

    ASSERT_TRUE(remove_node(root_, "/dev/kest/zrlog3", &error)) << error;
    // A failed lookup leaves n as it was. Row and placeholder must both be gone, and a second
    // removal then finds nothing.
    EXPECT_FALSE(find_node(root_, "/dev/kest/zrlog3", &n));
    EXPECT_FALSE(exists_real("/dev/kest/zrlog3"));
    EXPECT_FALSE(remove_node(root_, "/dev/kest/zrlog3", &error));
    // The admin node is untouched by the rewrites.
    EXPECT_TRUE(find_node(root_, "/dev/kest/admin", &n));
}

TEST_F(node_table, stat_answers_as_a_device_file) {
    std::string error;
    node_record blk;
    blk.path = "/dev/dsk/c0t0d0s4";
    blk.type = 'b';
    blk.major = 32;
    // Needs all 18 bits of the minor, being above 131071 and below the limit of 262143, so a
    // narrower field would cut it.
    blk.minor = 260000;
    ASSERT_TRUE(add_node(root_, blk, &error)) << error;

    sim_host h(root_);
    host_stat st;
    ASSERT_EQ(h.stat("/dev/dsk/c0t0d0s4", &st), 0);
    EXPECT_EQ(st.mode & type_mask, type_blk);
    // The major sits above the 18 bits of the minor: 32 * 262144 + 260000 = 8648608.
    EXPECT_EQ(st.rdev, (32u << 18) | 260000u);
    EXPECT_EQ(host::dev_minor(st.rdev), 260000u);
    ASSERT_EQ(h.stat("/dev/kest/admin", &st), 0);
    EXPECT_EQ(st.mode & type_mask, type_chr);
    EXPECT_EQ(st.rdev, host::dev_make(admin_major, admin_minor));
    // Plain files and directories are what they really are.
    ASSERT_EQ(h.stat("/dev/dsk", &st), 0);
    EXPECT_EQ(st.mode & type_mask, type_dir);
    ASSERT_EQ(h.stat("/etc/mnttab", &st), 0);
    EXPECT_EQ(st.mode & type_mask, type_reg);
}

TEST_F(node_table, opening_follows_the_role) {
    std::string error;
    // Type and role keep their defaults, 'c' and none, and a node of role none exists but cannot
    // be opened.
    node_record bare;
    bare.path = "/dev/kest/zrlog1";
    bare.major = 240;
    bare.minor = 1;
    ASSERT_TRUE(add_node(root_, bare, &error)) << error;

    sim_host h(root_);
    EXPECT_EQ(h.open("/dev/kest/zrlog1", O_RDWR, 0), -1);
    EXPECT_EQ(errno, ENXIO);

    int admin = h.open("/dev/kest/admin", O_RDWR, 0);
    ASSERT_GE(admin, 0);
    host_stat st;
    ASSERT_EQ(h.fstat(admin, &st), 0);
    EXPECT_EQ(st.rdev, host::dev_make(admin_major, admin_minor));
    // The descriptor reaches the driver, which answers the null argument with EFAULT; a refused
    // open would have shown up earlier.
    EXPECT_EQ(h.ioctl(admin, 0x5a724c68, nullptr), -1);  // the driver needs a record
    EXPECT_EQ(errno, EFAULT);
    // A node counts as an existing file for an exclusive create, although it could be opened
    // without those flags.
    EXPECT_EQ(h.open("/dev/kest/admin", O_RDWR | O_CREAT | O_EXCL, 0600), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(h.close(admin), 0);
    // The first close gave the descriptor up, so the second must not find it.
    EXPECT_EQ(h.close(admin), -1);
    EXPECT_EQ(errno, EBADF);

    // A stream is for files, not devices.
    EXPECT_EQ(h.fopen("/dev/kest/admin", "r"), nullptr);
    EXPECT_EQ(errno, ENXIO);
}

// A device special file is no directory: a trailing slash on its path fails
// as it would on the real machine, whatever the call.
TEST_F(node_table, a_trailing_slash_names_no_node) {
    sim_host h(root_);
    host_stat st;
    EXPECT_EQ(h.stat("/dev/kest/admin/", &st), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(h.open("/dev/kest/admin/", O_RDWR, 0), -1);
    EXPECT_EQ(errno, ENOTDIR);
    node_record n;
    EXPECT_FALSE(find_node(root_, "/dev/kest/admin/", &n));
    // The same path without the slash is found, so the slash alone caused the refusals above.
    ASSERT_TRUE(find_node(root_, "/dev/kest/admin", &n));
}

TEST_F(node_table, unlink_removes_a_node_and_link_refuses_one) {
    sim_host h(root_);
    // A node can be neither the source of a link nor the target of a rename. Both calls must leave
    // it in place, or the unlink below would have nothing to remove.
    EXPECT_EQ(h.link("/dev/kest/admin", "/dev/kest/admin2"), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(h.rename("/etc/mnttab", "/dev/kest/admin"), -1);
    EXPECT_EQ(errno, EPERM);
    // Unlinking through the host must take the row along with the placeholder, or the table would
    // still name a node that listings no longer show.
    ASSERT_EQ(h.unlink("/dev/kest/admin"), 0);
    node_record n;
    EXPECT_FALSE(find_node(root_, "/dev/kest/admin", &n));
    EXPECT_FALSE(exists_real("/dev/kest/admin"));
}

}  // namespace
}  // namespace kest::sim
