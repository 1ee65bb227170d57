// A fileset's inodes read from its inode lists: whole slots at a time for a
// fileset, or one inode at a time through an inode-list inode. What they read
// are inode images, read with the accessors of inode_image.h.
#pragma once

#include <cstdint>

#include "fslib/fileset_header.h"
#include "fslib/fs_handle.h"
#include "fslib/inode_image.h"
#include "fslib/scratch_buffer.h"

// Reads inodes first, first + 1, ... of the fileset's inode list into buf
// (len bytes, whole slots of fsb_blksize / fsb_inoperblk bytes) and sets
// *count to the number read. Reading at fsh_ninodes gives 0 inodes and
// succeeds. Null, or the failure text (already reported) with *count 0.
const char* fset_iread(fs_handle* fh, const fset_handle* fset, std::uint32_t first,
                       unsigned char* buf, std::uint32_t len, std::uint32_t* count);
// The same on the second inode list (version 3 and later), bounded by
// fsh_ninodes2.
const char* fset_airead(fs_handle* fh, const fset_handle* fset, std::uint32_t first,
                        unsigned char* buf, std::uint32_t len, std::uint32_t* count);
// The version 1 reader: inode lists at fixed places of the allocation units.
// Reads the whole list blocks that hold the inodes from first on (as many as
// len holds, no further than fsh_ninodes) into buf, first's block at its
// start. The number of inodes read, or 0 after reporting the failure.
std::uint32_t fset_iread_v1(fs_handle* fh, const fset_handle* fset, std::uint32_t first,
                            unsigned char* buf, std::uint32_t len);

// The block of an inode list that read_list_inode read last, kept for the
// next inode it is asked: neighbouring inodes share blocks.
struct inode_list_block {
    fs_buffer block;
    std::uint64_t block_off = ~std::uint64_t{0};  // its byte offset in the list; all ones: none
};

// Reads inode ino of the inode-list file whose inode image is list into dest
// (ino_image_bytes), through the block kept. The super block's inode geometry
// holds (fsb_inode_geometry_ok). false when the block cannot be had or read;
// prints nothing.
bool read_list_inode(fs_handle* fh, const unsigned char* list, inode_list_block& kept,
                     std::uint32_t ino, unsigned char* dest);
