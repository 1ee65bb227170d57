// What kestcheck concludes from a gathered state: each state of the file, the
// names beside it and the driver gives its finding or note, an unknown answer
// is never taken for an answer, and the status follows.
#include "tools/kestcheck/kestcheck_findings.h"

#include "tests/support/check_state_builder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kestcheck {
namespace {

using kest::test::check::held;
using kest::test::check::held_nowhere;
using kest::test::check::holding;
using kest::test::check::state_builder;
using kest::test::check::unknown_answer;

// Shared log device and volume paths for the cases. The volumes all sit in group dg1, so a case
// can move one volume between devices by changing a single argument.
const std::string z1 = "/dev/kest/zrlog1";
const std::string z2 = "/dev/kest/zrlog2";
// The device whose records are dropped: each case that puts a record on it and lists its items
// expects a dropped_record note, and the record is then left out of the comparison with the
// driver.
const std::string cz3 = "/dev/kest/czrlog3";
const std::string v1 = "/dev/zr/rdsk/dg1/vol01";
const std::string v2 = "/dev/zr/rdsk/dg1/vol02";
const std::string v3 = "/dev/zr/rdsk/dg1/vol03";

// Whether each item is a finding (known or not), and its kind word.
using expected_items = std::vector<std::pair<bool, std::string>>;
// F also covers unknowns, because is_finding is true for anything but a note. A table row
// therefore tells a known finding from an unknown by its kind word and by the expected status.
constexpr bool F = true;
constexpr bool N = false;

// One row of the decision table: make alters a newly built state, and items lists everything
// decide must return for it, in order. An item missing from the row fails the case just as a wrong
// one does.
struct decide_case {
    const char* name;
    std::function<void(state_builder&)> make;
    expected_items items;
    int status;
};

// The recorded command is fixed as kestattach, whatever process the pid belongs to. The process's
// own name is left unset, so a case with a running holder fills in name_known and name, or
// name_err, itself.
lock_look lock_record(std::int32_t pid, holder by) {
    lock_look l;
    l.state = lock_look::kind::record;
    l.pid = pid;
    l.cmd = "kestattach";
    l.by = by;
    return l;
}

// The order inside each items list matters, since the lists are compared as vectors: file-level
// items come first, then those of lines, then those of devices, with blocked at the end.
std::vector<decide_case> cases() {
    return {
        {"records and driver agree",
         [](state_builder& b) {
             b.record(3, z1, v1, true, held(z1)).record(4, z1, v2, false, held_nowhere());
             b.device(z1, holding({v1}));
         },
         {}, status_agree},
        {"recorded attached, held nowhere",
         [](state_builder& b) { b.record(3, z1, v1, true, held_nowhere()); },
         {{F, "held_nowhere"}}, status_findings},
        {"held, recorded not attached",
         [](state_builder& b) { b.record(3, z1, v1, false, held(z1)); },
         {{F, "held_not_recorded"}}, status_findings},
        {"held on another device than recorded, whatever the record's state",
         [](state_builder& b) {
             b.record(3, z1, v1, true, held(z2)).record(4, z1, v2, false, held(z2));
         },
         {{F, "held_elsewhere"}, {F, "held_elsewhere"}}, status_findings},
        {"a volume the device holds without a record, also one only a dropped record names",
         [](state_builder& b) {
             b.record(3, z1, v1, true, held(z1)).record(4, cz3, v3, false, held(z1));
             // Of the three volumes held, v1 has a kept record. v2 has none and v3 is named by a
             // dropped record alone, which does not count, so two unrecorded_volume findings
             // follow the note.
             b.device(z1, holding({v1, v2, v3}));
         },
         {{N, "dropped_record"},
          {F, "unrecorded_volume"},
          {F, "unrecorded_volume"}},
         status_findings},
        {"a device that no record names holds a volume; a directory that cannot be read",
         [](state_builder& b) {
             b.record(3, z1, v1, true, held(z1));
             b.device(z1, holding({v1}));
             b.device(z2, holding({v2}));
             b.state().devices.back().recorded = false;
             // The unreadable directory does not hide what was learned from the devices that were
             // reached: v2 is still reported. With a known finding and an unknown together, the
             // status is incomplete, not findings.
             b.state().devices_unlisted_err = EACCES;
         },
         {{F, "devices_unlisted"}, {F, "unrecorded_volume"}}, status_incomplete},
        {"two records for one volume",
         [](state_builder& b) {
             // The two records name different devices, so it is the shared volume that makes them
             // clash. The pair gives one finding, not one for each line.
             b.record(3, z1, v1, false, held_nowhere()).record(5, z2, v1, false, held_nowhere());
         },
         {{F, "two_records"}}, status_findings},
        {"a record that cleaning drops is not compared with the driver",
         [](state_builder& b) { b.record(3, cz3, v1, true, held_nowhere()); },
         {{N, "dropped_record"}}, status_agree},
        {"but an unknown answer for it is still an unknown",
         [](state_builder& b) { b.record(3, cz3, v1, true, unknown_answer(EIO)); },
         {{F, "answer_unknown"}, {N, "dropped_record"}}, status_incomplete},
        {"missing volume and log device nodes",
         [](state_builder& b) {
             b.record(3, z1, v1, false, held_nowhere()).volume_node(presence::absent);
             b.record(4, z2, v2, false, held_nowhere());
             b.device_node(z2, presence::absent);
         },
         {{F, "volume_missing"}, {F, "device_missing"}}, status_findings},
        {"an unknown answer is compared with nothing",
         [](state_builder& b) { b.record(3, z1, v1, true, unknown_answer(EIO)); },
         {{F, "answer_unknown"}}, status_incomplete},
        {"no admin device: one unknown, no record compared",
         [](state_builder& b) {
             b.record(3, z1, v1, true, unknown_answer(ENOENT))
                 .record(4, z1, v2, false, unknown_answer(ENOENT));
             // Both records carry the same ENOENT as their answer, but the closed admin device
             // accounts for them. One driver_unknown stands in for an answer_unknown on each line.
             b.state().admin_err = ENOENT;
         },
         {{F, "driver_unknown"}}, status_incomplete},
        {"an unknown device list calls no volume unrecorded",
         [](state_builder& b) {
             b.record(3, z1, v1, true, held(z1));
             device_answer a;
             a.err = EIO;
             b.device(z1, a);
         },
         {{F, "device_unknown"}}, status_incomplete},
        {"an unknown volume node or device node",
         [](state_builder& b) {
             b.record(3, z1, v1, false, held_nowhere()).volume_node(presence::unknown, EIO);
             b.record(4, z2, v2, false, held_nowhere());
             b.device_node(z2, presence::unknown, EIO);
         },
         {{F, "volume_unknown"}, {F, "device_node_unknown"}}, status_incomplete},
        {"a backup beside the file, with a volume held but recorded not attached",
         [](state_builder& b) {
             b.state().files.backup.what = presence::file;
             b.state().files.fresh.what = presence::file;
             b.state().files.lock = lock_record(4242, holder::ended);
             // The blocked note at the end comes from backup_left. The held_not_recorded finding
             // does not block, and neither do the two notes before it.
             b.record(29, z1, v1, false, held(z1));
         },
         {{F, "backup_left"},
          {N, "fresh_left"},
          {N, "lock_ended"},
          {F, "held_not_recorded"},
          {N, "blocked"}},
         status_findings},
        {"the file missing beside its backup",
         [](state_builder& b) {
             b.state().files.config.what = presence::absent;
             b.state().files.backup.what = presence::file;
             // With the file gone, the records come from the backup. The pair is reported as one
             // config_missing_backup, not as backup_left plus something about the absent file.
             b.state().read_from = source::backup;
         },
         {{F, "config_missing_backup"}, {N, "blocked"}}, status_findings},
        {"a configuration file that is no regular file",
         [](state_builder& b) { b.state().files.config.what = presence::other; },
         {{F, "config_other"}, {N, "blocked"}}, status_findings},
        {"a lock shorter than its record",
         [](state_builder& b) {
             b.state().files.lock.state = lock_look::kind::short_record;
             b.state().files.lock.bytes = 3;
         },
         {{F, "lock_short"}, {N, "blocked"}}, status_findings},
        {"a lock of a running process that is no command of this system",
         [](state_builder& b) {
             lock_look l = lock_record(4242, holder::running);
             l.name_known = true;
             // The lock's own record says kestattach, but the running process is called sleep. The
             // process's name decides, so a reused pid is not taken for a run in progress.
             l.name = "sleep";
             b.state().files.lock = l;
         },
         {{F, "lock_foreign"}, {N, "blocked"}}, status_findings},
        {"a lock of a running command",
         [](state_builder& b) {
             lock_look l = lock_record(4242, holder::running);
             l.name_known = true;
             l.name = "kestdetach";
             b.state().files.lock = l;
         },
         {{F, "run_in_progress"}}, status_incomplete},
        {"a run in progress draws nothing from the state it passes through",
         [](state_builder& b) {
             b.record(3, z1, v1, true, held_nowhere());
             b.state().files.backup.what = presence::file;
             lock_look l = lock_record(4242, holder::running);
             l.name_known = true;
             l.name = "kestattach";
             // While a run is in progress the file and the driver may be halfway through a change.
             // The backup and the volume held nowhere would each be a finding in a settled state,
             // but here they give nothing, and no blocked note follows.
             b.state().in_progress = true;
             b.state().holder = l;
         },
         {{F, "run_in_progress"}}, status_incomplete},
        {"no configuration directory, and a second look at the lock that failed",
         [](state_builder& b) {
             b.state().files.config.what = presence::absent;
             // The missing directory already explains the absent file, so the file gets no item of
             // its own. The failed second look at the lock is reported too, ahead of the
             // directory.
             b.state().files.dir_missing_err = ENOENT;
             b.state().lock_after.state = lock_look::kind::unknown;
             b.state().lock_after.err = EIO;
         },
         {{F, "lock_unknown"}, {F, "config_dir_missing"}}, status_incomplete},
        {"a lock whose id names no process",
         [](state_builder& b) { b.state().files.lock = lock_record(0, holder::none); },
         {{N, "lock_no_process"}}, status_agree},
        {"a running holder whose name this system cannot tell",
         [](state_builder& b) {
             lock_look l = lock_record(4242, holder::running);
             // ENOSYS means the system has no way to give the name, which is a note and leaves the
             // status at agree. The next case uses EIO, a real failure to read it, which makes the
             // check incomplete.
             l.name_err = ENOSYS;
             b.state().files.lock = l;
         },
         {{N, "lock_name_unknown"}}, status_agree},
        {"a running holder whose name could not be read",
         [](state_builder& b) {
             lock_look l = lock_record(4242, holder::running);
             l.name_err = EIO;
             b.state().files.lock = l;
         },
         {{F, "lock_name_failed"}}, status_incomplete},
        {"processes that cannot be asked, a directory that cannot be listed",
         [](state_builder& b) {
             lock_look l = lock_record(4242, holder::unknown);
             l.holder_err = EIO;
             b.state().files.lock = l;
             b.state().files.listed = false;
             b.state().files.list_err = EIO;
         },
         {{F, "holder_unknown"}, {F, "directory_unknown"}}, status_incomplete},
        {"private lock files of ended and running processes",
         [](state_builder& b) {
             b.state().files.privates = {{"/etc/kest/config.lock.7", 7, holder::ended, 0},
                                         {"/etc/kest/config.lock.8", 8, holder::running, 0}};
         },
         {{N, "private_ended"}, {N, "private_running"}}, status_agree},
        {"names that cannot be examined, a file that cannot be read",
         [](state_builder& b) {
             b.state().files.backup = {presence::unknown, EIO};
             b.state().files.fresh = {presence::unknown, EIO};
             b.state().read_err = EIO;
         },
         {{F, "name_unknown"}, {F, "name_unknown"}, {F, "config_unreadable"}},
         status_incomplete},
        {"refused, split and repeated lines in line order",
         [](state_builder& b) {
             b.record(2, z1, v1, false, held_nowhere());
             // The refusals are given out of line order, 5 before 1, so the expected order proves
             // that items are sorted and not merely appended kind by kind.
             b.state().scan.refused = {{5, 1, refusal::state, "maybe"}, {1, 1, refusal::fields, ""}};
             b.state().scan.splits = {{3, 256}};
             b.state().scan.repeats = {{2, 4}};
         },
         {{F, "refused_fields"},
          {N, "split_line"},
          {N, "repeated_binding"},
          {F, "refused_state"},
          {N, "blocked"}},
         status_findings},
    };
}

TEST(kestcheck_decide, each_state_gives_its_items_and_status) {
    for (const decide_case& c : cases()) {
        SCOPED_TRACE(c.name);
        state_builder b;
        c.make(b);
        const verdict v = decide(b.state());
        expected_items got;
        // Reduces each item to its role and kind word, so this table does not check fields such as
        // line or path. The tests below check some of them.
        for (const item& i : v.items) got.emplace_back(is_finding(i), kind_of(i));
        EXPECT_EQ(got, c.items);
        EXPECT_EQ(v.status(), c.status);
    }
}

TEST(kestcheck_decide, a_mend_by_kestattach_a_names_the_other_records_it_attaches) {
    state_builder b;
    b.record(3, z1, v1, false, held(z1));
    for (int i = 0; i < 12; ++i) {
        b.record(10 + i, z2, "/dev/zr/rdsk/dg1/v" + std::to_string(i), i % 4 == 0,
                 held_nowhere());
    }
    b.record(40, cz3, v3, false, held_nowhere());  // dropped: no command attaches it
    const verdict v = decide(b.state());
    const found::held_not_recorded* mend = nullptr;
    for (const item& i : v.items) {
        if (const auto* m = std::get_if<found::held_not_recorded>(&i)) mend = m;
    }
    ASSERT_NE(mend, nullptr);
    EXPECT_EQ(mend->line, 3);
    EXPECT_EQ(mend->others_named, (std::vector<int>{11, 12, 13, 15, 16, 17, 19, 20, 21}));
    EXPECT_EQ(mend->others, 9);

    state_builder many;
    many.record(3, z1, v1, false, held(z1));
    for (int i = 0; i < 25; ++i) {
        many.record(10 + i, z2, "/dev/zr/rdsk/dg1/v" + std::to_string(i), false, held_nowhere());
    }
    int seen = 0;
    // The range binds to a data member of the returned verdict, which keeps the whole temporary
    // alive for the loop. An accessor returning a reference would not give that guarantee.
    for (const item& i : decide(many.state()).items) {
        const auto* m = std::get_if<found::held_not_recorded>(&i);
        if (m == nullptr) continue;
        ++seen;
        EXPECT_EQ(m->others_named.size(), 10u);
        EXPECT_EQ(m->others_named.front(), 10);
        EXPECT_EQ(m->others, 25);
    }
    // Without this count the loop would pass even if no held_not_recorded item came back.
    EXPECT_EQ(seen, 1);
}

TEST(kestcheck_decide, the_state_a_repeated_binding_keeps_decides) {
    state_builder b;
    b.record(3, z1, v1, true, held_nowhere());
    b.state().scan.records.back().state_line = 7;
    const verdict v = decide(b.state());
    // Stops the test here when there are no items, since front() on an empty vector is undefined.
    ASSERT_FALSE(v.items.empty());
    const auto* nowhere = std::get_if<found::held_nowhere>(&v.items.front());
    ASSERT_NE(nowhere, nullptr);
    EXPECT_EQ(nowhere->line, 7);
}

TEST(kestcheck_decide, an_unrecorded_volume_is_offered_the_disk_group_of_its_path) {
    // A group is given when exactly two non-empty parts follow /dev/zr/rdsk/. The None rows break
    // that in turn: another prefix, no group, an empty group, an empty volume, and one part too
    // many.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"/dev/zr/rdsk/dg1/vol01", "dg1"},
        {"/dev/zr/rdsk/dg_2/v", "dg_2"},
        {"/dev/rdsk/c0t1d0s4", "None"},
        {"/dev/zr/rdsk/vol01", "None"},
        {"/dev/zr/rdsk//vol01", "None"},
        {"/dev/zr/rdsk/dg1/", "None"},
        {"/dev/zr/rdsk/dg1/a/b", "None"},
    };
    for (const auto& [volume, dg] : table) EXPECT_EQ(disk_group_of(volume), dg) << volume;
}

}  // namespace
}  // namespace kestcheck

namespace kestcheck {
namespace {

// Expands over the variant's indexes, so a kind added to item is covered without touching this
// test. An alternative that lacks a static word does not compile.
template <std::size_t... n>
std::vector<std::string> every_kind_word(std::index_sequence<n...>) {
    return {std::variant_alternative_t<n, item>::word...};
}

// Scripts read the kind words of -j; each is in the manual page with its meaning.
TEST(kestcheck_kinds, every_kind_word_is_distinct_and_in_the_manual_page) {
    const std::vector<std::string> words =
        every_kind_word(std::make_index_sequence<std::variant_size_v<item>>());
    std::ifstream in(KEST_SOURCE_DIR "/man/kestcheck.1m");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. A page that cannot be opened reads as empty and is caught by the next check.
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(page.empty());
    std::set<std::string> seen;
    for (const std::string& w : words) {
        EXPECT_TRUE(seen.insert(w).second) << w << " twice";
        // Each form accepts one way the page may set the word, and the characters around it keep a
        // longer word from matching. For example, name_unknown is not satisfied by the tail of
        // lock_name_unknown.
        EXPECT_TRUE(page.find(".B " + w + "\n") != std::string::npos ||
                    page.find(".BR " + w + " ") != std::string::npos ||
                    page.find(" " + w + " \"") != std::string::npos ||
                    page.find(" \" " + w + "\n") != std::string::npos)
            << w << " is not in kestcheck(1M)";
    }
}

}  // namespace
}  // namespace kestcheck
