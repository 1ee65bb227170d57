// The simulated host's mounts: /etc/mnttab entries, the records, refusals and
// the overrides of mountset.
#include "host/sim/mount_records.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "host/sim/node_table.h"
#include "tests/support/sim_host_fixture.h"

namespace kest::sim {
namespace {

// Gives the tests a short way to mount under the fixture's root_ and to read the mount table back
// as lines. The tests look at results from two sides, the real text of /etc/mnttab and the records
// that find_mount and load_mounts return, so a difference between the two shows up.
class mount_records_test : public test::sim_host_fixture {
protected:
    // Fills a record and returns what add_mount answers, with error passed straight through. The
    // type comes last because most calls here leave it at its default.
    bool mount(const std::string& special, const std::string& dir, const std::string& options,
               std::string* error, const std::string& type = "zrfs") {
        mount_record m;
        m.special = special;
        m.dir = dir;
        m.type = type;
        m.options = options;
        return add_mount(root_, m, error);
    }
    // Splits the real table at newlines. A final newline adds no empty line, so "a\n" gives one
    // line, while a last line without one still counts: "a\nb" gives two.
    std::vector<std::string> mnttab_lines() const {
        std::vector<std::string> lines;
        const std::string text = read_real("/etc/mnttab");
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\n', start);
            // On a last line without a newline end is npos, and npos - start is still at least the
            // length left, so substr stops at the end of the text.
            lines.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }
};

TEST_F(mount_records_test, mount_writes_the_entry_makes_the_directory_and_umount_removes_it) {
    std::string error;
    // The entry carries the time of the mount, so the clock is read on both sides of the call and
    // the entry must fall between the two readings.
    const auto before = static_cast<long long>(std::time(nullptr));
    ASSERT_TRUE(mount("/dev/zr/dsk/dg1/vol1", "/mnt/a/b/", "ro,snapof=/mnt/x", &error)) << error;
    const auto after = static_cast<long long>(std::time(nullptr));
    struct stat st;
    ASSERT_EQ(::stat(real("/mnt/a/b").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    auto lines = mnttab_lines();
    ASSERT_EQ(lines.size(), 1u);
    // The directory is written without the trailing slash it was given. What follows the fourth
    // tab is the time, which varies from run to run and so is parsed instead of compared.
    const std::string head = "/dev/zr/dsk/dg1/vol1\t/mnt/a/b\tzrfs\tro,snapof=/mnt/x\t";
    ASSERT_EQ(lines[0].substr(0, head.size()), head);
    const long long time = std::stoll(lines[0].substr(head.size()));
    EXPECT_GE(time, before);
    EXPECT_LE(time, after);

    mount_record m;
    ASSERT_TRUE(find_mount(root_, "/mnt/a/b/", &m));
    EXPECT_EQ(m.dir, "/mnt/a/b");
    std::string snap;
    EXPECT_TRUE(m.snapshot_of(&snap));
    EXPECT_EQ(snap, "/mnt/x");

    // A hand-written table keeps its other lines, malformed or not, as they were.
    write_real("/etc/mnttab", "junk line\n" + lines[0] + "\nswap\t/tmp\ttmpfs\trw\t1");
    // The hand-written text ends without a newline, so the new entry must start a line of its own
    // and not run on from the swap line. That gives four lines: junk, vol1, swap and ufs.
    ASSERT_TRUE(mount("/dev/dsk/c0t0d0s4", "/mnt/ufs", "rw", &error, "ufs")) << error;
    lines = mnttab_lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "swap\t/tmp\ttmpfs\trw\t1");
    // The first 34 characters run up to the tab before the time: 17 + 8 + 3 + 2 for the fields and
    // 4 tabs.
    EXPECT_EQ(lines[3].substr(0, 34), "/dev/dsk/c0t0d0s4\t/mnt/ufs\tufs\trw\t");

    ASSERT_TRUE(remove_mount(root_, "/mnt/a/b", &error)) << error;
    // One entry goes and its neighbours stay in order, so the junk line is still first of the
    // three left.
    lines = mnttab_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "junk line");
    EXPECT_FALSE(find_mount(root_, "/mnt/a/b", &m));
    EXPECT_EQ(::stat(real("/mnt/a/b").c_str(), &st), 0) << "the directory stays";
    EXPECT_FALSE(remove_mount(root_, "/mnt/a/b", &error));
    EXPECT_NE(error.find("is not mounted"), std::string::npos) << error;
}

TEST_F(mount_records_test, refused_mounts_change_nothing) {
    std::string error;
    ASSERT_TRUE(mount("/dev/zr/dsk/dg1/vol1", "/mnt/fs1", "rw", &error)) << error;
    write_real("/mnt/file", "x");
    struct refusal {
        std::string special, dir, options, type, message;
    };
    // Each case breaks one rule against the same table, which already holds /mnt/fs1 and has a
    // plain file at /mnt/file. The first one has a trailing slash, so it is refused only if the
    // path is normalised before the comparison. The type of 17 characters is past the limit of 15.
    const refusal cases[] = {
        {"/dev/other", "/mnt/fs1/", "rw", "zrfs", "/mnt/fs1 is already mounted"},
        {"/dev/other", "/mnt/file", "rw", "zrfs", "exists and is not a directory"},
        {"/dev/other", "/dev/null", "rw", "zrfs", "is a device node"},
        {"/dev/other", "/mnt/x", "r\tw", "zrfs", "OPTIONS must be a text"},
        {"", "/mnt/x", "rw", "zrfs", "SPECIAL must be a text"},
        {"/dev/other", "/mnt/x", "rw", "averylongtypename", "at most 15 characters"},
        {std::string(1100, 's'), "/mnt/x", "rw", "zrfs",
         "longer than the 1023 the mount table's reader takes"},
    };
    // Taken after the one good mount, so the comparison at the end covers the whole text,
    // including the time of that entry.
    const std::string table = read_real("/etc/mnttab");
    for (const auto& c : cases) {
        EXPECT_FALSE(mount(c.special, c.dir, c.options, &error, c.type)) << c.dir;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // A successful mount makes its directory, so a refused one must fail before that step.
        // Four of the cases ask for /mnt/x, and none may leave it behind.
        EXPECT_FALSE(exists_real("/mnt/x")) << c.message;
    }
    EXPECT_EQ(read_real("/etc/mnttab"), table);
    std::vector<mount_record> all;
    ASSERT_TRUE(load_mounts(root_, &all, &error)) << error;
    EXPECT_EQ(all.size(), 1u);
}

TEST_F(mount_records_test, the_deepest_mount_holds_a_path) {
    std::string error;
    ASSERT_TRUE(mount("/dev/root", "/", "rw", &error, "ufs")) << error;
    ASSERT_TRUE(mount("/dev/a", "/mnt/fs", "rw", &error)) << error;
    ASSERT_TRUE(mount("/dev/b", "/mnt/fs/in", "rw", &error)) << error;
    // The match goes by whole path components: /mnt/fsx and /mnt/fs/inner share leading text with
    // a mount but lie outside it. Dots are resolved first, so /mnt/fs/in/../x becomes /mnt/fs/x
    // and belongs to /dev/a. The mount on / takes what no deeper one holds.
    const std::pair<std::string, std::string> cases[] = {
        {"/mnt/fs", "/dev/a"},        {"/mnt/fs/", "/dev/a"},         {"/mnt/fs/x/y", "/dev/a"},
        {"/mnt/fs/in", "/dev/b"},     {"/mnt/fs/in/z", "/dev/b"},     {"/mnt/fsx", "/dev/root"},
        {"/mnt/fs/inner", "/dev/a"},  {"/mnt/fs/in/../x", "/dev/a"}, {"/", "/dev/root"},
    };
    for (const auto& [path, special] : cases) {
        mount_record m;
        ASSERT_TRUE(mount_holding(root_, path, &m)) << path;
        EXPECT_EQ(m.special, special) << path;
    }
}

TEST_F(mount_records_test, mountset_words_are_checked_before_any_is_used) {
    struct word_case {
        std::string word;
        bool ok;
    };
    // Pairs sit on both sides of a limit: 18446744073709551615 is the largest 64-bit number and
    // 4294967295 the largest 32-bit one, which fsopt may not pass though fsid may. Names of 15
    // letters fit and 16 do not. An image is NAME:INDEX with a single colon, or empty.
    const word_case cases[] = {
        {"basetype=ufs", true},          {"basetype=sixteencharacter", false},
        {"blocks=18446744073709551615", true}, {"blocks=18446744073709551616", false},
        {"blocks=-1", false},            {"frsize=8192", true},
        {"files=x", false},              {"fname=abcdefghijklmno", true},
        {"fpack=abcdefghijklmnop", false}, {"fsid=4294967296", true},
        {"fsopt=4294967295", true},      {"fsopt=4294967296", false},
        {"view=/dev/dsk/c0t0d0s4", true}, {"view=dev", false},
        {"image=ckpt1:5", true},         {"image=ck:pt:5", false},
        {"image=:5", false},             {"image=ckpt1", false},
        {"image=ckpt1:x", false},        {"image=", true},
        {"colour=red", false},           {"blocks", false},
        {"=1", false},
    };
    for (const auto& c : cases) {
        // A fresh list for each word, so that no case depends on what an earlier one left.
        mount_overrides changes;
        std::string error;
        EXPECT_EQ(parse_mount_overrides(root_, {c.word}, &changes, &error), c.ok)
            << c.word << " " << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.word;
        }
    }

    std::string error;
    ASSERT_TRUE(mount("/dev/a", "/mnt/fs", "rw", &error)) << error;
    mount_overrides changes;
    // Two image words in one call are both kept, and the view path is resolved before it is
    // stored, so /dev/x/../y reads back as /dev/y.
    ASSERT_TRUE(parse_mount_overrides(root_, {"image=a:1", "image=b:2", "view=/dev/x/../y", "fname=n m"},
                                      &changes, &error));
    ASSERT_TRUE(set_mount_overrides(root_, "/mnt/fs", changes, &error)) << error;
    // A later image word replaces the entry of its own name alone: a goes from 1 to 3 while b
    // stays at 2.
    ASSERT_TRUE(parse_mount_overrides(root_, {"image=a:3"}, &changes, &error));
    ASSERT_TRUE(set_mount_overrides(root_, "/mnt/fs", changes, &error)) << error;
    mount_record m;
    ASSERT_TRUE(find_mount(root_, "/mnt/fs", &m));
    std::uint32_t index = 0;
    EXPECT_TRUE(m.image_index("a", &index));
    EXPECT_EQ(index, 3u);
    EXPECT_TRUE(m.image_index("b", &index));
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(m.get(override_view), "/dev/y");
    EXPECT_EQ(m.get(override_fname), "n m");  // kept through the record's escapes
    // An empty image value clears the indexes of all names at once, so neither a nor b is found
    // afterwards.
    ASSERT_TRUE(parse_mount_overrides(root_, {"image="}, &changes, &error));
    ASSERT_TRUE(set_mount_overrides(root_, "/mnt/fs", changes, &error)) << error;
    ASSERT_TRUE(find_mount(root_, "/mnt/fs", &m));
    EXPECT_FALSE(m.image_index("a", &index));
    EXPECT_FALSE(m.image_index("b", &index));
    EXPECT_FALSE(set_mount_overrides(root_, "/mnt/none", changes, &error));
    EXPECT_NE(error.find("is not mounted"), std::string::npos) << error;
}

TEST_F(mount_records_test, a_record_survives_any_text_and_dumps_as_words) {
    std::string error;
    ASSERT_TRUE(mount("/dev/zr/dsk/dg1/vol1:ckpt 1", "/mnt/with space", "ro,snapof=/mnt/a%b",
                      &error))
        << error;
    // These values hold the characters a record of words could trip over: a blank, a second '='
    // and a colon after a blank. They must come back equal to what was set.
    const mount_overrides changes = {{"fname", "a=b c"}, {"image", "ckpt 1:4"}};
    ASSERT_TRUE(set_mount_overrides(root_, "/mnt/with space", changes, &error)) << error;
    mount_record back;
    ASSERT_TRUE(find_mount(root_, "/mnt/with space/", &back));
    EXPECT_EQ(back.dir, "/mnt/with space");
    EXPECT_EQ(back.special, "/dev/zr/dsk/dg1/vol1:ckpt 1");
    EXPECT_EQ(back.options, "ro,snapof=/mnt/a%b");
    EXPECT_EQ(back.overrides, changes);
    // The dump writes a blank as %20 and a percent sign as %25, so a plain blank only separates
    // words. A '=' inside a value stays as it is. The directory comes before the special here, the
    // reverse of /etc/mnttab.
    EXPECT_EQ(format_mount(back),
              "mount /mnt/with%20space /dev/zr/dsk/dg1/vol1:ckpt%201 zrfs ro,snapof=/mnt/a%25b "
              "fname=a=b%20c image=ckpt%201:4");
}

}  // namespace
}  // namespace kest::sim
