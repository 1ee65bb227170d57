// kestsim's help: asked for, the usage on standard output and success; kestsim
// alone or with an unknown verb, the usage on standard error as a misuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/sim_programs.h"

namespace {

TEST(kestsim_help, help_goes_to_standard_output_and_misuse_to_standard_error) {
    struct case_t {
        std::vector<std::string> args;
        int status;
        bool on_stdout;
    };
    const case_t cases[] = {
        {{"-h"}, 0, true},
        {{"--help"}, 0, true},
        {{}, 2, false},
        {{"-x"}, 2, false},
        {{"-h", "init"}, 2, false},
    };
    for (const auto& c : cases) {
        // Help needs no host: the variable naming one is removed.
        const kest::test::process_result r =
            kest::test::run_process(kest::test::sim_bin("kestsim"), c.args, {{"KEST_SIMROOT", {}}});
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.exit_code, c.status) << what;
        const std::string& usage = c.on_stdout ? r.out : r.err;
        const std::string& other = c.on_stdout ? r.err : r.out;
        if (c.on_stdout) {
            EXPECT_EQ(usage.find("usage: kestsim VERB"), 0u) << what << ": " << usage;
        }
        EXPECT_NE(usage.find("usage: kestsim VERB"), std::string::npos) << what << ": " << usage;
        EXPECT_NE(usage.find("kestsim mkfs [--version N] [--bsize B] NODE DIR"), std::string::npos)
            << what << ": " << usage;
        EXPECT_EQ(other, "") << what;
    }
}

}  // namespace
