// The walk of an open file system that the file-system fuzz targets share:
// the filesets the handle lists (a few of them), every inode of their inode
// lists within a cap of work per input, each mapped at the walk's offsets and
// the input's own and read by every read routine, the overlay road, the
// lookups of the default fileset and of filesets by name, the log inode, and
// last the writes an input asks for. Each result is checked against its
// routine's contract, and the routines that take a caller's read routine are
// checked against the library's own; a broken contract ends the process.
#pragma once

#include <cstdint>
#include <functional>

#include "fslib/fs_handle.h"
#include "tests/fuzz/fs_image_input.h"

namespace kest::fuzz {

struct walk_setup {
    const char* target = "";
    image_choices choices;
    // Reads len bytes at a byte offset of what the handle reads (the device,
    // or a snapshot's view) without the library: false unless all of them
    // are there. The caller's read routine of the walk reads with it.
    std::function<bool(std::uint64_t offset, unsigned char* buf, std::uint32_t len)> read;
    // The bytes the handle reads from, whole: extents ending within them are
    // readable.
    std::uint64_t readable = 0;
    // Bytes written to the device so far, as the host counts them.
    std::function<std::uint64_t()> written;
    // A snapshot handle: every write must fail, and nothing may be written.
    bool snapshot = false;
};

void walk_file_system(fs_handle* fh, const walk_setup& setup);

}  // namespace kest::fuzz
