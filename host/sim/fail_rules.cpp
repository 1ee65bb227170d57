/*
 * Turns fail rules from words into table rows and spends them as requests arrive. parse_fail_rule
 * checks the words, add_fail_rule normalizes the node and stores the row, and take_fail_rule finds
 * the first matching row and uses up one answer. The functions share only the fail_rule table,
 * whose rowid order decides which rule wins. Those that can fail return false and put a message in
 * error.
 */
#include "host/sim/fail_rules.h"

#include <climits>

#include "host/host.h"
#include "host/sim/driver_state.h"
#include "host/sim/request_names.h"
#include "host/sim/sim_root.h"
#include "host/sim/state_db.h"
#include "host/sim/state_text.h"

namespace kest::sim {

// One index moves over the words from left to right, and an optional word is consumed only when it
// has the right form. "DKIOCINFO /dev/zr/rdsk/dg1/vol01 EIO 2" fills request, node, err and count;
// "DKIOCINFO =0" leaves node empty and count 0. The result is built in r, so *rule is untouched on
// failure.
bool parse_fail_rule(const std::vector<std::string>& words, fail_rule* rule, std::string* error) {
    fail_rule r;
    std::size_t i = 0;
    if (i >= words.size()) {
        *error = "a fail rule needs a request name";
        return false;
    }
    r.request = words[i++];
    if (!is_request_name(r.request)) {
        // Without a colon, find gives npos and substr returns the whole word, so name differs from
        // the request only when a subcommand was written.
        const std::string name = r.request.substr(0, r.request.find(':'));
        *error = name != r.request && is_request_name(name) && !takes_subcommand(name)
                     ? name + " takes no subcommand"
                     : "unknown request " + r.request;
        return false;
    }
    // The leading slash tells a node from an answer, which is what lets the node be left out.
    if (i < words.size() && !words[i].empty() && words[i][0] == '/') {
        // The rule is kept as one line of words: a node with a blank or a
        // control character would break the file, and with it every request.
        for (unsigned char c : words[i]) {
            // The unsigned type matters: bytes of 0x80 and above, as in UTF-8 names, would compare
            // as negative where char is signed and be refused.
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
        // The INT_MAX bound keeps the cast to int below from changing the value.
        if (!parse_bounded(std::string_view(answer).substr(1), INT_MAX, &v)) {
            *error = "bad value " + answer + " (=VALUE needs a number of 0 or more)";
            return false;
        }
        r.value = static_cast<int>(v);
    } else {
        r.err = errno_from_name(answer);
        // An err of 0 must not get into a rule, since it means that value answers.
        if (r.err <= 0) {
            *error = "unknown errno name " + answer;
            return false;
        }
    }
    if (i < words.size()) {
        // A written 0 is refused because a stored 0 means unlimited; leaving the count out is the
        // way to ask for that.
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

// err decides which answer is printed, so err 0 with value 5 and count 3 ends in "=5 3". A count
// of 0 is left out, as in the input.
std::string format_fail_rule(const fail_rule& rule) {
    std::string line = rule.request;
    if (!rule.node.empty()) line += " " + rule.node;
    line += rule.err != 0 ? " " + errno_name(rule.err) : " =" + std::to_string(rule.value);
    if (rule.count != 0) line += " " + std::to_string(rule.count);
    return line;
}

namespace {

// Returns false in every case, so callers can write "step || failed(...)" to pass on the message
// and the result together.
bool failed(const state_db& db, std::string* error) {
    *error = db.error();
    return false;
}

}  // namespace

// The list is emptied first, and after a read error it may hold the rows read up to then. Callers
// must check the result before using it.
bool load_fail_rules(const sim_root& root, std::vector<fail_rule>* rules, std::string* error) {
    rules->clear();
    state_db* db = state_db::of(root, error);
    if (db == nullptr) return false;
    statement all =
        db->prepare("SELECT request, node, err, value, count FROM fail_rule ORDER BY rowid");
    while (all.row()) {
        fail_rule r;
        r.request = all.text(0);
        r.node = all.text(1);
        r.err = static_cast<int>(all.integer(2));
        r.value = static_cast<int>(all.integer(3));
        // The column holds a signed 64-bit number. A count of UINT64_MAX is stored as -1, and this
        // cast restores it.
        r.count = static_cast<std::uint64_t>(all.integer(4));
        rules->push_back(std::move(r));
    }
    // The loop ends both after the last row and on an error; failed() tells the two apart.
    return !all.failed() || failed(*db, error);
}

// Matching compares node strings exactly, so the node is brought to its resolved form before it is
// stored.
bool add_fail_rule(const sim_root& root, fail_rule rule, std::string* error) {
    if (!rule.node.empty()) {
        // Nodes and mount points are named without a trailing slash.
        rule.node = root.resolve(rule.node);
        // The size check keeps the root directory "/" from becoming an empty node, which would
        // match any node.
        if (rule.node.size() > 1 && rule.node.back() == '/') rule.node.pop_back();
    }
    state_db* db = state_db::of(root, error);
    if (db == nullptr) return false;
    statement insert = db->prepare(
        "INSERT INTO fail_rule (request, node, err, value, count) VALUES (?1, ?2, ?3, ?4, ?5)");
    insert.bind(1, rule.request)
        .bind(2, rule.node)
        .bind(3, rule.err)
        .bind(4, rule.value)
        .bind(5, static_cast<std::int64_t>(rule.count));
    return insert.run() || failed(*db, error);
}

bool clear_fail_rules(const sim_root& root, std::string* error) {
    state_db* db = state_db::of(root, error);
    if (db == nullptr) return false;
    return db->prepare("DELETE FROM fail_rule").run() || failed(*db, error);
}

bool take_fail_rule(const sim_root& root, std::string_view request, std::string_view node,
                    bool* matched, fail_answer* answer, std::string* error) {
    return take_fail_rule(root, request, {}, node, matched, answer, error);
}

bool take_fail_rule(const sim_root& root, std::string_view request, std::string_view sub,
                    std::string_view node, bool* matched, fail_answer* answer,
                    std::string* error) {
    *matched = false;
    // The lookup and the count update share one write transaction, so an answer is handed out and
    // used up as a single step.
    transaction t(root, transaction::mode::write);
    if (!t.ok(error)) return false;
    // A rule names the request alone (any subcommand) or NAME:SUB.
    const std::string with_sub =
        sub.empty() ? std::string(request) : std::string(request) + ":" + std::string(sub);
    // The oldest match wins even over a more specific one: a rule for NAME added before one for
    // NAME:SUB answers that subcommand too.
    statement first = t.db().prepare(
        "SELECT rowid, err, value, count FROM fail_rule WHERE request IN (?1, ?2) AND "
        "(node = '' OR node = ?3) ORDER BY rowid LIMIT 1");
    // Finding no rule is a success: the transaction is committed and *matched stays false.
    if (!first.bind(1, request).bind(2, with_sub).bind(3, node).row()) {
        if (first.failed()) return failed(t.db(), error);
        return t.commit() || failed(t.db(), error);
    }
    *matched = true;
    const std::int64_t id = first.integer(0);
    answer->err = static_cast<int>(first.integer(1));
    answer->result = answer->err != 0 ? -1 : static_cast<int>(first.integer(2));
    // Counts are kept as the 64 bits they were given.
    const auto count = static_cast<std::uint64_t>(first.integer(3));
    // An unlimited rule (count 0) stays as it is.
    if (count == 1) {
        // The last answer removes the row. Counting down to 0 instead would turn the rule into an
        // unlimited one. A count of 3 goes to 2, then 1, and then the row is dropped.
        statement drop = t.db().prepare("DELETE FROM fail_rule WHERE rowid = ?1");
        if (!drop.bind(1, id).run()) return failed(t.db(), error);
    } else if (count > 1) {
        statement less = t.db().prepare("UPDATE fail_rule SET count = ?2 WHERE rowid = ?1");
        if (!less.bind(1, id).bind(2, static_cast<std::int64_t>(count - 1)).run())
            return failed(t.db(), error);
    }
    // *matched and *answer are already filled in here, so when the commit fails the caller must go
    // by the false result and ignore them.
    return t.commit() || failed(t.db(), error);
}

std::string answer_text(const fail_answer& answer) {
    return answer.err != 0 ? errno_name(answer.err) : std::to_string(answer.result);
}

}  // namespace kest::sim
