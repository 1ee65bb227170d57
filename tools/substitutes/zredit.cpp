// zredit: the volume manager's record editor on the simulated host, changing
// the volume database:
//     zredit -g DG [-f] set ATTR=VALUE VOLUME
// sets the record attribute putil0, putil1 or putil2 of VOLUME in DG (an
// empty VALUE clears it). Prints nothing on success; a message and status 1
// for an unknown disk group, volume or attribute and for any other arguments.
#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "host/host.h"
#include "host/sim/state_text.h"
#include "tools/substitutes/substitute_tool.h"
#include "host/sim/state_db.h"
#include "host/sim/volume_db.h"

namespace {

int fail(const std::string& text) { return kest::sim::tool_fail("zredit", text); }

constexpr const char* usage = "usage: zredit -g DG [-f] set ATTR=VALUE VOLUME";

}  // namespace

int main(int argc, char** argv) {
    const kest::sim::sim_root& root = kest::sim::start_tool("zredit", argc, argv);

    bool has_g = false;
    std::string dg;
    opterr = 0;
    int c;
    while ((c = ::getopt(argc, argv, "+g:f")) != -1) {
        switch (c) {
            case 'g': has_g = true; dg = optarg; break;
            case 'f': break;  // force: the substitute never asks
            default:
                return fail(std::string("unsupported option -") + static_cast<char>(optopt) +
                            " (or a missing value); " + usage);
        }
    }
    if (!has_g || argc - optind != 3 || std::string(argv[optind]) != "set") return fail(usage);
    const std::string assignment = argv[optind + 1];
    const std::string volume = argv[optind + 2];
    const std::size_t eq = assignment.find('=');
    if (eq == std::string::npos) return fail("'" + assignment + "' is not ATTR=VALUE; " + usage);
    const std::string attribute = assignment.substr(0, eq);
    const std::string value = assignment.substr(eq + 1);
    if (!kest::sim::is_volume_attribute(attribute))
        return fail("unknown attribute '" + attribute + "': putil0, putil1 or putil2");
    if (value.size() > kest::sim::max_attribute_value)
        return fail("a value of " + attribute + " holds at most " +
                    std::to_string(kest::sim::max_attribute_value) + " bytes");

    // The run is one transaction: the record is found and changed in one turn.
    std::string error;
    kest::sim::transaction t(root, kest::sim::transaction::mode::write);
    if (!t.ok()) return fail(t.error());
    bool exists = false;
    if (!kest::sim::disk_group_exists(root, dg, &exists, &error)) return fail(error);
    if (!exists) return fail("disk group '" + dg + "' not found");
    if (!kest::sim::set_volume_attribute(root, dg, volume, attribute, value, &error))
        return fail(error);
    if (!t.commit()) return fail(t.error());
    return kest::sim::tool_ok;
}
