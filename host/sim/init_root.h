// Making a new simulated host: what `kestsim init` does, callable in-process.
#pragma once

#include <string>
#include <string_view>

namespace kest::sim {

// The substitute tools a host gets, at the paths the system runs them from.
struct tool_link {
    std::string_view path;     // simulated path
    std::string_view program;  // file name in the simulated programs' directory
};
inline constexpr tool_link tool_links[] = {
    {"/usr/sbin/zrprint", "zrprint"},
    {"/usr/sbin/zredit", "zredit"},
    {"/opt/HLMXzrfs/sbin/kestprint", "kestprint"},
};

// Makes dir (absolute; made with its missing parents when absent, refused when
// it is a host already or not empty) a new simulated host: the system's
// directories, an empty /etc/mnttab, the admin node, /dev/null, /dev/zero, the
// portal /dev/zrportal, and symbolic links to those substitute tools that
// exist in sim_bin_dir. The marker that makes it a
// host is written last, so a host that failed half-way is never taken for one.
bool init_root(std::string_view dir, std::string_view sim_bin_dir, std::string* error);

}  // namespace kest::sim
