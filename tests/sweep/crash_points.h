// Where each host call of a scenario's undisturbed run lies on its road, and
// what a run killed at it leaves behind.
//
// The calls that mark the road's steps are found in the undisturbed run's
// trace by operation and path. A call that fails belongs to a step, whose
// rules give the statuses its failure may end with; a call at which the run
// is killed falls into a class of crash, which says how to recover. Replaying
// the trace and the driver's journal call by call gives the names of
// /etc/kest and the driver's bindings as a run killed at each call leaves
// them.
#pragma once

#include "tests/sweep/sweep_scenario.h"

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kest::test::sweep {

using binding_set = std::set<std::pair<std::string, std::string>>;

// The step of a road that a call belongs to, for the status its failure gives.
enum class step { operands, query, lock, read, procedure, write, release, cluster };

const char* step_name(step s);

// What a run killed at a call had done by then, and so what recovers from it.
//
// Between the backup's link and the rename the classes overlap: the file is
// still the old one, config.bak is a second name of that same file, and the
// driver has changed. The recovery is that of a driver ahead of its file (the
// command again, then the agreement run); the first of those runs that
// reaches the write meets the backup and fails with 2662 as after the rename.
// Removing the backup then loses nothing, since it is the file as it stands,
// and the run repeated succeeds. Putting the backup back is never right:
// after the rename it would roll the file back behind the driver.
enum class crash_class {
    before_lock,              // (a) the lock not taken yet
    released,                 // (a) the work done and on disk, the lock being released
    no_change_yet,            // (b) inside the lock, the driver's bindings as before
    driver_ahead,             // (c) the driver changed, the file not yet
    backup_and_driver_ahead,  // (c) and (d): the backup made, the file still the old one
    backup,                   // (d) the new file in place, the backup not yet removed
    cluster_before,           // the cluster road, before the driver's change
    cluster_after,            // the cluster road, after it
};

// Calls of the undisturbed run that mark the road's steps (0: not in this road).
struct landmarks {
    std::size_t admin_first = 0, admin_last = 0;
    std::size_t lock_first = 0, lock_link = 0;
    std::size_t read_first = 0, read_last = 0;
    std::size_t first_change = 0;  // the first request that binds or unbinds a volume
    std::size_t write_first = 0, backup_link = 0, rename = 0, backup_unlink = 0;
    std::size_t release_first = 0;
    std::size_t volume_read = 0, attach_end = 0;  // single attach: super blocks, attach request
    std::size_t voldg_first = 0, voldg_last = 0;  // cluster attach: the volume manager asked
};

class crash_points {
public:
    // The points of the undisturbed run, whose part of the driver's journal
    // is journal. None, the fault reported, when its trace does not show the
    // road's steps in order or does not match the journal's binding requests.
    static std::optional<crash_points> find(const scenario& s, const undisturbed_run& clean,
                                            const std::string& journal);

    bool cluster() const { return cluster_; }
    const landmarks& marks() const { return marks_; }

    step step_of(std::size_t n) const;
    crash_class classify(std::size_t n) const;

    // The names of /etc/kest and the driver's bindings once the calls before
    // call n took effect, as a run killed at n leaves them.
    const std::set<std::string>& names_at(std::size_t n) const { return names_at_[n]; }
    const binding_set& bindings_at(std::size_t n) const { return bindings_at_[n]; }

private:
    explicit crash_points(bool cluster) : cluster_(cluster) {}

    bool find_landmarks(const scenario& s, const trace& t);
    bool replay(const scenario& s, const undisturbed_run& clean, const std::string& journal);

    bool cluster_;
    landmarks marks_;
    std::vector<std::set<std::string>> names_at_;
    std::vector<binding_set> bindings_at_;
};

}  // namespace kest::test::sweep
