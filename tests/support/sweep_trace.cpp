/*
 * Turns the text of a call trace into a list of calls and finds calls in it by operation and
 * pattern. read_trace() goes through the lines in order, because it remembers which path each open
 * descriptor stands for, and so gives calls on a descriptor the path as their node. The searches
 * match on that node and return positions counted from 1, with 0 for no match.
 */
#include "tests/support/sweep_trace.h"

#include <cctype>
#include <map>
#include <sstream>

namespace kest::test::sweep {
namespace {

// Empty fields are kept, so the field numbers stay fixed: "a", tab, tab, "b" gives three fields,
// the middle one empty.
std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        out.push_back(
            line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return out;
        start = tab + 1;
    }
}

bool is_number(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Calls that act on a descriptor name it by number in their target.
bool on_descriptor(const std::string& op) {
    return op == "close" || op == "read" || op == "write" || op == "lseek" || op == "ioctl" ||
           op == "fsync" || op == "flock" || op == "fstat" || op == "fgets" || op == "fputs" ||
           op == "fflush" || op == "fclose" || op == "fstatvfs";
}

}  // namespace

// Goes by the first character: a result such as 0 or 12 counts as success, a word such as ENOENT
// or an empty result does not.
bool traced_call::succeeded() const {
    return !result.empty() &&
           (std::isdigit(static_cast<unsigned char>(result[0])) || result[0] == '-');
}

std::string traced_call::text() const {
    std::string out = op + " " + (node.empty() ? target : node);
    if (!detail.empty()) out += " " + detail;
    return out + " -> " + result;
}

trace read_trace(const std::string& text) {
    trace calls;
    std::map<std::string, std::string> open_on;  // descriptor -> path
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto f = fields_of(line);
        // Other lines are skipped, so a call's position in the list can differ from its own number
        // n.
        if (f.size() < 5 || !is_number(f[0])) continue;
        traced_call c;
        c.n = std::stoul(f[0]);
        c.op = f[1];
        c.target = f[2];
        c.detail = f[3];
        c.result = f[4];
        if (on_descriptor(c.op)) {
            const auto it = open_on.find(c.target);
            // A descriptor whose open was not seen leaves the node empty, and text() then shows
            // the number instead.
            c.node = it != open_on.end() ? it->second : "";
            // Forgotten at the close, since the system hands the same number out again for another
            // file.
            if ((c.op == "close" || c.op == "fclose") && it != open_on.end()) open_on.erase(it);
        } else {
            c.node = c.target;
            // Only a numeric result is a descriptor; a failed open must not enter the table.
            if ((c.op == "open" || c.op == "fopen") && is_number(c.result))
                open_on[c.result] = c.target;
        }
        calls.push_back(std::move(c));
    }
    return calls;
}

// A # stands for one or more digits and takes as many as it can: zrlog# matches zrlog12 but not
// zrlog, and #1 can't match 11. A * matches the rest, even if empty, but only as the last
// character of the pattern; elsewhere it stands for itself.
bool like(std::string_view text, std::string_view pattern) {
    while (!pattern.empty()) {
        if (pattern == "*") return true;
        if (pattern.front() == '#') {
            std::size_t n = 0;
            while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n]))) ++n;
            if (n == 0) return false;
            text.remove_prefix(n);
        } else {
            if (text.empty() || text.front() != pattern.front()) return false;
            text.remove_prefix(1);
        }
        pattern.remove_prefix(1);
    }
    return text.empty();
}

std::size_t first_call_with(const trace& calls, std::string_view op, std::string_view pattern,
                            std::string_view detail_pattern, std::size_t from) {
    // Both 0 and 1 start at the first call; to find the next match, pass the last result plus 1.
    for (std::size_t n = from == 0 ? 1 : from; n <= calls.size(); ++n) {
        const traced_call& c = calls[n - 1];
        if (c.op == op && like(c.node, pattern) && like(c.detail, detail_pattern)) return n;
    }
    return 0;
}

std::size_t first_call(const trace& calls, std::string_view op, std::string_view pattern,
                       std::size_t from) {
    return first_call_with(calls, op, pattern, "*", from);
}

std::size_t last_call(const trace& calls, std::string_view op, std::string_view pattern,
                      std::size_t to) {
    // The call at position to is included, and a value past the end starts at the last call. An
    // empty trace skips the loop and gives 0.
    for (std::size_t n = to < calls.size() ? to : calls.size(); n >= 1; --n) {
        const traced_call& c = calls[n - 1];
        if (c.op == op && like(c.node, pattern)) return n;
    }
    return 0;
}

}  // namespace kest::test::sweep
