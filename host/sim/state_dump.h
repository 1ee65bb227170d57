// The host's whole state as text, for `kestsim dump`, for a person reading
// what the simulated host holds and for tests comparing it before and after a
// step: one record a line, every text escaped so that each field is one word,
// in the order node, driver, volume manager, fail rules, mounts.
//     node PATH TYPE MAJOR MINOR ROLE [KEY=VALUE ...]
//     device ... | vol ... | fs ... | cluster ...      (driver_state.h)
//     diskgroup DG | volume DG VOL ...                 (volume_db.h)
//     rule REQUEST [NODE] ERRNO|=VALUE [COUNT]
//     mount DIR SPECIAL TYPE OPTIONS [NAME=VALUE ...]
// The text is read in one transaction, so it shows one moment of the host.
#pragma once

#include <string>

namespace kest::sim {

class sim_root;

bool dump_state(const sim_root& root, std::string* text, std::string* error);

}  // namespace kest::sim
