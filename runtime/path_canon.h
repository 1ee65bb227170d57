// Canonical absolute form of a path name: no "." or ".." components, single
// "/" separators, no trailing "/" (the root alone is "/").
#pragma once

#include <cstddef>

// Size of the allocation that holds a canonical path; the path and its
// terminator must fit in it.
inline constexpr std::size_t fs_canon_size = 2048;

// Sets *result to a new canonical copy of path (allocated with malloc; the
// caller releases it with free), also when the copy reads the same as path.
// *result stays null when no copy can be built: allocation failure, the
// current directory cannot be read (for a relative path), or the canonical
// form would not fit in fs_canon_size bytes. A relative path is taken from
// the current directory as host().getcwd reports it.
void fs_pathcanon(const char* path, char** result);
