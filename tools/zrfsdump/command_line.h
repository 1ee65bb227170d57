// zrfsdump's command line: the options in front of the verb, the verb and
// its operands. One table of verbs gives both the usage text and the rules
// the operands are read by, so that the two cannot disagree.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace zrfsdump {

struct command_line {
    bool json = false;
    std::string_view verb;
    // The first operand: DEVICE, PATH or DIR; null for mounts.
    const char* target = nullptr;
    std::uint32_t ino = 0;
    std::uint64_t offset = 0;
    // The fileset asked for; without one, the one the library opens unnamed.
    std::optional<std::uint32_t> fileset;
};

enum class parse_outcome { run, help, usage_error };

// Reads argv into line. A usage error leaves in error the line that says
// what was wrong, naming the verb, option or operand; help and a usage
// error are the caller's to print.
parse_outcome parse_command_line(int argc, char** argv, command_line* line, std::string* error);

// The usage text, every verb with its operands.
void print_usage(std::FILE* stream);

// Whether the verb is one of the queries, which open no file system.
bool is_query(std::string_view verb);

}  // namespace zrfsdump
