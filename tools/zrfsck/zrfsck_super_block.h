// The super block: its checksums, the geometry every other read depends on,
// the size it claims against the device's, and the blocks it and (on
// version 1) the allocation units' inode lists take.
#pragma once

#include "tools/zrfsck/zrfsck_context.h"

namespace zrfsck {

// Checks the super block and claims its blocks. false when the geometry the
// inode lists are read with does not hold, so no fileset can be walked.
bool check_super_block(check_context& ctx);

}  // namespace zrfsck
