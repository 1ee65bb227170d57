// What the configuration reader's fuzz target does with one input: the bytes
// are the configuration file, served from memory, read into the list and
// checked against the list's contract.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kest::fuzz {

void exercise_config_read(const std::uint8_t* data, std::size_t size);

}  // namespace kest::fuzz
