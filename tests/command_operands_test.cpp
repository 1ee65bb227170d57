// How kestattach turns its operands into the log volume's raw path: the -g
// disk group, the volume manager's answer for a path, kestprint's answer for
// the named device, and the refusals of what cannot be a log volume path.
#include "tests/support/command_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace kest::test::command;
using kest::test::process_result;

// Puts the attach command's usage text in place of "%U", so that a table row can end an expected
// error with "%U". The search starts again from the front after a replacement, so the loop ends
// only if the usage text holds no "%U" itself.
std::string expand(std::string text) {
    for (std::size_t at; (at = text.find("%U")) != std::string::npos;)
        text.replace(at, 2, usage_text(att));
    return text;
}

// The volume path the admin device was asked about, or "" when no request
// was sent.
std::string asked_about(const host& h) {
    // The first request that carries the field decides the answer; requests without it are passed
    // over.
    for (const auto& line : h.requests()) {
        // The leading space ties the match to the start of a field, so a longer field name ending
        // in "vd_vol=" does not match.
        const std::string key = " vd_vol=";
        const auto at = line.find(key);
        if (at == std::string::npos) continue;
        const auto end = line.find(' ', at + key.size());
        // When the field is the last on its line, end is npos. The count is then still at least as
        // large as what remains, and substr cuts it to the end of the line.
        return line.substr(at + key.size(), end - at - key.size());
    }
    return "";
}

// Counts the recorded runs of one tool, given by its full path. rfind at position 0 is a prefix
// test, and the space after the path keeps a tool whose path merely begins the same from being
// counted.
int runs_of(const host& h, const std::string& tool) {
    int n = 0;
    for (const auto& line : h.tool_runs()) n += line.rfind("run " + tool + " ", 0) == 0;
    return n;
}

// The expected text when the operands name a volume but no log device. In the table it goes with
// status 1 and a volume the driver was asked about: the path was resolved and accepted, and the
// lookup in the configuration then failed.
const std::string not_in_config(const std::string& vol) {
    return error(att, "An entry for Kestrel volume " + vol +
                          " is not present in the config file. Try specifying the device name.");
}
// The same failure when a log device was named too; dev is its full path, such as
// /dev/kest/zrlog2, though the operand was just zrlog2.
const std::string not_in_config(const std::string& dev, const std::string& vol) {
    return error(att, "The entry for Kestrel device " + dev + " and Kestrel volume " + vol +
                          " is not present in the config file. Cannot attach.");
}

// The rows fix an order among the sources of a disk group. For a path, zrprint's answer comes
// first, then -g; for a plain name, -g comes before what kestprint says of the named device. With
// no source left, the last component is looked up under /dev/rdsk, so dg1/vol01 alone becomes
// /dev/rdsk/vol01.
TEST(operands, log_volume_resolution) {
    // "/dev/zr/rdsk/dg1/" has 17 characters, so 46 more give a path of 63, the longest accepted,
    // and 47 give 64, the first refused.
    const std::string long46(46, 'l');
    const std::string long47(47, 'l');
    // With op64 this composes 13 + 63 + 1 + 64 = 141 characters, past the limit of 127, which is
    // reported with another message than the limit of 63.
    const std::string dg63(63, 'g');
    // An operand of 64 characters gets as far as a composed path, 17 + 64 = 81 long, and fails on
    // that; one of 65 is refused as an operand.
    const std::string op64(64, 'b');
    const std::string op65(65, 'b');
    const std::string zrlog2 = "/dev/kest/zrlog2";
    struct operand_case {
        const char* what;
        strings args;
        // Since "" selects the substitute, a tool that answers nothing is scripted as "\r\n". The
        // line ending is stripped, and the empty answer falls back to -g.
        std::string zrprint_script;    // "" : the substitute zrprint
        // The rows take the disk group from the fifth token of lines of 8 or 9 tokens; lines of 7
        // or 10 are ignored, as if the device had no disk group.
        std::string kestprint_script;  // "" : the substitute kestprint
        int status;
        std::string err;
        std::string volume;  // what the admin device is asked about; "" none
        int zrprint_runs;    // -1: not counted (a script stands in)
        int kestprint_runs;
    } cases[] = {
        {"-g", {"-g", "dg1", "vol01"}, "", "", 1, not_in_config(raw("dg1", "vol01")),
         raw("dg1", "vol01"), 0, 0},
        {"-g wins over kestprint", {"-g", "dg1", "zrlog2", "vol01"}, "", "", 1,
         not_in_config(zrlog2, raw("dg1", "vol01")), raw("dg1", "vol01"), 0, 1},
        {"kestprint's disk group", {"zrlog2", "vol01"}, "", "", 1,
         not_in_config(zrlog2, raw("dg2", "vol01")), raw("dg2", "vol01"), 0, 1},
        {"kestprint of a device without a disk group", {"zrlog1", "c0t1d0s4"}, "", "", 1,
         not_in_config("/dev/kest/zrlog1", "/dev/rdsk/c0t1d0s4"), "/dev/rdsk/c0t1d0s4", 0, 1},
        {"the volume manager wins over -g for a path", {"-g", "dg2", "/dev/zr/dsk/dg1/vol01"}, "",
         "", 1, not_in_config(raw("dg1", "vol01")), raw("dg1", "vol01"), 1, 0},
        {"a raw path is asked about too", {"zrlog2", "/dev/zr/rdsk/dg1/vol01"}, "", "", 1,
         not_in_config(zrlog2, raw("dg1", "vol01")), raw("dg1", "vol01"), 1, 1},
        {"a slice path", {"/dev/dsk/c0t1d0s4"}, "", "", 1, not_in_config("/dev/rdsk/c0t1d0s4"),
         "/dev/rdsk/c0t1d0s4", 1, 0},
        {"dg1/vol01 uses only vol01", {"dg1/vol01"}, "", "", 3,
         error(att, "Cannot stat device /dev/rdsk/vol01: No such file or directory") + "%U", "", 0,
         0},
        {"dg1/vol01 with -g dg2", {"-g", "dg2", "dg1/vol01"}, "", "", 1,
         not_in_config(raw("dg2", "vol01")), raw("dg2", "vol01"), 0, 0},
        {"an empty -g names /dev/zr/rdsk itself", {"-g", "", "vol01"}, "", "", 1,
         not_in_config("/dev/zr/rdsk//vol01"), "/dev/zr/rdsk//vol01", 0, 0},
        {"a zrprint answer ending in CR LF", {"-g", "dg2", "/dev/zr/rdsk/dg1/vol01"}, "dg1\r\n", "",
         1, not_in_config(raw("dg1", "vol01")), raw("dg1", "vol01"), -1, 0},
        {"an empty zrprint answer", {"-g", "dg2", "/dev/zr/rdsk/dg1/vol01"}, "\r\n", "", 1,
         not_in_config(raw("dg2", "vol01")), raw("dg2", "vol01"), -1, 0},
        {"kestprint line of 8 tokens", {"zrlog1", "vol01"}, "", "zrlog1 minor 1 dg dg1 vols 0 fs\n",
         1, not_in_config("/dev/kest/zrlog1", raw("dg1", "vol01")), raw("dg1", "vol01"), 0, -1},
        {"kestprint line of 7 tokens", {"zrlog1", "vol01"}, "", "zrlog1 minor 1 dg dg1 vols 0\n", 3,
         error(att, "Cannot stat device /dev/rdsk/vol01: No such file or directory") + "%U", "", 0,
         -1},
        {"kestprint line of 10 tokens", {"zrlog1", "vol01"}, "",
         "zrlog1 minor 1 dg dg1 vols 0 fs 0 more\n", 3,
         error(att, "Cannot stat device /dev/rdsk/vol01: No such file or directory") + "%U", "", 0,
         -1},
        {"a volume path of 63 characters", {"-g", "dg1", long46}, "", "", 1,
         not_in_config(raw("dg1", long46)), raw("dg1", long46), 0, 0},
        {"a volume path of 64 characters", {"-g", "dg1", long47}, "", "", 3,
         error(att, "Kestrel volume path " + raw("dg1", long47) +
                        " is longer than 63 characters") +
             "%U",
         "", 0, 0},
        {"an operand of 64 characters", {"-g", "dg1", op64}, "", "", 3,
         error(att, "Kestrel volume path " + raw("dg1", op64) + " is longer than 63 characters") +
             "%U",
         "", 0, 0},
        {"an operand of 65 characters", {"-g", "dg1", op65}, "", "", 3,
         error(att, "Invalid device " + op65) + "%U", "", 0, 0},
        {"a composed path past 127 characters", {"-g", dg63, op64}, "", "", 3,
         error(att, "Device path /dev/zr/rdsk/" + dg63 + "/" + op64 + " is too long") + "%U", "",
         0, 0},
        // A disk group names one directory below /dev/zr/rdsk, wherever it
        // comes from; nothing may compose a path outside it.
        {"-g ..", {"-g", "..", "vol01"}, "", "", 3, error(att, "Invalid diskgroup name") + "%U", "",
         0, 0},
        {"-g .", {"-g", ".", "vol01"}, "", "", 3, error(att, "Invalid diskgroup name") + "%U", "", 0,
         0},
        {"-g with a slash", {"-g", "../rdsk/dg1", "vol01"}, "", "", 3,
         error(att, "Invalid diskgroup name") + "%U", "", 0, 0},
        {"a zrprint answer of ..", {"/dev/zr/rdsk/dg1/vol01"}, "..\n", "", 3,
         error(att, "Invalid diskgroup name") + "%U", "", -1, 0},
        {"a kestprint disk group with slashes", {"zrlog1", "vol01"}, "",
         "zrlog1 minor 1 dg ../../.. vols 0 fs 0\n", 3,
         error(att, "Invalid diskgroup name") + "%U", "", 0, -1},
        {"a block node", {"-g", "dg1", "blockonly"}, "", "", 3,
         error(att, "Device /dev/zr/rdsk/dg1/blockonly is not a character special file") + "%U",
         "", 0, 0},
    };
    for (const operand_case& c : cases) {
        // A new host for each row keeps the scripts, requests and tool runs of one row out of the
        // counts of the next.
        host h;
        h.logdev("zrlog1");
        h.logdev("zrlog2");
        // vol01 exists in both disk groups, so a wrong choice of group shows as a different path
        // and not as a missing device.
        h.volume("dg1", "vol01");
        h.volume("dg2", "vol01");
        h.sim({"slice", "c0t1d0s4"});
        h.define("zrlog1");
        h.define("zrlog2", "dg2");
        // These nodes exist so that a refusal of the long names can only come from their length.
        // The minors follow the lengths, 546, 547 and 564, and so differ.
        for (const std::string& name : {long46, long47, op64})
            h.sim({"node", raw("dg1", name), "c", "270", std::to_string(500 + name.size())});
        // Both an empty -g (/dev/zr/rdsk//vol01) and "-g ." (/dev/zr/rdsk/./vol01) lead to this
        // node. It lets the first be accepted and shows that the second is refused for its name,
        // not for a missing device.
        h.sim({"node", "/dev/zr/rdsk/vol01", "c", "270", "600"});
        h.sim({"node", "/dev/zr/rdsk/dg1/blockonly", "b", "271", "601"});
        std::filesystem::create_directories(h.root().real("/dev/zr/rdsk/" + dg63));
        if (!c.zrprint_script.empty()) h.script_tool("/usr/sbin/zrprint", c.zrprint_script);
        if (!c.kestprint_script.empty())
            h.script_tool("/opt/HLMXzrfs/sbin/kestprint", c.kestprint_script);

        const process_result r = h.run(att, c.args);
        EXPECT_EQ(r.exit_code, c.status) << c.what << "\n" << r.err;
        EXPECT_EQ(r.err, expand(c.err)) << c.what;
        EXPECT_EQ(asked_about(h), c.volume) << c.what;
        if (c.zrprint_runs >= 0) {
            EXPECT_EQ(runs_of(h, "/usr/sbin/zrprint"), c.zrprint_runs) << c.what;
        }
        if (c.kestprint_runs >= 0) {
            EXPECT_EQ(runs_of(h, "/opt/HLMXzrfs/sbin/kestprint"), c.kestprint_runs) << c.what;
        }
        // asked_about also gives "" for a request without a volume field, so a refused row must
        // show that no request at all was sent.
        if (c.volume.empty()) {
            EXPECT_EQ(h.requests(), strings{}) << c.what;
        }
        // Holds for refusals before the driver is asked and for failures after it alike: no lock
        // file may stay behind.
        EXPECT_FALSE(h.exists("/etc/kest/config.lock")) << c.what;
    }
}

// The refusal of a volume path too long for the driver's and the file's
// fields is the command's own text: a catalogue of the platform that holds
// another message under its number does not replace it.
TEST(operands, a_too_long_volume_path_is_refused_in_the_commands_own_words) {
    host h;
    h.volume("dg1", "vol01");
    const std::string name(47, 'l');
    h.sim({"node", raw("dg1", name), "c", "270", "547"});
    const std::string dir = h.root().real("/usr/lib/locale/xx_XX/LC_MESSAGES");
    std::filesystem::create_directories(dir);
    std::string catalogue;
    for (int n = 1; n < 2778; ++n) catalogue += "\n";
    catalogue += "Some other message about %s\\n\n";
    kest::test::write_file(dir + "/uxzrfs", catalogue);

    const process_result r = h.run(att, {"-g", "dg1", name}, {{"LC_ALL", "xx_XX"}});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err, error(att, "Kestrel volume path " + raw("dg1", name) +
                                    " is longer than 63 characters") +
                         usage_text(att));
    // The refusal has to come before the driver is asked anything.
    EXPECT_EQ(h.requests(), strings{});
}

// Without the tools nothing names a disk group but -g.
TEST(operands, without_the_tools) {
    host h;
    h.logdev("zrlog2");
    h.volume("dg2", "vol01");
    h.define("zrlog2", "dg2");
    std::filesystem::remove(h.root().real("/usr/sbin/zrprint"));
    std::filesystem::remove(h.root().real("/opt/HLMXzrfs/sbin/kestprint"));

    // The disk group written in the path is not used by itself, nor is the one recorded for zrlog2
    // in the configuration. Only vol01 is left, and it is looked up under /dev/rdsk.
    process_result r = h.run(att, {"zrlog2", "/dev/zr/rdsk/dg2/vol01"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err, error(att, "Cannot stat device /dev/rdsk/vol01: No such file or directory") +
                         usage_text(att));
    // The same operands with -g resolve to the dg2 volume and get as far as the configuration
    // lookup, hence status 1 in place of 3.
    r = h.run(att, {"-g", "dg2", "zrlog2", "/dev/zr/rdsk/dg2/vol01"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, not_in_config("/dev/kest/zrlog2", raw("dg2", "vol01")));
    // Covers both runs, as they share the host.
    EXPECT_EQ(h.tool_runs(), strings{});
}

}  // namespace
