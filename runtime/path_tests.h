// Path tests of the log administration library.
#pragma once

int ks_dir_exist(const char* path);
int ks_file_exist(const char* path);
const char* ks_basename(const char* path);
char* ks_basename(char* path);
