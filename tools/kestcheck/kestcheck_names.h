// Whether the nodes that records name exist. Each directory's names are read
// once and kept, so that looking at many volumes of one disk group costs one
// listing rather than one question per volume; a path that is not plain
// (relative, or holding "." or ".." or an empty component) is asked of stat.
#pragma once

#include "tools/kestcheck/kestcheck_files.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace kestcheck {

class node_names {
public:
    // Whether anything stands at path: present, absent, or unknown with err.
    name_look at(const std::string& path);
    // The names in the directory dir (none when it is missing), or null with
    // err when they cannot be read.
    const std::unordered_set<std::string>* names_in(const std::string& dir, int* err);

private:
    struct listing {
        bool known = true;  // false: the names could not be read (err)
        int err = 0;
        std::unordered_set<std::string> names;  // empty for a missing directory
    };
    const listing& directory(const std::string& dir);

    std::unordered_map<std::string, listing> dirs_;
};

// Whether path is absolute and made of plain components only.
bool plain_path(const std::string& path);

}  // namespace kestcheck
