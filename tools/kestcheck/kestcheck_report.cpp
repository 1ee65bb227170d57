/*
 * Prints the records as a padded table or as tab-separated fields, then one line per item of the
 * verdict, and last hands the same verdict to the part that writes to standard error. Record i of
 * the scan and view i of the driver's answers belong together, so one index serves both. Findings
 * and notes are told apart while they are printed, which is how the closing count is made.
 */
#include "tools/kestcheck/kestcheck_report.h"

#include "runtime/messages.h"

#include <cstdio>
#include <string>

namespace kestcheck {
namespace {

// kestcheck's texts are its own: no catalogue of the platform has them, so
// their numbers are never looked up there.
constexpr long report_flags = MM_NOSTD | MM_NOGET;

}  // namespace

std::string driver_column(const check_state& state, std::size_t record) {
    // This comes before the views are indexed, so a driver that was not asked needs no view for
    // the record.
    if (!state.driver_asked || state.admin_err != 0) return "?";
    const volume_answer& answer = state.views[record].driver;
    switch (answer.is) {
        case binding::held: return shown(answer.device);
        case binding::none: return "-";
        case binding::unknown: break;
    }
    return "?";
}

void print_report(const check_state& state, const verdict& v, const report_options& options) {
    const auto& records = state.scan.records;
    // A run in progress leaves no records to show: none were looked at.
    if (!options.quiet && !state.in_progress) {
        if (!options.parsable) {
            if (records.empty()) {
                zr_iprintf(stdout, report_flags, ":5114:No records to check\n");
            } else {
                zr_iprintf(stdout, report_flags,
                           ":5110:Disk group   Log device        Log volume                     "
                           "Recorded Driver\n");
            }
        }
        for (std::size_t i = 0; i < records.size(); ++i) {
            const config_record& r = records[i];
            // A tab or newline inside a field would shift the parsable columns, so control
            // characters are replaced first.
            const std::string dg = shown(r.dg), dev = shown(r.dev), log = shown(r.log),
                              st = shown(r.state), driver = driver_column(state, i);
            if (options.parsable) {
                zr_iprintf(stdout, report_flags, ":5112:%s\t%s\t%s\t%s\t%s\n", dg.c_str(),
                           dev.c_str(), log.c_str(), st.c_str(), driver.c_str());
            } else {
                // The widths match the header and are minimums: a longer value pushes the later
                // columns right and is not cut.
                zr_iprintf(stdout, report_flags, ":5111:%-12s %-17s %-30s %-8s %s\n", dg.c_str(),
                           dev.c_str(), log.c_str(), st.c_str(), driver.c_str());
            }
        }
    }

    int findings = 0;
    int notes = 0;
    for (const item& i : v.items) {
        const bool finding = is_finding(i);
        (finding ? findings : notes) += 1;
        const char* prefix = options.parsable ? (finding ? "finding\t" : "note\t")
                                              : (finding ? "finding: " : "note: ");
        zr_iprintf(stdout, report_flags, ":5115:%s%s\n", prefix, describe(i).line_text().c_str());
    }
    if (!options.quiet && !options.parsable) {
        zr_iprintf(stdout, report_flags, ":5180:Findings: %d, notes: %d\n", findings, notes);
    }
    say_why_incomplete(v);
}

void say_why_incomplete(const verdict& v) {
    if (!v.incomplete()) return;
    // Standard output is buffered; without the flush, errors could land ahead of the report when
    // both streams go to one place.
    std::fflush(stdout);
    // Each reason names what it is about, so that a log of standard error
    // alone tells what could not be checked.
    for (const item& i : v.items) {
        // Other findings do not make the check incomplete and stay out of the error stream.
        if (role_of(i) != role::unknown) continue;
        zr_iprintf(stderr, MM_ERROR | MM_NOGET, ":5191:%s\n", describe(i).text.c_str());
    }
    zr_iprintf(stderr, MM_ERROR | MM_NOGET,
               ":5190:The check could not be completed; the report says what is unknown\n");
}

}  // namespace kestcheck
