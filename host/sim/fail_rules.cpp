/*
 * Parses, stores and applies the rules that answer requests in place of a device. Parsing and
 * formatting use one syntax, so the rules file is read back with the same checks as a rule typed
 * by a user. Adding, clearing and taking a rule each hold the rules lock across the whole
 * operation, and a change rewrites the complete file. Taking a rule scans in file order, so an
 * earlier rule hides a later one that matches the same request.
 */
#include "host/sim/fail_rules.h"

#include <climits>

#include "host/host.h"
#include "host/sim/driver_state.h"
#include "host/sim/request_names.h"
#include "host/sim/sim_root.h"
#include "host/sim/state_file.h"

namespace kest::sim {

// Consumes the words from left to right with i and builds the rule in a local, so *rule is
// untouched on failure. The error pointer is written without a test and must not be null.
bool parse_fail_rule(const std::vector<std::string>& words, fail_rule* rule, std::string* error) {
    fail_rule r;
    std::size_t i = 0;
    if (i >= words.size()) {
        *error = "a fail rule needs a request name";
        return false;
    }
    r.request = words[i++];
    if (!is_request_name(r.request)) {
        // Picks the more helpful message: if the part before the colon is a known request, the
        // subcommand is what is wrong. Without a colon, name equals the whole request and the
        // message is the plain one.
        const std::string name = r.request.substr(0, r.request.find(':'));
        *error = name != r.request && is_request_name(name) && !takes_subcommand(name)
                     ? name + " takes no subcommand"
                     : "unknown request " + r.request;
        return false;
    }
    // The leading slash is what tells the optional node from the answer, since an answer is an
    // errno name or starts with "=".
    if (i < words.size() && !words[i].empty() && words[i][0] == '/') {
        // The rule is kept as one line of words: a node with a blank or a
        // control character would break the file, and with it every request.
        for (unsigned char c : words[i]) {
            if (c <= ' ' || c == 0x7f) {
                *error = "a node path has no blanks or control characters";
                return false;
            }
        }
        r.node = words[i++];
    }
    if (i >= words.size()) {
        *error = "a fail rule needs an errno name or =VALUE";
        return false;
    }
    const std::string& answer = words[i++];
    if (!answer.empty() && answer[0] == '=') {
        std::uint64_t v = 0;
        // The bound INT_MAX makes the cast to int lossless. A lone "=" leaves an empty number,
        // which is refused.
        if (!parse_bounded(std::string_view(answer).substr(1), INT_MAX, &v)) {
            *error = "bad value " + answer + " (=VALUE needs a number of 0 or more)";
            return false;
        }
        r.value = static_cast<int>(v);
    } else {
        r.err = errno_from_name(answer);
        // Zero is refused too, because err 0 in a rule means that value answers.
        if (r.err <= 0) {
            *error = "unknown errno name " + answer;
            return false;
        }
    }
    if (i < words.size()) {
        // A written 0 is refused because a stored count of 0 means unlimited; an unlimited rule is
        // written by leaving the count out.
        if (!parse_bounded(words[i], UINT64_MAX, &r.count) || r.count == 0) {
            *error = "bad count " + words[i] + " (a number of 1 or more)";
            return false;
        }
        ++i;
    }
    if (i < words.size()) {
        *error = "unexpected " + words[i] + " after the fail rule";
        return false;
    }
    *rule = std::move(r);
    return true;
}

// The inverse of parse_fail_rule. A zero count is left out, since the parser would refuse it and
// the file could not be read again.
std::string format_fail_rule(const fail_rule& rule) {
    std::string line = rule.request;
    if (!rule.node.empty()) line += " " + rule.node;
    line += rule.err != 0 ? " " + errno_name(rule.err) : " =" + std::to_string(rule.value);
    if (rule.count != 0) line += " " + std::to_string(rule.count);
    return line;
}

namespace {

// Expects the caller to hold the rules lock. One malformed line fails the whole read, and rules
// may then already hold the lines before it.
bool read_rules(const sim_root& root, std::vector<fail_rule>* rules, std::string* error) {
    rules->clear();
    const std::string path = root.state_path(fail_rules_file);
    std::string text;
    if (!read_text_file(path, &text, error, true)) return false;
    std::size_t number = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        ++number;
        const auto words = split_fields(line);
        if (words.empty()) continue;
        fail_rule rule;
        std::string why;
        if (!parse_fail_rule(words, &rule, &why)) {
            *error = path + ": line " + std::to_string(number) + ": " + why;
            return false;
        }
        rules->push_back(std::move(rule));
    }
    return true;
}

bool write_rules(const sim_root& root, const std::vector<fail_rule>& rules, std::string* error) {
    std::string text;
    for (const auto& rule : rules) text += format_fail_rule(rule) + "\n";
    return replace_text_file(root.state_path(fail_rules_file), text, error);
}

bool lock_rules(const sim_root& root, state_lock* lock, std::string* error) {
    return lock->acquire(root.state_path(fail_rules_lock_file), error);
}

}  // namespace

// The local lock covers just the read, so the returned list is a snapshot that another process may
// since have changed.
bool load_fail_rules(const sim_root& root, std::vector<fail_rule>* rules, std::string* error) {
    state_lock lock;
    return lock_rules(root, &lock, error) && read_rules(root, rules, error);
}

bool add_fail_rule(const sim_root& root, fail_rule rule, std::string* error) {
    if (!rule.node.empty()) {
        // Nodes and mount points are named without a trailing slash.
        rule.node = root.resolve(rule.node);
        // The size test keeps the root directory "/" from becoming an empty node, which would
        // match any node.
        if (rule.node.size() > 1 && rule.node.back() == '/') rule.node.pop_back();
    }
    state_lock lock;
    std::vector<fail_rule> rules;
    // Reading and writing under one lock keeps two concurrent additions from losing one of the
    // rules.
    if (!lock_rules(root, &lock, error) || !read_rules(root, &rules, error)) return false;
    rules.push_back(std::move(rule));
    return write_rules(root, rules, error);
}

bool clear_fail_rules(const sim_root& root, std::string* error) {
    state_lock lock;
    // The old rules are not read first, so a file with a malformed line can still be cleared.
    return lock_rules(root, &lock, error) && write_rules(root, {}, error);
}

namespace {

// A rule names the request alone (any subcommand) or NAME:SUB.
bool names_request(const fail_rule& rule, std::string_view request, std::string_view sub) {
    const std::string_view named = rule.request;
    if (named == request) return true;
    // The length test comes first, so that the index of the colon is in range. For NAME and SUB
    // the lengths must give 4 + 1 + 3 = 8. A rule with a subcommand does not match a request that
    // has none.
    return !sub.empty() && named.size() == request.size() + 1 + sub.size() &&
           named.substr(0, request.size()) == request && named[request.size()] == ':' &&
           named.substr(request.size() + 1) == sub;
}

}  // namespace

bool take_fail_rule(const sim_root& root, std::string_view request, std::string_view node,
                    bool* matched, fail_answer* answer, std::string* error) {
    // The empty braces stand for an empty subcommand, so only rules that name the request alone
    // can match.
    return take_fail_rule(root, request, {}, node, matched, answer, error);
}

bool take_fail_rule(const sim_root& root, std::string_view request, std::string_view sub,
                    std::string_view node, bool* matched, fail_answer* answer,
                    std::string* error) {
    *matched = false;
    state_lock lock;
    std::vector<fail_rule> rules;
    if (!lock_rules(root, &lock, error) || !read_rules(root, &rules, error)) return false;
    for (auto it = rules.begin(); it != rules.end(); ++it) {
        // Nodes are compared as exact strings, which is why add_fail_rule resolves the path and
        // drops a trailing slash before storing it.
        if (!names_request(*it, request, sub) || (!it->node.empty() && it->node != node)) continue;
        *matched = true;
        answer->err = it->err;
        // A rule with an errno returns -1, as a failing call does; otherwise its value is the
        // result.
        answer->result = it->err != 0 ? -1 : it->value;
        if (it->count == 0) return true;  // unlimited: nothing to rewrite
        // A count of 2 becomes 1 and the rule stays; the next use brings it to 0 and drops the
        // rule. It has to be erased, since a 0 left in the list would mean unlimited. The erase
        // invalidates the iterator, so the method returns right after.
        if (--it->count == 0) rules.erase(it);
        // *matched and *answer are already set here, so a caller has to check the return value
        // first: false means that the use was not recorded.
        return write_rules(root, rules, error);
    }
    // No rule matched: the call succeeds with *matched false and *answer unchanged.
    return true;
}

std::string answer_text(const fail_answer& answer) {
    return answer.err != 0 ? errno_name(answer.err) : std::to_string(answer.result);
}

}  // namespace kest::sim
