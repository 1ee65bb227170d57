// Memory accounting, path tests, the tokenizer and the file and raw-device
// wrappers of the log administration library. Each wrapper reports its own
// failure as a catalogue message, so callers only test the result.
#pragma once

#include <cstdint>
#include <cstdio>

// Memory: the caller passes the size again when freeing.
extern int ks_memused;
void* ks_malloc(int size);
void* ks_zalloc(int size);
void ks_free(void* ptr, int size);
// An exact-length ks_malloc copy of text (length + 1 bytes), or null after the
// allocator's message; release it with ks_free_string.
char* ks_strdup(const char* text);
void ks_free_string(char* text);

// Path tests.
int ks_dir_exist(const char* path);
int ks_file_exist(const char* path);
const char* ks_basename(const char* path);
char* ks_basename(char* path);

// Tokenizer: splits in place; results in ks_tokens[0 .. ks_ntoken-1].
inline constexpr int KS_MAXTOKENS = 128;
extern char* ks_tokens[KS_MAXTOKENS];
extern int ks_ntoken;
void ks_tokenize(char* text, const char* separators);

// File wrappers.
std::FILE* ks_fopen(const char* path, const char* mode);
int ks_fclose(std::FILE* stream);
int ks_open(const char* path, int flags, int mode);
int ks_close(int fd);
int ks_read(int fd, void* buf, int length, const char* name);
int ks_write(int fd, const void* buf, int length, const char* name);

// Raw device wrappers; a null name keeps a failure silent.
int ks_ropen(const char* path, int flags, int mode, int report);
int ks_rclose(int fd);
std::int64_t ks_rlseek(int fd, std::int64_t offset, int whence, const char* name);
long ks_rread(int fd, void* buf, long length, const char* name);
long ks_rwrite(int fd, const void* buf, long length, const char* name);
