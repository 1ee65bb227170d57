// kestcheck's report on standard output: one line per record, then the
// findings and notes, each on a line of its own; and the error on standard
// error when the check could not be completed. Every text goes through the
// catalogue layer under kestcheck's own numbers, never looked up.
#pragma once

#include "tools/kestcheck/kestcheck_findings.h"
#include "tools/kestcheck/kestcheck_look.h"
#include "tools/kestcheck/kestcheck_texts.h"

#include <string>

namespace kestcheck {

struct report_options {
    // Records as five tab-separated fields and no header; each finding or
    // note a line that begins with "finding" or "note" and a tab.
    bool parsable = false;
    // Only the findings and notes.
    bool quiet = false;
};

void print_report(const check_state& state, const verdict& v, const report_options& options);

// On standard error, when the check is incomplete: each answer that could not
// be had, then that the check could not be completed.
void say_why_incomplete(const verdict& v);

// What the driver column shows for a record: the device that holds its
// volume, "-" for none, "?" when unknown.
std::string driver_column(const check_state& state, std::size_t record);

}  // namespace kestcheck
