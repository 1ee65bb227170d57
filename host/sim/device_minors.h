// The minor numbers of the volumes and slices that kestsim makes. The two
// nodes of one device share a minor: the smallest from 1 that no node of
// either major, no volume record and no leftover image holds.
//
// The table `minor_hint` of the state database keeps, per pair of majors, a
// number below which every minor is taken, so that choosing one costs the same
// whatever number of devices exist: the search starts there, and removing a
// node lowers it again.
#pragma once

#include <string>
#include <string_view>

#include "host/host.h"

namespace kest::sim {

class sim_root;

// Chooses the minor of a new device of the pair of majors whose images are
// named image_prefix and the number; must run inside the write transaction
// that makes the device, so that concurrent runs never share one.
bool choose_minor(const sim_root& root, devno_t block_major, devno_t raw_major,
                  std::string_view image_prefix, devno_t* minor, std::string* error);

// A node of major no longer holds minor.
bool release_minor(const sim_root& root, devno_t major, devno_t minor, std::string* error);

}  // namespace kest::sim
