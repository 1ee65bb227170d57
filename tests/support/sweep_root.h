// A simulated host made once and copied afresh for each run of a sweep, so
// that thousands of runs start from the same state without setting it up
// again. Nothing under a root records the root's own path (the substitute
// tools are links into the build tree), so a copy at another path is the same
// host.
#pragma once

#include "tests/support/files.h"
#include "tests/support/process.h"

#include <string>
#include <vector>

namespace kest::test::sweep {

// Copies the tree at from to to (which must not exist): directories,
// symbolic links as links, regular files with their mode and their holes (a
// volume image is a sparse file tens of megabytes long). Throws on failure.
void copy_tree(const std::string& from, const std::string& to);

// What a run of a simulated program left besides its outputs: reports that
// the sanitizers wrote, of the program or of any program it ran.
struct sweep_run {
    process_result result;
    std::string sanitizer_reports;  // empty when there were none
};

// A root that runs start from: restore() makes the work root a fresh copy of
// the prepared one.
class sweep_root {
public:
    // prepared: the path of a simulated host made by `kestsim init` and set up.
    explicit sweep_root(std::string prepared);

    const std::string& path() const { return work_; }
    void restore() const;
    // A real path beside the work root, for files of the sweep's own (a trace).
    std::string scratch_file(const std::string& name) const { return scratch_.file(name); }

    // Runs build/sim/bin/PROGRAM on the work root in the environment of
    // sim_environment changed by env. In a sanitizer build AddressSanitizer
    // writes its reports into a directory beside the root instead of onto
    // standard error, so that a report of a child program, whose standard
    // error the command discards, is seen too; a report on the run's own
    // standard error (UndefinedBehaviorSanitizer's, whose runtime may not
    // honour log_path) is returned likewise.
    sweep_run run(const std::string& program, const std::vector<std::string>& args,
                  const env_list& env = {}) const;

private:
    std::string prepared_;
    temp_dir scratch_;
    std::string work_;
    std::string reports_;
};

// Whether a text holds a sanitizer's report.
bool has_sanitizer_report(const std::string& text);

}  // namespace kest::test::sweep
