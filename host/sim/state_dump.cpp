/*
 * Loads the host's stores inside one read transaction, formats them into a local string and hands
 * that over only once the transaction has committed.
 */
#include "host/sim/state_dump.h"

#include <vector>

#include "host/sim/driver_state.h"
#include "host/sim/fail_rules.h"
#include "host/sim/mount_records.h"
#include "host/sim/node_table.h"
#include "host/sim/state_db.h"
#include "host/sim/volume_db.h"

namespace kest::sim {

bool dump_state(const sim_root& root, std::string* text, std::string* error) {
    // The loaders take root, not t; a transaction they begin on it joins this one.
    transaction t(root, transaction::mode::read);
    if (!t.ok(error)) return false;
    std::vector<node_record> nodes;
    driver_state driver;
    volume_db volumes;
    std::vector<fail_rule> rules;
    std::vector<mount_record> mounts;
    if (!load_nodes(root, &nodes, error) || !load_driver_state(root, &driver, error) ||
        !load_volume_db(root, &volumes, error) || !load_fail_rules(root, &rules, error) ||
        !load_mounts(root, &mounts, error)) {
        return false;
    }
    std::string out;
    for (const auto& n : nodes) out += "node " + format_node(n) + "\n";
    // These formatters must end their own lines, as no newline is added here.
    out += format_driver_state(driver);
    out += format_volume_db(volumes);
    for (const auto& r : rules) out += "rule " + format_fail_rule(r) + "\n";
    for (const auto& m : mounts) out += format_mount(m) + "\n";
    // Fails too when a joined transaction ended uncommitted, leaving *text untouched.
    if (!t.commit()) {
        *error = t.error();
        return false;
    }
    *text = std::move(out);
    return true;
}

}  // namespace kest::sim
