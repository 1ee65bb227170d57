// What the log volume super block reader's fuzz target does with one input:
// the bytes are a log volume's device from its first block on, served from
// memory; both super block copies are read, the volume confirmed for an
// attach and its maps read, and each result checked against the device's
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kest::fuzz {

void exercise_log_super(const std::uint8_t* data, std::size_t size);

}  // namespace kest::fuzz
