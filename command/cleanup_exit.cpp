#include "command/front_end.h"

#include "logadmin/config_file.h"
#include "logadmin/config_lock.h"
#include "runtime/memory.h"

#include <cstdio>
#include <cstdlib>

namespace {

void release(char*& text) {
    if (text != nullptr) ks_free_string(text);
    text = nullptr;
}

}  // namespace

void cleanup_exit(int status) {
    // The lock first: it is removed only when this run took it, and nothing
    // below can fail in a way that should keep it.
    ks_config_ulock();
    ks_config_free();

    release(ks_dev);
    release(ks_log);
    // ks_dg is always the front end's own copy, also when the cluster road
    // took it from the volume manager.
    release(ks_dg);

    std::fflush(stderr);
    std::fflush(stdout);
    std::exit(status);
}
