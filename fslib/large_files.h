// The large-file-system flag: a zrfs file system of layout version 5 larger
// than 2^31 - 1 sectors needs large-file-system support, which only a volume
// of the volume manager that offers the capability can give; do_largefs asks
// the file system's portal for it.
#pragma once

// Whether the file system on path may be used: 0 when it may, 1 when it may
// not (after a message). *needed is set to 1 when the file system needs
// large-file-system support, else 0. A Retained Image name gives 0 without
// looking at its device further than opening it.
int check_largefs(const char* path, int* needed);

// Asks the file-system portal for large-file-system support of the volume at
// path: 0 when asked (or path is a Retained Image name), 1 after a message on
// failure.
int do_largefs(const char* path);
