// kestcheck -j: the report as one JSON document on standard output, printed
// from the same records and descriptions as the text form.
#pragma once

#include "tools/kestcheck/kestcheck_findings.h"
#include "tools/kestcheck/kestcheck_look.h"

#include <string>

namespace kestcheck {

// The document, a final newline included. Texts that are not UTF-8 (a
// configuration file may hold any bytes) have each bad byte replaced by
// U+FFFD, so that the document always parses.
std::string json_report(const check_state& state, const verdict& v);

// Writes the document to standard output (and the reasons on standard error
// when the check is incomplete); 0, or -1 when it could not be made.
int print_json(const check_state& state, const verdict& v);

}  // namespace kestcheck
