// What the kernel log driver publishes to its callers: its nodes, the requests
// and the records that travel with them.
//
// A request number is the 32-bit value whose bytes, most significant first, are
// 'Z', 'r', 'L' and the request's own number. The records never leave the
// machine: they are plain structures in the host's native byte order, laid out
// as the driver expects them on the 32-bit target. Only ks_admin_req holds an
// address, so it alone grows on a 64-bit host; every other record has the same
// size and offsets everywhere, which the assertions below keep.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "host/host.h"
#include "host/log_volume_format.h"

constexpr std::uint32_t ks_request_number(std::uint32_t n) {
    return (std::uint32_t{'Z'} << 24) | (std::uint32_t{'r'} << 16) | (std::uint32_t{'L'} << 8) | n;
}

// The node through which the driver itself is administered, the directory of
// its nodes, and the prefixes of its log device nodes: a local device is
// ks_local_log_prefix followed by its number, a device shared in a cluster
// ks_cluster_log_prefix and its number.
inline constexpr char ks_admin_device[] = "/dev/kest/admin";
inline constexpr char ks_log_device_dir[] = "/dev/kest/";
inline constexpr char ks_local_log_prefix[] = "/dev/kest/zrlog";
inline constexpr char ks_cluster_log_prefix[] = "/dev/kest/czrlog";

// Requests on a log device node.
inline constexpr std::uint32_t KS_CFG_QUERY = ks_request_number(10);   // ks_cfg_info, filled
inline constexpr std::uint32_t KS_CFG_DEFINE = ks_request_number(11);  // ks_cfg_define
inline constexpr std::uint32_t KS_CFG_REMOVE = ks_request_number(12);  // a word by value
inline constexpr std::uint32_t KS_CFG_ATTACH = ks_request_number(13);  // ks_cfg_attach
inline constexpr std::uint32_t KS_CFG_DETACH = ks_request_number(14);  // ks_cfg_detach
// Request on the admin device, with a ks_admin_req naming the subcommand.
inline constexpr std::uint32_t KS_ADMIN_IOCTL = ks_request_number(104);
// Requests on a cluster log device node; each but the query takes the address
// of a word that is neither set before nor read after the request.
inline constexpr std::uint32_t KS_CLUSTER_MASTER = ks_request_number(106);
inline constexpr std::uint32_t KS_CLUSTER_RELEASE = ks_request_number(107);
inline constexpr std::uint32_t KS_CLUSTER_RECOVER = ks_request_number(108);
inline constexpr std::uint32_t KS_CLUSTER_QUERY = ks_request_number(109);  // ks_cluster_info

// Subcommands of KS_ADMIN_IOCTL.
inline constexpr std::int32_t KS_ADMIN_RECOVER_DG = 41;  // ar_arg: a value, passed unchanged
inline constexpr std::int32_t KS_ADMIN_GET_DEVICE = 42;  // ar_arg: address of a ks_voldev

// Width of every path and disk group field of the records: at most 63
// characters and the terminator.
inline constexpr std::size_t ks_field_bytes = 64;

// The argument of KS_ADMIN_IOCTL. ar_arg holds an address for GET_DEVICE, so it
// is pointer-sized: 8 bytes in all on the 32-bit target, 16 on a 64-bit host.
struct ks_admin_req {
    std::int32_t ar_cmd;
    std::uintptr_t ar_arg;
};
static_assert(offsetof(ks_admin_req, ar_cmd) == 0);
static_assert(offsetof(ks_admin_req, ar_arg) == sizeof(void*));
static_assert(sizeof(ks_admin_req) == 2 * sizeof(void*));
static_assert(sizeof(void*) != 4 || sizeof(ks_admin_req) == 8);
static_assert(sizeof(void*) != 8 || sizeof(ks_admin_req) == 16);

// KS_ADMIN_GET_DEVICE: which log device a log volume is attached to.
struct ks_voldev {
    char vd_vol[ks_field_bytes];  // in: the log volume's raw device path
    char vd_dev[ks_field_bytes];  // out: the log device's path; zeroed by the caller,
                                  // anything not under /dev/kest means none
};
static_assert(sizeof(ks_voldev) == 128);
static_assert(offsetof(ks_voldev, vd_vol) == 0);
static_assert(offsetof(ks_voldev, vd_dev) == 64);

// KS_CFG_DEFINE, zero-filled before use.
struct ks_cfg_define {
    char cd_dev[ks_field_bytes];  // the log device path
    char cd_dg[ks_field_bytes];   // its disk group; all zero for none
};
static_assert(sizeof(ks_cfg_define) == 128);
static_assert(offsetof(ks_cfg_define, cd_dev) == 0);
static_assert(offsetof(ks_cfg_define, cd_dg) == 64);

// KS_CFG_ATTACH, zero-filled before use.
struct ks_cfg_attach {
    char ca_vol[ks_field_bytes];  // the log volume's raw device path
};
static_assert(sizeof(ks_cfg_attach) == 64);
static_assert(offsetof(ks_cfg_attach, ca_vol) == 0);

// KS_CFG_DETACH.
struct ks_cfg_detach {
    char cx_vol[ks_field_bytes];  // the log volume's raw device path
    std::uint32_t cx_devno;       // the device number of that path's node
};
static_assert(sizeof(ks_cfg_detach) == 68);
static_assert(offsetof(ks_cfg_detach, cx_vol) == 0);
static_assert(offsetof(ks_cfg_detach, cx_devno) == 64);

// One file-system slot of the configuration reply; in use when fsl_name is
// not empty.
inline constexpr std::size_t ks_fs_slots = 32;
struct ks_fsslot {
    std::uint32_t fsl_reserved;
    char fsl_name[192];
};
static_assert(sizeof(ks_fsslot) == 196);
static_assert(offsetof(ks_fsslot, fsl_reserved) == 0);
static_assert(offsetof(ks_fsslot, fsl_name) == 4);

// The reply of KS_CFG_QUERY. The command reads ci_cleaner, ci_dg, ci_vol and
// ci_fs; ci_dg and ci_vol lie where a super block keeps its disk group and its
// volume records. The other bytes are the driver's own.
inline constexpr std::size_t ks_cfg_vols = ks_sb_nvol;
struct ks_cfg_info {
    unsigned char ci_reserved0[28];
    std::uint32_t ci_cleaner;       // tested by ks_check_cleaner
    char ci_name[ks_field_bytes];   // the driver's own; not read
    char ci_dg[ks_field_bytes];     // the device's disk group; empty for none
    ks_volrec ci_vol[ks_cfg_vols];  // attached volumes; a free record has an empty vr_path
    ks_fsslot ci_fs[ks_fs_slots];   // file systems using the device
};
static_assert(sizeof(ks_cfg_info) == 6928);
static_assert(offsetof(ks_cfg_info, ci_cleaner) == 28);
static_assert(offsetof(ks_cfg_info, ci_name) == 32);
static_assert(offsetof(ks_cfg_info, ci_dg) == 96);
static_assert(offsetof(ks_cfg_info, ci_dg) == ks_sb_off::name2);
static_assert(offsetof(ks_cfg_info, ci_vol) == 160);
static_assert(offsetof(ks_cfg_info, ci_vol) == ks_sb_off::vol);
static_assert(offsetof(ks_cfg_info, ci_fs) == 656);

// The reply of KS_CLUSTER_QUERY: three words; only cl_flags is read.
inline constexpr std::uint32_t KS_CL_NEEDS_RECOVERY = 0x1;  // recover before mastering
struct ks_cluster_info {
    std::uint32_t cl_reserved0;
    std::uint32_t cl_flags;
    std::uint32_t cl_master;  // the substitute driver reports mastership here; not read
};
static_assert(sizeof(ks_cluster_info) == 12);
static_assert(offsetof(ks_cluster_info, cl_flags) == 4);
static_assert(offsetof(ks_cluster_info, cl_master) == 8);

// A text field of a record as the driver left it: its bytes up to the first
// NUL, or all of them when the driver filled the field to the end.
template <std::size_t n>
constexpr std::size_t ks_field_length(const char (&field)[n]) {
    std::size_t len = 0;
    while (len < n && field[len] != '\0') ++len;
    return len;
}

// Copies text into a fixed field, zero-filling the rest. False, with the field
// left alone, when the text does not fit with its terminator.
template <std::size_t n>
bool ks_field_put(char (&field)[n], const char* text) {
    std::size_t len = 0;
    while (text[len] != '\0') {
        if (++len >= n) return false;
    }
    for (std::size_t i = 0; i < n; ++i) field[i] = i < len ? text[i] : '\0';
    return true;
}

