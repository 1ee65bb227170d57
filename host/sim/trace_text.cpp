/*
 * Spells flag words, transfer positions and argument lists as short text. open_flags_text and
 * flock_text each bring a table of names, and flags_text walks it, clearing the bits it has named
 * so that the rest can be shown as one hex number. The order of a table is therefore the order of
 * the names in the output.
 */
#include "host/sim/trace_text.h"

#include <cstdio>
#include <iterator>
#include <fcntl.h>
#include <sys/file.h>

namespace kest::sim {
namespace {

struct flag_name {
    int bit;
    const char* name;
};

std::string flags_text(std::string text, int flags, const flag_name* names, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // All bits of an entry must be set, since a flag may span several: on Linux O_SYNC
        // contains O_DSYNC, so it stands earlier in the table and takes both. An entry of 0 would
        // match any flags and is skipped.
        if (names[i].bit != 0 && (flags & names[i].bit) == names[i].bit) {
            if (!text.empty()) text += '|';
            text += names[i].name;
            flags &= ~names[i].bit;
        }
    }
    if (flags != 0) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(flags));
        if (!text.empty()) text += '|';
        text += buf;
    }
    return text.empty() ? "0" : text;
}

}  // namespace

std::string open_flags_text(int flags) {
    static constexpr flag_name names[] = {
        {O_CREAT, "O_CREAT"},       {O_EXCL, "O_EXCL"},         {O_TRUNC, "O_TRUNC"},
        {O_APPEND, "O_APPEND"},     {O_NONBLOCK, "O_NONBLOCK"}, {O_NOCTTY, "O_NOCTTY"},
        {O_SYNC, "O_SYNC"},         {O_DSYNC, "O_DSYNC"},       {O_CLOEXEC, "O_CLOEXEC"},
        {O_DIRECTORY, "O_DIRECTORY"}, {O_NOFOLLOW, "O_NOFOLLOW"},
    };
    const char* access = "O_RDONLY";
    // The access mode is a small number, not a set of bits, so it is compared whole. It is masked
    // out below, or it would show up again as hex.
    switch (flags & O_ACCMODE) {
    case O_WRONLY: access = "O_WRONLY"; break;
    case O_RDWR: access = "O_RDWR"; break;
    case O_RDONLY: break;
    default: access = "O_ACCMODE"; break;
    }
    return flags_text(access, flags & ~O_ACCMODE, names, std::size(names));
}

std::string flock_text(int operation) {
    static constexpr flag_name names[] = {
        {LOCK_SH, "LOCK_SH"}, {LOCK_EX, "LOCK_EX"}, {LOCK_UN, "LOCK_UN"}, {LOCK_NB, "LOCK_NB"},
    };
    return flags_text({}, operation, names, std::size(names));
}

std::string at_offset_text(std::size_t count, std::int64_t offset) {
    return std::to_string(count) + '@' + std::to_string(offset);
}

std::string argv_text(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& arg : argv) {
        if (!text.empty()) text += ' ';
        text += arg;
    }
    return text;
}

}  // namespace kest::sim
