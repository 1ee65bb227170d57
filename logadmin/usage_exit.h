// The usage exit of the naming routines. They end the run through it when an
// operand cannot be what it must be (a log device name); only the program knows
// its usage text, so it installs its own exit here. Without one the run ends
// with status 3 and no text.
#pragma once

using ks_usage_fn = void (*)();

// Makes exit the usage exit; null puts back the default.
void ks_set_usage_exit(ks_usage_fn exit);

// Runs the installed usage exit. Should it return, the process still ends
// with status 3: the callers rely on never getting control back.
[[noreturn]] void ks_usage_exit();
