// kestcheck's pass over the configuration file, on the simulated host and
// beside the commands' own reader: every file the reader refuses has a refused
// line in the pass, and every file it takes gives the same records.
#include "tools/kestcheck/kestcheck_config_scan.h"

#include "logadmin/config_file.h"
#include "tests/support/sim_host_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace kestcheck {
namespace {

// config_record has no comparison of its own, so its fields are copied, in the same order, into a
// type that has one. The cases fill them by position, so a field moved here must move there too.
struct record_line {
    int line;
    int state_line;
    std::string dg, dev, log, state;
    bool attached;
    bool operator==(const record_line&) const = default;
};

struct refusal_line {
    int line;
    int column;
    refusal why;
    bool operator==(const refusal_line&) const = default;
};

std::ostream& operator<<(std::ostream& os, const record_line& r) {
    return os << r.line << "/" << r.state_line << " " << r.dg << " " << r.dev << " " << r.log
              << " " << r.state << " " << r.attached;
}
// A scoped enum has no stream output, hence the cast: a wrong field count shows as 0, a long field
// as 1, a leading NUL as 2 and a bad state as 3.
std::ostream& operator<<(std::ostream& os, const refusal_line& r) {
    return os << r.line << ":" << r.column << " why " << static_cast<int>(r.why);
}

const std::string dev1 = "/dev/kest/zrlog1";
const std::string vol1 = "/dev/zr/rdsk/dg1/vol01";
const std::string vol2 = "/dev/zr/rdsk/dg1/vol02";

// Fills text with blanks up to width. The text must not be longer than width, since the unsigned
// difference would wrap. The record padded in the cases has 46 characters, so 255 adds 209 blanks
// and whatever follows starts at column 256.
std::string padded(const std::string& text, std::size_t width) {
    return text + std::string(width - text.size(), ' ');
}

struct scan_case {
    const char* name;
    std::string text;
    std::vector<record_line> records;
    std::vector<refusal_line> refused;
    std::vector<repeated_binding> repeats = {};
    std::vector<split_line> splits = {};
};

std::vector<scan_case> cases() {
    const std::string rec1 = "dg1 " + dev1 + " " + vol1 + " yes\n";
    // One over the limit of 63; the line before it in that case has a slash and 62 letters,
    // exactly 63.
    const std::string long_field(64, 'v');
    return {
        {"comments, empty lines and carriage returns",
         "#\n\n# x\r\n" + rec1 + "None\t" + dev1 + "\t" + vol2 + "\tNo\r\n",
         {{4, 4, "dg1", dev1, vol1, "yes", true}, {5, 5, "None", dev1, vol2, "No", false}},
         {}},
        {"a last line without its newline", "dg1 " + dev1 + " " + vol1 + " YES",
         {{1, 1, "dg1", dev1, vol1, "YES", true}}, {}},
        {"blanks alone, and a comment behind a blank", rec1 + "   \t \n #x\n",
         {{1, 1, "dg1", dev1, vol1, "yes", true}},
         {{2, 1, refusal::fields}, {3, 1, refusal::fields}}},
        {"three and five fields", "a b c\n" + rec1 + "a b c yes e\n",
         {{2, 2, "dg1", dev1, vol1, "yes", true}},
         {{1, 1, refusal::fields}, {3, 1, refusal::fields}}},
        {"a field of 63 characters fits, one of 64 does not",
         "dg1 " + dev1 + " /" + std::string(62, 'v') + " no\n" + "dg1 " + dev1 + " " + long_field +
             " no\n",
         {{1, 1, "dg1", dev1, "/" + std::string(62, 'v'), "no", false}},
         {{2, 1, refusal::long_field}}},
        {"a state neither yes nor no", "dg1 " + dev1 + " " + vol1 + " true\n",
         {}, {{1, 1, refusal::state}}},
        {"a NUL as first byte, and one later on",
         std::string("\0 x\n", 4) + "dg1 " + dev1 + " " + vol1 + " no" + std::string("\0 junk\n", 7),
         {{2, 2, "dg1", dev1, vol1, "no", false}},
         {{1, 1, refusal::nul_first}}},
        {"the same binding twice keeps its place and the later state",
         rec1 + "dg1 " + dev1 + " " + vol2 + " no\n" + "dg1 " + dev1 + " " + vol1 + " no\n",
         {{1, 3, "dg1", dev1, vol1, "no", false}, {2, 2, "dg1", dev1, vol2, "no", false}},
         {}, {{1, 3}}},
        {"None is no disk group, and none is one",
         "None " + dev1 + " " + vol1 + " no\nNone " + dev1 + " " + vol1 + " yes\nnone " + dev1 +
             " " + vol1 + " no\n",
         {{1, 2, "None", dev1, vol1, "yes", true}, {3, 3, "none", dev1, vol1, "no", false}},
         {}, {{1, 2}}},
        {"a long line read as two records",
         padded("dg1 " + dev1 + " " + vol1 + " no", 255) + "dg1 " + dev1 + " " + vol2 + " no\n" +
             rec1,
         {{1, 2, "dg1", dev1, vol1, "yes", true}, {1, 1, "dg1", dev1, vol2, "no", false}},
         {}, {{1, 2}}, {{1, 256}}},
        {"a long comment whose rest is refused",
         "#" + std::string(300, 'c') + "\n" + rec1,
         {{2, 2, "dg1", dev1, vol1, "yes", true}},
         {{1, 256, refusal::fields}}},
        {"a line of exactly 255 characters and its newline",
         padded("dg1 " + dev1 + " " + vol1 + " no", 255) + "\n" + rec1,
         {{1, 2, "dg1", dev1, vol1, "yes", true}}, {}, {{1, 2}}},
        {"more fields than the tokenizer holds", std::string(254, ' ') + "\n" +
             [] {
                 // 128 one-letter fields and the 127 blanks between them make 255 characters, so
                 // the whole line is one piece and is refused once, at column 1.
                 std::string s;
                 for (int i = 0; i < 128; ++i) s += i == 0 ? "a" : " a";
                 return s;
             }() + "\n",
         {}, {{1, 1, refusal::fields}, {2, 1, refusal::fields}}},
    };
}

class config_scan_test : public kest::test::sim_host_fixture {};

TEST_F(config_scan_test, finds_every_line_the_reader_refuses_and_takes_the_rest_as_it_does) {
    for (const scan_case& c : cases()) {
        SCOPED_TRACE(c.name);
        write_real(ks_config_path, c.text);
        install_sim_host();

        testing::internal::CaptureStderr();
        config_scan scan;
        const int scanned = scan_config_file(ks_config_path, &scan);
        // The capture ends before the first ASSERT, which leaves the test at once and would
        // otherwise leave stderr captured.
        const std::string scan_err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(scanned, 0);
        EXPECT_EQ(scan_err, "") << "the pass itself writes nothing";

        std::vector<record_line> records;
        for (const config_record& r : scan.records) {
            records.push_back({r.line, r.state_line, r.dg, r.dev, r.log, r.state, r.attached});
        }
        EXPECT_EQ(records, c.records);
        std::vector<refusal_line> refused;
        for (const refused_line& r : scan.refused) refused.push_back({r.line, r.column, r.why});
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(scan.repeats, c.repeats);
        EXPECT_EQ(scan.splits, c.splits);

        // The commands' reader on the same file: refused exactly when the pass
        // found a refused line, and otherwise the same list.
        testing::internal::CaptureStderr();
        const int read = ks_config_read();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(read != 0, !scan.refused.empty());
        if (read == 0) {
            std::size_t i = 0;
            for (const ks_cfgrec* r = ks_cfgptr; r != nullptr; r = r->cfg_next, ++i) {
                // Guards the index below: a list longer than the pass's records must end the test
                // here, before scan.records[i] reads past the end.
                ASSERT_LT(i, scan.records.size());
                const config_record& mine = scan.records[i];
                // The pass keeps the spelling None, while the commands' list holds an empty disk
                // group for it. Only that exact spelling is mapped; none stays a group name on
                // both sides.
                EXPECT_EQ(r->cfg_dg, mine.dg == "None" ? "" : mine.dg);
                EXPECT_EQ(r->cfg_dev, mine.dev);
                EXPECT_EQ(r->cfg_log, mine.log);
                EXPECT_EQ(r->cfg_attached != 0, mine.attached);
            }
            // After the walk i is the length of the commands' list, so a list shorter than the
            // records is caught here; the loop alone would not notice.
            EXPECT_EQ(i, scan.records.size());
        }
        ks_config_free();
    }
}

TEST_F(config_scan_test, a_failed_read_is_no_end_of_file) {
    // Two comments come first so that the failing read falls on the line with the record; a pass
    // that took the failure for the end of the file would return 0.
    write_real(ks_config_path, "# a\n# b\ndg1 " + dev1 + " " + vol1 + " yes\n");
    // fopen, fgets, fgets, then the fourth call, a read of the record, fails.
    install_sim_host(4);
    config_scan scan;
    errno = 0;
    EXPECT_EQ(scan_config_file(ks_config_path, &scan), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(scan.records.empty());
}

TEST_F(config_scan_test, a_file_that_does_not_open_says_why) {
    install_sim_host();
    config_scan scan;
    errno = 0;
    EXPECT_EQ(scan_config_file("/etc/kest/no-such-file", &scan), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace kestcheck
