// The command's front end, run as a process on a fresh simulated host: the
// name test, the options and the combination rules, and the log device
// operand. Each case makes its own root.
#include "tests/support/files.h"
#include "tests/support/fresh_host.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using kest::test::process_result;
using kest::test::fresh_host;

// Both names get the same two forms, so the text for kestdetach lists -r as well, although that
// command refuses the option. The name is a parameter because a foreign name such as foo also gets
// the usage text, with foo in all three places.
std::string usage_text(const std::string& name) {
    return "zrfs " + name + ": Usage:\n\t" + name + " [-Vr] -a\n\t" + name +
           " [-V] [-g diskgroup] [kestdev] kestvol\n";
}

// Builds the message line alone. Outcomes that also print the usage text need it appended by the
// caller, either as "%U" for expand or directly from usage_text.
std::string error(const std::string& name, const std::string& text) {
    return "UX:zrfs " + name + ": ERROR: " + text + "\n";
}

// The simulated kestattach under another name: a symbolic link to it.
class named_program {
public:
    // The link keeps the program the same and changes only the path it is started by, whose last
    // part is the name that the command tests and prints.
    explicit named_program(const std::string& name) : path_(dir_.path() + "/" + name) {
        std::filesystem::create_symlink(kest::test::sim_bin("kestattach"), path_);
    }
    const std::string& path() const { return path_; }

private:
    // Must stay declared before path_: members are initialised in declaration order, and the
    // initialiser of path_ reads dir_.path().
    kest::test::temp_dir dir_;
    std::string path_;
};

// To the front end a disk group is a directory under /dev/zr/rdsk: without it, -g dg1 is answered
// with "Invalid diskgroup name". Parent directories are made too, and a directory that is already
// there is no error.
void make_disk_group(const fresh_host& root, const std::string& dg) {
    std::filesystem::create_directories(root.real("/dev/zr/rdsk/" + dg));
}

// One command line and its exact outcome. In these rows status 3 goes with the usage text and
// status 1 with an error line alone, so a new row should keep status and "%U" in step.
struct command_case {
    const char* what;
    // Also selects how the row is started: kestattach and kestdetach run as the built programs,
    // any other name through a named_program link.
    const char* name;
    std::vector<std::string> args;
    bool with_dg1;  // /dev/zr/rdsk/dg1 exists
    int status;
    // Standard error exactly; "%U" stands for the usage text of the name, and
    // "%P" for the program path that getopt names.
    std::string err;
};

// Fills in the placeholders of an expected text. For foo, "%P: invalid option -- 'x'\n%U" becomes
// the path of the link, the getopt complaint and then the usage text for foo. The program may be
// empty when the text has no "%P".
std::string expand(std::string text, const std::string& name, const std::string& program) {
    // Each search starts again from the beginning, so the replacement must not contain the marker
    // itself, or the loop would never end.
    for (std::size_t at; (at = text.find("%U")) != std::string::npos;)
        text.replace(at, 2, usage_text(name));
    for (std::size_t at; (at = text.find("%P")) != std::string::npos;)
        text.replace(at, 2, program);
    return text;
}

// The rows fix the order of the checks. Options are handled from left to right, with the -g checks
// made on the way; then come the program name, the operand count and last the rules for -a and -r.
// So foo with -x gets the getopt error, foo with no operand gets the name error, and -r alone
// fails on the count. In "-g twice" dg2 does not exist, yet the repetition is what is reported, so
// that test comes before the group is looked up.
TEST(front_end, steps_up_to_the_combination_rules) {
    // A std::string rather than a char pointer, so that comparing c.name with it below compares
    // characters and not addresses.
    const std::string att = "kestattach";
    const std::string det = "kestdetach";
    const command_case cases[] = {
        {"no operand", "kestattach", {}, false, 3,
         error(att, "Must supply the -a option or a log volume") + "%U"},
        {"three operands", "kestattach", {"a", "b", "c"}, false, 3,
         error(att, "Must supply the -a option or a log volume") + "%U"},
        {"-a with an operand", "kestattach", {"-a", "vol"}, false, 3,
         error(att, "-a option cannot be used with any other arguments") + "%U"},
        {"-r without -a", "kestattach", {"-r", "vol"}, false, 3,
         error(att, "-r option can only be used with kestattach -a") + "%U"},
        {"-r alone fails the count first", "kestattach", {"-r"}, false, 3,
         error(att, "Must supply the -a option or a log volume") + "%U"},
        {"-a after an operand is an operand", "kestattach", {"-r", "vol01", "-a"}, false, 3,
         error(att, "-r option can only be used with kestattach -a") + "%U"},
        {"-a after two operands names a log device", "kestattach", {"vol01", "-a"}, false, 3,
         error(att, "/dev/kest/vol01 is not a Kestrel device") + "%U"},
        {"-- ends the options", "kestattach", {"-r", "--", "-a"}, false, 3,
         error(att, "-r option can only be used with kestattach -a") + "%U"},
        {"-g then -a validates first", "kestattach", {"-g", "dg1", "-a"}, true, 1,
         error(att, "-a option is incompatible with -g option")},
        {"-g with no disk group", "kestattach", {"-g", "dg1", "-a"}, false, 3,
         error(att, "Invalid diskgroup name") + "%U"},
        {"-a then -g does not validate", "kestattach", {"-a", "-g", "dg1"}, false, 1,
         error(att, "-a option is incompatible with -g option")},
        {"-g joined to its value", "kestattach", {"-Vgdg1", "-a"}, true, 1,
         error(att, "-a option is incompatible with -g option")},
        {"-g twice", "kestattach", {"-g", "dg1", "-g", "dg2"}, true, 3,
         error(att, "-g option can only appear once") + "%U"},
        {"-g name of 64 characters", "kestattach", {"-g", std::string(64, 'g'), "vol"}, false, 3,
         error(att, "Invalid diskgroup name") + "%U"},
        {"unknown option", "kestattach", {"-x", "vol"}, false, 3,
         "%P: invalid option -- 'x'\n%U"},
        {"-g without its value", "kestattach", {"-g"}, false, 3,
         "%P: option requires an argument -- 'g'\n%U"},
        {"kestdetach -r -a", "kestdetach", {"-r", "-a"}, false, 3,
         error(det, "-r option can only be used with kestattach -a") + "%U"},
        {"kestdetach usage shows -r too", "kestdetach", {}, false, 3,
         error(det, "Must supply the -a option or a log volume") + "%U"},
        {"kestdetach -a -g", "kestdetach", {"-a", "-g", "dg1"}, false, 1,
         error(det, "-a option is incompatible with -g option")},
        {"foreign name", "foo", {"-a"}, false, 1,
         error("foo", "Name must be kestdetach or kestattach not foo")},
        {"foreign name tested before the operand count", "foo", {}, false, 1,
         error("foo", "Name must be kestdetach or kestattach not foo")},
        {"foreign name, options parsed first", "foo", {"-x"}, false, 3,
         "%P: invalid option -- 'x'\n%U"},
        {"foreign name, bad disk group first", "foo", {"-g", "dg1", "vol"}, false, 3,
         error("foo", "Invalid diskgroup name") + "%U"},
        {"foreign name, -g and -a first", "foo", {"-g", "dg1", "-a"}, true, 1,
         error("foo", "-a option is incompatible with -g option")},
    };
    for (const command_case& c : cases) {
        // A new root for each row keeps a disk group from leaking into the next one: "-g with no
        // disk group" directly follows a row that creates dg1 and would otherwise get past the
        // group check.
        fresh_host root;
        if (c.with_dg1) make_disk_group(root, "dg1");
        // Left empty for a foreign name, which has no built program; the test below uses that to
        // choose the way of starting.
        const std::string program = c.name == att || c.name == det
                                        ? kest::test::sim_bin(c.name)
                                        : std::string();
        process_result r;
        std::string getopt_name = program;
        if (program.empty()) {
            named_program named(c.name);
            // Copied out because the link object ends with this block, while the path is still
            // needed to expand "%P" after it.
            getopt_name = named.path();
            // Started directly and not through the root, so the environment has to name the
            // simulated host here.
            r = kest::test::run_process(named.path(), c.args, {{"KEST_SIMROOT", root.path()}});
        } else {
            r = root.run(c.name, c.args);
        }
        EXPECT_EQ(r.exit_code, c.status) << c.what << "\n" << r.err;
        EXPECT_EQ(r.err, expand(c.err, c.name, getopt_name)) << c.what;
        // Errors and usage text go to standard error, so standard output stays empty in every row.
        EXPECT_EQ(r.out, "") << c.what;
    }
}

// Command lines that pass every rule go on: -a on an empty host does
// nothing and succeeds; a volume operand is resolved, and one that names no
// node ends with the usage text.
TEST(front_end, valid_command_lines_go_on_past_the_rules) {
    const std::string no_node = "Cannot stat device %s: No such file or directory";
    // Gives the whole expected error output, usage text included, so the rows below need no
    // placeholders. The path shows how the volume operand was resolved: vol01 becomes
    // /dev/rdsk/vol01 without -g and /dev/zr/rdsk/dg1/vol01 with -g dg1.
    auto stat_error = [&](const std::string& name, const std::string& path) {
        std::string text = no_node;
        text.replace(text.find("%s"), 2, path);
        return error(name, text) + usage_text(name);
    };
    struct valid_case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"kestattach", {"-a"}, 0, ""},
        {"kestattach", {"-V", "-V", "-a", "-a"}, 0, ""},
        {"kestattach", {"-Vra"}, 0, ""},
        {"kestdetach", {"-a"}, 0, ""},
        {"kestattach", {"vol01"}, 3, stat_error("kestattach", "/dev/rdsk/vol01")},
        {"kestattach", {"-g", "dg1", "vol01"}, 3, stat_error("kestattach", "/dev/zr/rdsk/dg1/vol01")},
        {"kestdetach", {"--", "-a"}, 3, stat_error("kestdetach", "/dev/rdsk/-a")},
        // An empty disk group names /dev/zr/rdsk itself, which exists.
        {"kestattach", {"-g", "", "vol01"}, 3, stat_error("kestattach", "/dev/zr/rdsk//vol01")},
    };
    for (const valid_case& c : cases) {
        fresh_host root;
        // Made for every row, though only one names dg1; it also makes sure that /dev/zr/rdsk
        // exists for the row with the empty group.
        make_disk_group(root, "dg1");
        const process_result r = root.run(c.name, c.args);
        EXPECT_EQ(r.exit_code, c.status) << c.name << " " << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
        EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
    }
}

// The first of two operands names the log device.
TEST(front_end, log_device_operand) {
    // A device that passes goes on to the volume, which has no node here.
    const std::string device_passes =
        error("kestattach", "Cannot stat device /dev/zr/rdsk/dg1/vol01: No such file or directory") +
        "%U";
    // 6 + 59 = 65 characters. The message repeats the operand as given, without /dev/kest in
    // front, unlike the messages for the shorter names.
    const std::string long_name = "zrlog1" + std::string(59, 'x');
    // Every row ends with status 3, so only the error text tells an accepted device from a refused
    // one. The name is judged before the node: zrlog32 has no node either, but is reported as not
    // a Kestrel device, whereas zrlog2 has a valid name and fails on the missing node. The number
    // 32 is accepted for czrlog and refused for zrlog.
    struct device_case {
        const char* what;
        std::string device;
        int status;
        std::string err;
    } cases[] = {
        {"local device", "zrlog1", 3, device_passes},
        {"full path", "/dev/kest/zrlog1", 3, device_passes},
        {"cluster device 32", "czrlog32", 3, device_passes},
        {"path canonicalised first", "//dev/kest/../kest/./zrlog1/", 3, device_passes},
        {"canonical form in the message", "/dev//kest/zrlog0/", 3,
         error("kestattach", "/dev/kest/zrlog0 is not a Kestrel device") + "%U"},
        {"number 0", "zrlog0", 3, error("kestattach", "/dev/kest/zrlog0 is not a Kestrel device") + "%U"},
        {"local 32", "zrlog32", 3, error("kestattach", "/dev/kest/zrlog32 is not a Kestrel device") + "%U"},
        {"a bare number", "7", 3, error("kestattach", "/dev/kest/7 is not a Kestrel device") + "%U"},
        {"outside /dev/kest", "/dev/zr/rdsk/dg1", 3,
         error("kestattach", "/dev/zr/rdsk/dg1 is not a Kestrel device") + "%U"},
        {"no node", "zrlog2", 3,
         error("kestattach", "Cannot stat device /dev/kest/zrlog2: No such file or directory") + "%U"},
        {"block node", "zrlog3", 3, error("kestattach", "/dev/kest/zrlog3 is not a character device") + "%U"},
        {"directory", "zrlog4", 3, error("kestattach", "/dev/kest/zrlog4 is not a character device") + "%U"},
        {"65 characters", long_name, 3, error("kestattach", "Invalid device " + long_name) + "%U"},
    };
    for (const device_case& c : cases) {
        fresh_host root;
        // Nodes for the devices that should pass, then a block node and a directory for the two
        // wrong file types. zrlog2 must stay without a node, since the "no node" row depends on
        // it.
        root.kestsim({"node", "/dev/kest/zrlog1", "c", "240", "1"});
        root.kestsim({"node", "/dev/kest/czrlog32", "c", "241", "32"});
        root.kestsim({"node", "/dev/kest/zrlog3", "b", "240", "3"});
        std::filesystem::create_directories(root.real("/dev/kest/zrlog4"));
        make_disk_group(root, "dg1");
        // The group and vol01 match the path in device_passes; changing either here means changing
        // that text too.
        const process_result r = root.run("kestattach", {"-g", "dg1", c.device, "vol01"});
        EXPECT_EQ(r.exit_code, c.status) << c.what << "\n" << r.err;
        // No row here uses "%P", so the program path can be empty.
        EXPECT_EQ(r.err, expand(c.err, "kestattach", "")) << c.what;
    }
}

// A relative operand with a "/" is taken from the directory the command runs
// in; one without is a name under /dev/kest whatever the directory.
TEST(front_end, relative_log_device_operand) {
    fresh_host root;
    root.kestsim({"node", "/dev/kest/zrlog1", "c", "240", "1"});
    const kest::test::env_list env = {{"KEST_SIMROOT", root.path()}};
    const std::string program = kest::test::sim_bin("kestattach");
    // A device that passes goes on to the volume, which has no node here.
    const std::string device_passes =
        error("kestattach", "Cannot stat device /dev/rdsk/vol: No such file or directory") +
        usage_text("kestattach");

    // The last argument is the working directory. From the simulated /dev, kest/zrlog1 becomes
    // /dev/kest/zrlog1, which has a node, so the run gets as far as the missing volume.
    process_result r = kest::test::run_process(program, {"kest/zrlog1", "vol"}, env, "", "",
                                               root.real("/dev"));
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(r.err, device_passes);

    // The leading "./" is enough to make the operand relative to the directory. The message has
    // /etc/zrlog1, the path as seen inside the simulated host, without the root's real location.
    r = kest::test::run_process(program, {"./zrlog1", "vol"}, env, "", "", root.real("/etc"));
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err, error("kestattach", "/etc/zrlog1 is not a Kestrel device") +
                         usage_text("kestattach"));

    // Same directory as the run before but no "/", so the operand means /dev/kest/zrlog1 and
    // passes.
    r = kest::test::run_process(program, {"zrlog1", "vol"}, env, "", "", root.real("/etc"));
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(r.err, device_passes);
}

}  // namespace
