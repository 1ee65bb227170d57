// Raw device wrappers: each reports its own failure as a catalogue message
// naming the device; a null name keeps a failure silent.
#pragma once

#include <cstdint>

int ks_ropen(const char* path, int flags, int mode, int report);
int ks_rclose(int fd);
std::int64_t ks_rlseek(int fd, std::int64_t offset, int whence, const char* name);
long ks_rread(int fd, void* buf, long length, const char* name);
long ks_rwrite(int fd, const void* buf, long length, const char* name);
