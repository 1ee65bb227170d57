// The object location table (version 2 and later): its header, its checksum
// and the records the filesets are found through.
#pragma once

#include "fslib/fileset_location.h"
#include "tools/zrfsck/zrfsck_context.h"

namespace zrfsck {

// Reads and checks the OLT, claims its blocks and fills olt with what its
// records name (the last record of each kind, as the library takes them).
// A wrong header or checksum is reported and the records are still used.
// false when the table cannot be read or names no fileset header file or no
// initial extents, so that no fileset can be found.
bool check_olt(check_context& ctx, fs_olt_info* olt);

}  // namespace zrfsck
