// What the simulated host answers for a mounted file system (its record in
// mount_records.h): the statistics of the paths it holds, and the requests
// sent on a descriptor of its mount point, as the zrfs file system would.
//
// Statistics: base type TYPE; for zrfs, when SPECIAL is a node whose image
// holds a zrfs super block at byte zrfs_sb_offset (either magic), total blocks
// fsb_nblocks, fragment (and block) size fsb_blksize, files fsb_ninodes and the
// file-system string fsb_fname NUL fsb_fpack NUL (each cut at 6 bytes), all
// zero otherwise; the identifier is SPECIAL's device number (0 when SPECIAL is
// no node). The overrides of `kestsim mountset` replace any of these.
//
// Requests on the mount point, answered under the fail rules and journaled
// (request_rules.h):
//   ZR_GETFSOPT: the option word, zr_fsopt_snapshot when the options hold
//     "snapof=", else 0 (fsopt= replaces it).
//   ZR_ADMIN zr_admin_imageindex: the fileset index recorded for the image name
//     (image=NAME:INDEX) in the answer word of the result area; ENOENT for an
//     unknown name.
//   ZR_ADMIN zr_admin_snapread and zr_admin_snapread32: the bytes of the
//     snapshot's view, the count as the result. The view is the image of the
//     block node that "snapof=" names, or of the node mounted on the directory
//     it names (view=NODE replaces it); ENXIO when there is none or the range
//     lies outside it.
//   Anything else: ENOTTY. A missing record: EFAULT.
#pragma once

#include <string_view>

#include "host/host.h"
#include "host/sim/mount_records.h"

namespace kest::sim {

class sim_root;

void mount_statvfs(const sim_root& root, const mount_record& mount, host_statvfs* st);

// Answers a request on a descriptor of the mount point: the result, errno set
// on failure.
int mount_ioctl(const sim_root& root, const mount_record& mount, unsigned long request, void* arg);

// Journals a request on the mount point that the fault plan failed with err.
void mount_injected(const sim_root& root, const mount_record& mount, std::string_view request,
                    void* arg, int err);

}  // namespace kest::sim
