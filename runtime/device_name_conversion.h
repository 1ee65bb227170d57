// Conversion between the block and the character (raw) node of one device,
// and the device:object form of a name.
#pragma once

#include <cstddef>

// Names this long or longer are refused by the converters.
inline constexpr std::size_t fs_convert_name_limit = 1024;
// Size of the allocation a converted name is returned in.
inline constexpr std::size_t fs_convert_size = 2048;

// The block node that belongs to the character node name, as a new malloc'd
// path (released with free), or null. A candidate is accepted only when both
// nodes exist, have the right types and share their minor number.
char* fs_convto_bspec(const char* name);
// The character node that belongs to the block node name; as fs_convto_bspec.
char* fs_convto_cspec(const char* name);

// Splits name at its last ':' in place: the colon becomes a terminator and
// *object points at the text after it; returns 0. A name without ':' is left
// alone and gives 22 (EINVAL).
int fs_splt_devnm(char* name, char** object);
// Joins a name that fs_splt_devnm split: writes ':' over the terminator at the
// name's current length. Only for a name fs_splt_devnm has split (any other
// string would lose its terminator). Returns name.
char* fs_unsplt_devnm(char* name);
