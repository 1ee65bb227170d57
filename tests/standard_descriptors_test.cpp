// A command started with its standard descriptors closed: nothing it opens may
// take their numbers, so that its messages never land in a file or a device.
#include "tests/support/command_host.h"
#include "tests/support/sim_programs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kest::test::command;
using kest::test::process_result;

TEST(standard_descriptors, closed_ones_are_taken_by_nothing_the_command_opens) {
    host h;
    for (const char* dev : {"zrlog1", "zrlog2"}) h.logdev(dev);
    h.volume("dg1", "vol01");
    h.volume("dg1", "vol02");
    h.define("zrlog1", "dg1");
    h.attach("zrlog1", vol01);
    h.define("zrlog2", "dg1");
    h.attach("zrlog2", vol02);
    h.config({config_line("dg1", "/dev/kest/zrlog1", vol01, true),
              config_line("dg1", "/dev/kest/zrlog2", vol02, true)});
    // zrlog1 cannot be taken out of service, so the run has a message to say.
    h.fail({"KS_CFG_REMOVE", "/dev/kest/zrlog1", "EBUSY"});

    const std::string trace = h.root().real("/trace");
    const process_result r =
        h.run("/bin/sh", {"-c", "exec \"$0\" -a <&- >&- 2>&-", kest::test::sim_bin("kestdetach")},
              {{"KEST_SIM_TRACE", trace}});
    EXPECT_EQ(r.exit_code, 0) << r.err;

    // Every descriptor the run opened or used is above the standard ones.
    const auto is_number = [](const std::string& t) {
        return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
    };
    int opens = 0;
    for (const std::string& line : lines_of(kest::test::read_file(trace))) {
        std::vector<std::string> f;
        std::string::size_type start = 0, tab;
        while ((tab = line.find('\t', start)) != std::string::npos) {
            f.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        f.push_back(line.substr(start));
        ASSERT_EQ(f.size(), 5u) << line;
        if (f[1] == "open" && is_number(f[4])) {
            ++opens;
            EXPECT_GE(std::stoi(f[4]), 3) << line;
        }
        if (is_number(f[2])) {
            EXPECT_GE(std::stoi(f[2]), 3) << line;
        }
    }
    EXPECT_GE(opens, 3) << "the lock, the configuration and the log devices";
    bool refused = false;
    for (const std::string& line : h.requests())
        refused |= line.find("KS_CFG_REMOVE") != std::string::npos &&
                   line.find("EBUSY (rule)") != std::string::npos;
    EXPECT_TRUE(refused) << "the run did not reach the refused removal";

    // Nothing under the root holds the message the run had to say.
    for (const char* path : {"/trace", "/etc/kest/config", "/.sim/journal"})
        EXPECT_EQ(kest::test::read_file(h.root().real(path)).find("UX:zrfs"), std::string::npos)
            << path;
}

}  // namespace
