// The mount table lookups in-process on the simulated host, with the volumes
// and mounts made by kestsim as an administrator makes them (`kestsim mount`,
// `mountset` and `umount`), mount tables written by hand for the lines no
// mount writes, and the journal for what was asked.
#include "fslib/mount_queries.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/mount_fixture.h"

namespace {

using opt = std::optional<std::string>;

// The tests fill a mount table, by writing its lines or by running simulated mounts, and then put
// paths to the lookup functions and compare the strings, counts and status values that come back.
// An empty optional stands for a lookup without an answer. The table is shared state within a
// test, so the order of mounts decides which entry is found first, and a later unmount or rewrite
// changes what the same call returns. Several cases also check what a failing call leaves in its
// output argument.
class mount_queries_test : public kest::test::mount_fixture {};

// One special is listed at two mount points and one mount point under two specials, so a lookup
// that took the last match, or ignored the type, would give a different answer.
TEST_F(mount_queries_test, lookups_answer_with_the_first_entry_that_matches) {
    write_mnttab(
        "/dev/zr/dsk/dg1/a\t/mnt/a\tzrfs\trw\t1\n"
        "/dev/zr/dsk/dg1/a\t/mnt/second\tzrfs\trw\t2\n"
        "/dev/dsk/c0t0d0s0\t/mnt/b\tufs\trw\t3\n"
        "/dev/zr/dsk/dg1/b\t/mnt/b\tzrfs\trw\t4\n");
    EXPECT_EQ(taken(fs_findmntpt("/dev/zr/dsk/dg1/a")), "/mnt/a");
    // The lookup by special has no type filter: this entry is ufs and is still found.
    EXPECT_EQ(taken(fs_findmntpt("/dev/dsk/c0t0d0s0")), "/mnt/b");
    EXPECT_EQ(taken(fs_findmntpt("/dev/zr/dsk/dg1/c")), std::nullopt);
    // Specials are compared as exact strings, so the trailing slash is enough to miss the entry.
    EXPECT_EQ(taken(fs_findmntpt("/dev/zr/dsk/dg1/a/")), std::nullopt);
    // Only a zrfs entry names the special of a mount point.
    EXPECT_EQ(taken(fs_findbspec("/mnt/b")), "/dev/zr/dsk/dg1/b");
    // The second mount of a special is hidden from fs_findmntpt but can still be reached by its
    // own mount point.
    EXPECT_EQ(taken(fs_findbspec("/mnt/second")), "/dev/zr/dsk/dg1/a");
    EXPECT_EQ(taken(fs_findbspec("/mnt")), std::nullopt);
}

TEST_F(mount_queries_test, lookups_read_the_entries_that_mounts_made) {
    sim({"volume", "--blank", "dg1", "vol1", "320"});
    sim({"mount", "/dev/zr/dsk/dg1/vol1", "/mnt/a"});
    sim({"mount", "/dev/zr/dsk/dg1/vol1", "/mnt/b"});
    sim({"mount", "--type", "ufs", "/dev/dsk/c0t0d0s0", "/mnt/u"});
    EXPECT_EQ(taken(fs_findmntpt("/dev/zr/dsk/dg1/vol1")), "/mnt/a");
    EXPECT_EQ(taken(fs_findbspec("/mnt/b")), "/dev/zr/dsk/dg1/vol1");
    EXPECT_EQ(taken(fs_findbspec("/mnt/u")), std::nullopt);
    char* slots[4] = {};
    // Two mounts of one volume take two slots with the same special, as duplicates are not merged;
    // the ufs mount takes none.
    ASSERT_EQ(fs_findmntent(slots, 4), 2);
    EXPECT_EQ(taken(slots[0]), "/dev/zr/dsk/dg1/vol1");
    EXPECT_EQ(taken(slots[1]), "/dev/zr/dsk/dg1/vol1");
    sim({"umount", "/mnt/a"});
    EXPECT_EQ(taken(fs_findbspec("/mnt/a")), std::nullopt);
    // With the /mnt/a entry gone, the later mount of the same volume becomes the first match.
    EXPECT_EQ(taken(fs_findmntpt("/dev/zr/dsk/dg1/vol1")), "/mnt/b");
}

TEST_F(mount_queries_test, a_malformed_line_ends_a_listing_and_a_lookup) {
    // The third line has four fields, its time missing, which the table reader reports as
    // MNT_TOOFEW. The good entry for c stands behind it and must stay out of reach.
    write_mnttab(
        "/dev/zr/dsk/dg1/a\t/mnt/a\tzrfs\trw\t1\n"
        "/dev/dsk/c0t0d0s0\t/mnt/u\tufs\trw\t1\n"
        "/dev/zr/dsk/dg1/b\t/mnt/b\tzrfs\trw\n"
        "/dev/zr/dsk/dg1/c\t/mnt/c\tzrfs\trw\t1\n");
    char* slots[8] = {};
    // The count covers what was read before the error: a is listed, the ufs line is skipped, and
    // the malformed line ends the listing without turning the result into a failure.
    ASSERT_EQ(fs_findmntent(slots, 8), 1);
    EXPECT_EQ(taken(slots[0]), "/dev/zr/dsk/dg1/a");
    EXPECT_EQ(taken(fs_findmntpt("/dev/zr/dsk/dg1/c")), std::nullopt);
    EXPECT_EQ(taken(fs_findbspec("/mnt/c")), std::nullopt);
}

TEST_F(mount_queries_test, fs_findmntent_stops_when_the_slots_are_full) {
    write_mnttab(
        "/dev/zr/dsk/dg1/a\t/mnt/a\tzrfs\trw\t1\n"
        "/dev/dsk/c0t0d0s0\t/mnt/u\tufs\trw\t1\n"
        "/dev/zr/dsk/dg1/b\t/mnt/b\tzrfs\trw\t1\n"
        "/dev/zr/dsk/dg1/c\t/mnt/c\tzrfs\trw\t1\n");
    // The slot behind the array's length is never written.
    char* slots[3] = {nullptr, nullptr, nullptr};
    // Slots count zrfs entries and not table lines: the ufs line between a and b uses none, so two
    // slots hold a and b, and c is left out.
    ASSERT_EQ(fs_findmntent(slots, 2), 2);
    EXPECT_EQ(taken(slots[0]), "/dev/zr/dsk/dg1/a");
    EXPECT_EQ(taken(slots[1]), "/dev/zr/dsk/dg1/b");
    EXPECT_EQ(slots[2], nullptr);
    EXPECT_EQ(fs_findmntent(slots, 0), 0);
    std::remove(real("/etc/mnttab").c_str());
    // A table that can't be opened gives a count of 0, the same as one without zrfs entries.
    EXPECT_EQ(fs_findmntent(slots, 3), 0);
}

// The answers are 1 for mounted, 0 for not mounted, and -1 when the path is missing or is a
// character node with no block counterpart. A raw path is looked up through its block node, so
// rdsk/dg1/vol1 matches the entry for dsk/dg1/vol1.
TEST_F(mount_queries_test, fs_ismounted_tells_devices_from_other_files) {
    sim({"volume", "--blank", "dg1", "vol1", "320"});
    sim({"volume", "--blank", "dg1", "vol2", "320"});
    sim({"node", "/dev/rdsk/lone", "c", "32", "5"});
    sim({"mount", "/dev/zr/dsk/dg1/vol1", "/mnt/a"});
    // A special written as it is, not in its canonical form.
    sim({"mount", "/dev/zr/dsk/dg1//vol2", "/mnt/b"});
    write_real("/etc/kest/file", "x");
    struct mounted_case {
        const char* path;
        int want;
    } cases[] = {
        {"/dev/zr/dsk/dg1/vol1", 1},
        {"/dev/zr/rdsk/dg1/vol1", 1},
        {"/dev/zr/dsk/dg1/vol2", 0},
        // A block path is compared as it is written.
        {"/dev/zr/dsk/dg1//vol2", 1},
        {"/dev/zr/dsk/dg1/./vol1", 0},
        {"/dev/null", 0},
        {"/dev/zero", 0},
        {"/etc/kest/file", 0},
        {"/etc/kest", 0},
        {"/etc/missing", -1},
        // Character nodes without a block node of their name.
        {"/dev/kest/admin", -1},
        {"/dev/rdsk/lone", -1},
    };
    for (const mounted_case& c : cases) EXPECT_EQ(fs_ismounted(c.path), c.want) << c.path;
}

// Only the root of a zrfs mount has an index. A live file system answers 0, and a mounted image is
// looked up by the last colon-separated part of its special, as vol1:daily:ckpt1 is asked for as
// ckpt1 and gives 1003.
TEST_F(mount_queries_test, fs_find_mntindex_asks_a_retained_image_for_its_index) {
    sim({"volume", "--blank", "dg1", "vol1", "320"});
    sim({"mount", "/dev/zr/dsk/dg1/vol1", "/mnt/fs1"});
    sim({"mount", "/dev/zr/dsk/dg1/vol1:daily:ckpt1", "/mnt/ckpt"});
    sim({"mountset", "/mnt/ckpt", "image=ckpt1:1003"});
    // No image named gone is set up on this mount, so the request fails with ENOENT and the lookup
    // with -1.
    sim({"mount", "/dev/zr/dsk/dg1/vol1:gone", "/mnt/gone"});
    sim({"mount", "--type", "ufs", "/dev/dsk/c0t0d0s0", "/mnt/ufs"});
    write_real("/mnt/fs1/dir/file", "");
    struct index_case {
        const char* mntpt;
        int want;
        std::uint32_t index;
    } cases[] = {
        {"/mnt/fs1", 0, 0},           {"/mnt/ckpt", 0, 1003},  {"/mnt/fs1/dir", -1, 0},
        {"/mnt/fs1/dir/file", -1, 0}, {"/mnt/missing", -1, 0}, {"/mnt/ufs", -1, 0},
        {"/mnt/gone", -1, 0},
    };
    // Marks the journal's end after the setup, so that the comparison below sees only what the
    // lookups asked.
    const std::size_t from = journal().size();
    for (const index_case& c : cases) {
        // 77 is none of the expected indexes, so a failing call that wrote to its output would
        // show.
        std::uint32_t index = 77;
        EXPECT_EQ(fs_find_mntindex(c.mntpt, &index), c.want) << c.mntpt;
        EXPECT_EQ(index, c.want == 0 ? c.index : 77u) << c.mntpt;
    }
    // The list is exact: the live file system gets its 0 without a request, and neither the paths
    // inside it nor the ufs mount cause one.
    EXPECT_EQ(journal_since(from),
              (std::vector<std::string>{"ioctl /mnt/ckpt ZR_ADMIN 21 name=ckpt1 -> 0",
                                        "ioctl /mnt/gone ZR_ADMIN 21 name=gone -> ENOENT"}));
    // Descriptors must be closed on the failing paths too, the ENOENT one included.
    EXPECT_EQ(double_->open_descriptors(), 0);

    // A zrfs root with no entry of its own in the table.
    write_mnttab("");
    std::uint32_t index = 77;
    EXPECT_EQ(fs_find_mntindex("/mnt/fs1", &index), -1);
}

TEST_F(mount_queries_test, extract_mountpoint_finds_the_longest_zrfs_mount_point) {
    sim({"mount", "/dev/zr/dsk/dg1/vol1", "/mnt/fs1"});
    sim({"mount", "/dev/zr/dsk/dg1/vol2", "/mnt/fs1/inner"});
    sim({"mount", "--type", "ufs", "/dev/dsk/c0t0d0s0", "/mnt/ufs"});
    sim({"mount", "/dev/zr/dsk/dg1/root", "/"});
    // The prefix "/mnt/fs1/" has 9 characters, so 2038 more make 2047, the longest path accepted;
    // one further character is refused. The long name need not exist for its mount point to be
    // found.
    const std::string deep = "/mnt/fs1/" + std::string(2047 - 9, 'd');
    ASSERT_EQ(deep.size(), 2047u);
    struct extract_case {
        std::string path;
        opt want;
    } cases[] = {
        {"/mnt/fs1/dir/file", "/mnt/fs1"},
        {"/mnt/fs1/", "/mnt/fs1"},
        {"/mnt/fs1", "/mnt/fs1"},
        {"/mnt/fs1/inner/x", "/mnt/fs1/inner"},
        {"/mnt/fs1/innerx/y", "/mnt/fs1"},
        // The root directory counts only when it is the path itself.
        {"/mnt/ufs/x", std::nullopt},
        {"/x", std::nullopt},
        {"/etc/kest", std::nullopt},
        {"/", "/"},
        {deep, "/mnt/fs1"},
        {deep + "d", std::nullopt},
    };
    for (const extract_case& c : cases) {
        // A non-null start value shows that a failing call sets the pointer to null and does not
        // just leave it alone.
        char* found = reinterpret_cast<char*>(1);
        const int r = extract_mountpoint(c.path.c_str(), &found);
        EXPECT_EQ(r, c.want ? 0 : 1) << c.path.substr(0, 40);
        EXPECT_EQ(taken(found), c.want) << c.path.substr(0, 40);
    }

    // Unmounted, the directories hold nothing mounted any more.
    sim({"umount", "/mnt/fs1/inner"});
    // The inner mount goes first, as it lies inside this one. The zrfs mount on / remains, yet it
    // doesn't answer for the path below.
    sim({"umount", "/mnt/fs1"});
    char* found = reinterpret_cast<char*>(1);
    EXPECT_EQ(extract_mountpoint("/mnt/fs1/inner/x", &found), 1);
    EXPECT_EQ(found, nullptr);
}

// The option's value may be a block special, returned as it is, or a mount point, which is
// resolved through the table to its special. A raw device gives no answer.
TEST_F(mount_queries_test, fs_find_primarybspec_follows_the_snapshot_option) {
    sim({"volume", "--blank", "dg1", "fs1", "320"});
    sim({"volume", "--blank", "dg1", "snap", "320"});
    sim({"mount", "/dev/zr/dsk/dg1/fs1", "/mnt/fs1"});
    // The option stands between two others, so it has to be found in the middle of the list and
    // cut at the comma.
    sim({"mount", "/dev/zr/dsk/dg1/snap", "/snap/dev", "ro,snapof=/dev/zr/dsk/dg1/fs1,x"});
    sim({"mount", "/dev/zr/dsk/dg1/snap", "/snap/dir", "snapof=/mnt/fs1"});
    sim({"mount", "/dev/zr/dsk/dg1/snap", "/snap/raw", "snapof=/dev/zr/rdsk/dg1/fs1"});
    sim({"mount", "/dev/zr/dsk/dg1/snap", "/snap/eq", "snapof= /mnt/a=b"});
    // This option shares its first letters with snapof and must not be taken for it.
    sim({"mount", "/dev/zr/dsk/dg1/snap", "/snap/none", "ro,snapshot=1"});
    sim({"mount", "/dev/zr/dsk/dg1/snap", "/snap/empty", "ro,snapof="});
    // The option is valid here and names a real volume; only the ufs type keeps it from giving an
    // answer.
    sim({"mount", "--type", "ufs", "/dev/zr/dsk/dg1/snap", "/snap/ufs",
         "snapof=/dev/zr/dsk/dg1/fs1"});
    // No mount has empty options; a table may.
    write_mnttab(read_real("/etc/mnttab") + "/dev/zr/dsk/dg1/snap\t/snap/bare\tzrfs\t\t1\n");
    write_real("/mnt/a=b", "");
    struct primary_case {
        const char* mntpt;
        opt want;
    } cases[] = {
        {"/snap/dev", "/dev/zr/dsk/dg1/fs1"},
        {"/snap/dir", "/dev/zr/dsk/dg1/fs1"},
        {"/snap/raw", std::nullopt},
        {"/snap/eq", std::nullopt},
        {"/snap/none", std::nullopt},
        {"/snap/empty", std::nullopt},
        {"/snap/bare", std::nullopt},
        {"/snap/ufs", std::nullopt},
        {"/snap", std::nullopt},
        {"/mnt/fs1", std::nullopt},
    };
    for (const primary_case& c : cases)
        EXPECT_EQ(taken(fs_find_primarybspec(c.mntpt)), c.want) << c.mntpt;

    // The value may hold '=': it is split at commas and blanks only.
    sim({"node", "/dev/zr/dsk/dg1/a=b", "b", "271", "9"});
    sim({"mount", "/dev/zr/dsk/dg1/snap", "/snap/eqdev", "snapof=/dev/zr/dsk/dg1/a=b,rw"});
    // Cutting the value at its second '=' would leave /dev/zr/dsk/dg1/a.
    EXPECT_EQ(taken(fs_find_primarybspec("/snap/eqdev")), "/dev/zr/dsk/dg1/a=b");
}

}  // namespace
