// kestattach and kestdetach of one log volume, run as processes on a fresh
// simulated host per case: the driver's current binding, the cluster road,
// the record lookup, the attach and detach of a record and their undo.
#include "tests/support/command_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kest::test::command;
using kest::test::process_result;

// Builds the exact journal line of the question sent to the admin device. A volume bound nowhere
// still gets result 0, only with nothing after "vd_dev=", so the empty default for answer means
// "not attached". With "/dev/kest/zrlog1" as answer the line ends in "-> 0
// vd_dev=/dev/kest/zrlog1".
std::string get_device(const std::string& vol, const std::string& answer = "") {
    return "ioctl /dev/kest/admin KS_ADMIN_IOCTL GET_DEVICE vd_vol=" + vol + " -> 0 vd_dev=" +
           answer;
}

// Log devices zrlog1, zrlog2 and the cluster device czrlog3; clean log
// volumes vol01 and vol02 of dg1 and vol03 of dg2.
void standard(const host& h) {
    for (const char* dev : {"zrlog1", "zrlog2", "czrlog3"}) h.logdev(dev);
    h.volume("dg1", "vol01");
    h.volume("dg1", "vol02");
    h.volume("dg2", "vol03");
}

// Searching backwards from position 0 can match only at the front, so the rest of the string is
// not scanned. An empty head matches any string.
bool starts_with(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }

// The road of the overview: every step shows in the journal, in order.
TEST(single_volume, attach_by_disk_group_device_and_name) {
    host h;
    standard(h);
    // The last argument is the attached mark. Both records start unmarked; the one for vol02 is
    // there to show that attaching vol01 rewrites its own record and leaves its neighbour alone.
    h.config({config_line("dg1", "/dev/kest/zrlog1", vol01, false),
              config_line("dg1", "/dev/kest/zrlog2", vol02, false)});

    const process_result r = h.run(att, {"-g", "dg1", "zrlog1", "vol01"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");

    // The first query answers EEXIST because zrlog1 has no definition yet, so the device is
    // defined with disk group dg1 and queried again before the volume is attached. The list is
    // compared whole, so an extra, missing or reordered request fails the test.
    EXPECT_EQ(h.requests(), (strings{
                                get_device(vol01),
                                "ioctl /dev/kest/zrlog1 KS_CFG_QUERY -> EEXIST",
                                "ioctl /dev/kest/zrlog1 KS_CFG_DEFINE cd_dev=/dev/kest/zrlog1 "
                                "cd_dg=dg1 -> 0",
                                "ioctl /dev/kest/zrlog1 KS_CFG_QUERY -> 0",
                                "ioctl /dev/kest/zrlog1 KS_CFG_ATTACH ca_vol=" + vol01 + " -> 0",
                            }));
    // kestprint answers for the named device (-g wins); zrprint confirms the
    // volume's disk group before the requests; zredit tags it after them.
    const strings runs = h.tool_runs();
    // An ASSERT and not an EXPECT, because the three entries are indexed below; with fewer runs
    // the test has to stop here. The whole journal is printed to show what ran instead.
    ASSERT_EQ(runs.size(), 3u) << testing::PrintToString(h.journal());
    EXPECT_EQ(runs[0], "run /opt/HLMXzrfs/sbin/kestprint /dev/kest/zrlog1");
    // Only the front of this command line is fixed. What follows "-ev_bdev=" is left open, and the
    // full line is shown if the comparison fails.
    EXPECT_TRUE(starts_with(runs[1], "run /usr/sbin/zrprint -QA -ev_bdev=")) << runs[1];
    EXPECT_EQ(runs[2], "run /usr/sbin/zredit -g dg1 -f set putil1=kest,1,yes vol01");
    const strings all = h.journal();
    // Finds where the two events stand in the journal. The test on query_at keeps the first query,
    // since a second one follows the definition. If no query were logged, query_at would stay 0
    // and the comparison after the loop would fail, as no index is less than 0.
    std::size_t zrprint_at = 0, query_at = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == runs[1]) zrprint_at = i;
        if (query_at == 0 && all[i].find("KS_CFG_QUERY") != std::string::npos) query_at = i;
    }
    EXPECT_LT(zrprint_at, query_at);

    // Only the mark of the vol01 record turns from false to true; order and the other record stay.
    EXPECT_EQ(h.records(), (strings{config_line("dg1", "/dev/kest/zrlog1", vol01, true),
                                    config_line("dg1", "/dev/kest/zrlog2", vol02, false)}));
    EXPECT_EQ(lines_of(h.config_text()).size(), 30u) << "28 header lines and the records";
    EXPECT_EQ(h.putil1("dg1", "vol01"), "kest,1,yes");
    EXPECT_EQ(h.vols("zrlog1"), vol01);
    // A finished run leaves neither its lock nor the backup of the configuration file behind.
    EXPECT_FALSE(h.exists("/etc/kest/config.lock"));
    EXPECT_FALSE(h.exists("/etc/kest/config.bak"));
}

// One row of the test below. The volume has to be the last entry of args, because the test reads
// it from there to work out which request to expect.
struct case_t {
    const char* what;
    std::string program;
    strings args;
    int status;
    std::string err;  // "%U" stands for the usage text
};

// Replaces each "%U" by the usage text of the named program; text without the mark comes back
// unchanged. The search starts again from the front after each replacement, so the usage text must
// not contain "%U" itself or the loop would not end.
std::string expand(std::string text, const std::string& name) {
    for (std::size_t at; (at = text.find("%U")) != std::string::npos;)
        text.replace(at, 2, usage_text(name));
    return text;
}

// The driver's answer to where the volume is attached decides these before
// the lock: nothing beyond the question is sent and the file is not touched.
TEST(single_volume, settled_by_the_drivers_binding) {
    // The rows share one state: the driver holds vol01 on zrlog1 and holds vol02 nowhere.
    // Attaching vol01 where it already sits is a silent success with status 0, while naming zrlog2
    // for it is an error with status 1, for attach and detach alike.
    const case_t cases[] = {
        {"attach, already attached", att, {"-g", "dg1", "vol01"}, 0, ""},
        {"attach, already attached to the named device", att, {"-g", "dg1", "zrlog1", "vol01"}, 0,
         ""},
        {"attach, attached to another device", att, {"-g", "dg1", "zrlog2", "vol01"}, 1,
         error(att, "Kestrel Volume " + vol01 +
                        " is attached to Device zrlog1.Cannot attach it to zrlog2.")},
        {"detach from another device", det, {"-g", "dg1", "/dev/kest/zrlog2", "vol01"}, 1,
         error(det, "Kestrel Volume " + vol01 +
                        " is attached to Device zrlog1.Cannot detach it from zrlog2.")},
        {"detach, not attached", det, {"-g", "dg1", "vol02"}, 1,
         error(det, "Kestrel Volume " + vol02 + " is not attached to any Kestrel device.")},
        {"detach, not attached, device named", det, {"-g", "dg1", "zrlog1", "vol02"}, 1,
         error(det, "Kestrel Volume " + vol02 + " is not attached to any Kestrel device.")},
    };
    for (const case_t& c : cases) {
        host h;
        standard(h);
        // The definition comes first, as in the command's own order of requests, and the records
        // agree with the driver: vol01 marked attached, vol02 not.
        h.define("zrlog1", "dg1");
        h.attach("zrlog1", vol01);
        h.config({config_line("dg1", "/dev/kest/zrlog1", vol01, true),
                  config_line("dg1", "/dev/kest/zrlog1", vol02, false)});
        const std::string config_before = h.config_text();
        const std::string status_before = h.status();

        const process_result r = h.run(c.program, c.args);
        EXPECT_EQ(r.exit_code, c.status) << c.what << "\n" << r.err;
        EXPECT_EQ(r.err, expand(c.err, c.program)) << c.what;
        // Turns the operand into the path used in the requests. Any last argument other than
        // "vol01" counts as vol02, so a row for a third volume would need a change here.
        const std::string vol = c.args.back() == "vol01" ? vol01 : vol02;
        // The only request allowed is the question about the volume. Its expected answer follows
        // from the setup: zrlog1 for vol01, nothing for vol02.
        EXPECT_EQ(h.requests(),
                  strings{get_device(vol, vol == vol01 ? "/dev/kest/zrlog1" : "")})
            << c.what;
        EXPECT_EQ(h.config_text(), config_before) << c.what;
        EXPECT_EQ(h.status(), status_before) << c.what;
        EXPECT_FALSE(h.exists("/etc/kest/config.lock")) << c.what;
    }
}

// With the admin device gone the driver cannot be asked. That alone gives just a warning; the
// volume then counts as attached nowhere, and for a detach this is the error that ends the run
// with status 1, even though a device was named.
TEST(single_volume, detach_without_an_admin_device) {
    host h;
    standard(h);
    h.sim({"rm", "/dev/kest/admin"});
    const process_result r = h.run(det, {"-g", "dg1", "zrlog1", "vol01"});
    EXPECT_EQ(r.exit_code, 1);
    // Both messages are expected in one string, so their order counts: first the warning about the
    // open, then the error that follows from it.
    EXPECT_EQ(r.err, warning(det, " Cannot open admin device /dev/kest/admin: No such file or "
                                  "directory") +
                         error(det, "Kestrel Volume " + vol01 +
                                        " is not attached to any Kestrel device."));
    // The open failed before the question could be sent, so the journal holds no request at all.
    EXPECT_EQ(h.requests(), strings{});
}

// A cluster log device is served without the configuration file: no lock is
// taken, nothing is read or written, and the device is mastered twice.
TEST(single_volume, cluster_road) {
    const std::string czr = "/dev/kest/czrlog3";
    // The pair of requests that masters the device once: a cluster query, then the master request.
    const strings master = {czr + " KS_CLUSTER_QUERY -> 0", czr + " KS_CLUSTER_MASTER -> 0"};
    // Puts together the expected summaries of a run that gets past mastering: the question to the
    // admin device, the master pair twice, then the rest. With four requests in rest this gives 1
    // + 4 + 4 = 9 lines.
    auto twice_then = [&](const strings& rest) {
        strings all = {"/dev/kest/admin KS_ADMIN_IOCTL GET_DEVICE -> 0"};
        for (int i = 0; i < 2; ++i) all.insert(all.end(), master.begin(), master.end());
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    // One run against czrlog3. Rows where mastering is refused spell out their requests instead of
    // using twice_then, because the run ends at the first refused master request and the second
    // round is never reached. The slice row is given a path under /dev/dsk but expects the driver
    // to hold the one under /dev/rdsk.
    struct cluster_case {
        const char* what;
        std::string program;
        strings args;
        bool attached_before;
        std::vector<std::string> fail;  // a fail rule, or empty
        int status;
        std::string err;
        strings requests;  // summaries
        std::string vols_after;
        std::string define_dg;  // the disk group the device is defined with
    } cases[] = {
        {"attach with -g", att, {"-g", "dg1", "czrlog3", "vol01"}, false, {}, 0, "",
         twice_then({czr + " KS_CFG_QUERY -> EEXIST", czr + " KS_CFG_DEFINE -> 0",
                     czr + " KS_CFG_QUERY -> 0", czr + " KS_CFG_ATTACH -> 0"}),
         vol01, "dg1"},
        {"attach, disk group from the volume manager", att,
         {"/dev/kest/czrlog3", "/dev/zr/rdsk/dg1/vol01"}, false, {}, 0, "",
         twice_then({czr + " KS_CFG_QUERY -> EEXIST", czr + " KS_CFG_DEFINE -> 0",
                     czr + " KS_CFG_QUERY -> 0", czr + " KS_CFG_ATTACH -> 0"}),
         vol01, "dg1"},
        {"attach of a slice: the volume manager knows no disk group", att,
         {"czrlog3", "/dev/dsk/c0t1d0s4"}, false, {}, 0, "",
         twice_then({czr + " KS_CFG_QUERY -> EEXIST", czr + " KS_CFG_DEFINE -> 0",
                     czr + " KS_CFG_QUERY -> 0", czr + " KS_CFG_ATTACH -> 0"}),
         "/dev/rdsk/c0t1d0s4", ""},
        {"detach request refused", det, {"-g", "dg1", "vol01"}, true, {"KS_CFG_DETACH", "EIO"}, 255,
         error(det, "ioctl KS_CFG_DETACH failed: Input/output error"),
         twice_then({czr + " KS_CFG_QUERY -> 0", czr + " KS_CFG_DETACH -> EIO (rule)"}), vol01,
         ""},
        {"detach, device from the driver", det, {"-g", "dg1", "vol01"}, true, {}, 0, "",
         twice_then({czr + " KS_CFG_QUERY -> 0", czr + " KS_CFG_DETACH -> 0",
                     czr + " KS_CFG_REMOVE -> 0"}),
         "", ""},
        {"master refused", att, {"-g", "dg1", "czrlog3", "vol01"}, false,
         {"KS_CLUSTER_MASTER", "EPERM"}, 255,
         error(att, " Could not master: /dev/kest/czrlog3: Operation not permitted"),
         {"/dev/kest/admin KS_ADMIN_IOCTL GET_DEVICE -> 0", czr + " KS_CLUSTER_QUERY -> 0",
          czr + " KS_CLUSTER_MASTER -> EPERM (rule)"},
         "", ""},
        {"master refused on detach", det, {"-g", "dg1", "vol01"}, true,
         {"KS_CLUSTER_MASTER", "EPERM"}, 255,
         error(det, " Could not master: /dev/kest/czrlog3: Operation not permitted"),
         {"/dev/kest/admin KS_ADMIN_IOCTL GET_DEVICE -> 0", czr + " KS_CLUSTER_QUERY -> 0",
          czr + " KS_CLUSTER_MASTER -> EPERM (rule)"},
         vol01, ""},
        {"attach request refused", att, {"-g", "dg1", "czrlog3", "vol01"}, false,
         {"KS_CFG_ATTACH", "EIO"}, 255,
         error(att, "ioctl KS_CFG_ATTACH failed: Input/output error"),
         twice_then({czr + " KS_CFG_QUERY -> EEXIST", czr + " KS_CFG_DEFINE -> 0",
                     czr + " KS_CFG_QUERY -> 0", czr + " KS_CFG_ATTACH -> EIO (rule)"}),
         "", "dg1"},
    };
    for (const cluster_case& c : cases) {
        host h;
        standard(h);
        // A detach without a device operand takes the device from the driver's answer, so the
        // volume has to be attached there beforehand. It is the only volume on czrlog3, which is
        // why a successful detach is followed by a KS_CFG_REMOVE.
        if (c.attached_before) {
            h.define("czrlog3", "dg1");
            h.attach("czrlog3", vol01);
        }
        h.sim({"slice", "c0t1d0s4"});
        // A rule names a request and the error it is to give. The summaries mark such an answer
        // with "(rule)", which tells a forced failure from one the simulated driver gives by
        // itself.
        if (!c.fail.empty()) h.fail(c.fail);
        // A record of the cluster device would be dropped by cleaning: the
        // file staying as it was shows it was not read.
        h.config({config_line("dg1", "/dev/kest/czrlog3", vol01, c.attached_before)});
        const std::string config_before = h.config_text();
        // The trace is written by the simulation outside the journal and lists host calls, so it
        // can show whether a path was touched at all and not just which requests were sent.
        const std::string trace = h.root().real("/trace");

        const process_result r = h.run(c.program, c.args, {{"KEST_SIM_TRACE", trace}});
        EXPECT_EQ(r.exit_code, c.status) << c.what << "\n" << r.err;
        EXPECT_EQ(r.err, c.err) << c.what;
        // Also fixes what does not follow a refusal: after a refused attach no KS_CFG_REMOVE is
        // sent, and after a refused detach the definition is not removed either.
        EXPECT_EQ(summaries(h.requests()), c.requests) << c.what;
        EXPECT_EQ(h.vols("czrlog3"), c.vols_after) << c.what;
        // Summaries leave out the fields of a request, so the disk group is checked on the full
        // line. An empty define_dg means "cd_dg=" with nothing behind it for the slice row; in
        // rows that send no KS_CFG_DEFINE it is not looked at.
        for (const auto& line : h.requests()) {
            if (line.find(" KS_CFG_DEFINE ") == std::string::npos) continue;
            EXPECT_EQ(line, "ioctl " + czr + " KS_CFG_DEFINE cd_dev=" + czr + " cd_dg=" +
                                c.define_dg + " -> 0")
                << c.what;
        }
        EXPECT_EQ(h.config_text(), config_before) << c.what;
        const std::string traced = kest::test::read_file(trace);
        // Shows first that the trace was really recorded. Without this, an empty trace would let
        // the next check pass for no reason.
        EXPECT_NE(traced.find("KS_CLUSTER_MASTER"), std::string::npos) << c.what;
        EXPECT_EQ(traced.find("/etc/kest"), std::string::npos)
            << c.what << ": the lock and the file are never looked at";
        // The volume gets no tag on this road, not even after a successful attach, unlike the
        // attach through the configuration file.
        EXPECT_EQ(h.putil1("dg1", "vol01"), "") << c.what;
    }
}

// After the configuration has been read: which record, and whether it may
// be attached or detached at all.
TEST(single_volume, record_lookup_and_refusals) {
    // One refusal made after the file has been read. To get that far a row must pass the checks on
    // the driver's binding first, so several rows let driver and file disagree: for "detach naming
    // another device than the record" the driver holds vol01 on zrlog2 while the record says
    // zrlog1. Two records for one volume are refused even when both name the same device.
    struct lookup_case {
        const char* what;
        std::string program;
        strings args;
        strings records;
        std::string attached_to;  // the driver holds vol01 there, or ""
        int status;
        std::string err;
    } cases[] = {
        {"two records for the volume, attach", att, {"-g", "dg1", "vol01"},
         {config_line("dg1", "/dev/kest/zrlog1", vol01, false),
          config_line("dg1", "/dev/kest/zrlog2", vol01, false)},
         "", 1, error(att, "More than 1 Kestrel volume called " + vol01)},
        {"two records for the volume, detach", det, {"-g", "dg1", "vol01"},
         {config_line("dg1", "/dev/kest/zrlog1", vol01, true),
          config_line("", "/dev/kest/zrlog1", vol01, true)},
         "zrlog1", 1, error(det, "More than 1 Kestrel volume called " + vol01)},
        {"no record, device named", att, {"-g", "dg1", "zrlog1", "vol01"},
         {config_line("dg1", "/dev/kest/zrlog1", vol02, false)}, "", 1,
         error(att, "The entry for Kestrel device /dev/kest/zrlog1 and Kestrel volume " + vol01 +
                        " is not present in the config file. Cannot attach.")},
        {"no record, no device named", att, {"-g", "dg1", "vol01"}, {}, "", 1,
         error(att, "An entry for Kestrel volume " + vol01 +
                        " is not present in the config file. Try specifying the device name.")},
        {"no record on detach: the device is the driver's", det, {"-g", "dg1", "vol01"},
         {config_line("dg1", "/dev/kest/zrlog1", vol02, false)}, "zrlog1", 1,
         error(det, "The entry for Kestrel device /dev/kest/zrlog1 and Kestrel volume " + vol01 +
                        " is not present in the config file. Cannot attach.")},
        {"detach naming another device than the record", det, {"-g", "dg1", "zrlog2", "vol01"},
         {config_line("dg1", "/dev/kest/zrlog1", vol01, true)}, "zrlog2", 3,
         error(det, "Kestrel volume " + vol01 + " is attached to\n\tKestrel device zrlog1, not zrlog2") +
             "%U"},
        {"record already marked attached", att, {"-g", "dg1", "vol01"},
         {config_line("dg1", "/dev/kest/zrlog1", vol01, true)}, "", 1,
         error(att, "Kestrel volume " + vol01 + " is already attached to Kestrel device zrlog1")},
        {"record not marked attached", det, {"-g", "dg1", "vol01"},
         {config_line("dg1", "/dev/kest/zrlog1", vol01, false)}, "zrlog1", 1,
         error(det, "Kestrel volume " + vol01 + " is not currently attached")},
        {"record in another disk group", att, {"-g", "dg1", "vol01"},
         {config_line("dg2", "/dev/kest/zrlog1", vol01, false)}, "", 1,
         error(att, "Kestrel volume " + vol01 + " does not belong to diskgroup dg2")},
        {"record without a disk group", att, {"-g", "dg1", "vol01"},
         {config_line("", "/dev/kest/zrlog1", vol01, false)}, "", 1,
         error(att, "Kestrel volume " + vol01 + " does not belong to diskgroup No diskgroup")},
    };
    for (const lookup_case& c : cases) {
        host h;
        standard(h);
        // Detach rows need the volume attached in the driver, otherwise they would end earlier
        // with the message that it is not attached to any device.
        if (!c.attached_to.empty()) {
            h.define(c.attached_to, "dg1");
            h.attach(c.attached_to, vol01);
        }
        h.config(c.records);
        const std::string config_before = h.config_text();
        const std::string status_before = h.status();

        const process_result r = h.run(c.program, c.args);
        EXPECT_EQ(r.exit_code, c.status) << c.what << "\n" << r.err;
        EXPECT_EQ(r.err, expand(c.err, c.program)) << c.what;
        // The question about the volume is still the only request: a refusal from the records
        // comes before anything is sent to the log device.
        EXPECT_EQ(h.requests(), strings{get_device(vol01, c.attached_to.empty()
                                                              ? ""
                                                              : "/dev/kest/" + c.attached_to)})
            << c.what;
        EXPECT_EQ(h.config_text(), config_before) << c.what;
        EXPECT_EQ(h.status(), status_before) << c.what;
        // Unlike the cases settled by the binding, these runs have read the file, so the lock must
        // be gone after the refusal as well.
        EXPECT_FALSE(h.exists("/etc/kest/config.lock")) << c.what;
    }
}

// The record's device replaces the one named: it served only the checks
// before the lock.
TEST(single_volume, attach_goes_to_the_records_device) {
    host h;
    standard(h);
    h.config({config_line("dg1", "/dev/kest/zrlog1", vol01, false)});
    // The operand zrlog2 is accepted because the driver holds vol01 nowhere, so there is no
    // binding to contradict it. The record then sends the attach to zrlog1.
    const process_result r = h.run(att, {"-g", "dg1", "zrlog2", "vol01"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(h.vols("zrlog1"), vol01);
    // The named device is not even defined; an empty string here stands for no definition.
    EXPECT_EQ(h.device("zrlog2"), "");
    EXPECT_EQ(h.records(), strings{config_line("dg1", "/dev/kest/zrlog1", vol01, true)});
}

// Two volumes share zrlog1, so the two detaches differ: the first must leave the definition for
// vol02, the second must remove it.
TEST(single_volume, detach_by_name) {
    host h;
    standard(h);
    h.define("zrlog1", "dg1");
    h.attach("zrlog1", vol01);
    h.attach("zrlog1", vol02);
    h.config({config_line("dg1", "/dev/kest/zrlog1", vol01, true),
              config_line("dg1", "/dev/kest/zrlog1", vol02, true)});

    process_result r = h.run(det, {"-g", "dg1", "vol01"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // No KS_CFG_REMOVE at the end, because vol02 is still attached to the device.
    EXPECT_EQ(summaries(h.requests()),
              (strings{"/dev/kest/admin KS_ADMIN_IOCTL GET_DEVICE -> 0",
                       "/dev/kest/zrlog1 KS_CFG_QUERY -> 0", "/dev/kest/zrlog1 KS_CFG_DETACH -> 0"}));
    // Setting the tag is the only tool run of this detach; kestprint and zrprint, which the attach
    // by disk group and device runs, do not appear.
    EXPECT_EQ(h.tool_runs(), strings{"run /usr/sbin/zredit -g dg1 -f set putil1=kest,1,no vol01"});
    EXPECT_EQ(h.records(), (strings{config_line("dg1", "/dev/kest/zrlog1", vol01, false),
                                    config_line("dg1", "/dev/kest/zrlog1", vol02, true)}));
    EXPECT_EQ(h.putil1("dg1", "vol01"), "kest,1,no");
    EXPECT_EQ(h.vols("zrlog1"), vol02);

    // The last volume takes the device's definition with it.
    const std::size_t before = h.journal_size();
    // Here the disk group comes without -g, from the full path of the volume. The device operand
    // agrees with the driver's binding and the record.
    r = h.run(det, {"zrlog1", "/dev/zr/rdsk/dg1/vol02"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The journal runs on over both commands, so reading starts at the length noted before the
    // second one; otherwise the requests of the first detach would be included.
    EXPECT_EQ(summaries(h.requests(before)),
              (strings{"/dev/kest/admin KS_ADMIN_IOCTL GET_DEVICE -> 0",
                       "/dev/kest/zrlog1 KS_CFG_QUERY -> 0", "/dev/kest/zrlog1 KS_CFG_DETACH -> 0",
                       "/dev/kest/zrlog1 KS_CFG_REMOVE -> 0"}));
    EXPECT_EQ(h.device("zrlog1"), "");
    EXPECT_FALSE(h.exists("/etc/kest/config.lock"));
}

// Refusals of the volume itself and of the driver, after the record is found.
TEST(single_volume, attach_refused_by_the_volume_or_the_driver) {
    // One attach whose record is found but which fails later. Trouble with the volume itself shows
    // before any request to the log device, so those rows list only the question to the admin
    // device.
    struct refusal_case {
        const char* what;
        std::string volume;   // operand
        bool dirty;
        strings fail;         // a fail rule, or empty
        int status;
        std::string err;
        strings requests;     // summaries
    } cases[] = {
        {"dirty volume", "vol01", true, {}, 255,
         error(att, "Volume " + vol01 + " is DIRTY -- Cannot attach"),
         {"/dev/kest/admin KS_ADMIN_IOCTL GET_DEVICE -> 0"}},
        {"volume that does not open", "bare", false, {}, 1,
         error(att, "Cannot open device /dev/zr/rdsk/dg1/bare"),
         {"/dev/kest/admin KS_ADMIN_IOCTL GET_DEVICE -> 0"}},
        {"not a log volume", "blank", false, {}, 255,
         error(att, "Device /dev/zr/rdsk/dg1/blank: Invalid super block 1"),
         {"/dev/kest/admin KS_ADMIN_IOCTL GET_DEVICE -> 0"}},
        {"attach request refused", "vol01", false, {"KS_CFG_ATTACH", "EIO"}, 255,
         error(att, "ioctl KS_CFG_ATTACH failed: Input/output error"),
         {"/dev/kest/admin KS_ADMIN_IOCTL GET_DEVICE -> 0",
          "/dev/kest/zrlog1 KS_CFG_QUERY -> EEXIST", "/dev/kest/zrlog1 KS_CFG_DEFINE -> 0",
          "/dev/kest/zrlog1 KS_CFG_QUERY -> 0", "/dev/kest/zrlog1 KS_CFG_ATTACH -> EIO (rule)"}},
    };
    for (const refusal_case& c : cases) {
        host h;
        standard(h);
        // Two volumes that fail in different ways: "bare" is just a device node that cannot be
        // opened, "blank" opens but fails the check of its super block. They end with different
        // statuses, 1 and 255.
        h.sim({"node", "/dev/zr/rdsk/dg1/bare", "c", "270", "900"});
        h.sim({"volume", "--blank", "dg1", "blank"});
        if (c.dirty) h.sim({"dirty", vol01});
        if (!c.fail.empty()) h.fail(c.fail);
        const std::string path = raw("dg1", c.volume);
        // The record has to carry the same path the command derives from -g and the operand, for
        // example /dev/zr/rdsk/dg1/bare, or the run would end at the missing record instead of at
        // the volume.
        h.config({config_line("dg1", "/dev/kest/zrlog1", path, false)});
        const std::string config_before = h.config_text();

        const process_result r = h.run(att, {"-g", "dg1", c.volume});
        EXPECT_EQ(r.exit_code, c.status) << c.what << "\n" << r.err;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(summaries(h.requests()), c.requests) << c.what;
        EXPECT_EQ(h.config_text(), config_before) << c.what;
        // The tag must still be empty even when the driver refused the attach, so an attach sets
        // it only after that request. "bare" is no volume of the disk group, so vol01 is asked in
        // its place.
        EXPECT_EQ(h.putil1("dg1", c.volume == "bare" ? "vol01" : c.volume), "") << c.what;
        EXPECT_FALSE(h.exists("/etc/kest/config.lock")) << c.what;
    }
}

// A file system still using the log device refuses the removal of its
// definition, not the detach: the volume is detached and recorded so.
TEST(single_volume, detach_while_a_file_system_uses_the_device) {
    host h;
    standard(h);
    h.define("zrlog1", "dg1");
    h.attach("zrlog1", vol01);
    // Registers a file system on the log device, which makes the driver answer the later
    // KS_CFG_REMOVE with a busy error.
    h.sim({"driver", "fs", "/dev/kest/zrlog1", "7", "/mnt/data"});
    h.config({config_line("dg1", "/dev/kest/zrlog1", vol01, true)});

    const process_result r = h.run(det, {"-g", "dg1", "vol01"});
    // The failed removal is reported on the error output but does not change the status: the
    // detach itself is done, and the record and the tag say so.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, error(det, "ioctl KS_CFG_REMOVE failed: Device or resource busy"));
    EXPECT_EQ(h.records(), strings{config_line("dg1", "/dev/kest/zrlog1", vol01, false)});
    EXPECT_EQ(h.vols("zrlog1"), "");
    EXPECT_NE(h.device("zrlog1"), "") << "the definition stays while the file system uses it";
    EXPECT_EQ(h.putil1("dg1", "vol01"), "kest,1,no");
}

TEST(single_volume, detach_request_refused) {
    host h;
    standard(h);
    h.define("zrlog1", "dg1");
    h.attach("zrlog1", vol01);
    h.fail({"KS_CFG_DETACH", "EBUSY"});
    h.config({config_line("dg1", "/dev/kest/zrlog1", vol01, true)});
    const std::string config_before = h.config_text();

    const process_result r = h.run(det, {"-g", "dg1", "vol01"});
    // A refused detach ends with 1 on this road, while the cluster cases expect 255 for a refused
    // KS_CFG_DETACH.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, error(det, "ioctl KS_CFG_DETACH failed: Device or resource busy"));
    EXPECT_EQ(h.config_text(), config_before);
    EXPECT_EQ(h.vols("zrlog1"), vol01);
    // The tag was set before the request and stays so.
    EXPECT_EQ(h.putil1("dg1", "vol01"), "kest,1,no");
}

// When the file cannot be written after the driver has changed, the driver's
// After a failed write of the file, the driver's change was undone last (the
// volume detached again, or attached again), the tag stays as it was set
// before the write, and the lock is gone.
void expect_undone(const host& h, bool detach) {
    // The helper runs for both programs in a loop, so the program's name is added to each failure
    // reported from here.
    SCOPED_TRACE(detach ? det : att);
    const strings got = summaries(h.requests());
    const strings undo_of_attach = {"/dev/kest/zrlog1 KS_CFG_QUERY -> 0",
                                    "/dev/kest/zrlog1 KS_CFG_DETACH -> 0",
                                    "/dev/kest/zrlog1 KS_CFG_REMOVE -> 0"};
    // Longer than the undo of an attach, because detaching the only volume also removed the
    // device's definition. The first query therefore answers EEXIST, and the device has to be
    // defined again before the volume can be attached.
    const strings undo_of_detach = {"/dev/kest/zrlog1 KS_CFG_QUERY -> EEXIST",
                                    "/dev/kest/zrlog1 KS_CFG_DEFINE -> 0",
                                    "/dev/kest/zrlog1 KS_CFG_QUERY -> 0",
                                    "/dev/kest/zrlog1 KS_CFG_ATTACH -> 0"};
    const strings& undo = detach ? undo_of_detach : undo_of_attach;
    // Guards the subtraction below, which would step in front of the first element if fewer
    // requests were logged than the undo needs.
    ASSERT_GE(got.size(), undo.size());
    // Compares only the tail of the journal, the last three requests after an attach or the last
    // four after a detach, so nothing may follow the undo.
    EXPECT_EQ(strings(got.end() - static_cast<long>(undo.size()), got.end()), undo);
    EXPECT_EQ(h.vols("zrlog1"), detach ? vol01 : "");
    EXPECT_EQ(h.putil1("dg1", "vol01"), detach ? "kest,1,no" : "kest,1,yes");
    EXPECT_FALSE(h.exists("/etc/kest/config.lock"));
}

// change is undone, so the file and the driver agree again.
TEST(single_volume, failed_write_is_undone_by_a_leftover_backup) {
    for (const bool detach : {false, true}) {
        host h;
        standard(h);
        if (detach) {
            h.define("zrlog1", "dg1");
            h.attach("zrlog1", vol01);
        }
        // The mark matches the driver at the start: set for the detach run, clear for the attach
        // run.
        h.config({config_line("dg1", "/dev/kest/zrlog1", vol01, detach)});
        const std::string config_before = h.config_text();
        // A hard link cannot be made under a name that already exists, so this file makes the
        // backup step fail by itself, without a fail rule.
        kest::test::write_file(h.root().real("/etc/kest/config.bak"), "left behind\n");

        const std::string name = detach ? det : att;
        const process_result r = h.run(name, {"-g", "dg1", "vol01"});
        EXPECT_EQ(r.exit_code, 1) << name << "\n" << r.err;
        EXPECT_EQ(r.err,
                  error(name, "Cannot link file /etc/kest/config to /etc/kest/config.bak"));
        EXPECT_EQ(h.config_text(), config_before) << name;
        expect_undone(h, detach);
    }
}

// The same undo when the new file cannot be put in place: the host call that
// renames it is found in a trace of the same run on an identical host and
// made to fail.
TEST(single_volume, failed_rename_of_the_new_file_is_undone) {
    for (const bool detach : {false, true}) {
        const std::string name = detach ? det : att;
        // Both hosts must be prepared in exactly the same way, because the failing call is picked
        // by its number; one more host call in either run would shift the count.
        auto prepare = [detach](const host& h) {
            standard(h);
            if (detach) {
                h.define("zrlog1", "dg1");
                h.attach("zrlog1", vol01);
            }
            h.config({config_line("dg1", "/dev/kest/zrlog1", vol01, detach)});
        };
        // Kept as text since it is handed over in the environment. Empty means the rename has not
        // been found.
        std::string fail_at;
        {
            host traced;
            prepare(traced);
            const std::string trace = traced.root().real("/trace");
            const process_result r =
                traced.run(name, {"-g", "dg1", "vol01"}, {{"KEST_SIM_TRACE", trace}});
            // The traced run has to succeed, or it might end before the rename and leave it out of
            // the list.
            ASSERT_EQ(r.exit_code, 0) << name << "\n" << r.err;
            const strings calls = traced_calls(kest::test::read_file(trace));
            // Calls are counted from 1 while the vector starts at 0: a rename found at index 11 is
            // call 12. If several entries matched, the last would be used.
            for (std::size_t n = 1; n <= calls.size(); ++n) {
                if (calls[n - 1] == "rename\t/etc/kest/config.new") fail_at = std::to_string(n);
            }
            // Stops before the second run, which could not be told which call to fail; the whole
            // trace is printed to show what was called instead.
            ASSERT_FALSE(fail_at.empty()) << name << "\n" << kest::test::read_file(trace);
        }
        host h;
        prepare(h);
        const std::string config_before = h.config_text();
        // The same command as in the traced run, now with the call of that number made to fail. By
        // then the driver has been changed, so the undo has something to take back.
        const process_result r =
            h.run(name, {"-g", "dg1", "vol01"}, {{"KEST_SIM_FAIL_AT", fail_at}});
        EXPECT_EQ(r.exit_code, 1) << name << "\n" << r.err;
        EXPECT_EQ(r.err, error(name, "Problem writing file /etc/kest/config")) << name;
        EXPECT_EQ(h.config_text(), config_before) << name;
        // The backup this run made is gone again after the failure, so it cannot block the next
        // run the way the leftover file does in the test above.
        EXPECT_FALSE(h.exists("/etc/kest/config.bak")) << name;
        expect_undone(h, detach);
    }
}

}  // namespace
