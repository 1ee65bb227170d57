// kestcheck run as a program: its help, its JSON document beside the text
// form, the checks it cannot make (no admin device, no configuration
// directory, a run that stays in progress, a report that cannot be written),
// on the simulated host and, where the machine has no log driver, the real one.
#include "tests/support/check_host.h"
#include "tests/support/command_host.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kest::test::command;
using kest::test::process_result;
using kest::test::write_file;
using kest::test::check::lock_record;
using kest::test::check::running_process;
using json = nlohmann::ordered_json;

const std::string zrlog1 = "/dev/kest/zrlog1";
const std::string lock_path = "/etc/kest/config.lock";
const std::string production = std::string(KEST_BIN_DIR) + "/kestcheck";
const std::string error_head = "UX:zrfs kestcheck: ERROR: ";

std::string real_program(const char* name) {
    for (const std::string dir : {"/bin/", "/usr/bin/"}) {
        if (fs::exists(dir + name)) return dir + name;
    }
    return name;
}

// The document a run printed; a failed test when it is not one JSON object.
json document(const process_result& r) {
    EXPECT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    const json doc = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << r.out;
    EXPECT_TRUE(doc.is_object()) << r.out;
    return doc;
}

// A host with a record the driver agrees with, one it holds but the record
// says not attached, one that cleaning drops, and a leftover new file.
void mixed(const host& h) {
    h.logdev("zrlog1");
    h.logdev("czrlog3");
    h.volume("dg1", "vol01");
    h.volume("dg1", "vol02");
    h.define("zrlog1", "dg1");
    h.attach("zrlog1", vol01);
    h.attach("zrlog1", vol02);
    h.config({config_line("dg1", zrlog1, vol01, true), config_line("dg1", zrlog1, vol02, false),
              config_line("dg1", "/dev/kest/czrlog3", raw("dg1", "vol03"), false)});
    write_file(h.root().real("/etc/kest/config.new"), "");
}

TEST(kestcheck_program, help_goes_to_standard_output_and_exits_0) {
    host h;
    for (const std::string& program : {std::string("sim"), production}) {
        for (const char* flag : {"-h", "--help"}) {
            SCOPED_TRACE(program + " " + flag);
            const process_result r = program == "sim" ? h.run("kestcheck", {flag})
                                                      : kest::test::run_process(program, {flag});
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out.rfind("zrfs kestcheck: Usage:\n\tkestcheck [-j] [-p] [-q]\n", 0), 0u)
                << r.out;
        }
    }
    // A usage error still shows it on standard error, with status 3.
    const process_result wrong = h.run("kestcheck", {"--helps"});
    EXPECT_EQ(wrong.exit_code, 3);
    EXPECT_EQ(wrong.out, "");
    EXPECT_NE(wrong.err.find("zrfs kestcheck: Usage:\n"), std::string::npos) << wrong.err;
}

// The -j document against the -p form of the same state: the same records,
// each finding's text and mend and each note's text as the -p line says
// them, in order, and the same status.
void expect_json_matches_text(const host& h) {
    const process_result text = h.run("kestcheck", {"-p"});
    const process_result j = h.run("kestcheck", {"-j"});
    EXPECT_EQ(j.exit_code, text.exit_code);
    EXPECT_EQ(j.err, text.err);
    const json doc = document(j);
    ASSERT_TRUE(doc.is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : doc.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"complete", "records", "findings", "notes"}));
    EXPECT_EQ(doc["complete"], text.exit_code != 2);

    std::vector<std::string> records, items;
    for (const std::string& line : lines_of(text.out)) {
        (line.rfind("finding\t", 0) == 0 || line.rfind("note\t", 0) == 0 ? items : records)
            .push_back(line);
    }
    ASSERT_EQ(doc["records"].size(), records.size()) << text.out;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const json& r = doc["records"][i];
        const std::string driver = r["driver"].is_null() ? "-" : r["driver"].get<std::string>();
        // -p spells the state as the file does; JSON says yes or no.
        const std::string fields = r["dg"].get<std::string>() + "\t" + r["logdev"].get<std::string>() +
                                   "\t" + r["volume"].get<std::string>() + "\t";
        EXPECT_EQ(records[i].rfind(fields, 0), 0u) << records[i];
        EXPECT_EQ(records[i].substr(records[i].rfind('\t') + 1), driver);
        const std::string state = records[i].substr(fields.size(), records[i].rfind('\t') - fields.size());
        EXPECT_EQ(r["recorded"], state == "yes" || state == "YES" || state == "Yes" ? "yes" : "no");
        EXPECT_TRUE(r["line"].is_number_integer());
    }

    std::vector<std::string> from_json;
    for (const json& f : doc["findings"]) {
        std::string mend = f["mend"];
        const std::string by_hand = "by hand: ";
        std::string line = "finding\t" + f["text"].get<std::string>();
        if (mend.rfind(by_hand, 0) == 0) {
            line += " Mend by hand: " + mend.substr(by_hand.size());
        } else if (!mend.empty()) {
            line += " Mend: " + mend;
        }
        from_json.push_back(line);
        EXPECT_TRUE(f["kind"].is_string());
        EXPECT_TRUE(f["line"].is_null() || f["line"].is_number_integer());
        EXPECT_TRUE(f["path"].is_null() || f["path"].is_string());
        // The line or path it names is where its text says it is.
        if (f["line"].is_number_integer()) {
            EXPECT_EQ(f["text"].get<std::string>().rfind("line " + std::to_string(f["line"].get<int>()) + ": ", 0), 0u);
        } else {
            EXPECT_EQ(f["text"].get<std::string>().rfind(f["path"].get<std::string>() + ": ", 0), 0u);
        }
    }
    for (const json& n : doc["notes"]) {
        EXPECT_TRUE(n["kind"].is_string());
        from_json.push_back("note\t" + n["text"].get<std::string>());
    }
    // The text form puts findings and notes in one order; JSON in two lists.
    std::vector<std::string> findings_first;
    for (const auto& l : items) if (l.rfind("finding\t", 0) == 0) findings_first.push_back(l);
    for (const auto& l : items) if (l.rfind("note\t", 0) == 0) findings_first.push_back(l);
    EXPECT_EQ(from_json, findings_first);
}

TEST(kestcheck_program, json_says_what_the_text_form_says_with_the_same_status) {
    host h;
    mixed(h);
    {
        SCOPED_TRACE("findings and notes");
        expect_json_matches_text(h);
        const json doc = document(h.run("kestcheck", {"-j"}));
        ASSERT_EQ(doc["findings"].size(), 1u);
        EXPECT_EQ(doc["findings"][0]["kind"], "held_not_recorded");
        EXPECT_EQ(doc["findings"][0]["line"], 4);
        EXPECT_EQ(doc["findings"][0]["path"], vol02);
        EXPECT_EQ(doc["records"][0]["driver"], zrlog1);
        EXPECT_EQ(doc["records"][2]["driver"], nullptr);
        std::vector<std::string> notes;
        for (const json& n : doc["notes"]) notes.push_back(n["kind"]);
        EXPECT_EQ(notes, (std::vector<std::string>{"fresh_left", "dropped_record"}));
    }
    {
        SCOPED_TRACE("an answer the driver does not give");
        h.fail({"KS_ADMIN_IOCTL", "EIO"});
        expect_json_matches_text(h);
        const json doc = document(h.run("kestcheck", {"-j"}));
        EXPECT_EQ(doc["complete"], false);
        // Unknown is never null, which would say "held nowhere".
        EXPECT_EQ(doc["records"][0]["driver"], "?");
        h.fail({"--clear"});
    }
    {
        SCOPED_TRACE("everything in agreement");
        h.config({config_line("dg1", zrlog1, vol01, true), config_line("dg1", zrlog1, vol02, true)});
        fs::remove(h.root().real("/etc/kest/config.new"));
        expect_json_matches_text(h);
        const process_result r = h.run("kestcheck", {"-j", "-q", "-p"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(document(r)["records"].size(), 2u);
    }
}

TEST(kestcheck_program, bytes_that_are_no_utf8_still_make_a_document) {
    host h;
    h.logdev("zrlog1");
    h.config({config_line("dg\xff", zrlog1, "/dev/zr/rdsk/dg\xff/v\x01", false)});
    const process_result r = h.run("kestcheck", {"-j"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const json doc = document(r);
    EXPECT_EQ(doc["records"][0]["dg"], "dg\xef\xbf\xbd");
    EXPECT_EQ(doc["records"][0]["volume"], "/dev/zr/rdsk/dg\xef\xbf\xbd/v?");
}

struct unreachable_case {
    const char* name;
    std::function<void(const host&)> make;
    std::string reason;  // what standard error names first
};

TEST(kestcheck_program, a_check_that_cannot_reach_the_driver_or_the_configuration_is_incomplete) {
    const std::vector<unreachable_case> cases = {
        {"no admin device, no records",
         [](const host& h) { h.sim({"rm", "/dev/kest/admin"}); },
         "/dev/kest/admin: cannot be used (No such file or directory)"},
        {"an admin device that does not open",
         [](const host& h) {
             h.sim({"rm", "/dev/kest/admin"});
             h.sim({"node", "/dev/kest/admin", "c", "239", "0"});
         },
         "/dev/kest/admin: cannot be used (No such device or address)"},
        {"no configuration directory",
         [](const host& h) { fs::remove_all(h.root().real("/etc/kest")); },
         "/etc/kest: there is no configuration directory (No such file or directory)"},
    };
    for (const unreachable_case& c : cases) {
        SCOPED_TRACE(c.name);
        host h;
        c.make(h);
        const process_result text = h.run("kestcheck", {});
        EXPECT_EQ(text.exit_code, 2) << text.out;
        EXPECT_EQ(text.err.rfind(error_head + c.reason, 0), 0u) << text.err;
        EXPECT_EQ(text.out.find("Findings: 0"), std::string::npos) << text.out;
        const process_result j = h.run("kestcheck", {"-j"});
        EXPECT_EQ(j.exit_code, 2);
        EXPECT_EQ(j.err, text.err);
        EXPECT_EQ(document(j)["complete"], false);
    }
}

// The production program reads the machine's own /etc/kest and
// /dev/kest/admin: on a machine without the log driver, nothing can be checked.
TEST(kestcheck_program, the_production_program_without_a_log_driver_checks_nothing) {
    if (fs::exists("/dev/kest/admin")) GTEST_SKIP() << "this machine has a log driver";
    const process_result text = kest::test::run_process(production, {});
    EXPECT_EQ(text.exit_code, 2) << text.out;
    EXPECT_NE(text.err.find(error_head + "/dev/kest/admin: cannot be used ("), std::string::npos)
        << text.err;
    EXPECT_EQ(text.out.find("Findings: 0"), std::string::npos) << text.out;
    const process_result j = kest::test::run_process(production, {"-j"});
    EXPECT_EQ(j.exit_code, 2);
    EXPECT_EQ(document(j)["complete"], false);
}

TEST(kestcheck_program, a_report_that_cannot_be_written_is_no_all_clear) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    host h;
    for (const char* flag : {"", "-j", "-h"}) {
        SCOPED_TRACE(flag);
        const process_result r = kest::test::run_process(
            real_program("sh"),
            {"-c", std::string("exec \"$0\" ") + flag + " >/dev/full", KEST_SIM_BIN_DIR "/kestcheck"},
            {{"KEST_SIMROOT", h.root().path()}});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, error_head + "standard output: No space left on device\n");
    }
}

// A lock held by a running command: the check looks again in the commands'
// rounds and, when the run is still going after them, names it and draws no
// finding from what the run is in the middle of.
TEST(kestcheck_program, a_run_that_stays_in_progress_is_named_and_nothing_else_is_said) {
    host h;
    h.logdev("zrlog1");
    h.volume("dg1", "vol01");
    h.define("zrlog1", "dg1");
    h.attach("zrlog1", vol01);
    // A run in the middle of an attach: held, not yet recorded.
    h.config({config_line("dg1", zrlog1, vol01, false)});
    kest::test::temp_dir scratch("kc-");
    const std::string named = scratch.file("kestdetach");
    fs::create_symlink(real_program("sleep"), named);
    running_process run(named, {"600"});
    write_file(h.root().real(lock_path), lock_record(run.pid(), "kestdetach"));

    const std::string trace = h.root().real("/.trace");
    const process_result r = h.run("kestcheck", {"-p"}, {{"KEST_SIM_TRACE", trace}});
    EXPECT_EQ(r.exit_code, 2);
    const std::string said = lock_path + ": held by the running command kestdetach (pid " +
                             std::to_string(run.pid()) + ") at every look; a run is in progress";
    EXPECT_EQ(r.out.rfind("finding\t" + said, 0), 0u) << r.out;
    EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;
    EXPECT_EQ(r.err.rfind(error_head + said, 0), 0u) << r.err;
    // One look at the lock per round, and nothing asked of the driver.
    std::size_t names_asked = 0;
    for (const auto& c : kest::test::check::parse_trace(kest::test::read_file(trace))) {
        EXPECT_NE(c.operation, "ioctl") << c.target;
        if (c.operation == "procname") ++names_asked;
    }
    EXPECT_EQ(names_asked, 5u);

    const json doc = document(h.run("kestcheck", {"-j"}));
    EXPECT_EQ(doc["complete"], false);
    EXPECT_TRUE(doc["records"].empty());
    ASSERT_EQ(doc["findings"].size(), 1u);
    EXPECT_EQ(doc["findings"][0]["kind"], "run_in_progress");
    EXPECT_EQ(doc["findings"][0]["path"], lock_path);
}

TEST(kestcheck_program, a_run_that_ends_during_the_wait_is_waited_for) {
    host h;
    h.logdev("zrlog1");
    h.volume("dg1", "vol01");
    h.define("zrlog1", "dg1");
    h.attach("zrlog1", vol01);
    h.config({config_line("dg1", zrlog1, vol01, true)});
    kest::test::temp_dir scratch("kc-");
    const std::string named = scratch.file("kestattach");
    fs::create_symlink(real_program("sh"), named);
    const std::string lock = h.root().real(lock_path);
    const std::string trace = h.root().real("/.trace");
    // The run lets go of the lock once the check has looked at it and asked
    // who holds it (the trace is written call by call), and lives on; so the
    // check finds it held first, whatever the machine's load.
    running_process run(named, {"-c", "while ! grep -q procname \"$1\" 2>/dev/null; do sleep 0.05; done; "
                                      "rm -f \"$0\"; exec sleep 600",
                                lock, trace});
    write_file(lock, lock_record(run.pid(), "kestattach"));

    const process_result r = h.run("kestcheck", {"-p", "-q"}, {{"KEST_SIM_TRACE", trace}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // It did see the run: it asked the holder's name.
    bool asked = false;
    for (const auto& c : kest::test::check::parse_trace(kest::test::read_file(trace))) {
        asked = asked || c.operation == "procname";
    }
    EXPECT_TRUE(asked) << "the check never asked who held the lock";
    EXPECT_FALSE(fs::exists(lock));
}

}  // namespace
