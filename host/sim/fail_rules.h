// Fail rules: requests that are answered by a rule instead of the device
// behind the node. A rule names a request (as the journal spells it, the disk
// queries DKIOCINFO, DKIOCGAPART and DKIOCGVTOC included; NAME:SUB for one
// subcommand of a request that carries one, NAME alone for all of them),
// optionally a node (or mount directory), the answer (an errno name, or =VALUE
// for a plain result) and optionally how many matching requests it answers
// (all of them without a count).
//
// The rules are the table `fail_rule` of the host's state database
// (state_db.h): REQUEST (indexed), NODE (empty for any), ERR (0 when VALUE
// answers), VALUE and COUNT, the answers left (0: unlimited), in the order
// they were added. Taking an answer is part of the request's transaction; a
// rule whose count runs out is dropped. The first matching rule answers. When
// a rule answers, the device's state does not change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kest::sim {

class sim_root;

struct fail_rule {
    std::string request;
    std::string node;         // empty: any node
    int err = 0;              // the errno to fail with, or 0 when value answers
    int value = 0;            // the result when err is 0 (0 or more)
    std::uint64_t count = 0;  // answers left; 0: unlimited
};

struct fail_answer {
    int result = 0;  // what the call returns: -1 when err is set
    int err = 0;     // errno to set, 0 for none
};

// The rule of the words REQUEST [NODE] ERRNO|=VALUE [COUNT]; false with a
// message for a malformed one. NODE, when given, starts with "/" and is kept
// as given (the caller resolves it).
bool parse_fail_rule(const std::vector<std::string>& words, fail_rule* rule, std::string* error);
// The rule's line in the same syntax.
std::string format_fail_rule(const fail_rule& rule);

bool load_fail_rules(const sim_root& root, std::vector<fail_rule>* rules, std::string* error);
// Appends a rule (its node resolved inside R).
bool add_fail_rule(const sim_root& root, fail_rule rule, std::string* error);
bool clear_fail_rules(const sim_root& root, std::string* error);

// Looks for a rule that answers request on node (a resolved simulated path)
// and uses one of its answers; sub is the request's subcommand as the journal
// writes it (empty for none). Returns false with error when the rules cannot
// be read or rewritten; otherwise true, with *matched telling whether a rule
// answered and *answer its answer.
bool take_fail_rule(const sim_root& root, std::string_view request, std::string_view sub,
                    std::string_view node, bool* matched, fail_answer* answer,
                    std::string* error);
// The same for a request without a subcommand.
bool take_fail_rule(const sim_root& root, std::string_view request, std::string_view node,
                    bool* matched, fail_answer* answer, std::string* error);

// The journal's result text of an answer: the errno name or the value.
std::string answer_text(const fail_answer& answer);

}  // namespace kest::sim
