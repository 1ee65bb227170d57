// kestcheck on simulated hosts left in the states that the two commands do not
// explain, each made the way it arises: a run of kestattach or kestdetach cut
// short at a call found in a trace of the same run, an undo that the driver
// refuses, or (for what no run of the commands leaves) a change by hand. Each
// row checks what the check names, that it changed nothing, and that once the
// mend it names has been done the check finds everything in agreement. Then
// every host call of a check, failed in turn.
#include "tests/support/check_host.h"
#include "tests/support/command_host.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kest::test::command;
using kest::test::process_result;
using kest::test::read_file;
using kest::test::write_file;
using kest::test::check::call_match;
using kest::test::check::cut_short;
using kest::test::check::fail_call;
using kest::test::check::lasting_state;
using kest::test::check::lock_record;
using kest::test::check::running_process;

const std::string zrlog1 = "/dev/kest/zrlog1";
const std::string zrlog2 = "/dev/kest/zrlog2";
const std::string config_path = "/etc/kest/config";
const std::string backup_path = "/etc/kest/config.bak";
const std::string lock_path = "/etc/kest/config.lock";

// vol01 bound to zrlog1 and attached, as a run of the commands leaves it.
void attached(const host& h) {
    // The driver's state and the file are set by separate calls, which is what lets the rows below
    // make the two disagree.
    h.logdev("zrlog1");
    h.volume("dg1", "vol01");
    h.define("zrlog1", "dg1");
    h.attach("zrlog1", vol01);
    h.config({config_line("dg1", zrlog1, vol01, true)});
}

// vol01 bound to zrlog1, not attached.
void detached(const host& h) {
    // Nothing is attached in the driver and the record's last field says no, so the two agree here
    // as well.
    h.logdev("zrlog1");
    h.volume("dg1", "vol01");
    h.config({config_line("dg1", zrlog1, vol01, false)});
}

// The file as attached() writes it: the mend of a line added to it.
void only_vol01(const host& h) { h.config({config_line("dg1", zrlog1, vol01, true)}); }

void add_line(const host& h, const std::string& line) {
    write_file(h.root().real(config_path), h.config_text() + line);
}

// Used for the mends. A failed run is recorded with its error text but does not stop the test, so
// the check that follows still shows what state was left.
void must_run(const host& h, const std::string& program, const std::vector<std::string>& args) {
    const process_result r = h.run(program, args);
    EXPECT_EQ(r.exit_code, 0) << program << "\n" << r.err;
}

// What a row keeps alive while the check runs.
struct context {
    // A lock record names a process by its pid, so that process has to be alive while the check
    // looks at it. Holding it here, and not in the row's make function, keeps it past the end of
    // make.
    std::vector<std::unique_ptr<running_process>> processes;
    kest::test::temp_dir scratch{"kc-"};
};

// The full path is preferred because one row makes a symbolic link to it, and a bare name would
// not lead there.
std::string sleep_program() {
    for (const char* p : {"/bin/sleep", "/usr/bin/sleep"}) {
        if (fs::exists(p)) return p;
    }
    return "sleep";
}

// Matched by position: the first expected line against the first line of the report, and so on.
// The text is a part of the line because pids and some endings differ or are of no interest.
struct expected_line {
    const char* kind;  // finding or note
    std::string text;  // what the line says, in part
};

// One state and what the check must say of it. The status is 0 where there are notes alone, 1
// where something is found, and 2 where the check could not learn everything.
struct row {
    const char* name;
    std::function<void(const host&, context&)> make;
    std::vector<expected_line> lines;
    int status;
    // The mend the check names, given its report; null where there is
    // nothing to mend (notes alone) or no way to mend it here.
    std::function<void(const host&, const std::string& report)> mend;
};

// Stops before the command's name and pid; the rows add the name and "(pid ", and leave the number
// open as it differs from run to run.
const std::string lock_ended = lock_path + ": held by ";
// Expected as the last line in rows where the file, its backup or the lock stops the commands.
// Rows whose findings concern a single volume or record do not expect it.
const std::string blocked =
    config_path + ": the commands refuse to run, or to rewrite the file, until the findings";
const std::string backup_left =
    backup_path + ": a backup left by a rewrite cut short; every later change fails (message 2662)";
const std::string fresh_left = "/etc/kest/config.new: left by a rewrite cut short; harmless";

// The text includes the mend, so a row that uses it also pins the very command that its mend
// function then runs.
std::string held_nowhere(int line) {
    return "line " + std::to_string(line) + ": " + vol01 + " is recorded attached to " + zrlog1 +
           ", but the driver holds it nowhere. Mend: kestattach -r -a";
}
// The advice to run kestattach -a depends on no other record being marked not attached. That holds
// in the rows that use this text, whose file has a single record.
std::string held_not_recorded(int line) {
    return "line " + std::to_string(line) + ": the driver holds " + vol01 + " on " + zrlog1 +
           ", but the record says not attached. Mend: kestattach -a marks it attached (no other "
           "record is marked not attached), or by hand change the last field of line " +
           std::to_string(line) + " to yes";
}

// Builds the table anew for its caller. The functions that use the locals below capture them by
// copy, since they run after this function has returned.
std::vector<row> rows() {
    // Calls at which a run is cut short or made to fail, found by operation, target and detail.
    // The driver calls are told apart by their request, the file calls by the path they act on.
    const call_match driver_detach{"ioctl", "", "KS_CFG_DETACH"};
    const call_match driver_attach{"ioctl", "", "KS_CFG_ATTACH"};
    const call_match replace_file{"rename", "/etc/kest/config.new"};
    const call_match drop_backup{"unlink", backup_path};
    const std::vector<std::string> attach_vol01 = {"-g", "dg1", "zrlog1", "vol01"};
    const std::vector<std::string> detach_vol01 = {"-g", "dg1", "vol01"};

    return {
        {"a detach cut short after the driver's detach",
         [=](const host& h, context&) {
             cut_short(h, attached, "kestdetach", detach_vol01, driver_detach, 1);
         },
         {{"note", lock_ended + "kestdetach (pid "}, {"finding", held_nowhere(3)}},
         1,
         [](const host& h, const std::string&) { must_run(h, "kestattach", {"-r", "-a"}); }},
        {"an attach cut short before the rewrite",
         [=](const host& h, context&) {
             // The mirror of the row above: the driver already holds vol01, but the file was not
             // rewritten and still says no.
             cut_short(h, detached, "kestattach", attach_vol01, driver_attach, 1);
         },
         {{"note", lock_ended + "kestattach (pid "}, {"finding", held_not_recorded(3)}},
         1,
         [](const host& h, const std::string&) { must_run(h, "kestattach", {"-a"}); }},
        {"an attach whose undo the driver refused",
         [=](const host& h, context&) {
             // The attach succeeds, the rename of the new file fails, and the detach that should
             // undo the attach gets EIO. The volume stays held with a record that says no. The run
             // ends by itself with status 1, so no note about a lock is expected.
             const auto prepare = [](const host& p) {
                 detached(p);
                 p.fail({"KS_CFG_DETACH", "EIO"});
             };
             EXPECT_EQ(fail_call(h, prepare, "kestattach", attach_vol01, replace_file).exit_code, 1);
         },
         {{"finding", held_not_recorded(3)}},
         1,
         [](const host& h, const std::string&) { must_run(h, "kestattach", {"-a"}); }},
        {"a detach whose undo the driver refused",
         [=](const host& h, context&) {
             // Here the undo of a detach is an attach, so that is the request made to fail.
             const auto prepare = [](const host& p) {
                 attached(p);
                 p.fail({"KS_CFG_ATTACH", "EIO"});
             };
             EXPECT_EQ(fail_call(h, prepare, "kestdetach", detach_vol01, replace_file).exit_code, 1);
         },
         {{"finding", held_nowhere(3)}},
         1,
         [](const host& h, const std::string&) {
             // The refusal is still in force and would hit the mend as well, which has to attach
             // vol01 again.
             h.fail({"--clear"});
             must_run(h, "kestattach", {"-r", "-a"});
         }},
        {"a rewrite cut short between the backup's link and its removal",
         [=](const host& h, context&) {
             // The cut comes at the removal of the backup, when the new file is already in place.
             // Record and driver agree, so the backup is the only finding and removing it is the
             // whole mend.
             cut_short(h, detached, "kestattach", attach_vol01, drop_backup);
         },
         {{"finding", backup_left}, {"note", lock_ended + "kestattach (pid "}, {"note", blocked}},
         1,
         [](const host& h, const std::string&) { fs::remove(h.root().real(backup_path)); }},
        {"a rewrite cut short before the rename: a backup beside a volume held but recorded not "
         "attached",
         [=](const host& h, context&) {
             // One step earlier than the row above: backup and new file both exist, and the old
             // file still says no for a volume that the driver holds. Hence five lines, with the
             // findings about files ahead of the one about the record.
             cut_short(h, detached, "kestattach", attach_vol01, replace_file);
         },
         {{"finding", backup_left},
          {"note", fresh_left},
          {"note", lock_ended + "kestattach (pid "},
          {"finding", held_not_recorded(3)},
          {"note", blocked}},
         1,
         [](const host& h, const std::string&) {
             // The backup goes first, because kestattach -a has to rewrite the file and a change
             // fails while a backup exists.
             fs::remove(h.root().real(backup_path));
             must_run(h, "kestattach", {"-a"});
         }},
        {"the configuration file missing while its backup exists (a rewrite of the older kind)",
         [](const host& h, context&) {
             // The driver still holds vol01, yet no finding about it is expected: with the file
             // gone there are no records to compare.
             attached(h);
             fs::rename(h.root().real(config_path), h.root().real(backup_path));
         },
         {{"finding", config_path + ": missing while its backup " + backup_path +
                          " exists; every run of kestattach and kestdetach fails (message 2692). "
                          "Mend: put the backup back in its place"},
          {"note", blocked}},
         1,
         [](const host& h, const std::string&) {
             fs::rename(h.root().real(backup_path), h.root().real(config_path));
         }},
        {"a new file left by a rewrite cut short",
         [](const host& h, context&) {
             // The cut follows the open that creates the new file, and no backup is expected in
             // the report. What is left stops no later run, so there are only notes and the status
             // is 0.
             cut_short(h, attached, "kestattach", {"-r", "-a"}, {"open", "/etc/kest/config.new"}, 1);
         },
         {{"note", fresh_left}, {"note", lock_ended + "kestattach (pid "}},
         0,
         nullptr},
        {"a private lock file of a run cut short before its link",
         [](const host& h, context&) {
             // The private file's name is given only up to its last dot, as the rest belongs to
             // the run. For the same reason the expected note starts after the name.
             cut_short(h, attached, "kestattach", {"-r", "-a"},
                       {"link", "/etc/kest/config.lock.", lock_path});
         },
         {{"note", ": left by a run that has ended; harmless: the next run that takes the lock"}},
         0,
         nullptr},
        {"a lock whose process has ended",
         [](const host& h, context&) {
             // At the first opening of the file for reading, the lock has been taken and nothing
             // else changed, so the note about the lock stands alone.
             cut_short(h, attached, "kestattach", {"-r", "-a"}, {"fopen", config_path});
         },
         {{"note", lock_ended + "kestattach (pid "}},
         0,
         nullptr},
        {"a lock shorter than its record",
         [](const host& h, context&) {
             attached(h);
             // Three bytes written, hence "3 of the 24" in the finding.
             write_file(h.root().real(lock_path), "abc");
         },
         {{"finding", lock_path + ": holds 3 of the 24 bytes of a lock record; every run of "
                                  "kestattach and kestdetach fails (message 2694)"},
          {"note", blocked}},
         1,
         [](const host& h, const std::string&) { fs::remove(h.root().real(lock_path)); }},
        {"a lock naming a running process that is no command of this system",
         [](const host& h, context& c) {
             attached(h);
             // The lock record says kestattach, but the live process with that pid is called
             // sleep. The check has to go by the process and not by the name in the record.
             c.processes.push_back(std::make_unique<running_process>(sleep_program(),
                                                                     std::vector<std::string>{"600"}));
             write_file(h.root().real(lock_path),
                        lock_record(c.processes.back()->pid(), "kestattach"));
         },
         {{"finding", ", a running process (sleep) that is not a command of this system; every run "
                      "of kestattach and kestdetach fails (message 2667)"},
          {"note", blocked}},
         1,
         [](const host& h, const std::string&) { fs::remove(h.root().real(lock_path)); }},
        {"a lock held by a running command",
         [](const host& h, context& c) {
             attached(h);
             const std::string named = c.scratch.file("kestattach");
             // Started through a link called kestattach, the sleeping process bears the name of a
             // command, so the lock counts as held by a run in progress. This is the difference
             // from the row above, and it turns status 1 into 2.
             fs::create_symlink(sleep_program(), named);
             c.processes.push_back(
                 std::make_unique<running_process>(named, std::vector<std::string>{"600"}));
             write_file(h.root().real(lock_path),
                        lock_record(c.processes.back()->pid(), "kestattach"));
         },
         // It waits for the run in the commands' rounds, then draws nothing
         // from the state the run passes through.
         {{"finding", lock_path + ": held by the running command kestattach (pid "}},
         2,
         nullptr},
        {"a line of three fields",
         [](const host& h, context&) {
             attached(h);
             // The state field is missing; what is there would otherwise name a device that
             // exists.
             add_line(h, "dg1 " + zrlog1 + " " + vol02 + "\n");
         },
         {{"finding", "line 4: is not a record of four fields; every run of kestattach and "
                      "kestdetach refuses the file (message 2660)"},
          {"note", blocked}},
         1,
         [](const host& h, const std::string&) { only_vol01(h); }},
        {"a state that is neither yes nor no",
         [](const host& h, context&) {
             attached(h);
             // The volume is made so that the mended file, which records vol02 as not attached,
             // gives no finding of its own.
             h.volume("dg1", "vol02");
             add_line(h, "dg1 " + zrlog1 + " " + vol02 + " maybe\n");
         },
         {{"finding", "line 4: its last field maybe is neither yes nor no; every run of kestattach "
                      "and kestdetach refuses the file (message 2661)"},
          {"note", blocked}},
         1,
         [](const host& h, const std::string&) {
             h.config({config_line("dg1", zrlog1, vol01, true),
                       config_line("dg1", zrlog1, vol02, false)});
         }},
        {"a field longer than 63 characters",
         [](const host& h, context&) {
             attached(h);
             // The part before the v's has 17 characters, so the field has 17 + 50 = 67, over the
             // limit of 63.
             add_line(h, "dg1 " + zrlog1 + " /dev/zr/rdsk/dg1/" + std::string(50, 'v') + " no\n");
         },
         {{"finding", "line 4: has a field longer than 63 characters; every run of kestattach and "
                      "kestdetach refuses the file (message 2660)"},
          {"note", blocked}},
         1,
         [](const host& h, const std::string&) { only_vol01(h); }},
        {"two records for one volume",
         [](const host& h, context&) {
             attached(h);
             h.logdev("zrlog2");
             add_line(h, config_line("dg1", zrlog2, vol01, false));
         },
         {{"finding", "line 4: names the log volume " + vol01 +
                          ", as line 3 does; every kestattach and kestdetach of that volume "
                          "fails (message 2766)"},
          {"finding", "line 4: the driver holds " + vol01 + " on " + zrlog1 +
                          ", but the record names " + zrlog2}},
         1,
         [](const host& h, const std::string&) { only_vol01(h); }},
        {"a record that cleaning drops",
         [](const host& h, context&) {
             attached(h);
             // Device and volume are both made, so the note cannot come from a missing node.
             h.logdev("czrlog3");
             h.volume("dg1", "vol02");
             add_line(h, config_line("dg1", "/dev/kest/czrlog3", vol02, false));
         },
         {{"note", "line 4: /dev/kest/czrlog3 is no local log device; the commands drop this "
                   "record"}},
         0,
         nullptr},
        {"a record naming a volume node that does not exist",
         [](const host& h, context&) {
             attached(h);
             // vol09 is never made on this host, while the log device the record names does exist.
             add_line(h, config_line("dg1", zrlog1, raw("dg1", "vol09"), false));
         },
         {{"finding", "line 4: the log volume /dev/zr/rdsk/dg1/vol09 does not exist. Mend by hand"}},
         1,
         [](const host& h, const std::string&) { only_vol01(h); }},
        {"a volume held by another log device than its record names (the record changed by hand)",
         [](const host& h, context&) {
             h.logdev("zrlog1");
             h.logdev("zrlog2");
             h.volume("dg1", "vol01");
             // The driver is bound to zrlog2 throughout and the file alone names zrlog1, so the
             // mend changes the file and leaves the driver as it is.
             h.define("zrlog2", "dg1");
             h.attach("zrlog2", vol01);
             h.config({config_line("dg1", zrlog1, vol01, true)});
         },
         {{"finding", "line 3: the driver holds " + vol01 + " on " + zrlog2 +
                          ", but the record names " + zrlog1 + ". Mend by hand: change the log "
                          "device of line 3 to " + zrlog2 + " and its last field to yes"}},
         1,
         [](const host& h, const std::string&) {
             h.config({config_line("dg1", zrlog2, vol01, true)});
         }},
        {"a volume held with no record (the record removed by hand)",
         [](const host& h, context&) {
             attached(h);
             // An empty list leaves the file without records while the driver keeps vol01. There
             // is no line to point at, so the finding is placed at the device.
             h.config({});
         },
         {{"finding", zrlog1 + ": the driver holds " + vol01 +
                          " there, but no record names it. Mend by hand: add the line \"dg1 " +
                          zrlog1 + " " + vol01 + " yes\" to " + config_path}},
         1,
         [](const host& h, const std::string& report) {
             // The line the finding names, as it names it.
             const std::string head = "add the line \"";
             // Takes the text between the quotation marks and adds it to the file unchanged, with
             // a newline. For this row it is "dg1 /dev/kest/zrlog1 /dev/zr/rdsk/dg1/vol01 yes", so
             // the advice is proved by following it to the letter.
             const std::size_t from = report.find(head) + head.size();
             add_line(h, report.substr(from, report.find('"', from) - from) + "\n");
         }},
        {"a driver that does not answer where a volume is bound",
         [](const host& h, context&) {
             attached(h);
             h.fail({"KS_ADMIN_IOCTL", "EIO"});
         },
         {{"finding", "line 3: the driver's answer for " + vol01 +
                          " is unknown (Input/output error); the record was not checked"}},
         2,
         [](const host& h, const std::string&) { h.fail({"--clear"}); }},
        {"a log device that does not say what it holds",
         [](const host& h, context&) {
             attached(h);
             // This request asks a device what it holds, so the finding names the device instead
             // of a line.
             h.fail({"KS_CFG_QUERY", "EIO"});
         },
         {{"finding", zrlog1 + ": which volumes the driver holds there is unknown (Input/output "
                               "error)"}},
         2,
         [](const host& h, const std::string&) { h.fail({"--clear"}); }},
        {"no admin device",
         [](const host& h, context&) {
             attached(h);
             // Without this node no record can be compared, so one finding stands for them all.
             h.sim({"rm", "/dev/kest/admin"});
         },
         {{"finding", "/dev/kest/admin: cannot be used (No such file or directory); the driver's "
                      "state is unknown, and no record was checked against it"}},
         2,
         nullptr},
    };
}

// Compared in full, so a change to the program's usage text has to be made here too.
const std::string kestcheck_usage =
    "zrfs kestcheck: Usage:\n\tkestcheck [-j] [-p] [-q]\n\tkestcheck -h\n"
    "\t-j\tthe report as one JSON document (-p and -q change nothing)\n"
    "\t-p\trecords, findings and notes as tab-separated fields\n"
    "\t-q\tonly the findings and notes\n\t-h\tthis text\n";

// The last line on the error output whenever the status is 2, after the separate reasons.
const std::string incomplete_error =
    "UX:zrfs kestcheck: ERROR: The check could not be completed; the report says what is "
    "unknown\n";

// Each row gets a fresh host and context. The state is made, the check is run and compared with
// the row, and where there is a mend it is applied and the check run again on the same host.
TEST(kestcheck, names_each_state_and_its_mend_and_agrees_once_mended) {
    for (const row& r : rows()) {
        SCOPED_TRACE(r.name);
        host h;
        context c;
        r.make(h, c);
        // A fatal assertion inside a helper ends only that helper, so the test has to stop here
        // itself; it ends the whole test, not just this row.
        if (::testing::Test::HasFatalFailure()) return;

        // Taken after make and before the check, so the comparison sees only what the check itself
        // did.
        const std::string before = lasting_state(h);
        // With -p and -q together the output is just findings and notes with tab-separated fields,
        // which makes its lines comparable one to one with the row's.
        const process_result check = h.run("kestcheck", {"-p", "-q"});
        EXPECT_EQ(lasting_state(h), before) << "the check changed something";
        EXPECT_EQ(check.exit_code, r.status) << check.out << check.err;
        if (r.status == 2) {
            // Each reason, naming what it is about, then the closing line.
            const strings reasons = lines_of(check.err);
            // At least one reason and the closing line. It is fatal because back() needs a line to
            // return.
            ASSERT_GE(reasons.size(), 2u) << check.err;
            EXPECT_EQ(reasons.back() + "\n", incomplete_error);
            for (std::size_t i = 0; i + 1 < reasons.size(); ++i) {
                const std::string head = "UX:zrfs kestcheck: ERROR: ";
                ASSERT_EQ(reasons[i].rfind(head, 0), 0u) << reasons[i];
                EXPECT_NE(check.out.find("finding\t" + reasons[i].substr(head.size())),
                          std::string::npos)
                    << reasons[i] << "\nis no finding of\n" << check.out;
            }
        } else {
            EXPECT_EQ(check.err, "");
        }

        const strings got = lines_of(check.out);
        EXPECT_EQ(got.size(), r.lines.size()) << check.out;
        // The counts may differ without ending the test, so the loop stops at the shorter list and
        // still shows the lines that can be paired.
        for (std::size_t i = 0; i < std::min(got.size(), r.lines.size()); ++i) {
            // The first field, up to the tab, is the kind.
            EXPECT_EQ(got[i].substr(0, got[i].find('\t')), r.lines[i].kind) << got[i];
            EXPECT_NE(got[i].find(r.lines[i].text), std::string::npos)
                << got[i] << "\nholds no\n" << r.lines[i].text;
        }

        // An empty function tests false, which marks the rows without a mend.
        if (!r.mend) continue;
        r.mend(h, check.out);
        const process_result again = h.run("kestcheck", {"-p", "-q"});
        EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
        // Notes may remain after a mend; what must be gone is the findings.
        EXPECT_EQ(again.out.find("finding\t"), std::string::npos) << again.out;
    }
}

TEST(kestcheck, shows_each_record_with_what_the_driver_says) {
    host h;
    attached(h);
    h.volume("dg1", "vol02");
    // Written with tabs, None and a capital No to show that the report repeats the fields as the
    // file spells them.
    add_line(h, "None\t" + zrlog1 + "\t" + vol02 + "\tNo\n");
    // The failure is limited to one call. The question about vol01 fails and shows as "?", while
    // the one about vol02 is answered and shows as "-", held nowhere.
    h.fail({"KS_ADMIN_IOCTL", "EIO", "1"});
    const process_result check = h.run("kestcheck", {"-p"});
    EXPECT_EQ(check.exit_code, 2);
    const strings got = lines_of(check.out);
    ASSERT_GE(got.size(), 2u) << check.out;
    EXPECT_EQ(got[0], "dg1\t" + zrlog1 + "\t" + vol01 + "\tyes\t?");
    EXPECT_EQ(got[1], "None\t" + zrlog1 + "\t" + vol02 + "\tNo\t-");

    h.fail({"--clear"});
    // Now the driver holds a volume recorded with No, which is the one finding counted in the
    // closing line.
    h.attach("zrlog1", vol02);
    const process_result human = h.run("kestcheck", {});
    EXPECT_EQ(human.exit_code, 1);
    // The third line of the readable form. Using at() makes a report that is too short throw
    // instead of reading past its end.
    EXPECT_EQ(lines_of(human.out).at(2),
              "None         /dev/kest/zrlog1  /dev/zr/rdsk/dg1/vol02         No       "
              "/dev/kest/zrlog1");
    EXPECT_EQ(lines_of(human.out).back(), "Findings: 1, notes: 0");
}

// Every host call of a check, failed in turn, on a host where the check makes
// every kind of call: the lock names a running process, a private lock file
// names an ended one, the file holds records of two devices, both held and
// not, and one that cleaning drops.
TEST(kestcheck, every_failed_call_leaves_the_check_incomplete_and_changes_nothing) {
    // Built to have findings but no unknowns: the run without failures must end with 1, so that a
    // 2 in the sweep can be put down to the failed call.
    host h;
    attached(h);
    h.logdev("zrlog2");
    h.volume("dg1", "vol02");
    h.volume("dg1", "vol03");
    add_line(h, config_line("dg1", zrlog1, vol02, false));
    add_line(h, config_line("dg1", zrlog2, raw("dg1", "vol03"), true));
    add_line(h, config_line("dg1", "/dev/kest/czrlog3", vol02, false));
    write_file(h.root().real("/etc/kest/config.new"), "");
    write_file(h.root().real("/etc/kest/config.lock.999999"), "");
    // Has to outlive the whole sweep, since each run looks up the pid written in the lock.
    running_process sleeper(sleep_program(), {"600"});
    write_file(h.root().real(lock_path), lock_record(sleeper.pid(), "kestattach"));

    const std::string trace = h.root().real("/.trace");
    const process_result clean = h.run("kestcheck", {"-p", "-q"}, {{"KEST_SIM_TRACE", trace}});
    EXPECT_EQ(clean.exit_code, 1) << clean.out << clean.err;
    const auto calls = kest::test::check::parse_trace(read_file(trace));
    std::set<std::string> kinds;
    // Fourteen characters are just enough for KS_ADMIN_IOCTL, so longer details are cut to a
    // common form. A call without detail keeps the space, as in "stat ".
    for (const auto& c : calls) kinds.insert(c.operation + " " + c.detail.substr(0, 14));
    for (const char* kind : {"stat ", "open O_RDONLY", "read 24", "close ", "kill 0", "procname ",
                             "readdir ", "fopen r", "fgets 256", "fclose ", "open O_RDWR",
                             "ioctl KS_ADMIN_IOCTL", "ioctl KS_CFG_QUERY"}) {
        // Guards the sweep itself: if the setup stopped producing one of these calls, its failure
        // would go untested without a sign. In a set the count is 0 or 1.
        EXPECT_EQ(kinds.count(kind), 1u) << "the swept run makes no call " << kind;
    }

    // Taken after the traced run, so the trace file written under the host's root is already part
    // of the state.
    const std::string before = lasting_state(h);
    // The calls are numbered from 1, so call n is calls[n - 1]. The length of the trace bounds the
    // sweep, and the trace names the failed call in the message.
    for (std::size_t n = 1; n <= calls.size(); ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " (" + calls[n - 1].operation + " " +
                     calls[n - 1].target + ") fails");
        const process_result r =
            h.run("kestcheck", {"-p", "-q"}, {{"KEST_SIM_FAIL_AT", std::to_string(n)}});
        EXPECT_EQ(r.signal, 0);
        // Holds for each call in the trace, a failed close as much as a failed read: the check may
        // not pass off such a run as complete.
        EXPECT_EQ(r.exit_code, 2) << r.out;
        EXPECT_NE(r.err.find(incomplete_error), std::string::npos) << r.err;
        EXPECT_EQ(lasting_state(h), before);
    }
}

TEST(kestcheck, usage_errors_show_the_usage_and_exit_3) {
    host h;
    const std::string usage = kestcheck_usage;
    const process_result option = h.run("kestcheck", {"-x"});
    EXPECT_EQ(option.exit_code, 3);
    EXPECT_NE(option.err.find("-- 'x'"), std::string::npos) << option.err;
    // The first line is checked only for the option it names; what follows it must be the usage
    // text exactly.
    EXPECT_EQ(option.err.substr(option.err.find('\n') + 1), usage);
    EXPECT_EQ(option.out, "");
    const process_result operand = h.run("kestcheck", {"-p", "extra"});
    EXPECT_EQ(operand.exit_code, 3);
    // -p is accepted here, so it is the operand alone that is refused, by name and ahead of the
    // usage.
    EXPECT_EQ(operand.err, "UX:zrfs kestcheck: ERROR: Unexpected operand extra\n" + usage);
    EXPECT_EQ(operand.out, "");
}

TEST(kestcheck, the_attach_program_under_that_name_still_refuses_it) {
    host h;
    // Runs the kestattach program with kestcheck as the name it is called by. It goes by that name
    // and refuses with status 1, so a link to it cannot stand in for the real kestcheck.
    const process_result r = h.root().run("kestattach", {"-a"}, {}, "kestcheck");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, error("kestcheck", "Name must be kestdetach or kestattach not kestcheck"));
}

TEST(kestcheck, is_installed_with_its_manual_page_and_runs_on_the_real_system_calls) {
    kest::test::temp_dir dest;
    const process_result inst = kest::test::run_process(
        "/usr/bin/env", {"cmake", "--install", KEST_BINARY_DIR, "--prefix", "/usr"},
        {{"DESTDIR", dest.path()}});
    ASSERT_EQ(inst.exit_code, 0) << inst.err;
    // A regular file is required, as kestcheck is a program of its own and not a second name of
    // kestattach.
    const std::string program = dest.path() + "/usr/sbin/kestcheck";
    ASSERT_TRUE(fs::is_regular_file(program));
    const std::string man = dest.path() + "/usr/share/man/man1m/";
    const std::string page = read_file(man + "kestcheck.1m");
    for (const char* section : {".SH SYNOPSIS", ".SH OPTIONS", ".SH EXIT STATUS", ".SH FILES"}) {
        EXPECT_NE(page.find(section), std::string::npos) << section;
    }
    // The page of kestattach must refer its reader to this command.
    EXPECT_NE(read_file(man + "kestattach.1m").find(".BR kestcheck (1M)"), std::string::npos);
    // A simulated root named in the environment is no concern of it.
    const process_result r = kest::test::run_process(
        program, {"-q", "extra"}, {{"KEST_SIMROOT", "/nonexistent"}, {"LC_ALL", std::nullopt},
                                   {"LANG", std::nullopt}});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err, "UX:zrfs kestcheck: ERROR: Unexpected operand extra\n" + kestcheck_usage);
}

}  // namespace
