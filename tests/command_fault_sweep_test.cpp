// Every host call of a single attach and of a single detach, failed in turn:
// whatever call fails, the run either does what was asked or leaves the binding
// as it was, the configuration file and the driver agree afterwards, and no
// lock, new file or backup of the run is left behind.
#include "tests/support/command_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kest::test::command;
using kest::test::process_result;

struct road {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    bool attached_before;
};

// One log device and one clean volume of dg1, bound in the file; attached to
// the driver (and so recorded) when the road detaches.
void prepare(const host& h, const road& r) {
    h.logdev("zrlog1");
    h.volume("dg1", "vol01");
    if (r.attached_before) {
        h.define("zrlog1", "dg1");
        h.attach("zrlog1", vol01);
    }
    h.config({config_line("dg1", "/dev/kest/zrlog1", vol01, r.attached_before)});
}

// The calls of a run that fails nothing, one "OPERATION<TAB>TARGET" a call.
strings road_calls(const road& r) {
    host h;
    prepare(h, r);
    const std::string trace = h.root().real("/trace");
    const process_result run = h.run(r.program, r.args, {{"KEST_SIM_TRACE", trace}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return traced_calls(kest::test::read_file(trace));
}

// Whether the record of vol01 says attached, or "?" when it is gone or damaged.
std::string recorded(const host& h) {
    const auto records = h.records();
    if (records.size() != 1 || records[0].find(vol01) == std::string::npos) return "?";
    if (records[0].find("\tyes\n") != std::string::npos) return "yes";
    if (records[0].find("\tno\n") != std::string::npos) return "no";
    return "?";
}

void sweep(const road& r) {
    const strings calls = road_calls(r);
    ASSERT_GT(calls.size(), 20u) << "the traced run made too few calls to be the whole road";
    // The release of the lock comes last: from its first look at the lock file
    // on, a failure may leave the lock (naming a run that is gone, which the
    // next run replaces); before it, nothing may.
    std::size_t release = calls.size() + 1;
    for (std::size_t i = calls.size(); i >= 1; --i) {
        if (calls[i - 1] == "stat\t/etc/kest/config.lock") {
            release = i;
            break;
        }
    }
    const std::string before = r.attached_before ? "yes" : "no";
    const std::string after = r.attached_before ? "no" : "yes";
    for (std::size_t n = 1; n <= calls.size(); ++n) {
        SCOPED_TRACE(std::string(r.name) + ": call " + std::to_string(n) + " (" + calls[n - 1] +
                     ") fails");
        host h;
        prepare(h, r);
        const process_result run =
            h.run(r.program, r.args, {{"KEST_SIM_FAIL_AT", std::to_string(n)}});
        ASSERT_TRUE(run.exit_code == 0 || run.exit_code == 1 || run.exit_code == 3 ||
                    run.exit_code == 255)
            << "status " << run.exit_code << " signal " << run.signal << "\n" << run.err;
        if (run.exit_code != 0) {
            EXPECT_NE(run.err, "") << "a failure without a message";
        }

        // Done as asked, or not done at all; and the file says what the driver has.
        const std::string state = recorded(h);
        EXPECT_EQ(state, run.exit_code == 0 ? after : before) << run.err;
        const bool driver_has = h.vols("zrlog1").find(vol01) != std::string::npos;
        EXPECT_EQ(driver_has, state == "yes") << run.err;

        EXPECT_FALSE(h.exists("/etc/kest/config.new"));
        EXPECT_FALSE(h.exists("/etc/kest/config.bak"));
        if (h.exists("/etc/kest/config.lock")) {
            EXPECT_GE(n, release) << "a lock left behind";
        }
    }
}

TEST(fault_sweep, every_call_of_an_attach) {
    sweep({"attach", "kestattach", {"-g", "dg1", "zrlog1", "vol01"}, false});
}

TEST(fault_sweep, every_call_of_a_detach) {
    sweep({"detach", "kestdetach", {"-g", "dg1", "vol01"}, true});
}

}  // namespace
