// Overlay chains: a fileset's fsh_nextidx names the fileset that holds the
// data of its overlay extents, which must be one of the header file's, and
// following the names from any fileset must end rather than come back to a
// fileset passed.
#pragma once

#include "tools/zrfsck/zrfsck_context.h"
#include "tools/zrfsck/zrfsck_filesets.h"

namespace zrfsck {

// Reports each name of a missing fileset and each loop once (at the first
// fileset of the table that leads into it), in time linear in the filesets.
void check_overlay_chains(check_context& ctx, const fileset_table& table);

}  // namespace zrfsck
