// Overlay chasing: an extent marked as an overlay holds no data of its own
// fileset; the data lies in the fileset that its header names as the next
// one (fsh_nextidx), or further down that chain. Following it opens those
// filesets and reads the same inode in each.
#pragma once

#include <cstdint>

#include "fslib/block_map.h"
#include "fslib/fs_handle.h"

// When blk (what a mapping gave) is an overlay mark, follows fileset fsetidx
// and the filesets its headers name (fsh_nextidx) to the one holding the data,
// mapping the same offset of inode ino there into res and runoff. 0 when
// nothing needed doing or a real mapping was found; 1 otherwise, also when
// the chain comes back to a fileset it has passed.
int fs_bmap_overlay(fs_handle* fh, std::uint32_t ino, std::uint32_t fsetidx, std::uint32_t unused,
                    std::uint32_t hi, std::uint32_t lo, std::uint32_t runoff[2], fs_bmapres* res,
                    std::uint32_t blk);
