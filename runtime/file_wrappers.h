// File wrappers: each reports its own failure as a catalogue message, so
// callers only test the result.
#pragma once

#include <cstdio>

std::FILE* ks_fopen(const char* path, const char* mode);
int ks_fclose(std::FILE* stream);
int ks_open(const char* path, int flags, int mode);
int ks_close(int fd);
int ks_read(int fd, void* buf, int length, const char* name);
int ks_write(int fd, const void* buf, int length, const char* name);
