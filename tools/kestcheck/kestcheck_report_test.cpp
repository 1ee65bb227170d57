// The shapes of kestcheck's report: the records' five fields, the driver
// column, the finding and note lines with and without -p and -q.
#include "tools/kestcheck/kestcheck_report.h"

#include "runtime/messages.h"
#include "tests/support/check_state_builder.h"
#include "tests/support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace kestcheck {
namespace {

using kest::test::check::held;
using kest::test::check::held_nowhere;
using kest::test::check::state_builder;
using kest::test::check::unknown_answer;

// The expected texts below spell these paths out in full, so a change here has to be made there
// too.
const std::string z1 = "/dev/kest/zrlog1";
const std::string v1 = "/dev/zr/rdsk/dg1/vol01";
const std::string v2 = "/dev/zr/rdsk/dg1/vol02";

struct printed {
    std::string out, err;
};

// Runs the whole way from a state to its text: decide makes the verdict, print_report writes it,
// and both streams come back separately.
printed report(const check_state& s, report_options options) {
    // Default texts and the C library's own error texts.
    kest::test::clear_locale();
    zr_i18n_setup("kestcheck");
    const verdict v = decide(s);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    print_report(s, v, options);
    // The capture works below stdio, so text still in its buffer is pushed out before the captured
    // output is read.
    std::fflush(stdout);
    printed p;
    p.out = testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

check_state two_records() {
    state_builder b;
    b.record(29, z1, v1, true, held_nowhere()).record(30, z1, v2, false, held(z1));
    // The capital letter shows that the report prints the state as the record spells it, not a yes
    // or no made from the flag.
    b.state().scan.records[1].state = "No";
    // A leftover new configuration file adds one note to the two findings.
    b.state().files.fresh.what = presence::file;
    return b.state();
}

const std::string finding_29 =
    "line 29: /dev/zr/rdsk/dg1/vol01 is recorded attached to /dev/kest/zrlog1, but the driver "
    "holds it nowhere. Mend: kestattach -r -a (it attaches again every record marked attached); "
    "then kestdetach /dev/zr/rdsk/dg1/vol01 if it was being detached.\n";
const std::string finding_30 =
    "line 30: the driver holds /dev/zr/rdsk/dg1/vol02 on /dev/kest/zrlog1, but the record says "
    "not attached. Mend: kestattach -a marks it attached (no other record is marked not "
    "attached), or by hand change the last field of line 30 to yes; then kestdetach "
    "/dev/zr/rdsk/dg1/vol02 if it should not stay attached.\n";
const std::string note_new =
    "/etc/kest/config.new: left by a rewrite cut short; harmless: the next run that takes the "
    "lock removes it.\n";

// Covers a volume held nowhere, shown as "-", and one held on a device, shown by its path. Both
// answers are known, so standard error stays empty.
TEST(kestcheck_report, parsable_records_then_findings_and_notes) {
    const printed p = report(two_records(), {.parsable = true, .quiet = false});
    EXPECT_EQ(p.out, "dg1\t/dev/kest/zrlog1\t/dev/zr/rdsk/dg1/vol01\tyes\t-\n"
                     "dg1\t/dev/kest/zrlog1\t/dev/zr/rdsk/dg1/vol02\tNo\t/dev/kest/zrlog1\n"
                     "note\t" + note_new + "finding\t" + finding_29 + "finding\t" + finding_30);
    EXPECT_EQ(p.err, "");
}

// Quiet drops the records, the header and the count in both forms; what differs is the prefix, a
// tab or a colon and a space.
TEST(kestcheck_report, quiet_keeps_only_findings_and_notes) {
    EXPECT_EQ(report(two_records(), {.parsable = true, .quiet = true}).out,
              "note\t" + note_new + "finding\t" + finding_29 + "finding\t" + finding_30);
    EXPECT_EQ(report(two_records(), {.parsable = false, .quiet = true}).out,
              "note: " + note_new + "finding: " + finding_29 + "finding: " + finding_30);
}

TEST(kestcheck_report, readable_form_has_a_head_columns_and_a_count) {
    const printed p = report(two_records(), {});
    EXPECT_EQ(p.out,
              "Disk group   Log device        Log volume                     Recorded Driver\n"
              "dg1          /dev/kest/zrlog1  /dev/zr/rdsk/dg1/vol01         yes      -\n"
              "dg1          /dev/kest/zrlog1  /dev/zr/rdsk/dg1/vol02         No       "
              "/dev/kest/zrlog1\n"
              "note: " + note_new + "finding: " + finding_29 + "finding: " + finding_30 +
              "Findings: 2, notes: 1\n");
    // With no records the message takes the place of the header, and the count is still printed
    // with zeros.
    state_builder empty;
    EXPECT_EQ(report(empty.state(), {}).out, "No records to check\nFindings: 0, notes: 0\n");
}

// An unknown answer shows up three times: as "?" in the record, as a finding on standard output,
// and as a reason on standard error ahead of the closing error.
TEST(kestcheck_report, an_incomplete_check_says_so_on_standard_error) {
    state_builder b;
    b.record(3, z1, v1, true, unknown_answer(EIO));
    const printed p = report(b.state(), {.parsable = true, .quiet = false});
    EXPECT_EQ(p.out, "dg1\t/dev/kest/zrlog1\t/dev/zr/rdsk/dg1/vol01\tyes\t?\n"
                     "finding\tline 3: the driver's answer for /dev/zr/rdsk/dg1/vol01 is unknown "
                     "(Input/output error); the record was not checked against the driver.\n");
    EXPECT_EQ(p.err, "UX:zrfs kestcheck: ERROR: line 3: the driver's answer for "
                     "/dev/zr/rdsk/dg1/vol01 is unknown (Input/output error); the record was not "
                     "checked against the driver.\n"
                     "UX:zrfs kestcheck: ERROR: The check could not be completed; the report says "
                     "what is unknown\n");
}

TEST(kestcheck_report, text_from_outside_cannot_break_a_line) {
    // Tab, newline, carriage return, escape and delete each become one "?", while the two bytes of
    // the UTF-8 letter at the end stay.
    EXPECT_EQ(shown(std::string("a\tb\nc\rd\x1b[0m\x7f\xc3\xa9", 14)), "a?b?c?d?[0m?\xc3\xa9");
    state_builder b;
    b.record(3, z1, v1, false, held("/dev/kest/zr\nlog9"));
    EXPECT_EQ(driver_column(b.state(), 0), "/dev/kest/zr?log9");
    // The record still has its answer from the builder; an error on the admin device outweighs it.
    b.state().admin_err = ENOENT;
    EXPECT_EQ(driver_column(b.state(), 0), "?");
}

}  // namespace
}  // namespace kestcheck
