// The mount table reader on table files written by hand into a simulated host.
#include "fslib/mount_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/mount_fixture.h"

namespace {

class mount_table_test : public kest::test::mount_fixture {
protected:
    // The results of getmntent up to the end or the first error: an entry as
    // its five fields joined by '|', an error as "error N". Two more calls
    // after an error must report it again.
    std::vector<std::string> listing(const std::string& text) {
        write_mnttab(text);
        mount_table table;
        EXPECT_TRUE(table.is_open());
        std::vector<std::string> out;
        mnttab e{};
        for (;;) {
            const int r = table.getmntent(&e);
            if (r == mnt_end) return out;
            if (r != mnt_entry) {
                out.push_back("error " + std::to_string(r));
                EXPECT_EQ(table.getmntent(&e), r);
                EXPECT_EQ(table.getmntent(&e), r);
                return out;
            }
            out.push_back(std::string(e.mnt_special) + "|" + e.mnt_mountp + "|" + e.mnt_fstype +
                          "|" + e.mnt_mntopts + "|" + e.mnt_time);
        }
    }
};

TEST_F(mount_table_test, lines_of_five_tab_separated_fields_are_entries) {
    using v = std::vector<std::string>;
    const std::string ok = "/dev/zr/dsk/dg1/a\t/mnt/a\tzrfs\trw,suid\t1700000000\n";
    const std::string line_1022 = "/d\t/m\tzrfs\t" + std::string(1022 - 16, 'o') + "\t1234\n";
    const std::string line_1023 = "/d\t/m\tzrfs\t" + std::string(1023 - 16, 'o') + "\t1234\n";
    ASSERT_EQ(line_1022.size(), 1023u);
    struct listing_case {
        std::string text;
        v want;
    } cases[] = {
        {"", {}},
        {ok, {"/dev/zr/dsk/dg1/a|/mnt/a|zrfs|rw,suid|1700000000"}},
        // A last line without its newline, and empty fields, are entries.
        {"/d\t/m\tufs\t\t1", {"/d|/m|ufs||1"}},
        {"a\tb\tc\td\n" + ok, {"error 3"}},
        {"a\tb\tc\td\te\tf\n" + ok, {"error 2"}},
        {"\n" + ok, {"error 3"}},
        {line_1022 + ok,
         {"/d|/m|zrfs|" + std::string(1022 - 16, 'o') + "|1234",
          "/dev/zr/dsk/dg1/a|/mnt/a|zrfs|rw,suid|1700000000"}},
        // The tail of the long line would read as an entry: the error stays.
        {line_1023 + ok, {"error 1"}},
        {ok + "a\tb\n" + ok, {"/dev/zr/dsk/dg1/a|/mnt/a|zrfs|rw,suid|1700000000", "error 3"}},
    };
    for (const listing_case& c : cases) {
        EXPECT_EQ(listing(c.text), c.want) << c.text;
    }
}

// The longest line the reader takes is the one the simulated host's mounts
// may write: 1023 bytes with its newline.
TEST_F(mount_table_test, a_line_of_the_greatest_length_and_one_byte_more) {
    using v = std::vector<std::string>;
    ASSERT_EQ(kest::mnttab_line_max, 1023u);
    ASSERT_EQ(static_cast<std::size_t>(mnt_line_max), kest::mnttab_line_max + 1);
    const std::string ok = "/dev/zr/dsk/dg1/a\t/mnt/a\tzrfs\trw\t1700000000\n";
    const std::string ok_entry = "/dev/zr/dsk/dg1/a|/mnt/a|zrfs|rw|1700000000";
    // A line of n bytes, its newline included when it has one.
    const auto line_of = [](std::size_t n, bool newline) {
        const std::string head = "/d\t/m\tzrfs\t";
        const std::string tail = std::string("\t1234") + (newline ? "\n" : "");
        return head + std::string(n - head.size() - tail.size(), 'o') + tail;
    };
    const auto entry_of = [](const std::string& line) {
        std::string e = line.substr(0, line.find_last_not_of('\n') + 1);
        std::replace(e.begin(), e.end(), '\t', '|');
        return e;
    };
    const std::string longest = line_of(kest::mnttab_line_max, true);
    const std::string too_long = line_of(kest::mnttab_line_max + 1, true);
    ASSERT_EQ(longest.size(), 1023u);
    ASSERT_EQ(too_long.size(), 1024u);
    // A last line without its newline: whole while the buffer holds it and
    // its terminator with a byte to spare, too long when it fills the buffer.
    const std::string last = line_of(kest::mnttab_line_max - 1, false);
    const std::string last_filling = line_of(kest::mnttab_line_max, false);
    struct length_case {
        std::string text;
        v want;
    } cases[] = {
        {longest + ok, {entry_of(longest), ok_entry}},
        {too_long + ok, {"error 1"}},
        {ok + too_long + ok, {ok_entry, "error 1"}},
        {ok + last, {ok_entry, entry_of(last)}},
        {ok + last_filling, {ok_entry, "error 1"}},
    };
    for (const length_case& c : cases) {
        EXPECT_EQ(listing(c.text), c.want) << c.text.size();
    }
}

// A NUL byte is no character of any entry: a line holding one is an error
// that ends the listing, whether it stands first, last, before the newline or
// in a line too long for the buffer, whose tail (or text behind the NUL) never
// becomes an entry.
TEST_F(mount_table_test, a_line_holding_a_nul_ends_the_listing) {
    using v = std::vector<std::string>;
    const std::string ok = "/dev/zr/dsk/dg1/a\t/mnt/a\tzrfs\trw\t1700000000\n";
    const std::string ok_entry = "/dev/zr/dsk/dg1/a|/mnt/a|zrfs|rw|1700000000";
    const std::string nul(1, '\0');
    const std::string evil = "/dev/dsk/evil\t/mnt/e\tzrfs\trw\t1\n";
    // An entry, a NUL, and filling up to n bytes.
    const auto padded = [&](std::size_t n) {
        const std::string head = "/dev/dsk/a\t/m\tzrfs\trw\t1" + nul;
        return head + std::string(n - head.size(), 'x');
    };
    struct nul_case {
        std::string text;
        v want;
    } cases[] = {
        {"a\tb\tc\td\te" + nul + "f\tg\th\ti\tj\n" + ok, {"error 4"}},
        {ok + "a\tb\tc\td\te" + nul + "\n" + ok, {ok_entry, "error 4"}},
        {nul + ok, {"error 4"}},
        {nul + "\n" + ok, {"error 4"}},
        {ok + "a\tb\tc\td\te" + nul + "x", {ok_entry, "error 4"}},
        {ok + "a\tb\tc\td\te" + nul, {ok_entry, "error 4"}},
        {ok + nul, {ok_entry, "error 4"}},
        // The buffer fills before the line ends; the evil entry is its tail.
        {padded(kest::mnttab_line_max) + evil + ok, {"error 1"}},
        {padded(kest::mnttab_line_max - 1) + "\n" + evil, {"error 4"}},
        {padded(100) + "\n" + evil, {"error 4"}},
    };
    for (const nul_case& c : cases) {
        EXPECT_EQ(listing(c.text), c.want) << c.text;
    }
}

TEST_F(mount_table_test, getmntany_compares_the_fields_set_and_stops_at_an_error) {
    write_mnttab(
        "/dev/a\t/mnt/x\tufs\trw\t1\n"
        "/dev/b\t/mnt/x\tzrfs\trw\t2\n"
        "/dev/c\t/mnt/x\tzrfs\tro\t3\n"
        "bad line\n"
        "/dev/d\t/mnt/y\tzrfs\trw\t4\n");
    struct any_case {
        const char* mountp;
        const char* fstype;
        const char* options;
        int want;
        const char* special;
    } cases[] = {
        {"/mnt/x", nullptr, nullptr, mnt_entry, "/dev/a"},
        {"/mnt/x", "zrfs", nullptr, mnt_entry, "/dev/b"},
        {"/mnt/x", "zrfs", "ro", mnt_entry, "/dev/c"},
        {"/mnt/x/", nullptr, nullptr, MNT_TOOFEW, nullptr},
        // Behind the malformed line nothing is found.
        {"/mnt/y", nullptr, nullptr, MNT_TOOFEW, nullptr},
    };
    for (const any_case& c : cases) {
        mount_table table;
        mnttab ref{};
        ref.mnt_mountp = const_cast<char*>(c.mountp);
        ref.mnt_fstype = const_cast<char*>(c.fstype);
        ref.mnt_mntopts = const_cast<char*>(c.options);
        mnttab e{};
        ASSERT_EQ(table.getmntany(&e, ref), c.want) << c.mountp;
        if (c.special != nullptr) {
            EXPECT_STREQ(e.mnt_special, c.special);
        }
    }
}

TEST_F(mount_table_test, a_missing_table_is_not_open_and_ends_at_once) {
    std::remove(real("/etc/mnttab").c_str());
    mount_table table;
    EXPECT_FALSE(table.is_open());
    mnttab e{};
    EXPECT_EQ(table.getmntent(&e), mnt_end);
}

}  // namespace
