// kestattach -a (and -a -r) and kestdetach -a over the whole configuration
// file, run as processes on a fresh simulated host per case.
#include "tests/support/command_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace kest::test::command;
using kest::test::process_result;

// Evaluates to /dev/zr/rdsk/dg2/vol03, the raw path form that config records, driver lists and
// messages all use. vol01 and vol02 are the matching paths in dg1 and come from the support
// header.
const std::string vol03 = raw("dg2", "vol03");

// Sets up nodes and volumes only. Nothing is defined in the driver and no configuration file is
// written, so a test that needs an attached volume must call define and attach itself, and one
// that leaves out config runs without a file. The spread matters to the cases below: vol01 and
// vol02 share dg1, while vol03 is alone in dg2.
void standard(const host& h) {
    for (const char* dev : {"zrlog1", "zrlog2"}) h.logdev(dev);
    h.volume("dg1", "vol01");
    h.volume("dg1", "vol02");
    h.volume("dg2", "vol03");
}

TEST(attach_all, attaches_every_record_or_only_those_marked_attached) {
    // Both cases start from the same three records, of which only vol02 is marked attached. Plain
    // -a attaches all three and turns every mark to yes. With -r only vol02 is attached, and the
    // two records marked no keep that mark.
    struct all_case {
        strings args;
        strings records_after;
        // Volumes are joined by commas in the order they were attached, so two records of zrlog1
        // give "vol01,vol02" in file order. An empty string means the device holds nothing.
        std::string zrlog1, zrlog2;  // vols= of each device afterwards
        // The putil1 tag of each volume afterwards. The middle field follows the log device, so
        // volumes on zrlog1 get kest,1,yes and vol03 on zrlog2 gets kest,2,yes. An empty string
        // means the run wrote no tag.
        std::string tag01, tag02, tag03;
    } cases[] = {
        {{"-a"},
         {config_line("dg1", "/dev/kest/zrlog1", vol01, true),
          config_line("dg1", "/dev/kest/zrlog1", vol02, true),
          config_line("dg2", "/dev/kest/zrlog2", vol03, true)},
         vol01 + "," + vol02, vol03, "kest,1,yes", "kest,1,yes", "kest,2,yes"},
        {{"-r", "-a"},
         {config_line("dg1", "/dev/kest/zrlog1", vol01, false),
          config_line("dg1", "/dev/kest/zrlog1", vol02, true),
          config_line("dg2", "/dev/kest/zrlog2", vol03, false)},
         vol02, "", "", "kest,1,yes", ""},
    };
    for (const all_case& c : cases) {
        host h;
        standard(h);
        // vol02 is marked yes although the driver holds nothing yet. With -r the choice must
        // therefore rest on the mark in the file and not on what the driver reports.
        h.config({config_line("dg1", "/dev/kest/zrlog1", vol01, false),
                  config_line("dg1", "/dev/kest/zrlog1", vol02, true),
                  config_line("dg2", "/dev/kest/zrlog2", vol03, false)});
        const std::string name = testing::PrintToString(c.args);

        const process_result r = h.run(att, c.args);
        EXPECT_EQ(r.exit_code, 0) << name << "\n" << r.err;
        EXPECT_EQ(r.err, "") << name;
        EXPECT_EQ(h.records(), c.records_after) << name;
        EXPECT_EQ(h.vols("zrlog1"), c.zrlog1) << name;
        EXPECT_EQ(h.vols("zrlog2"), c.zrlog2) << name;
        EXPECT_EQ(h.putil1("dg1", "vol01"), c.tag01) << name;
        EXPECT_EQ(h.putil1("dg1", "vol02"), c.tag02) << name;
        EXPECT_EQ(h.putil1("dg2", "vol03"), c.tag03) << name;
        // The lock belongs to the run, so it has to be gone once the run ends.
        EXPECT_FALSE(h.exists("/etc/kest/config.lock")) << name;
        // No admin question and no super block check on this road.
        for (const auto& line : h.requests()) {
            EXPECT_EQ(line.find("KS_ADMIN_IOCTL"), std::string::npos) << line;
        }
    }
}

// A record whose volume the volume manager places elsewhere is skipped; -V
// (once or more) says so with an information message. With -r a record not
// marked attached is passed over before its disk group is looked at.
TEST(attach_all, skips_records_of_another_disk_group) {
    // The first record has an empty disk group, which the message prints as "No diskgroup". vol01
    // really lies in dg1, so the record does not match.
    const std::string no_dg =
        info(att, "Kestrel volume " + vol01 + " does not belong to diskgroup No diskgroup");
    const std::string dg2 = info(att, "Kestrel volume " + vol02 + " does not belong to diskgroup dg2");
    // The messages follow record order, hence no_dg before dg2. A second -V adds nothing, and -VVa
    // must parse like the separate options. With -r, vol01's record is marked no and so gives no
    // message, which leaves only the one for vol02.
    struct skip_case {
        strings args;
        std::string err;
        // Serves twice: as the expected content of zrlog2 and as the expected mark in vol03's
        // record. It is false only with -r, because that record starts as no.
        bool vol03_attached;
    } cases[] = {
        {{"-a"}, "", true},
        {{"-V", "-a"}, no_dg + dg2, true},
        {{"-V", "-V", "-a"}, no_dg + dg2, true},
        {{"-VVa"}, no_dg + dg2, true},
        {{"-V", "-r", "-a"}, dg2, false},
    };
    for (const skip_case& c : cases) {
        host h;
        standard(h);
        // Two mismatches on zrlog1, one with an empty group and one naming dg2 for a dg1 volume,
        // come before a correct record on zrlog2. The last one shows that skipping does not end
        // the pass.
        h.config({config_line("", "/dev/kest/zrlog1", vol01, false),
                  config_line("dg2", "/dev/kest/zrlog1", vol02, true),
                  config_line("dg2", "/dev/kest/zrlog2", vol03, false)});
        const std::string name = testing::PrintToString(c.args);

        const process_result r = h.run(att, c.args);
        EXPECT_EQ(r.exit_code, 0) << name << "\n" << r.err;
        EXPECT_EQ(r.err, c.err) << name;
        // Both records of zrlog1 are skipped, so the driver must not even know the device
        // afterwards.
        EXPECT_EQ(h.device("zrlog1"), "") << name;
        EXPECT_EQ(h.vols("zrlog2"), c.vol03_attached ? vol03 : "") << name;
        EXPECT_EQ(h.putil1("dg1", "vol01"), "") << name;
        EXPECT_EQ(h.putil1("dg1", "vol02"), "") << name;
        // A skipped record keeps its mark: vol02 still says yes although it was not attached.
        EXPECT_EQ(h.records(),
                  (strings{config_line("", "/dev/kest/zrlog1", vol01, false),
                           config_line("dg2", "/dev/kest/zrlog1", vol02, true),
                           config_line("dg2", "/dev/kest/zrlog2", vol03, c.vol03_attached)}))
            << name;
    }
}

// Four records take four different ways: vol01 is already held, vol02 meets an injected error,
// vol03 succeeds, and the record on czrlog3 does not survive the rewrite of the file.
TEST(attach_all, a_failing_volume_leaves_the_next_to_be_tried) {
    host h;
    standard(h);
    h.define("zrlog1", "dg1");
    h.attach("zrlog1", vol01);  // already held: accepted with message 2680
    // The final "1" limits the rule to a single failure. The expected messages show it landing on
    // vol02, after vol01 has been reported as already attached.
    h.fail({"KS_CFG_ATTACH", "/dev/kest/zrlog1", "EIO", "1"});
    h.config({config_line("dg1", "/dev/kest/zrlog1", vol01, true),
              config_line("dg1", "/dev/kest/zrlog1", vol02, false),
              config_line("dg2", "/dev/kest/zrlog2", vol03, false),
              config_line("dg1", "/dev/kest/czrlog3", vol02, true)});

    const process_result r = h.run(att, {"-a"});
    // With -a the failure of a single volume is reported on standard error but does not reach the
    // exit status.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, error(att, "Kestrel volume " + vol01 +
                                    " already attached to log device /dev/kest/zrlog1") +
                         error(att, "ioctl KS_CFG_ATTACH failed: Input/output error"));
    // The cluster device's record is dropped by cleaning.
    EXPECT_EQ(h.records(), (strings{config_line("dg1", "/dev/kest/zrlog1", vol01, true),
                                    config_line("dg1", "/dev/kest/zrlog1", vol02, false),
                                    config_line("dg2", "/dev/kest/zrlog2", vol03, true)}));
    EXPECT_EQ(h.vols("zrlog1"), vol01);
    EXPECT_EQ(h.vols("zrlog2"), vol03);
}

// Here empty means that no file exists at all: neither standard nor the test writes one. Both
// commands must take that as nothing to do, succeed without a message, and not create the file as
// a side effect.
TEST(all_volumes, an_empty_configuration_sends_nothing) {
    for (const std::string& name : {att, det}) {
        host h;
        standard(h);
        const process_result r = h.run(name, {"-a"});
        EXPECT_EQ(r.exit_code, 0) << name << "\n" << r.err;
        EXPECT_EQ(r.err, "") << name;
        EXPECT_EQ(h.requests(), strings{}) << name;
        EXPECT_FALSE(h.exists("/etc/kest/config")) << name;
        EXPECT_FALSE(h.exists("/etc/kest/config.lock")) << name;
    }
}

// Unlike a failing volume, which leaves the status at 0 under -a, a failure to write the
// configuration gives status 1.
TEST(all_volumes, a_failed_write_is_the_status) {
    for (const std::string& name : {att, det}) {
        host h;
        standard(h);
        // The starting state is the opposite of what the command does: marked attached for detach,
        // not attached for attach. The driver is then set up to agree with the mark, so that
        // either command has real work to do before the write fails.
        h.config({config_line("dg1", "/dev/kest/zrlog1", vol01, name == det)});
        if (name == det) {
            h.define("zrlog1", "dg1");
            h.attach("zrlog1", vol01);
        }
        // link() refuses a new name that already exists, so a leftover backup is enough to make
        // this step of the rewrite fail.
        kest::test::write_file(h.root().real("/etc/kest/config.bak"), "left behind\n");
        const process_result r = h.run(name, {"-a"});
        EXPECT_EQ(r.exit_code, 1) << name;
        EXPECT_EQ(r.err, error(name, "Cannot link file /etc/kest/config to /etc/kest/config.bak"))
            << name;
        // Nothing is undone on this road.
        EXPECT_EQ(h.vols("zrlog1"), name == att ? vol01 : "") << name;
    }
}

TEST(detach_all, takes_every_device_out_of_service) {
    host h;
    standard(h);
    h.define("zrlog1", "dg1");
    h.attach("zrlog1", vol01);
    h.attach("zrlog1", vol02);
    h.define("zrlog2", "dg2");
    h.attach("zrlog2", vol03);
    // The records of zrlog1 stand on either side of the one for zrlog2. This tells work grouped by
    // device from work done record by record: vol02 must be detached before zrlog2 is even
    // queried.
    h.config({config_line("dg1", "/dev/kest/zrlog1", vol01, true),
              config_line("dg2", "/dev/kest/zrlog2", vol03, true),
              config_line("dg1", "/dev/kest/zrlog1", vol02, true)});

    const process_result r = h.run(det, {"-a"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Device by device, in order of first appearance; each volume detached
    // with its own number, each device removed with the device's own number.
    auto detach = [&](const std::string& dev, const std::string& vol) {
        return "ioctl /dev/kest/" + dev + " KS_CFG_DETACH cx_vol=" + vol +
               " cx_devno=" + std::to_string(h.devno(vol)) + " -> 0";
    };
    auto remove = [&](const std::string& dev) {
        return "ioctl /dev/kest/" + dev + " KS_CFG_REMOVE arg=" +
               std::to_string(h.devno("/dev/kest/" + dev)) + " -> 0";
    };
    // If both devices had the same number, a remove sent with the wrong one would look correct in
    // the journal.
    ASSERT_NE(h.devno("/dev/kest/zrlog1"), h.devno("/dev/kest/zrlog2"));
    // For each device the query comes first, then its detaches, and the remove last. The driver
    // refuses a remove with EBUSY while a volume is still attached, as
    // one_of_two_volumes_fails_to_detach shows.
    EXPECT_EQ(h.requests(),
              (strings{"ioctl /dev/kest/zrlog1 KS_CFG_QUERY -> 0", detach("zrlog1", vol01),
                       detach("zrlog1", vol02), remove("zrlog1"),
                       "ioctl /dev/kest/zrlog2 KS_CFG_QUERY -> 0", detach("zrlog2", vol03),
                       remove("zrlog2")}));
    // Detaching rewrites the tag rather than clearing it: the device number stays and only the
    // last field turns to no.
    EXPECT_EQ(h.tool_runs(), (strings{"run /usr/sbin/zredit -g dg1 -f set putil1=kest,1,no vol01",
                                      "run /usr/sbin/zredit -g dg1 -f set putil1=kest,1,no vol02",
                                      "run /usr/sbin/zredit -g dg2 -f set putil1=kest,2,no vol03"}));
    EXPECT_EQ(h.device("zrlog1"), "");
    EXPECT_EQ(h.device("zrlog2"), "");
    // The work is done device by device, but the records keep their original order in the file.
    EXPECT_EQ(h.records(), (strings{config_line("dg1", "/dev/kest/zrlog1", vol01, false),
                                    config_line("dg2", "/dev/kest/zrlog2", vol03, false),
                                    config_line("dg1", "/dev/kest/zrlog1", vol02, false)}));
    EXPECT_EQ(h.putil1("dg1", "vol01"), "kest,1,no");
    EXPECT_EQ(h.putil1("dg2", "vol03"), "kest,2,no");
    EXPECT_FALSE(h.exists("/etc/kest/config.lock"));
}

// A device the driver does not know has nothing attached: its records are
// marked so, without a message and without touching the tags.
TEST(detach_all, a_device_the_driver_does_not_know) {
    host h;
    standard(h);
    // Gives vol01 a tag that says attached, so the test can tell a tag left alone from one that
    // was never set.
    h.run("zredit", {"-g", "dg1", "-f", "set", "putil1=kest,1,yes", "vol01"});
    h.config({config_line("dg1", "/dev/kest/zrlog1", vol01, true),
              config_line("dg1", "/dev/kest/zrlog1", vol02, false)});
    // The zredit call above is itself a tool run on this host. Reading the journal from this point
    // on keeps it out of the checks below.
    const std::size_t before = h.journal_size();

    const process_result r = h.run(det, {"-a"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The device was not passed to define, so the driver itself answers EEXIST. An injected
    // failure would carry "(rule)" in the summary.
    EXPECT_EQ(summaries(h.requests(before)), strings{"/dev/kest/zrlog1 KS_CFG_QUERY -> EEXIST"});
    EXPECT_EQ(h.tool_runs(before), strings{});
    EXPECT_EQ(h.records(), (strings{config_line("dg1", "/dev/kest/zrlog1", vol01, false),
                                    config_line("dg1", "/dev/kest/zrlog1", vol02, false)}));
    EXPECT_EQ(h.putil1("dg1", "vol01"), "kest,1,yes");
}

TEST(detach_all, a_query_that_fails_otherwise_is_reported) {
    host h;
    standard(h);
    h.define("zrlog1", "dg1");
    h.attach("zrlog1", vol01);
    // Neither a device nor a count is given. The error differs from EEXIST, the answer that means
    // the device is unknown and is accepted without a message.
    h.fail({"KS_CFG_QUERY", "EIO"});
    h.config({config_line("dg1", "/dev/kest/zrlog1", vol01, true)});

    const process_result r = h.run(det, {"-a"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, error(det, "ioctl KS_CFG_QUERY failed for /dev/kest/zrlog1: Input/output error"));
    // Nothing more is sent to the device, and the tag is left as it was.
    EXPECT_EQ(summaries(h.requests()), strings{"/dev/kest/zrlog1 KS_CFG_QUERY -> EIO (rule)"});
    EXPECT_EQ(h.tool_runs(), strings{});
    // The mark turns to no although the driver still holds vol01, as the next check shows. A
    // device refused because of mounted file systems keeps its yes instead.
    EXPECT_EQ(h.records(), strings{config_line("dg1", "/dev/kest/zrlog1", vol01, false)});
    EXPECT_EQ(h.vols("zrlog1"), vol01);
}

// Whichever slot a file system holds, the device and its records are left
// alone.
TEST(detach_all, a_file_system_still_using_the_device) {
    // Several slots are tried because a check that looked only at the first one would pass for
    // slot 0 and miss the others.
    for (const int slot : {0, 1, 17, 31}) {
        host h;
        standard(h);
        h.define("zrlog1", "dg1");
        h.attach("zrlog1", vol01);
        h.sim({"driver", "fs", "/dev/kest/zrlog1", std::to_string(slot), "/mnt/fs"});
        // A second device without a file system shows that refusing zrlog1 does not stop the pass.
        h.define("zrlog2", "dg2");
        h.attach("zrlog2", vol03);
        h.config({config_line("dg1", "/dev/kest/zrlog1", vol01, true),
                  config_line("dg2", "/dev/kest/zrlog2", vol03, true)});

        const process_result r = h.run(det, {"-a"});
        EXPECT_EQ(r.exit_code, 0) << slot << "\n" << r.err;
        EXPECT_EQ(r.err, error(det, "Cannot detach log device /dev/kest/zrlog1; file systems "
                                    "still mounted"))
            << slot;
        // zrlog1 receives the query and nothing else, so the refusal comes before any detach is
        // sent. zrlog2 goes through the full sequence.
        EXPECT_EQ(summaries(h.requests()),
                  (strings{"/dev/kest/zrlog1 KS_CFG_QUERY -> 0", "/dev/kest/zrlog2 KS_CFG_QUERY -> 0",
                           "/dev/kest/zrlog2 KS_CFG_DETACH -> 0",
                           "/dev/kest/zrlog2 KS_CFG_REMOVE -> 0"}))
            << slot;
        EXPECT_EQ(h.vols("zrlog1"), vol01) << slot;
        EXPECT_EQ(h.tool_runs(), strings{"run /usr/sbin/zredit -g dg2 -f set putil1=kest,2,no vol03"})
            << slot;
        EXPECT_EQ(h.records(), (strings{config_line("dg1", "/dev/kest/zrlog1", vol01, true),
                                        config_line("dg2", "/dev/kest/zrlog2", vol03, false)}))
            << slot;
    }
}

TEST(detach_all, one_of_two_volumes_fails_to_detach) {
    host h;
    standard(h);
    h.define("zrlog1", "dg1");
    h.attach("zrlog1", vol01);
    h.attach("zrlog1", vol02);
    // Fails the first detach only. That one is for vol01, so the detach of vol02 goes through.
    h.fail({"KS_CFG_DETACH", "/dev/kest/zrlog1", "EIO", "1"});
    h.config({config_line("dg1", "/dev/kest/zrlog1", vol01, true),
              config_line("dg1", "/dev/kest/zrlog1", vol02, true)});

    const process_result r = h.run(det, {"-a"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, error(det, "ioctl KS_CFG_DETACH failed for /dev/kest/zrlog1: Input/output error"));
    // The remove is sent all the same, and refused while vol01 stays.
    EXPECT_EQ(summaries(h.requests()),
              (strings{"/dev/kest/zrlog1 KS_CFG_QUERY -> 0",
                       "/dev/kest/zrlog1 KS_CFG_DETACH -> EIO (rule)",
                       "/dev/kest/zrlog1 KS_CFG_DETACH -> 0", "/dev/kest/zrlog1 KS_CFG_REMOVE -> EBUSY"}));
    EXPECT_EQ(h.vols("zrlog1"), vol01);
    // Marks are kept per volume, not per device: vol01 stays yes because it is still attached, and
    // vol02 becomes no.
    EXPECT_EQ(h.records(), (strings{config_line("dg1", "/dev/kest/zrlog1", vol01, true),
                                    config_line("dg1", "/dev/kest/zrlog1", vol02, false)}));
    // No tag is written for a volume whose detach failed, so vol01's stays empty as it was at the
    // start.
    EXPECT_EQ(h.putil1("dg1", "vol01"), "");
    EXPECT_EQ(h.putil1("dg1", "vol02"), "kest,1,no");
}

TEST(detach_all, nodes_that_cannot_be_examined) {
    host h;
    standard(h);
    h.define("zrlog1", "dg1");
    h.attach("zrlog1", vol01);
    // The first record names a volume without a node and the last a log device without one, since
    // standard creates only zrlog1 and zrlog2. The record between them is sound and must still be
    // handled.
    h.config({config_line("dg1", "/dev/kest/zrlog1", raw("dg1", "gone"), true),
              config_line("dg1", "/dev/kest/zrlog1", vol01, true),
              config_line("dg1", "/dev/kest/zrlog5", vol02, true)});

    const process_result r = h.run(det, {"-a"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err,
              error(det, "Cannot stat device /dev/zr/rdsk/dg1/gone: No such file or directory") +
                  error(det, "Cannot get major/minor number of device /dev/zr/rdsk/dg1/gone") +
                  error(det, "Cannot open file /dev/kest/zrlog5"));
    // Records that could not be examined keep their yes; only vol01, which was really detached,
    // turns to no.
    EXPECT_EQ(h.records(), (strings{config_line("dg1", "/dev/kest/zrlog1", raw("dg1", "gone"), true),
                                    config_line("dg1", "/dev/kest/zrlog1", vol01, false),
                                    config_line("dg1", "/dev/kest/zrlog5", vol02, true)}));
    // The missing volume was not attached in the driver, so once vol01 is detached nothing keeps
    // zrlog1 from being removed.
    EXPECT_EQ(h.device("zrlog1"), "");
}

// Records are not range-checked: /dev/kest/zrlog32 and beyond count as
// devices, and only the first 32 distinct ones, in order of first appearance
// (not of their numbers), are handled.
TEST(detach_all, thirty_three_distinct_devices) {
    host h;
    h.volume("dg1", "vol01");
    // First appearances: zrlog33, zrlog1, zrlog3, ..., zrlog31, zrlog2, ...,
    // zrlog30; zrlog32 comes 33rd. Each even place repeats a device met
    // earlier, which takes no entry.
    std::vector<int> order = {33};
    // Adds 16 odd numbers after the 33 and then 16 even ones, 33 in all. That puts zrlog32 at
    // index 32, the first place past the limit, while zrlog33 at index 0 is within it.
    for (int n = 1; n <= 31; n += 2) order.push_back(n);
    for (int n = 2; n <= 32; n += 2) order.push_back(n);
    ASSERT_EQ(order.size(), 33u);
    auto dev = [](int n) { return "/dev/kest/zrlog" + std::to_string(n); };
    strings records;
    strings expected_records;
    strings expected_requests;
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Each device gets a node so that it can be opened, but none is defined in the driver.
        // Every handled device therefore answers its query with EEXIST and has its records marked
        // no.
        h.logdev("zrlog" + std::to_string(order[i]));
        const bool handled = i < 32;
        records.push_back(config_line("dg1", dev(order[i]), vol01, true));
        expected_records.push_back(config_line("dg1", dev(order[i]), vol01, !handled));
        // Repeats come at odd i, for example zrlog33 again after zrlog1 at i = 1, and zrlog29 at i
        // = 31. That makes 16 repeats, so 48 records stand before zrlog32, and a limit that
        // counted records instead of devices would stop too early.
        if (i % 2 == 1) {
            records.push_back(config_line("", dev(order[i / 2]), vol01, true));
            // The index i / 2 is at most 15, so a repeated device is always among the handled ones
            // and its mark always turns to no.
            expected_records.push_back(config_line("", dev(order[i / 2]), vol01, false));
        }
        if (handled) expected_requests.push_back(dev(order[i]) + " KS_CFG_QUERY -> EEXIST");
    }
    h.config(records);

    const process_result r = h.run(det, {"-a"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The device past the limit is left out without a message, and the status stays 0.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(summaries(h.requests()), expected_requests);
    EXPECT_EQ(h.records(), expected_records);
}

}  // namespace

namespace {

// The configuration phase: a lock that is held, or a file that cannot be
// read, ends the run with status 1 before any request to a log device, and
// a lock that is not this run's stays where it is.
TEST(configuration_phase, lock_held_or_file_unreadable) {
    struct phase_case {
        const char* what;
        bool foreign_lock;
        std::string config;
        // Left empty for the held lock, because that message contains a process number known only
        // at run time and is built in the loop.
        std::string err;
    } cases[] = {
        {"lock held by a live process", true,
         config_line("dg1", "/dev/kest/zrlog1", vol01, false), ""},
        {"invalid line", false, "dg1 /dev/kest/zrlog1 " + vol01 + "\n",
         error(att, "Line dg1 /dev/kest/zrlog1 " + vol01 + " in /etc/kest/config is invalid")},
        {"neither yes nor no", false, "dg1 /dev/kest/zrlog1 " + vol01 + " maybe\n",
         error(att, "Line dg1 /dev/kest/zrlog1 " + vol01 +
                        " maybe in /etc/kest/config is invalid")},
    };
    for (const phase_case& c : cases) {
        // Attaching everything and attaching one volume must both stop in this phase, with the
        // same message and status.
        for (const strings& args : {strings{"-a"}, strings{"-g", "dg1", "vol01"}}) {
            host h;
            standard(h);
            // Written as plain text so that malformed lines reach the file byte for byte; the
            // comparison after the run uses the same text.
            kest::test::write_file(h.root().real("/etc/kest/config"), c.config);
            std::string lock;
            std::string err = c.err;
            if (c.foreign_lock) {
                // This test process is alive: the lock is held.
                const std::int32_t pid = static_cast<std::int32_t>(::getpid());
                // The lock file starts with the process number as four raw bytes in the machine's
                // own byte order, not as digits.
                lock.assign(reinterpret_cast<const char*>(&pid), sizeof pid);
                std::string cmd = "kestdetach";
                // The command name fills a fixed field of 20 bytes: "kestdetach" takes 10 and NUL
                // bytes the other 10. Together with the number the lock is 24 bytes long.
                cmd.resize(20, '\0');
                lock += cmd;
                kest::test::write_file(h.root().real("/etc/kest/config.lock"), lock);
                err = error(att, "File /etc/kest/config.lock locked by command kestdetach (pid " +
                                     std::to_string(pid) + ")");
            }
            const process_result r = h.run(att, args);
            const std::string what = std::string(c.what) + " " + testing::PrintToString(args);
            EXPECT_EQ(r.exit_code, 1) << what << "\n" << r.err;
            EXPECT_EQ(r.err, err) << what;
            for (const auto& line : h.requests()) {
                // With a start position of 0, rfind matches only at the beginning of the line.
                // Requests to other nodes are thus allowed, and only those to a log device fail
                // the check.
                EXPECT_NE(line.rfind("ioctl /dev/kest/zrlog", 0), 0u) << what << ": " << line;
            }
            EXPECT_EQ(h.config_text(), c.config) << what;
            if (c.foreign_lock) {
                // Compared byte for byte, so a lock that was removed and written again with other
                // content would also be noticed.
                EXPECT_EQ(kest::test::read_file(h.root().real("/etc/kest/config.lock")), lock)
                    << what;
            } else {
                // When the file is at fault the lock was this run's own, and it must be released
                // on the failing path too.
                EXPECT_FALSE(h.exists("/etc/kest/config.lock")) << what;
            }
        }
    }
}

}  // namespace
