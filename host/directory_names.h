// Reading the names of a real directory, shared by every host whose files are
// real files (the posix host reads the path as given, the simulated host the
// directory that the simulated path names).
#pragma once

#include <string>
#include <vector>

namespace kest {

// The names of dir's entries other than "." and "..", in the order the system
// gives them. 0, or -1 with errno (names then holds nothing).
int read_directory_names(const char* dir, std::vector<std::string>* names);

}  // namespace kest
