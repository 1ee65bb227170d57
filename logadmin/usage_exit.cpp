/*
 * Keeps one process-wide exit hook and runs it ahead of a fixed fallback exit.
 */
#include "logadmin/usage_exit.h"

#include <cstdlib>

namespace {

ks_usage_fn installed = nullptr;

}  // namespace

void ks_set_usage_exit(ks_usage_fn exit) { installed = exit; }

void ks_usage_exit() {
    if (installed != nullptr) installed();
    std::exit(3);
}
