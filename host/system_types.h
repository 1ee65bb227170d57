// Conversions from this system's own stat and statvfs answers to the host
// interface's, shared by the hosts that ask the real system.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>

#include "host/host.h"

namespace kest {

devno_t target_devno(dev_t dev);
std::uint32_t target_mode(mode_t mode);
void convert_stat(const struct stat& s, host_stat* st);
void convert_statvfs(const struct statvfs& s, host_statvfs* st);

}  // namespace kest
