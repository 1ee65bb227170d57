// The bounded formatter for 64-bit values and the size parsers of the shared
// file-system library.
#pragma once

#include <cstdint>

// Formats one 64-bit value ("%O", "%08xO", "%V", ...) into buffer (or a static
// buffer when null); aborts after a message on a bad format or a buffer too small.
// The value is read as a std::int64_t: pass exactly that type.
char* zr_sprintf(char* buffer, unsigned size, const char* format, ...);

int zr_strtozroff(const char* text, int result_unit, int default_unit, std::int64_t* result,
                  int* sign);
int zr_strtozr_u32_t(const char* text, int result_unit, int default_unit, std::uint32_t* result,
                     int* sign);
// The position of the highest set bit; 0 for 0, -1 for a negative value.
int zr_log2(int value);
unsigned long long zr_strtoul(const char* text, char** end, int base);
