// Test doubles for the naming routines' unit tests: a host whose file tree and
// current directory the test sets up, and the command's usage exit (defined in
// naming_test_doubles_test.cpp, which is part of the test program only).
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

// What the usage exit of the test program prints before it exits with 3.
inline constexpr const char* usage_marker = "<usage text>";

}  // namespace naming_test
