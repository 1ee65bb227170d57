// The naming routines' fake host: a host whose file tree and current directory
// the test sets up.
#pragma once

#include "host/host.h"

#include <string>

namespace naming_test {

// Installs a fresh host with an empty tree ("/" alone) and "/" as the current
// directory. Everything else a test does goes through the host as the code
// under test sees it.
void install_fake_host();

void add_dir(const std::string& path);
void add_file(const std::string& path);
void add_node(const std::string& path, char type, kest::devno_t major, kest::devno_t minor);

// The current directory the host reports; a failing one makes the host's
// directory query fail with EACCES.
void set_cwd(const std::string& path);
void fail_cwd();

// How many examinations of a path (stat) the host has answered.
int stat_calls();

}  // namespace naming_test
