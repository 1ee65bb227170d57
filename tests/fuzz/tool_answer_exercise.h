// What the fuzz targets of the outside tools' answers do with one input: the
// bytes are what the tool prints, its run answered in-process by a scripted
// host, and each routine that reads the answer is checked against what it
// must make of it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kest::fuzz {

// The bytes as zrprint's answer: to the disk group query of a volume (and the
// checks and volume paths built on it) and to the length queries of a volume
// and of a whole disk group.
void exercise_zrprint_answer(const std::uint8_t* data, std::size_t size);

// The bytes as kestprint's answer for a log device: its disk group, and the
// volume path built on it.
void exercise_kestprint_answer(const std::uint8_t* data, std::size_t size);

}  // namespace kest::fuzz
