// Memory with a running count of the bytes handed out: the caller passes the
// size again when freeing. Each allocator reports its own failure as a
// catalogue message, so callers only test the result.
#pragma once

extern int ks_memused;
void* ks_malloc(int size);
void* ks_zalloc(int size);
void ks_free(void* ptr, int size);
// An exact-length ks_malloc copy of text (length + 1 bytes), or null after the
// allocator's message; release it with ks_free_string.
char* ks_strdup(const char* text);
void ks_free_string(char* text);
