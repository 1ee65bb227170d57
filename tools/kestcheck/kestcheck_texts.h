// What each finding and note says: one description per kind, from which the
// report, its -p form and the JSON document are all printed.
#pragma once

#include "tools/kestcheck/kestcheck_findings.h"

#include <optional>
#include <string>

namespace kestcheck {

struct described {
    std::optional<int> line;          // the line of the file it is about
    std::optional<std::string> path;  // the file or node it is about
    std::string text;                 // what the report says, up to the mend
    std::string mend;                 // how to mend it; empty for none
    bool by_hand = false;             // no command mends it

    // The report's line: the text, then the mend.
    std::string line_text() const;
    // The mend as a script is given it, "by hand: " in front when no command
    // mends it.
    std::string mend_text() const;
};

described describe(const item& i);

// Text from the file, the driver or a lock, fit for one line of a report:
// control characters are shown as "?".
std::string shown(const std::string& text);

}  // namespace kestcheck
