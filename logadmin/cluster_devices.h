// Cluster log devices ("/dev/kest/czrlog" followed by a number): telling them
// apart and the cluster requests that make this node a device's master.
//
// Each request routine opens its node read-write with the host's own open (not
// through the file wrappers), sends one request and closes the node again
// before it returns. A cluster request succeeds only when the driver answers
// exactly 0; anything else is reported as a refusal.
#pragma once

#include <cstdint>

#include "host/log_driver.h"

// 1 when the name (a path, or a name under /dev/kest/) names a cluster log
// device, else 0. Only the prefix "/dev/kest/czrlog" is tested: not the number,
// not the node, not the length.
int ks_is_clusterdevice(const char* name);

// KS_CLUSTER_QUERY into *info. 0, or -1 after message 3203 or 3204.
int ks_cquery_device(const char* path, ks_cluster_info* info);

// Sends request (KS_CLUSTER_RECOVER) to the device. 0, or -1 after message
// 3214 or 3215.
int ks_device_recover(const char* path, std::uint32_t request);

// Makes this node the device's master: queries the cluster state, asks for a
// recovery when the device needs one (mastering is tried even when the
// recovery is refused) and sends KS_CLUSTER_MASTER. 0, or -1 after a message.
int ks_master_device(const char* path);

// Gives the mastership up. 0, or -1 after message 3201 or 3202.
int ks_release_device(const char* path);

// KS_ADMIN_IOCTL RECOVER_DG on the admin device with value as ar_arg: the
// request's result (0 or -1, with no message), or the error number after
// message 3216 when the admin device does not open.
int ks_recover_dg(std::uint32_t value);
