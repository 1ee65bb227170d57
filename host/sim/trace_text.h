// How the call trace spells the details of a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kest::sim {

// Open flags symbolically: "O_RDWR|O_CREAT|O_EXCL"; bits without a name in hex.
std::string open_flags_text(int flags);
// flock operations: "LOCK_EX|LOCK_NB".
std::string flock_text(int operation);
// A positioned transfer: its byte count and offset, "8192@16384".
std::string at_offset_text(std::size_t count, std::int64_t offset);
// An argument vector: its words separated by single spaces.
std::string argv_text(const std::vector<std::string>& argv);

}  // namespace kest::sim
