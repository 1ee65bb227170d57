// What the configuration list, the reader and the writer of the configuration
// file share among themselves; callers use logadmin/config_file.h alone.
#pragma once

#include "logadmin/config_file.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Whether the list changed since it was read or freed: the writer rewrites the
// file only then. The reader settles the count once the file is in the list.
bool ks_config_changed();
void ks_config_settled();

// A hint that about n records are coming, so that the index is not grown again
// and again while a file is read. Only a hint: ignored when memory is short.
void ks_config_expect(std::size_t n);

// A record field's text up to its terminator (or the whole field).
inline std::string_view ks_config_field(const char (&field)[ks_cfgfield]) {
    return {field, ::strnlen(field, ks_cfgfield)};
}

// Whether a name of the configuration directory is a file, as the path test sees
// one; only a name that is certainly not there counts as absent, so that an
// entry that cannot be examined is neither read as no file nor replaced.
enum class ks_presence { absent, present, unknown };
ks_presence ks_config_presence(const char* path, std::int64_t* size = nullptr);
