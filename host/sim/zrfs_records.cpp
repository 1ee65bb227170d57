/*
 * Decodes administration requests that arrive as raw addresses, in two steps: header_of copies out
 * the subcommand and the argument address, then snapshot_read_of or image_request_of follows that
 * address to the record the subcommand calls for. An argument of 0 is refused before it is
 * followed. Nothing is kept between calls, and the pointers handed back lead into the caller's
 * memory.
 */
#include "host/sim/zrfs_records.h"

#include <cerrno>
#include <cstring>

namespace kest::sim {

bool header_of(const void* arg, request_header* header) {
    if (arg == nullptr) return false;
    // Read field by field: the record may be any of the structures that begin
    // with this header.
    const auto* bytes = static_cast<const unsigned char*>(arg);
    std::memcpy(&header->cmd, bytes + offsetof(zr_admin_req, za_cmd), sizeof header->cmd);
    std::memcpy(&header->arg, bytes + offsetof(zr_admin_req, za_arg), sizeof header->arg);
    return true;
}

bool snapshot_read_of(const request_header& header, snapshot_read* read) {
    if (header.arg == 0) return false;
    if (header.cmd == zr_admin_snapread) {
        const auto* r = reinterpret_cast<const zr_snapread*>(header.arg);
        read->buf = reinterpret_cast<void*>(r->sr_buf);
        read->sector = r->sr_sector;
        read->len = r->sr_len;
        return true;
    }
    if (header.cmd == zr_admin_snapread32) {
        const auto* r = reinterpret_cast<const zr_snapread32*>(header.arg);
        read->buf = reinterpret_cast<void*>(r->sr_buf);
        read->sector = r->sr_sector;
        read->len = r->sr_len;
        return true;
    }
    return false;
}

int image_request_of(const request_header& header, std::string* name, unsigned char** result) {
    name->clear();
    *result = nullptr;
    if (header.cmd != zr_admin_imageindex || header.arg == 0) return EFAULT;
    const auto* param = reinterpret_cast<const zr_imageindex_param*>(header.arg);
    *result = reinterpret_cast<unsigned char*>(param->ip_result);
    // The result area is set by now, so the caller has it even when the name is missing.
    if (param->ip_name == 0) return EFAULT;
    const char* text = reinterpret_cast<const char*>(param->ip_name);
    // Looking one byte past the limit tells a name of exactly 1023 bytes (n = 1023, accepted) from
    // a longer one (n = 1024, cut to 1023 and refused).
    const std::size_t n = ::strnlen(text, max_image_name + 1);
    name->assign(text, n > max_image_name ? max_image_name : n);
    if (n > max_image_name) return ENAMETOOLONG;
    return *result != nullptr ? 0 : EFAULT;
}

}  // namespace kest::sim
