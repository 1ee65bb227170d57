// Filesets: the list of valid fileset indices and opening a fileset by index
// or name, from the headers of the structural fileset header file.
//
// A version 1 file system has no fileset header on disk: fset_open makes up
// the header of its one fileset 999 from the super block.
#pragma once

#include <cstdint>

#include "fslib/fileset_header.h"
#include "fslib/fs_handle.h"

// Fills fh_nfsets and fh_fsetidx with the index of every valid header of the
// fileset header file. 0, or -1 (the table released, fh_nfsets 0). Prints
// nothing.
int fset_indices(fs_handle* fh);

// Opens fileset index into fset. Null, or the failure text.
const char* fset_open(fs_handle* fh, fset_handle* fset, std::uint32_t index);
// Opens the user fileset called name, or without a name the one flagged
// fsh_flag_default, else fileset 999. Null, or the failure text.
const char* fset_get(fs_handle* fh, fset_handle* fset, const char* name);
// Zeroes the fileset handle. 0.
int fset_close(fset_handle* fset);
