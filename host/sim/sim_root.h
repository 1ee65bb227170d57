// The root R of a simulated host and the mapping of the system's paths into it.
//
// A path P names the real file R/P. Paths are resolved lexically inside R, so
// ".." never leaves it; a relative path is taken from the process's directory
// as the simulated host reports it (the real directory relative to R when the
// process runs inside R, "/" otherwise). The host's own state lives in R/.sim.
#pragma once

#include <string>
#include <string_view>

namespace kest::sim {

// Names under R/.sim.
inline constexpr std::string_view marker_file = "host";  // marks R as made by kestsim init
inline constexpr std::string_view journal_file = "journal";
inline constexpr std::string_view images_dir = "images";  // backing images of volumes and slices

inline constexpr const char* root_variable = "KEST_SIMROOT";

class sim_root {
public:
    sim_root() = default;

    // A root for dir, which must be an absolute path to a directory made by
    // init_root (it carries the marker); false with a message otherwise.
    static bool open(std::string_view dir, sim_root* root, std::string* error);
    // A root for an absolute dir that need not be a host yet (for init_root).
    static bool at(std::string_view dir, sim_root* root, std::string* error);

    // R itself, lexically normalised ("/a/b", no trailing slash unless "/").
    const std::string& dir() const { return dir_; }

    // The simulated absolute path that path names: "/x/y", with a trailing
    // slash kept (it asks for a directory). The empty path stays empty.
    std::string resolve(std::string_view path) const;
    // The real path R/P of a simulated path (resolved first). Empty stays empty.
    std::string real(std::string_view path) const;
    // R/.sim/name.
    std::string state_path(std::string_view name) const;

    // The process's directory as the simulated host reports it.
    std::string cwd() const;

private:
    std::string dir_;        // as the caller named it, normalised
    std::string canonical_;  // with symbolic links resolved, to compare with the real cwd
};

// Lexical normalisation of path against the simulated directory cwd: "." and
// empty components vanish, ".." removes the previous component and stops at "/".
std::string normalize_path(std::string_view path, std::string_view cwd);

// The root named by KEST_SIMROOT; false with a message when it is unset or not
// a simulated host.
bool root_from_environment(sim_root* root, std::string* error);

}  // namespace kest::sim
