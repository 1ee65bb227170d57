/*
 * Checks how disk group names are validated, how a device node is traced to its disk group through
 * the tools zrprint and kestprint, and how an operand ends up as a raw or block device path. The
 * first fixture answers from a fake directory tree that counts stat calls. The second answers from
 * a tool_host holding nodes, canned tool output and a record of the children started. Its
 * table-driven tests call SetUp() again for each row, so that no node, tool or run of one case
 * reaches the next. Error texts are compared character for character.
 */
#include "logadmin/volume_names.h"

#include "runtime/messages.h"
#include "tests/support/host_doubles.h"
#include "tests/support/naming_fake_host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using kest::test::tool_host;

class volume_names : public ::testing::Test {
protected:
    void SetUp() override {
        // LC_ALL is consulted before the other locale variables and "C" has no catalogue, so the
        // messages keep their default English text whatever the environment says.
        setenv("LC_ALL", "C", 1);
        zr_i18n_setup("kestattach");
        naming_test::install_fake_host();
        naming_test::add_dir("/dev");
        naming_test::add_dir("/dev/zr");
        naming_test::add_dir("/dev/zr/rdsk");
    }
};

TEST_F(volume_names, dgname_checks_the_length_and_the_directory) {
    // The two lengths straddle the limit: 63 characters pass and 64 do not. Both directories
    // exist, so only the length can explain the refusal of the longer name.
    const std::string name_63(63, 'g');
    const std::string name_64(64, 'g');
    naming_test::add_dir("/dev/zr/rdsk/dg1");
    naming_test::add_dir("/dev/zr/rdsk/" + name_63);
    naming_test::add_dir("/dev/zr/rdsk/" + name_64);
    // An entry that exists but is a regular file: the check has to look at the type, not merely at
    // whether stat succeeds.
    naming_test::add_file("/dev/zr/rdsk/plain");

    struct dg_case {
        std::string name;
        const char* message;  // null: accepted
    } cases[] = {
        {"dg1", nullptr},
        {name_63, nullptr},
        // An empty name names /dev/zr/rdsk itself.
        {"", nullptr},
        {"dg2", "UX:zrfs kestattach: ERROR: Invalid diskgroup name\n"},
        {"plain", "UX:zrfs kestattach: ERROR: Invalid diskgroup name\n"},
        {name_64, "UX:zrfs kestattach: ERROR: Invalid diskgroup name\n"},
        {name_64 + "g", "UX:zrfs kestattach: ERROR: Invalid diskgroup name\n"},
    };
    for (const dg_case& c : cases) {
        // The counter runs on across rows, so each row compares against its own starting value.
        const int before = naming_test::stat_calls();
        testing::internal::CaptureStderr();
        const char* r = ks_get_dgname(c.name.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.message == nullptr) {
            // EXPECT_EQ on two const char* compares addresses, not characters; a copy with the
            // same text would fail here.
            EXPECT_EQ(r, c.name.c_str()) << c.name;  // the argument itself
            EXPECT_EQ(err, "") << c.name;
        } else {
            EXPECT_EQ(r, nullptr) << c.name;
            EXPECT_EQ(err, c.message) << c.name;
        }
        // A name that is too long is refused before the directory is looked at.
        if (c.name.size() >= 64) {
            EXPECT_EQ(naming_test::stat_calls(), before) << c.name;
        }
    }
}

// Owns the host double and makes it the process-wide host. It begins with directories only; a test
// adds the volumes, slices and tools it needs, and a tool that was not added counts as not
// installed.
class volume_resolution : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LC_ALL", "C", 1);
        zr_i18n_setup("kestattach");
        host_ = std::make_unique<tool_host>();
        // The raw tree (rdsk) and the block tree (dsk) both get dg1, because a volume is looked up
        // in one and may have its twin in the other.
        for (const char* dir : {"/", "/dev", "/dev/zr", "/dev/zr/rdsk", "/dev/zr/dsk", "/dev/rdsk",
                                "/dev/dsk", "/dev/zr/rdsk/dg1", "/dev/zr/dsk/dg1"}) {
            host_->add(dir, kest::type_dir);
        }
        // Has to come after host_ is replaced: on a repeated SetUp() the previous double is
        // already destroyed, and the code under test must reach the new one.
        kest::set_host(host_.get());
    }
    tool_host& h() { return *host_; }

private:
    std::unique_ptr<tool_host> host_;
};

// Keeps null apart from an empty string and lets EXPECT_EQ compare by content instead of by
// address.
std::optional<std::string> text(const char* p) {
    return p != nullptr ? std::optional<std::string>(p) : std::nullopt;
}

// For results the caller must release with free, as those of ks_get_devdg. The text is copied into
// the optional before owner goes out of scope, and a null pointer is not passed to free.
std::optional<std::string> owned_text(char* p) {
    std::unique_ptr<char, decltype(&std::free)> owner(p, &std::free);
    return text(p);
}

// Tools are registered and runs are counted under these exact paths, so they must equal the ones
// the resolver starts.
constexpr const char* zrprint = "/usr/sbin/zrprint";
constexpr const char* kestprint = "/opt/HLMXzrfs/sbin/kestprint";

// The path names the raw node, yet the number in the question is that of the block node, major 271
// and minor 7. The raw path therefore has to be mapped to its block twin before zrprint can be
// asked.
TEST_F(volume_resolution, voldg_asks_zrprint_with_the_block_device_number) {
    h().volume("dg1", "vol01", 7);
    h().tool(zrprint, "dg1\n");

    EXPECT_EQ(text(ks_get_voldg("/dev/zr/rdsk/dg1/vol01")), "dg1");
    // An assertion that stops the test, since runs[0] below must exist.
    ASSERT_EQ(h().runs.size(), 1u);
    const kest::child_spec& run = h().runs[0];
    EXPECT_EQ(run.path, zrprint);
    // What the shell makes of: zrprint -QA -e"v_bdev=N" -F "%dgname" 2>/dev/null
    const std::string number = std::to_string(kest::host::dev_make(271, 7));
    // Five words: the shell's quotes are gone, and -e stays joined to its expression in a single
    // argument.
    EXPECT_EQ(run.argv, (std::vector<std::string>{zrprint, "-QA", "-ev_bdev=" + number, "-F",
                                                  "%dgname"}));
    EXPECT_EQ(run.err, kest::child_stream::null);
    EXPECT_EQ(run.out, kest::child_stream::capture);

    // A block node is asked about with its own number.
    EXPECT_EQ(text(ks_get_voldg("/dev/zr/dsk/dg1/vol01")), "dg1");
    // Read through back(), not through run, because the second lookup has added another entry to
    // runs.
    EXPECT_EQ(h().runs.back().argv[2], "-ev_bdev=" + number);
}

// Fixes how zrprint's output is read: only the first line counts, carriage returns and the newline
// are stripped from its end alone, at most 63 characters are kept, and an empty remainder means no
// disk group.
TEST_F(volume_resolution, voldg_answers) {
    const std::string long_name(100, 'n');
    struct answer_case {
        const char* what;
        std::string output;
        std::optional<std::string> dg;
    } cases[] = {
        {"plain line", "dg1\n", "dg1"},
        {"CR LF", "dg1\r\n", "dg1"},
        {"any mix of line ends", "dg1\r\r\n", "dg1"},
        {"a carriage return inside stays", "d\rg1\n", "d\rg1"},
        {"no newline", "dg1", "dg1"},
        {"only the first line", "dg1\ndg2\n", "dg1"},
        {"empty output", "", std::nullopt},
        {"empty line", "\n", std::nullopt},
        {"line ends only", "\r\n", std::nullopt},
        {"at most 63 characters of a line", long_name + "\n", std::string(63, 'n')},
    };
    for (const answer_case& c : cases) {
        // A new host for the row; otherwise tools and runs of the row before would still be there.
        SetUp();
        h().volume("dg1", "vol01", 7);
        h().tool(zrprint, c.output);
        EXPECT_EQ(text(ks_get_voldg("/dev/zr/rdsk/dg1/vol01")), c.dg) << c.what;
    }
}

// Ways to get null. Except when the start itself fails, the lookup must give up before running
// anything: without a tool or a block device number there is nothing to ask.
TEST_F(volume_resolution, voldg_without_an_answer) {
    struct no_answer_case {
        const char* what;
        bool tool;              // zrprint is a regular file
        bool start_fails;
        std::string path;
    } cases[] = {
        {"no zrprint", false, false, "/dev/zr/rdsk/dg1/vol01"},
        {"zrprint does not start", true, true, "/dev/zr/rdsk/dg1/vol01"},
        {"no such node", true, false, "/dev/zr/rdsk/dg1/vol02"},
        {"character node without a block twin", true, false, "/dev/zr/rdsk/dg1/lone"},
    };
    for (const no_answer_case& c : cases) {
        SetUp();
        h().volume("dg1", "vol01", 7);
        // Only the raw node is added. With no /dev/zr/dsk/dg1/lone there is no block number to put
        // into the question.
        h().add("/dev/zr/rdsk/dg1/lone", kest::type_chr, kest::host::dev_make(270, 9));
        if (c.tool) h().tool(zrprint, "dg1\n");
        h().start_fails = c.start_fails;
        EXPECT_EQ(ks_get_voldg(c.path.c_str()), nullptr) << c.what;
        // A failed start is itself an attempt to run zrprint, so the count is checked for the
        // other rows only.
        if (!c.start_fails) {
            EXPECT_EQ(h().runs.size(), 0u) << c.what;
        }
    }
    // A directory standing at the tool's path is no tool.
    SetUp();
    h().volume("dg1", "vol01", 7);
    h().add(zrprint, kest::type_dir);
    EXPECT_EQ(ks_get_voldg("/dev/zr/rdsk/dg1/vol01"), nullptr);
    EXPECT_EQ(h().runs.size(), 0u);
}

// The line is split at blanks, tabs, colons and parentheses, with runs of them counting as one. It
// is accepted with 8 or 9 tokens when the fourth is exactly "dg"; the fifth is then the answer. In
// "zrlog3 minor 3 dg dg1 vols 1 fs 0" that is dg1.
TEST_F(volume_resolution, devdg_reads_the_first_line_of_kestprint) {
    h().tool(kestprint, "zrlog3 minor 3 dg dg1 vols 1 fs 0\nsecond dg line\n");
    EXPECT_EQ(owned_text(ks_get_devdg("/dev/kest/zrlog3")), "dg1");
    ASSERT_EQ(h().runs.size(), 1u);
    EXPECT_EQ(h().runs[0].argv, (std::vector<std::string>{kestprint, "/dev/kest/zrlog3"}));
    EXPECT_EQ(h().runs[0].out, kest::child_stream::capture);
    // Error output joins normal output, so whatever kestprint writes first on either stream is the
    // line that gets judged.
    EXPECT_EQ(h().runs[0].err, kest::child_stream::join_output);

    const std::string long_dg(80, 'd');
    // In the last row 32 characters precede the zeros, so a read of 1023 characters keeps 991 of
    // them. The ninth token is cut short but still counts as one, and the line is accepted. The
    // nodg row has 8 tokens, so it fails on its fourth token and not on the count.
    struct line_case {
        const char* what;
        std::string output;
        std::optional<std::string> dg;
    } cases[] = {
        {"9 tokens", "zrlog3 minor 3 dg dg1 vols 1 fs 0\n", "dg1"},
        {"8 tokens", "zrlog3 minor 3 dg dg1 vols 1 fs\n", "dg1"},
        {"separators : ( ) and tabs", "zrlog3:(minor)\t3 dg dg2 vols::1 fs 0", "dg2"},
        {"7 tokens", "zrlog3 minor 3 dg dg1 vols 1\n", std::nullopt},
        {"10 tokens", "zrlog3 minor 3 dg dg1 vols 1 fs 0 x\n", std::nullopt},
        // The newline is no separator: a blank before it makes a tenth token.
        {"blank before the newline", "zrlog3 minor 3 dg dg1 vols 1 fs 0 \n", std::nullopt},
        {"fourth token not dg", "zrlog3 minor 3 nodg vols 1 fs 0\n", std::nullopt},
        {"fourth token only starts with dg", "zrlog3 minor 3 dgx dg1 vols 1 fs 0\n", std::nullopt},
        {"not defined", "zrlog3: not defined\n", std::nullopt},
        {"empty output", "", std::nullopt},
        {"a name cut to 63 characters", "zrlog3 minor 3 dg " + long_dg + " vols 1 fs 0\n",
         std::string(63, 'd')},
        {"a first line past 1023 characters is read in part",
         "zrlog3 minor 3 dg dg1 vols 1 fs " + std::string(1100, '0') + "\n", "dg1"},
    };
    for (const line_case& c : cases) {
        SetUp();
        h().tool(kestprint, c.output);
        EXPECT_EQ(owned_text(ks_get_devdg("/dev/kest/zrlog3")), c.dg) << c.what;
    }

    // Two failures on one host: first the tool is absent and nothing may be started, then it is
    // present but cannot be started.
    SetUp();
    EXPECT_EQ(ks_get_devdg("/dev/kest/zrlog3"), nullptr) << "no kestprint";
    EXPECT_EQ(h().runs.size(), 0u);
    h().tool(kestprint, "zrlog3 minor 3 dg dg1 vols 1 fs 0\n");
    h().start_fails = true;
    EXPECT_EQ(ks_get_devdg("/dev/kest/zrlog3"), nullptr) << "kestprint does not start";
}

// The result is 0 when the given group equals the volume manager's answer and -1 otherwise. Null
// and "" both mean "no group", so they match when there is no answer. The pair dg and dg1 is tried
// both ways round to rule out a comparison of prefixes.
TEST_F(volume_resolution, check_voldg) {
    struct check_case {
        const char* dg;
        const char* known_as;  // the volume manager's answer; null: it knows none
        int result;
    } cases[] = {
        {"dg1", "dg1", 0},   {"dg2", "dg1", -1}, {"", "dg1", -1},     {nullptr, "dg1", -1},
        {"", nullptr, 0},    {nullptr, nullptr, 0}, {"dg1", nullptr, -1},
        {"dg", "dg1", -1},   {"dg1", "dg", -1},
    };
    for (const check_case& c : cases) {
        SetUp();
        // The volume is present in every row, so the outcome depends on the tool's answer alone.
        h().volume("dg1", "vol01", 7);
        if (c.known_as != nullptr) h().tool(zrprint, std::string(c.known_as) + "\n");
        EXPECT_EQ(ks_check_voldg(c.dg, "/dev/zr/rdsk/dg1/vol01"), c.result)
            << (c.dg ? c.dg : "(null)") << " vs " << (c.known_as ? c.known_as : "(none)");
    }
}

// A row of the raw and the block resolution tests. Exactly one of result and err is non-empty: a
// path comes without a message, and a refusal comes with one. dg is a bare pointer, so a string it
// points into must outlive the table.
struct rdev_case {
    const char* what;
    const char* dg;      // -g, or null
    const char* device;  // log device, or null
    std::string operand;
    const char* zrprint_answer;    // null: no zrprint
    const char* kestprint_answer;  // null: no kestprint
    std::string result;            // "" when null is expected
    std::string err;
};

// The disk group comes from the first source that has one: zrprint for an operand starting with
// "/", then -g, then kestprint. The operand's base name is placed under /dev/zr/rdsk/<group>, or
// under /dev/rdsk when no source gave a group. An empty -g still counts as a group, which explains
// the double slash in its result.
TEST_F(volume_resolution, get_rdev) {
    // 59 times v plus the 5 characters of vol01 make 64, the longest operand accepted; one more v
    // makes it invalid.
    const std::string op64 = std::string(64 - 5, 'v') + "vol01";
    const std::string op65 = "v" + op64;
    const std::string dg63(63, 'g');
    const std::string base64(64, 'b');
    // Group and base name are each at their own limit, so only the sum is at fault: 13 + 63 + 1 +
    // 64 = 141 characters. The accepted 64-character operand in dg1 needs just 81.
    const std::string long_path = "/dev/zr/rdsk/" + dg63 + "/" + base64;
    const char* kp_dg2 = "zrlog3 minor 3 dg dg2 vols 0 fs 0\n";
    const rdev_case cases[] = {
        {"-g dg1", "dg1", nullptr, "vol01", "dg1\n", nullptr, "/dev/zr/rdsk/dg1/vol01", ""},
        {"no disk group at all", nullptr, nullptr, "vol01", nullptr, nullptr, "",
         "UX:zrfs kestattach: ERROR: Cannot stat device /dev/rdsk/vol01: No such file or directory\n"},
        {"kestprint's disk group", nullptr, "/dev/kest/zrlog3", "vol01", nullptr, kp_dg2,
         "/dev/zr/rdsk/dg2/vol01", ""},
        {"-g wins over kestprint", "dg1", "/dev/kest/zrlog3", "vol01", nullptr, kp_dg2,
         "/dev/zr/rdsk/dg1/vol01", ""},
        {"an unusable kestprint line", nullptr, "/dev/kest/zrlog3", "c0t1d0s4", nullptr,
         "zrlog3 minor 3 nodg vols 0 fs 0\n", "/dev/rdsk/c0t1d0s4", ""},
        {"the volume manager wins over -g", "dg2", "/dev/kest/zrlog3", "/dev/zr/dsk/dg1/vol01",
         "dg1\n", kp_dg2, "/dev/zr/rdsk/dg1/vol01", ""},
        {"a raw path asks the volume manager too", "dg2", nullptr, "/dev/zr/rdsk/dg1/vol01",
         "dg1\r\n", nullptr, "/dev/zr/rdsk/dg1/vol01", ""},
        {"a path the volume manager does not know: -g", "dg1", nullptr, "/elsewhere/vol01", "",
         nullptr, "/dev/zr/rdsk/dg1/vol01", ""},
        {"relative with a slash: base name only, no question", nullptr, nullptr, "dg1/vol01",
         "dg1\n", nullptr, "",
         "UX:zrfs kestattach: ERROR: Cannot stat device /dev/rdsk/vol01: No such file or directory\n"},
        {"a slice by name", nullptr, nullptr, "c0t1d0s4", nullptr, nullptr, "/dev/rdsk/c0t1d0s4",
         ""},
        {"a slice by path", nullptr, nullptr, "/dev/dsk/c0t1d0s4", "", nullptr,
         "/dev/rdsk/c0t1d0s4", ""},
        {"an empty -g", "", nullptr, "vol01", nullptr, nullptr, "/dev/zr/rdsk//vol01", ""},
        {"64 characters", "dg1", nullptr, op64, nullptr, nullptr, "/dev/zr/rdsk/dg1/" + op64, ""},
        {"65 characters", "dg1", nullptr, op65, nullptr, nullptr, "",
         "UX:zrfs kestattach: ERROR: Invalid device " + op65 + "\n"},
        {"composed path past the buffer", dg63.c_str(), nullptr, base64, nullptr, nullptr, "",
         "UX:zrfs kestattach: ERROR: Device path " + long_path + " is too long\n"},
        {"a block node is no raw volume", "dg1", nullptr, "blockonly", nullptr, nullptr, "",
         "UX:zrfs kestattach: ERROR: Device /dev/zr/rdsk/dg1/blockonly is not a character "
         "special file\n"},
    };
    for (const rdev_case& c : cases) {
        SetUp();
        h().volume("dg1", "vol01", 1);
        h().volume("dg2", "vol01", 2);
        h().volume("dg1", op64, 3);
        // Registered with the doubled slash, the very spelling that is composed from an empty
        // group.
        h().add("/dev/zr/rdsk//vol01", kest::type_chr, kest::host::dev_make(270, 4));
        h().add("/dev/rdsk/c0t1d0s4", kest::type_chr, kest::host::dev_make(32, 4));
        h().add("/dev/dsk/c0t1d0s4", kest::type_blk, kest::host::dev_make(33, 4));
        h().add("/dev/zr/rdsk/dg1/blockonly", kest::type_blk, kest::host::dev_make(271, 5));
        // A regular file, not a device: zrprint is still asked about it once, and its empty answer
        // lets -g decide.
        h().add("/elsewhere/vol01", kest::type_reg);
        if (c.zrprint_answer != nullptr) h().tool(zrprint, c.zrprint_answer);
        if (c.kestprint_answer != nullptr) h().tool(kestprint, c.kestprint_answer);

        testing::internal::CaptureStderr();
        const char* r = ks_get_rdev(c.dg, c.device, c.operand.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        // Null is folded into "", which is unambiguous here because no row expects an empty path.
        EXPECT_EQ(r != nullptr ? std::string(r) : std::string(), c.result) << c.what;
        EXPECT_EQ(err, c.err) << c.what;
        // kestprint runs whenever a device is named, even when its answer loses;
        // zrprint only for an operand that is a path.
        if (c.kestprint_answer != nullptr) {
            EXPECT_EQ(h().runs_of(kestprint), c.device != nullptr ? 1 : 0) << c.what;
        }
        // An operand over 64 characters is refused as invalid, so no number of runs is required
        // for it.
        if (c.zrprint_answer != nullptr && c.operand.size() <= 64) {
            EXPECT_EQ(h().runs_of(zrprint), c.operand[0] == '/' ? 1 : 0) << c.what;
        }
    }
}

// The same choice of group as for the raw path, but composed under /dev/zr/dsk or /dev/dsk and
// requiring a block node. A raw path as operand therefore yields its block counterpart.
TEST_F(volume_resolution, get_bdev) {
    const std::string dg63(63, 'g');
    const std::string base64(64, 'b');
    const rdev_case cases[] = {
        {"-g dg1", "dg1", nullptr, "vol01", nullptr, nullptr, "/dev/zr/dsk/dg1/vol01", ""},
        {"a slice", nullptr, nullptr, "/dev/rdsk/c0t1d0s4", nullptr, nullptr, "/dev/dsk/c0t1d0s4",
         ""},
        {"the volume manager's disk group", "dg2", nullptr, "/dev/zr/rdsk/dg1/vol01", "dg1\n",
         nullptr, "/dev/zr/dsk/dg1/vol01", ""},
        {"65 characters", nullptr, nullptr, std::string(65, 'v'), nullptr, nullptr, "",
         "UX:zrfs kestattach: ERROR: Invalid device " + std::string(65, 'v') + "\n"},
        {"no node", "dg1", nullptr, "vol09", nullptr, nullptr, "",
         "UX:zrfs kestattach: ERROR: Cannot stat device /dev/zr/dsk/dg1/vol09: No such file or "
         "directory\n"},
        {"a raw node is no block volume", "dg1", nullptr, "rawonly", nullptr, nullptr, "",
         "UX:zrfs kestattach: ERROR: Device /dev/zr/dsk/dg1/rawonly is not a block special "
         "file\n"},
        {"composed path past the buffer", dg63.c_str(), nullptr, base64, nullptr, nullptr, "",
         "UX:zrfs kestattach: ERROR: Device path /dev/zr/dsk/" + dg63 + "/" + base64 +
             " is too long\n"},
    };
    for (const rdev_case& c : cases) {
        SetUp();
        h().volume("dg1", "vol01", 1);
        h().add("/dev/rdsk/c0t1d0s4", kest::type_chr, kest::host::dev_make(32, 4));
        h().add("/dev/dsk/c0t1d0s4", kest::type_blk, kest::host::dev_make(33, 4));
        // A character node placed in the block tree: being found at the right path is not enough,
        // the type must fit too.
        h().add("/dev/zr/dsk/dg1/rawonly", kest::type_chr, kest::host::dev_make(270, 5));
        if (c.zrprint_answer != nullptr) h().tool(zrprint, c.zrprint_answer);

        testing::internal::CaptureStderr();
        const char* r = ks_get_bdev(c.dg, c.device, c.operand.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r != nullptr ? std::string(r) : std::string(), c.result) << c.what;
        EXPECT_EQ(err, c.err) << c.what;
    }
    // Each resolution has a buffer of its own.
    SetUp();
    h().volume("dg1", "vol01", 1);
    // Both pointers are held across both calls; with a shared buffer the second call would
    // overwrite the text behind raw.
    const char* raw = ks_get_rdev("dg1", nullptr, "vol01");
    const char* block = ks_get_bdev("dg1", nullptr, "vol01");
    ASSERT_NE(raw, nullptr);
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(raw, "/dev/zr/rdsk/dg1/vol01");
    EXPECT_STREQ(block, "/dev/zr/dsk/dg1/vol01");
}

}  // namespace
