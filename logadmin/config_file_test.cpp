// The configuration file and list, on a simulated host of the test's own.
#include "logadmin/config_file.h"

#include "runtime/catalogue.h"
#include "runtime/memory.h"
#include "runtime/messages.h"
#include "tests/support/sim_host_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A fresh simulated host per test, installed as the process's host.
class config_file_test : public kest::test::sim_host_fixture {
protected:
    // The list, its index and the change count are globals that outlive a test, so they are
    // emptied here and again in TearDown: a test starts with no records and a count of zero,
    // whichever test ran before it.
    void SetUp() override {
        sim_host_fixture::SetUp();
        install_sim_host();
        // The label given here is the one error_line() expects in front of a message, so the two
        // strings have to be changed together.
        zr_i18n_setup("kestattach");
        ks_config_free();
    }
    void TearDown() override {
        ks_config_free();
        sim_host_fixture::TearDown();
    }

    // Tells whether the file was replaced. A rewrite creates its new file while the old one still
    // exists, so the two have different inode numbers and the rename changes what this returns. It
    // calls ::stat on the real path, not through the host, and so adds nothing to calls(). A
    // missing file gives 0.
    ino_t inode(const std::string& sim_path) const {
        struct stat st {};
        return ::stat(real(sim_path).c_str(), &st) == 0 ? st.st_ino : 0;
    }
    std::uint64_t calls() const { return host_calls(); }
    // Installs the host again with call n set to fail and the count of calls started afresh, so n
    // is counted from here and not from the start of the test. 0 makes no call fail.
    void fail_at(std::uint64_t n) { install_sim_host(n); }
};

// The list as "dg|dev|log|attached" lines, in order.
std::vector<std::string> list_lines() {
    // Walks the links from ks_cfgptr and does not go through the lookup index, so a comparison
    // with this result checks order and linkage as well as contents. A record without a disk group
    // gives a line that begins with "|".
    std::vector<std::string> out;
    for (const ks_cfgrec* r = ks_cfgptr; r != nullptr; r = r->cfg_next) {
        out.push_back(std::string(r->cfg_dg) + "|" + r->cfg_dev + "|" + r->cfg_log + "|" +
                      std::to_string(r->cfg_attached));
    }
    return out;
}

// The expected text carries no catalogue number: it is the default text of the message, as printed
// when no catalogue supplies another.
std::string error_line(const std::string& text) {
    return "UX:zrfs kestattach: ERROR: " + text + "\n";
}

// The line is given without its newline or carriage return, because take_line() cuts them off in
// place before the reader prints the line in the refusal.
std::string invalid(const std::string& line) {
    return error_line("Line " + line + " in /etc/kest/config is invalid");
}

// Neither record is laid out in the padded columns that config_text() writes, so a file that still
// equals this text has not been rewritten. The first is not attached, which makes marking it
// attached a visible change.
const std::string rec1 = "dg1\t/dev/kest/zrlog1\t/dev/zr/rdsk/dg1/vol01\tno\n";
const std::string rec2 = "dg2 /dev/kest/zrlog2 /dev/zr/rdsk/dg2/vol02 yes\n";

struct read_case {
    const char* name;
    std::string text;
    bool ok;
    std::vector<std::string> records;  // when ok
    std::string message;               // when not
};

TEST_F(config_file_test, reader_accepts_and_refuses_lines) {
    // The longest text a field can hold beside its terminator, and one character more. The first
    // must be accepted whole and the second refused, not cut short.
    const std::string f63(63, 'f');
    const std::string f64(64, 'f');
    // A 300-character line is taken as a piece of 255 characters and a piece
    // of 45: after a comment piece, the rest counts as a line of its own.
    const std::string tail_record = "dgT /dev/kest/zrlog3 /dev/zr/rdsk/dgT/vtt yes";
    // 255 characters, which fill the 256-byte line buffer together with its terminator. The next
    // fgets therefore starts exactly at the first character of whatever follows.
    const std::string long_comment = "#" + std::string(254, 'c');
    ASSERT_EQ(long_comment.size() + tail_record.size(), 300u);
    const std::string long_junk = "#" + std::string(254, 'c') + std::string(45, 'x');
    // The record itself is 47 characters long, so the first piece is the record with 208 blanks
    // and is taken. The second piece is the other 45 blanks: it is neither empty nor a comment,
    // has no four fields, and makes the whole read fail although a record was already added.
    const std::string long_record =
        "dg1 /dev/kest/zrlog1 /dev/zr/rdsk/dg1/vol01 yes" + std::string(253, ' ');
    ASSERT_EQ(long_record.size(), 300u);

    // A refused case names the text of the offending piece only, while an accepted one gives the
    // whole list. For a repeated triple the record keeps its first position and takes the later
    // flag, because ks_config_add() updates the record it finds instead of appending another.
    const std::vector<read_case> cases = {
        {"empty file", "", true, {}, ""},
        {"comments and empty lines", "#\n\n# a b c yes\n\r\n#\n", true, {}, ""},
        {"tab-separated record", rec1, true, {"dg1|/dev/kest/zrlog1|/dev/zr/rdsk/dg1/vol01|0"}, ""},
        {"blank-separated runs", "  dg2  /dev/kest/zrlog2 \t /dev/zr/rdsk/dg2/vol02\tyes  \n",
         true, {"dg2|/dev/kest/zrlog2|/dev/zr/rdsk/dg2/vol02|1"}, ""},
        {"CRLF ending", "dg1 /dev/kest/zrlog1 /dev/zr/rdsk/dg1/vol01 yes\r\n", true,
         {"dg1|/dev/kest/zrlog1|/dev/zr/rdsk/dg1/vol01|1"}, ""},
        {"no newline at the end", "dg1 d l no", true, {"dg1|d|l|0"}, ""},
        {"YES and No in any case", "a b c YES\nd e f No\ng h i yEs\n", true,
         {"a|b|c|1", "d|e|f|0", "g|h|i|1"}, ""},
        {"None is no disk group", "None /dev/kest/zrlog4 /dev/rdsk/c0t0d0s4 no\n", true,
         {"|/dev/kest/zrlog4|/dev/rdsk/c0t0d0s4|0"}, ""},
        {"none is a disk group", "none /dev/kest/zrlog4 /dev/rdsk/c0t0d0s4 no\n", true,
         {"none|/dev/kest/zrlog4|/dev/rdsk/c0t0d0s4|0"}, ""},
        {"same triple twice: later flag", "a b c yes\nx y z no\na b c no\n", true,
         {"a|b|c|0", "x|y|z|0"}, ""},
        {"blank before # with four fields is a record", " # b c yes\n", true, {"#|b|c|1"}, ""},
        {"fields of 63 characters", f63 + " " + f63 + " " + f63 + " no\n", true,
         {f63 + "|" + f63 + "|" + f63 + "|0"}, ""},
        {"300 characters: record piece then blank piece", long_record + "\n", false, {},
         invalid(std::string(45, ' '))},
        {"300 characters: comment piece then record piece", long_comment + tail_record + "\n",
         true, {"dgT|/dev/kest/zrlog3|/dev/zr/rdsk/dgT/vtt|1"}, ""},
        {"300 characters: comment piece then junk piece", long_junk + "\n", false, {},
         invalid(std::string(45, 'x'))},
        {"blank before # with five fields", rec1 + "  # b c d yes\n", false, {},
         invalid("  # b c d yes")},
        {"five fields", "a b c d yes\n", false, {}, invalid("a b c d yes")},
        {"three fields", "a b yes\r\n", false, {}, invalid("a b yes")},
        {"blanks only", "   \t\n", false, {}, invalid("   \t")},
        {"attached 1", rec2 + "a b c 1\n", false, {}, invalid("a b c 1")},
        {"attached true", "a b c true\n", false, {}, invalid("a b c true")},
        {"disk group of 64 characters", f64 + " b c yes\n", false, {},
         invalid(f64 + " b c yes")},
        {"log device of 64 characters", "a " + f64 + " c yes\n", false, {},
         invalid("a " + f64 + " c yes")},
        {"log volume of 64 characters", "a b " + f64 + " no\n", false, {},
         invalid("a b " + f64 + " no")},
        // A binding whose first byte was lost would otherwise read as an empty
        // line, and the next rewrite would drop it.
        {"first byte NUL", rec1 + std::string("\0g d l yes\n", 11), false, {}, invalid("")},
        {"NUL after the text", std::string("a b c yes\0 junk\n", 16), true, {"a|b|c|1"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_real("/etc/kest/config", c.text);
        // Something in the list beforehand shows that the reader empties it.
        ks_config_add("old", "/dev/kest/zrlog9", "/dev/zr/rdsk/old/v", 1);
        // Capturing starts after the list has been prepared, so the text compared below comes from
        // the read alone.
        testing::internal::CaptureStderr();
        const int result = ks_config_read();
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.ok) {
            EXPECT_EQ(result, 0);
            // An accepted file must be read silently, even when it repeats a triple.
            EXPECT_EQ(err, "");
            EXPECT_EQ(list_lines(), c.records);
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(err, c.message);
            // A refusal also drops the records taken before the bad line. In the case "attached 1"
            // the first line is valid and was already in the list when the second one was refused.
            EXPECT_EQ(ks_cfgptr, nullptr);
        }
    }
}

// Messages that share their default text are told apart by their catalogue
// numbers: a catalogue of the test's own gives each a text of its own.
TEST_F(config_file_test, messages_carry_their_own_numbers) {
    // Message number n is line n of the catalogue, hence index n - 1. The vector is long enough
    // for the highest number used here, 2666.
    std::vector<std::string> lines(2667);
    // The doubled backslash puts a backslash and an n into the catalogue, which keeps each message
    // on one physical line. The conversions must match the arguments of the call in number and
    // order: the line and the path here, but the path, the device and the volume from 2664 on.
    lines[2660 - 1] = "2660 %s %s\\n";
    lines[2661 - 1] = "2661 %s %s\\n";
    lines[2664 - 1] = "2664 %s %s %s\\n";
    lines[2665 - 1] = "2665 %s %s %s\\n";
    lines[2666 - 1] = "2666 %s %s %s\\n";
    fs::create_directories(real("/usr/lib/locale/xx_XX/LC_MESSAGES"));
    std::string catalogue;
    // Numbers without a text are written as empty lines. Leaving them out would shift the later
    // messages to other numbers.
    for (const auto& line : lines) catalogue += line + "\n";
    write_real("/usr/lib/locale/xx_XX/LC_MESSAGES/uxzrfs", catalogue);
    const char* saved = std::getenv("LC_ALL");
    // The value is copied before setenv runs, since setenv may invalidate the string that getenv
    // returned. Afterwards the pointer only tells whether the variable was set at all.
    const std::string saved_value = saved != nullptr ? saved : "";
    ::setenv("LC_ALL", "xx_XX", 1);
    // Goes after the change of locale, so that the messages below are looked up in the catalogue
    // just written and not in one used before.
    kest::catalogue_forget();

    struct number_case {
        const char* name;
        std::function<int()> run;
        std::string message;
    };
    // The first three cases end in a refused read and so leave the list empty. The last three rely
    // on that: with no record to find, each must report its own number.
    const std::vector<number_case> cases = {
        {"attached word", [this] { write_real("/etc/kest/config", "a b c maybe\n"); return ks_config_read(); },
         error_line("2661 a b c maybe /etc/kest/config")},
        {"field count", [this] { write_real("/etc/kest/config", "a b yes\n"); return ks_config_read(); },
         error_line("2660 a b yes /etc/kest/config")},
        {"long field", [this] {
             write_real("/etc/kest/config", std::string(64, 'f') + " b c yes\n");
             return ks_config_read();
         }, error_line("2660 " + std::string(64, 'f') + " b c yes /etc/kest/config")},
        {"remove", [] { return ks_config_rm("g", "/dev/kest/zrlog3", "v"); },
         error_line("2664 /etc/kest/config zrlog3 v")},
        {"mark", [] { return ks_config_mnt("g", "/dev/kest/zrlog3", "v"); },
         error_line("2665 /etc/kest/config zrlog3 v")},
        {"unmark", [] { return ks_config_umnt("g", "/dev/kest/zrlog3", "v"); },
         error_line("2666 /etc/kest/config zrlog3 v")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.run(), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
    if (saved != nullptr) {
        ::setenv("LC_ALL", saved_value.c_str(), 1);
    } else {
        ::unsetenv("LC_ALL");
    }
    // The locale has been put back by now, so later tests get the default texts again.
    kest::catalogue_forget();
}

TEST_F(config_file_test, no_file_is_an_empty_list) {
    // This record shows that the read empties the list even when there is no file. It also counts
    // as a change, which ks_config_free() inside the read sets back to zero. Otherwise the write
    // below would create a file.
    ks_config_add("dg1", "/dev/kest/zrlog1", "/dev/zr/rdsk/dg1/v", 0);
    EXPECT_EQ(ks_config_read(), 0);
    EXPECT_EQ(ks_cfgptr, nullptr);
    // Nothing to write either: an empty list just read is unchanged.
    EXPECT_EQ(ks_config_write(), 0);
    EXPECT_FALSE(exists_real("/etc/kest/config"));
}

TEST_F(config_file_test, backup_without_file_is_refused_and_left_alone) {
    // With the file absent, the reader looks for the backup before it accepts an empty list. It
    // only examines the backup and must neither use its records nor rename it into place.
    write_real("/etc/kest/config.bak", rec1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ks_config_read(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              error_line("Cannot open file /etc/kest/config"));
    EXPECT_EQ(ks_cfgptr, nullptr);
    EXPECT_FALSE(exists_real("/etc/kest/config"));
    EXPECT_EQ(read_real("/etc/kest/config.bak"), rec1);
}

// The reader's calls are: stat of the file, fopen, then one fgets per piece.
// Neither a file that cannot be looked at nor a failed read passes for a
// missing file or its end: the list would lack records that the next rewrite
// would then drop.
TEST_F(config_file_test, failures_while_reading_are_refusals) {
    struct fail_case {
        const char* name;
        std::uint64_t call;
        std::string message;
    };
    // When fopen fails, ks_config_read() returns without printing, so that message comes from
    // ks_fopen(). Call 3 reads the first line and call 4 fails on the second, when one record is
    // already in the list and has to be dropped again.
    const std::vector<fail_case> cases = {
        {"stat", 1, error_line("Cannot open file /etc/kest/config")},
        {"fopen", 2, error_line("Cannot open file /etc/kest/config")},
        {"second line", 4, error_line("Problem reading file /etc/kest/config: Input/output error")},
    };
    write_real("/etc/kest/config", rec1 + rec2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fail_at(c.call);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ks_config_read(), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(ks_cfgptr, nullptr);
    }
}

// The record lines as the column format lays them out, written out by hand.
TEST_F(config_file_test, write_lays_out_header_and_records) {
    // The records cover the three ways a column can come out: padded (a 16-character device in 17
    // columns), filled exactly (the 17 characters of zrlog12), and overrun (a disk group of 15
    // characters in 12 columns and a volume path longer than 30).
    write_real("/etc/kest/config",
        "None /dev/kest/zrlog1 /dev/rdsk/c0t0d0s4 no\n"
        "dg1 /dev/kest/zrlog12 /dev/zr/rdsk/dg1/vol01 no\n"
        "averyverylongdg /dev/kest/zrlog3 /dev/zr/rdsk/averyverylongdg/"
        "a_volume_name_of_length_30_xx no\n");
    ASSERT_EQ(ks_config_read(), 0);
    // Besides changing a flag, this raises the change count. Without a change ks_config_write()
    // would return at once and the text checked below would be the input itself.
    ASSERT_EQ(ks_config_mnt("dg1", "/dev/kest/zrlog12", "/dev/zr/rdsk/dg1/vol01"), 0);
    ASSERT_EQ(ks_config_write(), 0);

    const std::string text = read_real("/etc/kest/config");
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // 28 header lines and one line for each of the three records.
    ASSERT_EQ(lines.size(), 31u);
    EXPECT_EQ(lines[0], "#");
    for (int i = 0; i < 28; ++i) EXPECT_EQ(lines[i].substr(0, 1), "#") << "line " << i + 1;
    const std::vector<std::string> fixed = {
        "#",
        "#",
        "# This file should not be edited manually, it is managed by the",
        "# Kestrel administrative commands",
        "#",
        "#",
        "#Disk\t\tKest\t\t\tKest\t\t\t\tAttached",
        "#group\t\tdevice\t\t\tdevice",
        "#",
    };
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 19, lines.begin() + 28), fixed);
    EXPECT_EQ(lines[28], "None        \t/dev/kest/zrlog1 \t/dev/rdsk/c0t0d0s4            \tno");
    EXPECT_EQ(lines[29], "dg1         \t/dev/kest/zrlog12\t/dev/zr/rdsk/dg1/vol01        \tyes");
    // A value wider than its column is written whole and followed by the tab alone. Cutting it
    // would make the record read back as a different triple.
    EXPECT_EQ(lines[30],
              "averyverylongdg\t/dev/kest/zrlog3 \t/dev/zr/rdsk/averyverylongdg/"
              "a_volume_name_of_length_30_xx\tno");
    // std::getline gives the same last line with or without a newline at the end, so the newline
    // is checked on the text itself.
    EXPECT_EQ(text.back(), '\n');

    // What was written reads back as the same list.
    const auto before = list_lines();
    // The padding before each tab reads as part of one separator, so the fields come back without
    // trailing blanks, and "None" comes back as an empty disk group.
    ASSERT_EQ(ks_config_read(), 0);
    EXPECT_EQ(list_lines(), before);
}

TEST_F(config_file_test, unchanged_list_touches_nothing) {
    write_real("/etc/kest/config", rec1 + rec2);
    ASSERT_EQ(ks_config_read(), 0);
    const ino_t before = inode("/etc/kest/config");
    // ks_config_write() tests the change count before anything else, so a zero count must cost no
    // host call at all.
    const auto n = calls();
    EXPECT_EQ(ks_config_write(), 0);
    EXPECT_EQ(calls(), n);  // not even a look at the file
    EXPECT_EQ(inode("/etc/kest/config"), before);
    EXPECT_FALSE(exists_real("/etc/kest/config.bak"));
    EXPECT_FALSE(exists_real("/etc/kest/config.new"));
}

TEST_F(config_file_test, rewrite_makes_a_new_file_and_leaves_nothing_else) {
    write_real("/etc/kest/config", rec1 + rec2);
    // Another name of the old file keeps the old contents: it is never
    // truncated and written over.
    fs::create_hard_link(real("/etc/kest/config"), real("/old_config"));
    ASSERT_EQ(ks_config_read(), 0);
    ASSERT_EQ(ks_config_umnt("dg2", "/dev/kest/zrlog2", "/dev/zr/rdsk/dg2/vol02"), 0);
    // Group write and all access for others are masked out, so the 0666 asked for at creation
    // becomes 0640. The mask belongs to the whole process and is put back right after the write.
    const mode_t old_mask = ::umask(027);
    EXPECT_EQ(ks_config_write(), 0);
    ::umask(old_mask);
    EXPECT_EQ(read_real("/old_config"), rec1 + rec2);
    // The rename moved the name to the new file, while the hard link still leads to the old one.
    EXPECT_NE(inode("/etc/kest/config"), inode("/old_config"));
    EXPECT_NE(read_real("/etc/kest/config").find("/dev/zr/rdsk/dg2/vol02        \tno\n"),
              std::string::npos);
    EXPECT_FALSE(exists_real("/etc/kest/config.bak"));
    EXPECT_FALSE(exists_real("/etc/kest/config.new"));
    struct stat st {};
    ASSERT_EQ(::stat(real("/etc/kest/config").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // 0666 under the file mode mask

    // The change count survives the write: a second write writes again.
    const ino_t first = inode("/etc/kest/config");
    EXPECT_EQ(ks_config_write(), 0);
    EXPECT_NE(inode("/etc/kest/config"), first);
}

TEST_F(config_file_test, first_write_creates_the_file) {
    // With no file to keep, the write makes no link and has no backup to remove. It also shows
    // that a null disk group is stored as empty and written as "None".
    ks_config_add(nullptr, "/dev/kest/zrlog1", "/dev/rdsk/c0t0d0s4", 1);
    EXPECT_EQ(ks_config_write(), 0);
    const std::string text = read_real("/etc/kest/config");
    EXPECT_NE(text.find("None        \t/dev/kest/zrlog1 \t/dev/rdsk/c0t0d0s4            \tyes\n"),
              std::string::npos);
    EXPECT_FALSE(exists_real("/etc/kest/config.bak"));
}

TEST_F(config_file_test, leftover_backup_stops_the_write) {
    write_real("/etc/kest/config", rec1);
    write_real("/etc/kest/config.bak", "older\n");
    // A backup beside an existing file does not disturb the reader, which looks for one only when
    // the file is absent.
    ASSERT_EQ(ks_config_read(), 0);
    ASSERT_EQ(ks_config_mnt("dg1", "/dev/kest/zrlog1", "/dev/zr/rdsk/dg1/vol01"), 0);
    testing::internal::CaptureStderr();
    // link() does not replace an existing name, so the write stops before the rename. The guard
    // removes config.new on the way out, but the backup was not yet watched, so the older one
    // stays as it was.
    EXPECT_EQ(ks_config_write(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              error_line("Cannot link file /etc/kest/config to /etc/kest/config.bak"));
    EXPECT_EQ(read_real("/etc/kest/config"), rec1);
    EXPECT_EQ(read_real("/etc/kest/config.bak"), "older\n");
    EXPECT_FALSE(exists_real("/etc/kest/config.new"));

    // Once the administrator has removed it, the same run's write succeeds.
    fs::remove(real("/etc/kest/config.bak"));
    // The failed write left both the list and the change count alone, so the same change is
    // written now without being made again.
    EXPECT_EQ(ks_config_write(), 0);
    ASSERT_EQ(ks_config_read(), 0);
    EXPECT_EQ(list_lines(), std::vector<std::string>{"dg1|/dev/kest/zrlog1|/dev/zr/rdsk/dg1/vol01|1"});
}

TEST_F(config_file_test, leftover_new_file_is_replaced) {
    write_real("/etc/kest/config", rec1);
    write_real("/etc/kest/config.new", "half a fi");
    ASSERT_EQ(ks_config_read(), 0);
    ASSERT_EQ(ks_config_mnt("dg1", "/dev/kest/zrlog1", "/dev/zr/rdsk/dg1/vol01"), 0);
    // The leftover is unlinked first, because the new file is created with O_EXCL and the open
    // would fail on an existing name. Its half-written contents therefore cannot end up in the
    // result.
    EXPECT_EQ(ks_config_write(), 0);
    EXPECT_FALSE(exists_real("/etc/kest/config.new"));
    ASSERT_EQ(ks_config_read(), 0);
    EXPECT_EQ(list_lines(), std::vector<std::string>{"dg1|/dev/kest/zrlog1|/dev/zr/rdsk/dg1/vol01|1"});
}

// Every host call of a rewrite failing in turn: a failure leaves the old file
// and nothing of the run's own, a call that does not matter lets it succeed.
TEST_F(config_file_test, each_failing_call_of_a_rewrite) {
    const std::string old_text = rec1 + rec2;
    int failures = 0;
    int successes = 0;
    // Each round prepares the same file and list again and then lets the next call of the write
    // fail. The loop has no fixed end, so it still tries every call if the write gains or loses
    // one, though the totals below must then be adapted.
    for (std::uint64_t n = 1;; ++n) {
        SCOPED_TRACE("call " + std::to_string(n));
        write_real("/etc/kest/config", old_text);
        // Turns off the failure of the round before, so that the read and the mark that prepare
        // this one cannot meet it.
        fail_at(0);
        ASSERT_EQ(ks_config_read(), 0);
        ASSERT_EQ(ks_config_mnt("dg1", "/dev/kest/zrlog1", "/dev/zr/rdsk/dg1/vol01"), 0);
        const auto expected = list_lines();
        // Armed only now, so that n counts the calls of the write and not those of the read above.
        fail_at(n);
        testing::internal::CaptureStderr();
        const int result = ks_config_write();
        const std::string err = testing::internal::GetCapturedStderr();
        // Has to be taken before fail_at(0) below, which starts the count again.
        const bool reached = host_calls() >= n;
        // Holds for successes and failures alike. After a failure past the rename, the backup is
        // gone because it was renamed back over the file.
        EXPECT_FALSE(exists_real("/etc/kest/config.new"));
        EXPECT_FALSE(exists_real("/etc/kest/config.bak"));
        if (result == 0) {
            EXPECT_EQ(err, "");
            ++successes;
        } else {
            EXPECT_EQ(result, 1);
            // Call 3, creating the new file, gives the second message and call 7, making the link,
            // the third. The other failures that matter give the first.
            EXPECT_TRUE(err == error_line("Problem writing file /etc/kest/config") ||
                        err == error_line("Cannot open file /etc/kest/config") ||
                        err == error_line("Cannot link file /etc/kest/config to "
                                          "/etc/kest/config.bak"))
                << err;
            // For calls 9, 10 and 12 the new contents were already in place, so the old text can
            // be here only because the write brought it back from the backup.
            EXPECT_EQ(read_real("/etc/kest/config"), old_text);
            ++failures;
        }
        fail_at(0);
        if (result == 0) {
            // A reported success must mean that the change is in the file, also in the rounds
            // where an unimportant call failed.
            ASSERT_EQ(ks_config_read(), 0);
            EXPECT_EQ(list_lines(), expected);
        }
        if (!reached) break;  // the write made fewer than n calls: all were tried
    }
    // stat, unlink, open, write, fsync, close, link, rename, open, fsync,
    // close, unlink: only the first unlink and the directory's close do not
    // matter.
    EXPECT_EQ(failures, 10);
    EXPECT_EQ(successes, 3);  // the two that do not matter, and the run past the last call
}

TEST_F(config_file_test, missing_records_are_reported_with_the_device_base_name) {
    ks_config_add("dg1", "/dev/kest/zrlog1", "/dev/zr/rdsk/dg1/vol01", 0);
    struct op_case {
        int (*op)(const char*, const char*, const char*);
        const char* number_text;
    };
    const std::vector<op_case> ops = {
        {ks_config_rm, "file /etc/kest/config: Kestrel device zrlog1 Kestrel volume "
                       "/dev/zr/rdsk/dg1/vol02 does not exist"},
        {ks_config_mnt, "file /etc/kest/config: Kestrel device zrlog1 Kestrel volume "
                        "/dev/zr/rdsk/dg1/vol02 does not exist"},
        {ks_config_umnt, "file /etc/kest/config: Kestrel device zrlog1 Kestrel volume "
                         "/dev/zr/rdsk/dg1/vol02 does not exist"},
    };
    for (const auto& c : ops) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.op("dg1", "/dev/kest/zrlog1", "/dev/zr/rdsk/dg1/vol02"), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), error_line(c.number_text));
    }
    // None of the three failed operations may have added, removed or altered a record.
    EXPECT_EQ(list_lines(), std::vector<std::string>{"dg1|/dev/kest/zrlog1|/dev/zr/rdsk/dg1/vol01|0"});
    // Matching is exact and case-sensitive in every field.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ks_config_mnt("DG1", "/dev/kest/zrlog1", "/dev/zr/rdsk/dg1/vol01"), 1);
    // The messages show the device by its base name, but a lookup needs the full path as it was
    // stored.
    EXPECT_EQ(ks_config_mnt("dg1", "zrlog1", "/dev/zr/rdsk/dg1/vol01"), 1);
    testing::internal::GetCapturedStderr();
    // Removing from an empty list reports too.
    ks_config_free();
    testing::internal::CaptureStderr();
    EXPECT_EQ(ks_config_rm("dg1", "/dev/kest/zrlog1", "/dev/zr/rdsk/dg1/vol01"), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Kestrel device zrlog1"),
              std::string::npos);
}

TEST_F(config_file_test, none_and_null_are_no_disk_group) {
    // "None" and null become the empty string before the lookup and may stand for each other, as
    // the calls below do on purpose. "none" differs in case, is compared exactly, and so is a disk
    // group of its own.
    ks_config_add("None", "d1", "l1", 0);
    ks_config_add(nullptr, "d2", "l2", 0);
    ks_config_add("none", "d3", "l3", 0);
    EXPECT_EQ(ks_config_mnt(nullptr, "d1", "l1"), 0);
    EXPECT_EQ(ks_config_mnt("", "d2", "l2"), 0);
    EXPECT_EQ(ks_config_mnt("none", "d3", "l3"), 0);
    testing::internal::CaptureStderr();
    // "None" asks for a record without a disk group, but d3 was stored under the group "none", so
    // there is nothing to mark.
    EXPECT_EQ(ks_config_mnt("None", "d3", "l3"), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(list_lines(), (std::vector<std::string>{"|d1|l1|1", "|d2|l2|1", "none|d3|l3|1"}));
    // This is the first record of the list, so removing it has to move ks_cfgptr on to the next
    // one.
    EXPECT_EQ(ks_config_rm("None", "d1", "l1"), 0);
    EXPECT_EQ(list_lines(), (std::vector<std::string>{"|d2|l2|1", "none|d3|l3|1"}));
}

// Each change counts, even one that leaves a flag as it was; reading and
// freeing start the count afresh.
TEST_F(config_file_test, change_count_decides_whether_to_write) {
    write_real("/etc/kest/config", rec2);
    struct count_case {
        const char* name;
        void (*change)();
        bool writes;
    };
    // In the last case the list is empty when the write is called. If freeing did not clear the
    // count, the write would replace the file with one that holds no records.
    const std::vector<count_case> cases = {
        {"nothing", [] {}, false},
        {"mark already attached", [] {
             ks_config_mnt("dg2", "/dev/kest/zrlog2", "/dev/zr/rdsk/dg2/vol02");
         }, true},
        {"add the same triple with the same flag", [] {
             ks_config_add("dg2", "/dev/kest/zrlog2", "/dev/zr/rdsk/dg2/vol02", 1);
         }, true},
        {"explicit change", [] { ks_config_mod(); }, true},
        {"change then free", [] {
             ks_config_mod();
             ks_config_free();
         }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reading starts the round with a count of zero, whatever the case before it did.
        ASSERT_EQ(ks_config_read(), 0);
        c.change();
        const ino_t before = inode("/etc/kest/config");
        EXPECT_EQ(ks_config_write(), 0);
        EXPECT_EQ(inode("/etc/kest/config") != before, c.writes);
    }
}

// Many short lines (more records than the file's size suggests) and long
// ones: every record is read, found and written back in order.
TEST_F(config_file_test, large_files_read_whole) {
    // Without padding the file has 37901 bytes, and 37901 / 64 gives a hint of 592 records. The
    // index starts with 2048 slots and must double twice, at records 1025 and 2049, to hold 3000.
    // With 150 blanks more per line the hint is 7623, the table starts at 16384 slots and does not
    // grow. The padded lines still fit the line buffer in one piece.
    for (const std::string& pad : {std::string(), std::string(150, ' ')}) {
        SCOPED_TRACE(pad.size());
        std::string text;
        for (int i = 0; i < 3000; ++i) {
            text += "g d l" + std::to_string(i) + pad + " no\n";
        }
        text += "g d l7 yes\n";  // a repeat changes the earlier record only
        write_real("/etc/kest/config", text);
        ASSERT_EQ(ks_config_read(), 0);
        const auto lines = list_lines();
        ASSERT_EQ(lines.size(), 3000u);
        EXPECT_EQ(lines[7], "g|d|l7|1");
        EXPECT_EQ(lines[2999], "g|d|l2999|0");
        // Steps of seven keep the wanted record from being the one next to the last found, so
        // these lookups go through the hash table and not the shortcut for neighbours.
        for (int i = 0; i < 3000; i += 7) {
            EXPECT_EQ(ks_config_mnt("g", "d", ("l" + std::to_string(i)).c_str()), 0);
        }
        // A record takes at least 65 characters, so 3000 of them exceed 195000 bytes and
        // write_all() needs three pieces or more of at most 65536 bytes.
        ASSERT_EQ(ks_config_write(), 0);
        ASSERT_EQ(ks_config_read(), 0);
        // 14 is a multiple of seven and was marked attached; 15 is not and keeps its flag. This
        // also shows that the flags went to the right records.
        EXPECT_EQ(list_lines()[14], "g|d|l14|1");
        EXPECT_EQ(list_lines()[15], "g|d|l15|0");
    }
}

// The file's size is no count of its records: a sparse file of 1 GiB holds
// none, and reading it must not set memory aside for millions.
TEST_F(config_file_test, size_of_a_sparse_file_reserves_little) {
    write_real("/etc/kest/config", rec1);
    fs::resize_file(real("/etc/kest/config"), std::uintmax_t{1} << 30);
    struct rusage before {};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &before), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ks_config_read(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), invalid(""));
    struct rusage after {};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &after), 0);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes more at the peak";
}

TEST_F(config_file_test, free_releases_every_record) {
    // The counter is compared with its value at the start and not with zero, since memory may be
    // held elsewhere in the process.
    const int before = ks_memused;
    for (int i = 0; i < 50; ++i) ks_config_add("dg", "dev", ("l" + std::to_string(i)).c_str(), 0);
    EXPECT_GT(ks_memused, before);
    ks_config_free();
    // The second call finds an empty list and must not release anything twice, which would bring
    // the counter below its starting value.
    ks_config_free();
    EXPECT_EQ(ks_memused, before);
    EXPECT_EQ(ks_cfgptr, nullptr);
}

TEST_F(config_file_test, oversized_text_is_not_added) {
    // One character too many, tried in each field in turn. Such a text is refused because
    // copy_field() would cut it to 63 characters, and two different paths could then become the
    // same triple.
    const std::string f64(64, 'f');
    EXPECT_EQ(ks_config_add(f64.c_str(), "d", "l", 0), nullptr);
    EXPECT_EQ(ks_config_add("g", f64.c_str(), "l", 0), nullptr);
    EXPECT_EQ(ks_config_add("g", "d", f64.c_str(), 0), nullptr);
    EXPECT_EQ(ks_cfgptr, nullptr);
}

// The list against a plain model under a random mix of operations: order,
// uniqueness and the records found stay those of a list walked from its head.
TEST_F(config_file_test, list_follows_a_model_under_random_operations) {
    // A fixed seed makes every run perform the same operations, so a failing step can be
    // reproduced.
    std::mt19937 random(12345);
    std::vector<std::string> model;  // "dg|dev|log|flag"
    // Cuts the flag off and leaves the triple, which is what identifies a record.
    const auto key = [](const std::string& line) { return line.substr(0, line.rfind('|')); };
    for (int step = 0; step < 4000; ++step) {
        // Four groups (counting none), four devices and five volumes give only 80 triples, so
        // repeats, hits and misses all occur often in 4000 steps.
        const std::string dg = random() % 4 == 0 ? "None" : "g" + std::to_string(random() % 3);
        const std::string dev = "/dev/kest/zrlog" + std::to_string(random() % 4);
        const std::string log = "l" + std::to_string(random() % 5);
        // The model holds the disk group as the list stores it, while the calls below are given
        // "None".
        const std::string stored = dg == "None" ? "" : dg;
        const std::string k = stored + "|" + dev + "|" + log;
        auto it = std::find_if(model.begin(), model.end(),
                               [&](const std::string& line) { return key(line) == k; });
        // Operations on missing records print messages. They are expected here and are thrown away
        // after the switch.
        testing::internal::CaptureStderr();
        switch (random() % 6) {
            case 5: {
                // A walk that looks up each record in turn, as the procedures
                // that mark every record of a device do, removing some on the way.
                std::size_t m = 0;
                for (ks_cfgrec* r = ks_cfgptr; r != nullptr; ++m) {
                    // Taken before the operation, because ks_config_rm() releases the record and
                    // its link with it.
                    ks_cfgrec* next = r->cfg_next;
                    const std::string rdg = r->cfg_dg, rdev = r->cfg_dev, rlog = r->cfg_log;
                    const auto choice = random() % 3;
                    if (choice == 0) {
                        ASSERT_EQ(ks_config_rm(rdg.c_str(), rdev.c_str(), rlog.c_str()), 0);
                        // Erasing moves the next line to position m, so m must not advance in this
                        // round: the decrement cancels the ++m of the loop. At m = 0 the unsigned
                        // value wraps round and the increment brings it back to 0.
                        model.erase(model.begin() + static_cast<long>(m--));
                    } else {
                        const int flag = choice == 1 ? 1 : 0;
                        ASSERT_EQ((flag ? ks_config_mnt : ks_config_umnt)(rdg.c_str(), rdev.c_str(),
                                                                          rlog.c_str()),
                                  0);
                        // The line keeps its place, since marking a record does not move it in the
                        // list.
                        model[m] = key(model[m]) + "|" + std::to_string(flag);
                    }
                    r = next;
                }
                break;
            }
            case 0:
            case 1: {
                const int flag = static_cast<int>(random() % 2);
                ks_cfgrec* r = ks_config_add(dg.c_str(), dev.c_str(), log.c_str(), flag);
                ASSERT_NE(r, nullptr);
                EXPECT_EQ(r->cfg_attached, flag);
                if (it != model.end()) {
                    *it = k + "|" + std::to_string(flag);
                } else {
                    // New records go to the end of the list, while an existing one is changed
                    // where it stands.
                    model.push_back(k + "|" + std::to_string(flag));
                }
                break;
            }
            case 2:
                EXPECT_EQ(ks_config_rm(dg.c_str(), dev.c_str(), log.c_str()),
                          it != model.end() ? 0 : 1);
                if (it != model.end()) model.erase(it);
                break;
            case 3:
                EXPECT_EQ(ks_config_mnt(dg.c_str(), dev.c_str(), log.c_str()),
                          it != model.end() ? 0 : 1);
                if (it != model.end()) *it = k + "|1";
                break;
            default:
                EXPECT_EQ(ks_config_umnt(dg.c_str(), dev.c_str(), log.c_str()),
                          it != model.end() ? 0 : 1);
                if (it != model.end()) *it = k + "|0";
                break;
        }
        testing::internal::GetCapturedStderr();
        // Compared after every step, so a broken link or a stale index entry shows up at the
        // operation that caused it and not thousands of steps later.
        ASSERT_EQ(list_lines(), model) << "after step " << step;
        // Every thousandth step empties both, so the index is also tried when it is filled again
        // after ks_config_free().
        if (step % 1000 == 999) {
            ks_config_free();
            model.clear();
        }
    }
}

}  // namespace
