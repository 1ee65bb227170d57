// Random command lines for kestattach and kestdetach, run as processes on one
// simulated host with devices, volumes and bindings: whatever they hold, the
// command never ends by a signal, writes nothing on standard output, exits
// only 0, 1, 3 or 255, says something on standard error whenever it fails and
// prints its usage text whenever it exits 3. The generator's seed is fixed and
// shown with every failure, so a failing line can be made again.
#include "tests/support/command_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace kest::test::command;
using kest::test::process_result;

constexpr std::uint32_t seed = 20261221;
constexpr int lines = 240;

// Operands of the shapes the command meets, and some it should never meet.
const std::vector<std::string> shapes = {
    "zrlog1", "zrlog2", "zrlog0", "zrlog32", "czrlog3", "czrlog33", "/dev/kest/zrlog1",
    "/dev/kest/../kest/zrlog2", "vol01", "vol02", "dg1/vol01", "/dev/zr/rdsk/dg1/vol01",
    "/dev/zr/dsk/dg1/vol02", "/dev/rdsk/c0t0d0s4", "..", ".", "/", "", "-", "--", "dg1",
    "None", "/etc/kest/config", "/dev/null",
};

class generator {
public:
    std::string text(std::size_t max_len) {
        static const std::string alphabet =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-:%$ \t";
        const std::size_t n = pick(max_len + 1);
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += alphabet[pick(alphabet.size())];
        return s;
    }
    std::string operand() {
        switch (pick(4)) {
        case 0:
            return text(200);
        case 1:
            return shapes[pick(shapes.size())] + text(8);
        default:
            return shapes[pick(shapes.size())];
        }
    }
    std::vector<std::string> line() {
        std::vector<std::string> args;
        if (pick(2) == 0) {
            // The shape of a real command line: options, then one or two operands.
            if (pick(3) == 0) args.push_back("-V");
            if (pick(3) == 0) args.push_back("-r");
            if (pick(4) == 0) {
                args.push_back("-a");
                return args;
            }
            if (pick(2) == 0) {
                args.push_back("-g");
                args.push_back(pick(4) == 0 ? text(70) : std::string(pick(2) ? "dg1" : "dg2"));
            }
            const std::size_t operands = 1 + pick(2);
            for (std::size_t i = 0; i < operands; ++i) args.push_back(operand());
            return args;
        }
        const std::size_t words = pick(6);
        for (std::size_t i = 0; i < words; ++i) {
            switch (pick(7)) {
            case 0:
                args.push_back("-V");
                break;
            case 1:
                args.push_back("-a");
                break;
            case 2:
                args.push_back("-r");
                break;
            case 3:
                args.push_back("-g");
                args.push_back(pick(3) == 0 ? text(80) : std::string(pick(2) ? "dg1" : "dg2"));
                break;
            case 4:
                args.push_back("-" + std::string(1, "VagrxZ"[pick(6)]) +
                               std::string(1, "Varg1"[pick(5)]));
                break;
            default:
                args.push_back(operand());
            }
        }
        return args;
    }
    std::size_t pick(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

private:
    std::mt19937 rng_{seed};
};

TEST(command_line_property, any_command_line_ends_in_a_known_status_with_its_messages) {
    host h;
    for (const char* dev : {"zrlog1", "zrlog2", "czrlog3"}) h.logdev(dev);
    h.volume("dg1", "vol01");
    h.volume("dg1", "vol02");
    h.volume("dg2", "vol03");
    h.sim({"slice", "c0t0d0s4"});
    h.config({config_line("dg1", "/dev/kest/zrlog1", vol01, false),
              config_line("dg1", "/dev/kest/zrlog2", vol02, true),
              config_line("dg2", "/dev/kest/zrlog2", raw("dg2", "vol03"), false)});

    generator gen;
    std::map<int, int> statuses;
    for (int i = 0; i < lines; ++i) {
        const std::string name = gen.pick(2) == 0 ? att : det;
        const std::vector<std::string> args = gen.line();
        const process_result r = h.run(name, args);
        const std::string what = "seed " + std::to_string(seed) + ", line " + std::to_string(i) +
                                 ": " + name + " " + testing::PrintToString(args);
        ASSERT_EQ(r.signal, 0) << what << "\n" << r.err;
        ++statuses[r.exit_code];
        EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1 || r.exit_code == 3 ||
                    r.exit_code == 255)
            << what << ": status " << r.exit_code;
        EXPECT_EQ(r.out, "") << what;
        if (r.exit_code != 0) {
            EXPECT_FALSE(r.err.empty()) << what << ": status " << r.exit_code << " said nothing";
        }
        if (r.exit_code == 3) {
            EXPECT_NE(r.err.find(usage_text(name)), std::string::npos) << what << "\n" << r.err;
        } else if (r.exit_code != 0) {
            EXPECT_NE(r.err.find("UX:zrfs " + name + ": "), std::string::npos)
                << what << "\n" << r.err;
        }
    }
    // The lines reach every ending: success, refusals and usage errors.
    EXPECT_GT(statuses[0], 0);
    EXPECT_GT(statuses[1], 0);
    EXPECT_GT(statuses[3], 0);
    for (const auto& [status, count] : statuses) std::printf("status %d: %d lines\n", status, count);
}

}  // namespace
