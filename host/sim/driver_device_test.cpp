/*
 * Drives the substitute log driver through a simulated host and checks three things: the outcome
 * of the request, the state left behind and the line journaled. The fixture supplies the nodes,
 * the volumes and short helpers for the requests, and most tests follow one pattern: define a
 * device, attach volumes, then provoke the case of interest. Later tests put something between
 * caller and driver, such as a fail rule, an injected fault or a damaged database, and the last
 * one lets several processes compete. Journal checks count lines from the start of the test, so an
 * added request shifts the indexes behind it.
 */
#include "host/sim/driver_device.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "host/sim/driver_presets.h"
#include "host/sim/fail_rules.h"
#include "tests/support/substitute_driver_fixture.h"

namespace kest::sim {
namespace {

const std::string zrlog1 = "/dev/kest/zrlog1";
const std::string zrlog2 = "/dev/kest/zrlog2";
const std::string czrlog1 = "/dev/kest/czrlog1";

using test::outcome;

// An outcome pairs the return value with errno, so a comparison checks both at once.
constexpr outcome ok{0, 0};
constexpr outcome fails(int err) { return {-1, err}; }

class driver_device_test : public test::substitute_driver_fixture {
protected:
    // Makes three log device nodes, none of them defined yet, and one volume. A test has to define
    // a device before it can attach anything to it.
    void SetUp() override {
        substitute_driver_fixture::SetUp();
        logdev("zrlog1");
        logdev("zrlog2");
        logdev("czrlog1");
        vol01 = volume("dg1", "vol01");
    }
    std::string vol01;
};

// flock on an open device locks that node, as on a device special file: the
// same node opened twice conflicts, another node never does, even when it
// reaches the same driver or the same volume.
TEST_F(driver_device_test, flock_locks_the_node_that_was_opened) {
    // The second node is a copy of the volume's record with another path and type, so both lead to
    // the same image. The last case relies on this: sharing an image must not mean sharing a lock.
    node_record block;
    ASSERT_TRUE(find_node(root_, vol01, &block));
    block.path = "/dev/zr/dsk/dg1/vol01";
    block.type = 'b';
    ASSERT_EQ(::mkdir(real("/dev/zr/dsk/dg1").c_str(), 0755), 0);
    std::string error;
    ASSERT_TRUE(add_node(root_, block, &error)) << error;

    struct lock_case {
        std::string first, second;
        bool conflict;
    };
    const lock_case cases[] = {
        {zrlog1, zrlog1, true},      {zrlog1, zrlog2, false},
        {zrlog1, "/dev/kest/admin", false}, {vol01, vol01, true},
        {vol01, block.path, false},
    };
    // One host in one process is enough, because a flock lock belongs to the open file and not to
    // the process: two opens of the same node do compete.
    sim_host h(root_);
    for (const auto& c : cases) {
        const int first = h.open(c.first.c_str(), O_RDWR, 0);
        const int second = h.open(c.second.c_str(), O_RDWR, 0);
        ASSERT_GE(first, 0) << c.first;
        ASSERT_GE(second, 0) << c.second;
        EXPECT_EQ(h.flock(first, LOCK_EX | LOCK_NB), 0) << c.first;
        // Without LOCK_NB a conflicting case would wait forever for a lock that this same thread
        // holds.
        const int r = h.flock(second, LOCK_EX | LOCK_NB);
        EXPECT_EQ(r != 0, c.conflict) << c.first << " then " << c.second;
        if (c.conflict) {
            EXPECT_EQ(errno, EWOULDBLOCK);
        }
        // Both closes matter to the next case: zrlog1 is locked first in three of them, and a lock
        // left over would make that first flock fail.
        EXPECT_EQ(h.close(second), 0);
        EXPECT_EQ(h.close(first), 0);
    }
}

TEST_F(driver_device_test, query_of_an_undefined_device_fails_with_eexist) {
    ks_cfg_info info{};
    EXPECT_EQ(request(zrlog1, KS_CFG_QUERY, &info), fails(EEXIST));
    // The refused request is journaled too, and it is the one line there.
    EXPECT_EQ(journal(), std::vector<std::string>{"ioctl " + zrlog1 + " KS_CFG_QUERY -> EEXIST"});
}

TEST_F(driver_device_test, query_reports_what_the_device_holds) {
    ASSERT_EQ(define(zrlog1, "dg1"), ok);
    // With two volumes attached and the first detached again, the device has a gap at record 0 and
    // vol02 in record 1.
    const std::string vol02 = volume("dg1", "vol02");
    ASSERT_EQ(attach(zrlog1, vol01), ok);
    ASSERT_EQ(attach(zrlog1, vol02), ok);
    ASSERT_EQ(detach(zrlog1, vol01, devno(vol01)), ok);  // record 0 becomes free again
    std::string error;
    ASSERT_TRUE(preset_fs(root_, zrlog1, 31, "/mnt/last", &error)) << error;
    ASSERT_TRUE(sim::preset_cleaner(root_, zrlog1, 9, &error)) << error;

    ks_cfg_info info;
    std::memset(&info, 0xAB, sizeof info);  // whatever the buffer held does not matter
    ASSERT_EQ(request(zrlog1, KS_CFG_QUERY, &info), ok);
    EXPECT_STREQ(info.ci_dg, "dg1");
    EXPECT_EQ(info.ci_cleaner, 9u);
    // The gap is reported as a gap: vol02 stays in record 1 and does not move up.
    EXPECT_STREQ(info.ci_vol[0].vr_path, "");
    EXPECT_STREQ(info.ci_vol[1].vr_path, vol02.c_str());
    EXPECT_EQ(info.ci_vol[1].vr_devno, devno(vol02));
    EXPECT_STREQ(info.ci_vol[2].vr_path, "");
    // The one file system was put into slot 31, so slots 0 to 30 must read as empty although the
    // buffer was filled with 0xAB.
    for (int i = 0; i < 31; ++i) EXPECT_EQ(info.ci_fs[i].fsl_name[0], '\0') << i;
    EXPECT_STREQ(info.ci_fs[31].fsl_name, "/mnt/last");
}

TEST_F(driver_device_test, refusals) {
    const std::string vol02 = volume("dg1", "vol02");
    // Each of these volumes is wrong in one value, the magic, the version or the own index, so
    // each refusal below tests a single check of the super block.
    const std::string bad_magic = volume("dg1", "bad_magic", 0x5A724C65);
    const std::string bad_version = volume("dg1", "bad_version", KS_SB_MAGIC, 0x101);
    const std::string bad_index = volume("dg1", "bad_index", KS_SB_MAGIC, KS_SB_VERSION, 4);
    std::string error;
    // The starting point for the table: zrlog2 holds vol02, zrlog1 is defined but empty, and
    // czrlog1 is left undefined.
    ASSERT_EQ(define(zrlog2), ok);
    ASSERT_EQ(attach(zrlog2, vol02), ok);
    ASSERT_EQ(define(zrlog1, "dg1"), ok);

    struct refusal {
        const char* what;
        outcome got;
        outcome expected;
    };
    // The requests run while this table is being built, in the order written, and the loop below
    // just compares. The entries therefore share one state, and a request that wrongly succeeded
    // could upset those after it.
    const refusal cases[] = {
        {"define of a defined device", define(zrlog1), fails(EEXIST)},
        {"attach to an undefined device", attach(czrlog1, vol01), fails(ENXIO)},
        {"detach on an undefined device", detach(czrlog1, vol01, devno(vol01)), fails(ENXIO)},
        {"remove of an undefined device", remove(czrlog1), fails(ENXIO)},
        {"attach of a volume attached elsewhere", attach(zrlog1, vol02), fails(EBUSY)},
        {"attach of a wrong magic", attach(zrlog1, bad_magic), fails(EINVAL)},
        {"attach of a wrong version", attach(zrlog1, bad_version), fails(EINVAL)},
        {"attach of an own index of 4", attach(zrlog1, bad_index), fails(EINVAL)},
        {"attach of a log device node", attach(zrlog1, zrlog2), fails(EINVAL)},
        {"attach of no node", attach(zrlog1, "/dev/zr/rdsk/dg1/none"), fails(EINVAL)},
        {"attach of an empty path", attach(zrlog1, ""), fails(EINVAL)},
        {"detach of a volume not attached there", detach(zrlog1, vol02, devno(vol02)),
         fails(ENOENT)},
        {"detach with another device number", detach(zrlog2, vol02, devno(vol02) + 1),
         fails(EINVAL)},
        {"remove while a volume is attached", remove(zrlog2), fails(EBUSY)},
        {"cluster request on a local device", cluster(zrlog1, KS_CLUSTER_MASTER), fails(ENOTTY)},
        {"configuration request on the admin node",
         request("/dev/kest/admin", KS_CFG_REMOVE, nullptr), fails(ENOTTY)},
        {"admin request on a log device", request(zrlog1, KS_ADMIN_IOCTL, nullptr), fails(ENOTTY)},
        {"query without a reply buffer", request(zrlog1, KS_CFG_QUERY, nullptr), fails(EFAULT)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
    // None of them changed a thing.
    const driver_state st = state();
    // A count of two shows that no refused request on czrlog1 defined it by the way.
    ASSERT_EQ(st.devices.size(), 2u);
    EXPECT_EQ(st.device(zrlog1)->volumes_in_use(), 0u);
    // vol02 survived the detach with the wrong device number and is still in record 0.
    EXPECT_EQ(st.device(zrlog2)->vols[0].path, vol02);
}

TEST_F(driver_device_test, a_full_device_refuses_a_fifth_volume) {
    ASSERT_EQ(define(zrlog1), ok);
    for (const char* name : {"a", "b", "c", "d"})
        ASSERT_EQ(attach(zrlog1, volume("dg1", name)), ok);
    // vol01 is a valid volume and attached nowhere, so the lack of a free record is the one reason
    // left to refuse it.
    EXPECT_EQ(attach(zrlog1, vol01), fails(ENOSPC));
    EXPECT_EQ(state().device(zrlog1)->volumes_in_use(), 4u);
}

TEST_F(driver_device_test, remove_waits_for_the_file_systems_too) {
    ASSERT_EQ(define(zrlog1, "dg1"), ok);
    std::string error;
    ASSERT_TRUE(preset_fs(root_, zrlog1, 0, "/mnt/a", &error)) << error;
    // No volume is attached here, so the refusal comes from the file system alone.
    EXPECT_EQ(remove(zrlog1), fails(EBUSY));
    // Saving an empty state drops the device together with its file system, which is why the next
    // define succeeds where it would otherwise give EEXIST.
    ASSERT_TRUE(save_driver_state(root_, {}, &error)) << error;
    ASSERT_EQ(define(zrlog1, "dg1"), ok);
    EXPECT_EQ(remove(zrlog1), ok);
    EXPECT_EQ(state().device(zrlog1), nullptr);
    // A removed device is undefined again.
    ks_cfg_info info{};
    EXPECT_EQ(request(zrlog1, KS_CFG_QUERY, &info), fails(EEXIST));
}

TEST_F(driver_device_test, two_spellings_of_a_volume_are_one_volume) {
    ASSERT_EQ(define(zrlog1), ok);
    ASSERT_EQ(define(zrlog2), ok);
    ASSERT_EQ(attach(zrlog1, vol01), ok);
    // The parent step and the doubled slash resolve to the path that zrlog1 holds, so another
    // device cannot take the volume under this spelling.
    EXPECT_EQ(attach(zrlog2, "/dev/zr/rdsk/dg1/../dg1//vol01"), fails(EBUSY));
    // The stored spelling differs from this one as well, so the detach works because both sides
    // are resolved before they are compared.
    EXPECT_EQ(detach(zrlog1, "/dev/zr/rdsk/dg1/./vol01", devno(vol01)), ok);
}

TEST_F(driver_device_test, cluster_devices_are_mastered_and_recovered) {
    ASSERT_EQ(define(czrlog1, "dg1"), ok);
    // The device is defined and the volume is good; what is missing is mastership.
    EXPECT_EQ(attach(czrlog1, vol01), fails(EPERM));
    std::string error;
    ASSERT_TRUE(sim::preset_recover_needed(root_, czrlog1, &error)) << error;

    ks_cluster_info ci{};
    ASSERT_EQ(request(czrlog1, KS_CLUSTER_QUERY, &ci), ok);
    EXPECT_EQ(ci.cl_flags, KS_CL_NEEDS_RECOVERY);
    // Mastering is refused until the recovery flag is cleared, and the recover request that
    // follows does just that.
    EXPECT_EQ(cluster(czrlog1, KS_CLUSTER_MASTER), fails(EAGAIN));
    EXPECT_EQ(cluster(czrlog1, KS_CLUSTER_RECOVER), ok);
    ASSERT_EQ(request(czrlog1, KS_CLUSTER_QUERY, &ci), ok);
    EXPECT_EQ(ci.cl_flags, 0u);
    // Recovering does not make this host the master: that takes a request of its own.
    EXPECT_EQ(ci.cl_master, 0u);
    EXPECT_EQ(cluster(czrlog1, KS_CLUSTER_MASTER), ok);
    EXPECT_EQ(attach(czrlog1, vol01), ok);

    // Mastership belongs to the node: removing and defining the device keep it.
    ASSERT_EQ(detach(czrlog1, vol01, devno(vol01)), ok);
    ASSERT_EQ(remove(czrlog1), ok);
    // The flag is set while the device is undefined, which works because the flags are stored
    // under the node and not in the device.
    ASSERT_TRUE(sim::preset_recover_needed(root_, czrlog1, &error)) << error;
    ASSERT_EQ(define(czrlog1, "dg1"), ok);
    ASSERT_EQ(request(czrlog1, KS_CLUSTER_QUERY, &ci), ok);
    EXPECT_EQ(ci.cl_flags, KS_CL_NEEDS_RECOVERY);
    // Both flags are set at once here. Needing recovery blocks a new master request but does not
    // take away mastership already held, so the attach below succeeds.
    EXPECT_EQ(ci.cl_master, 1u);
    EXPECT_EQ(attach(czrlog1, vol01), ok);

    EXPECT_EQ(cluster(czrlog1, KS_CLUSTER_RELEASE), ok);
    // Detaching needs mastership just as attaching does, so after the release vol01 stays where it
    // is.
    EXPECT_EQ(detach(czrlog1, vol01, devno(vol01)), fails(EPERM));
}

TEST_F(driver_device_test, the_admin_device_says_where_a_volume_is_attached) {
    ASSERT_EQ(define(zrlog2, "dg1"), ok);
    ASSERT_EQ(attach(zrlog2, vol01), ok);
    struct lookup {
        std::string volume;
        std::string answer;
    };
    // No volume was made under the second path. The lookup does not ask whether the node exists,
    // so it succeeds with an empty answer.
    const lookup cases[] = {{vol01, zrlog2}, {"/dev/zr/rdsk/dg1/other", ""}};
    for (const auto& c : cases) {
        ks_voldev vd;
        std::memset(&vd, 0, sizeof vd);
        // The last byte is left as 0, so that the field is a proper string even if the driver
        // failed to write it.
        std::memset(vd.vd_dev, 'x', sizeof vd.vd_dev - 1);  // overwritten either way
        ks_field_put(vd.vd_vol, c.volume.c_str());
        ks_admin_req req{KS_ADMIN_GET_DEVICE, reinterpret_cast<std::uintptr_t>(&vd)};
        ASSERT_EQ(request("/dev/kest/admin", KS_ADMIN_IOCTL, &req), ok);
        EXPECT_STREQ(vd.vd_dev, c.answer.c_str()) << c.volume;
    }
    // 12345 is no valid address. The request succeeds because the driver does not follow ar_arg
    // for this subcommand.
    ks_admin_req recover{KS_ADMIN_RECOVER_DG, 12345};
    EXPECT_EQ(request("/dev/kest/admin", KS_ADMIN_IOCTL, &recover), ok);
    // The subcommand is checked before the argument, so the missing record does not turn this
    // EINVAL into EFAULT.
    ks_admin_req unknown{43, 0};
    EXPECT_EQ(request("/dev/kest/admin", KS_ADMIN_IOCTL, &unknown), fails(EINVAL));
    ks_admin_req no_record{KS_ADMIN_GET_DEVICE, 0};
    EXPECT_EQ(request("/dev/kest/admin", KS_ADMIN_IOCTL, &no_record), fails(EFAULT));

    const auto lines = journal();
    // One define, one attach, two lookups and three further admin requests make seven, so the
    // first lookup is at index 2.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[2], "ioctl /dev/kest/admin KS_ADMIN_IOCTL GET_DEVICE vd_vol=" + vol01 +
                            " -> 0 vd_dev=" + zrlog2);
    EXPECT_EQ(lines[3],
              "ioctl /dev/kest/admin KS_ADMIN_IOCTL GET_DEVICE vd_vol=/dev/zr/rdsk/dg1/other -> 0 "
              "vd_dev=");
    EXPECT_EQ(lines[4], "ioctl /dev/kest/admin KS_ADMIN_IOCTL RECOVER_DG ar_arg=12345 -> 0");
    // An unknown subcommand appears as its number and without fields, as the driver cannot tell
    // what its argument means.
    EXPECT_EQ(lines[5], "ioctl /dev/kest/admin KS_ADMIN_IOCTL 43 -> EINVAL");
}

TEST_F(driver_device_test, journal_lines_carry_the_records_fields) {
    ASSERT_EQ(define(zrlog1, "dg 1"), ok);  // a blank inside a value never splits the line
    ASSERT_EQ(attach(zrlog1, vol01), ok);
    ASSERT_EQ(detach(zrlog1, vol01, 77), fails(EINVAL));
    // The pointer value 5 is there to be printed, not followed. vol01 is still attached after the
    // failed detach, hence EBUSY.
    ASSERT_EQ(request(zrlog1, KS_CFG_REMOVE, reinterpret_cast<void*>(std::uintptr_t{5})),
              fails(EBUSY));
    // Neither field contains a terminator, so reading must stop at the end of the field: 64
    // letters for cd_dev and 64 for cd_dg.
    ks_cfg_define unterminated;
    std::memset(&unterminated, 'd', sizeof unterminated);
    // The define succeeds although cd_dev names nothing real, because the device is taken from the
    // node that was opened.
    ASSERT_EQ(request(zrlog2, KS_CFG_DEFINE, &unterminated), ok);
    const std::string d64(64, 'd');
    EXPECT_EQ(journal(),
              (std::vector<std::string>{
                  "ioctl " + zrlog1 + " KS_CFG_DEFINE cd_dev=" + zrlog1 + " cd_dg=dg?1 -> 0",
                  "ioctl " + zrlog1 + " KS_CFG_ATTACH ca_vol=" + vol01 + " -> 0",
                  "ioctl " + zrlog1 + " KS_CFG_DETACH cx_vol=" + vol01 + " cx_devno=77 -> EINVAL",
                  "ioctl " + zrlog1 + " KS_CFG_REMOVE arg=5 -> EBUSY",
                  "ioctl " + zrlog2 + " KS_CFG_DEFINE cd_dev=" + d64 + " cd_dg=" + d64 + " -> 0",
              }));
    // The disk group is kept whole, blank included.
    EXPECT_EQ(state().device(zrlog1)->dg, "dg 1");
}

TEST_F(driver_device_test, a_fail_rule_answers_without_changing_the_state) {
    std::string error;
    fail_rule rule;
    // This rule answers one define on zrlog1 with success. The second rule names no node and
    // answers twice with ENOMEM.
    ASSERT_TRUE(parse_fail_rule({"KS_CFG_DEFINE", zrlog1, "=0", "1"}, &rule, &error)) << error;
    ASSERT_TRUE(add_fail_rule(root_, rule, &error)) << error;
    ASSERT_TRUE(parse_fail_rule({"KS_CFG_DEFINE", "ENOMEM", "2"}, &rule, &error)) << error;
    ASSERT_TRUE(add_fail_rule(root_, rule, &error)) << error;

    EXPECT_EQ(define(zrlog1), ok);               // the first rule, used up
    EXPECT_EQ(state().device(zrlog1), nullptr);  // ... and the driver never saw it
    EXPECT_EQ(define(zrlog2), fails(ENOMEM));    // the second rule, on any node
    EXPECT_EQ(define(zrlog1), fails(ENOMEM));    // its last answer
    EXPECT_EQ(define(zrlog1), ok);               // the driver again
    EXPECT_NE(state().device(zrlog1), nullptr);
    const auto lines = journal();
    // Four defines, four lines: an answer given by a rule is journaled like one from the driver,
    // but with "(rule)" behind it.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0],
              "ioctl " + zrlog1 + " KS_CFG_DEFINE cd_dev=" + zrlog1 + " cd_dg= -> 0 (rule)");
    EXPECT_EQ(lines[1],
              "ioctl " + zrlog2 + " KS_CFG_DEFINE cd_dev=" + zrlog2 + " cd_dg= -> ENOMEM (rule)");
    // Without the "(rule)" mark, so this success came from the driver.
    EXPECT_EQ(lines[3], "ioctl " + zrlog1 + " KS_CFG_DEFINE cd_dev=" + zrlog1 + " cd_dg= -> 0");
    std::vector<fail_rule> left;
    ASSERT_TRUE(load_fail_rules(root_, &left, &error)) << error;
    // A rule whose count is used up is removed from the store and does not stay there with nothing
    // left to give.
    EXPECT_TRUE(left.empty());
}

TEST_F(driver_device_test, a_subcommand_rule_leaves_the_other_subcommands_to_the_driver) {
    // The part behind the colon narrows the rule to one subcommand of the request.
    fail({"KS_ADMIN_IOCTL:RECOVER_DG", "EAGAIN"});
    ks_admin_req recover{KS_ADMIN_RECOVER_DG, 1};
    EXPECT_EQ(request("/dev/kest/admin", KS_ADMIN_IOCTL, &recover), fails(EAGAIN));
    ks_voldev vd{};
    ks_field_put(vd.vd_vol, vol01.c_str());
    ks_admin_req get{KS_ADMIN_GET_DEVICE, reinterpret_cast<std::uintptr_t>(&vd)};
    EXPECT_EQ(request("/dev/kest/admin", KS_ADMIN_IOCTL, &get), ok);
    // vol01 is attached nowhere, so the driver's own answer ends in an empty vd_dev.
    EXPECT_EQ(requests(), (std::vector<std::string>{
                              "ioctl /dev/kest/admin KS_ADMIN_IOCTL RECOVER_DG ar_arg=1 -> EAGAIN "
                              "(rule)",
                              "ioctl /dev/kest/admin KS_ADMIN_IOCTL GET_DEVICE vd_vol=" + vol01 +
                                  " -> 0 vd_dev=",
                          }));
}

TEST_F(driver_device_test, an_injected_failure_is_journaled_and_never_reaches_the_driver) {
    fault_plan plan;
    plan.fail_at = 2;  // the open is call 1, the request call 2
    plan.fail_errno = EIO;
    sim_host h(root_, plan);
    const int fd = h.open(zrlog1.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ks_cfg_define d{};
    ks_field_put(d.cd_dev, zrlog1.c_str());
    EXPECT_EQ(h.ioctl(fd, KS_CFG_DEFINE, &d), -1);
    EXPECT_EQ(errno, EIO);
    h.close(fd);
    // The state shows that the define did not take place, while the journal line below still
    // carries the record's fields.
    EXPECT_EQ(state().device(zrlog1), nullptr);
    EXPECT_EQ(journal(), std::vector<std::string>{"ioctl " + zrlog1 + " KS_CFG_DEFINE cd_dev=" +
                                                  zrlog1 + " cd_dg= -> EIO (injected)"});
}

TEST_F(driver_device_test, a_damaged_state_database_fails_requests_instead_of_guessing) {
    sim_host h(root_);
    // Opened before the database is damaged, so that the request is what meets the damage and not
    // the open.
    const int fd = h.open(zrlog1.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    // Replaces the database with 4096 bytes that are no database at all.
    write_real("/.sim/state.db", std::string(4096, 'x'));
    ks_cfg_info info{};
    ::testing::internal::CaptureStderr();
    // Cleared so that the EIO checked below must come from this request.
    errno = 0;
    EXPECT_EQ(h.ioctl(fd, KS_CFG_QUERY, &info), -1);
    EXPECT_EQ(errno, EIO);
    h.close(fd);
    // The caller gets a bare EIO; the reason, with the name of the damaged file, goes to standard
    // error.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("state.db"), std::string::npos);
    ASSERT_FALSE(journal().empty());
    // The request is journaled even though the state could not be read.
    EXPECT_EQ(journal().back(), "ioctl " + zrlog1 + " KS_CFG_QUERY -> EIO");
}

// Concurrent processes see one driver: of six processes that each attach their
// own volume to one device, exactly four succeed.
TEST_F(driver_device_test, concurrent_processes_share_one_driver) {
    ASSERT_EQ(define(zrlog1), ok);
    std::vector<std::string> vols;
    // The volumes are made before the first fork, so the children compete in the attach and in
    // nothing else.
    for (int i = 0; i < 6; ++i) vols.push_back(volume("dg1", "c" + std::to_string(i)));
    std::vector<pid_t> pids;
    for (const auto& v : vols) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child reports through its exit code: 0 for attached, 1 for a full device, 2 for
            // anything else. It leaves with _exit so that it does not run on into the parent's
            // checks and clean-up.
            const outcome o = attach(zrlog1, v);
            ::_exit(o == ok ? 0 : o.err == ENOSPC ? 1 : 2);
        }
        pids.push_back(pid);
    }
    int attached = 0, full = 0;
    for (const pid_t pid : pids) {
        int status = 0;
        // Every child is waited for before the state is read, so the counts below are final.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        attached += WEXITSTATUS(status) == 0;
        full += WEXITSTATUS(status) == 1;
    }
    // Each attach reads the device, picks a free record and saves the whole device. If two could
    // overlap, both might pick the same record and one volume would be lost. A child that ended
    // with 2 adds to neither count, so it would show up here as well.
    EXPECT_EQ(attached, 4);
    EXPECT_EQ(full, 2);
    EXPECT_EQ(state().device(zrlog1)->volumes_in_use(), 4u);
    // One line for the define and one for each of the six attaches, refused ones included.
    EXPECT_EQ(journal().size(), 7u);
}

}  // namespace
}  // namespace kest::sim
