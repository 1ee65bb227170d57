// The command's usage exit. The naming routines end the command through it
// when an operand cannot be what it must be (a log device name); the command
// defines it, because only the command knows its usage text.
#pragma once

// Prints the usage text and ends the process with status 3.
[[noreturn]] void usage();
