// kestsim node and rm: bare device nodes.
#include <cstdint>

#include "host/sim/node_table.h"
#include "host/sim/state_text.h"
#include "tools/kestsim/kestsim_verbs.h"

namespace kestsim {

// Adds and removes entries of the host's node table, with no image or volume behind them. Operands
// are checked before the library is called, so misuse changes nothing. Both verbs index their
// operands without counting them: the caller must supply four for node and one for rm.
int verb_node(const verb_call& call) {
    const auto& a = call.args;
    if (a[1] != "c" && a[1] != "b") {
        complain("the node type is c (character) or b (block), not '" + a[1] + "'");
        return status_usage;
    }
    std::uint64_t major = 0, minor = 0;
    if (!kest::sim::parse_decimal(a[2], UINT32_MAX, &major) ||
        !kest::sim::parse_decimal(a[3], UINT32_MAX, &minor)) {
        complain("MAJOR and MINOR are decimal numbers");
        return status_usage;
    }
    kest::sim::node_record node;
    node.path = a[0];
    // The check above leaves just "c" or "b", so the first character is the whole type.
    node.type = a[1][0];
    node.major = static_cast<kest::devno_t>(major);
    node.minor = static_cast<kest::devno_t>(minor);
    std::string error;
    if (!kest::sim::add_node(*call.root, node, &error)) {
        complain(error);
        return status_failed;
    }
    return status_ok;
}

int verb_rm(const verb_call& call) {
    std::string error;
    if (!kest::sim::remove_node(*call.root, call.args[0], &error)) {
        complain(error);
        return status_failed;
    }
    return status_ok;
}

}  // namespace kestsim
