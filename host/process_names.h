// The command name of a running process, read from the system's process file
// system; shared by every host whose processes are real processes (the
// simulated host's programs are ordinary processes of the machine).
#pragma once

#include <string>

namespace kest {

// The name the process pid runs under (as the system keeps it: possibly cut
// short). 0, or -1 with errno: ESRCH when there is no such process (also for a
// pid that names no single process), ENOSYS where the system cannot tell.
int read_process_name(int pid, std::string* name);

}  // namespace kest
