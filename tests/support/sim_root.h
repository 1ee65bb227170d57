// A fresh simulated host for one test: a temporary root made by `kestsim init`,
// and a way to run the simulated programs on it.
#pragma once

#include "tests/support/process.h"

#include <string>
#include <vector>

namespace kest::test {

// Where the simulated programs are built, and the test-only ones.
std::string sim_bin(const std::string& program);
std::string test_bin(const std::string& program);

class sim_root {
public:
    sim_root();  // runs kestsim init; fails the test when that fails
    const std::string& path() const { return dir_.path(); }
    // The real file that the simulated path names.
    std::string real(const std::string& sim_path) const { return path() + sim_path; }

    // Runs build/sim/bin/PROGRAM (or PROGRAM itself when it is a path) on this root; env adds to (or, with an empty
    // value, removes from) the environment, which always carries KEST_SIMROOT
    // and has no fault variables unless given.
    process_result run(const std::string& program, const std::vector<std::string>& args,
                       const env_list& env = {}, const std::string& argv0 = "") const;
    // kestsim VERB ARGS..., expected to succeed (the test fails otherwise).
    process_result kestsim(const std::vector<std::string>& args) const;

    std::string journal() const { return read_file(real("/.sim/journal")); }

private:
    temp_dir dir_;
};

}  // namespace kest::test
