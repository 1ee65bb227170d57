// Checks of the OLT.
#include "tools/zrfsck/zrfsck_olt.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "fslib/device_io.h"

namespace zrfsck {
namespace {

finding at_olt(finding_kind kind, std::string text) {
    finding f;
    f.kind = kind;
    f.where = place::olt;
    f.text = std::move(text);
    return f;
}

}  // namespace

bool check_olt(check_context& ctx, fs_olt_info* olt) {
    const unsigned char* sb = ctx.sb;
    const std::uint64_t first = fsb_oltblk(sb);
    const std::uint64_t n = fsb_oltlen(sb);
    const std::uint64_t bytes = n << ctx.shift;
    if (bytes < olt_header_len || bytes > fs_olt_max_bytes) {
        ctx.find(at_olt(finding_kind::olt_header,
                        "fsb_oltlen " + std::to_string(n) + " blocks of " +
                            std::to_string(ctx.blksize) +
                            " bytes: an OLT holds its 56-byte header and at most " +
                            std::to_string(fs_olt_max_bytes) + " bytes"));
        return false;
    }
    if (!ctx.claim(first, n, claimant{.kind = claimant::what::olt})) {
        ctx.find(at_olt(finding_kind::outside_device,
                        blocks_text(first, n) + " lie outside the device (" +
                            std::to_string(ctx.device_blocks()) + " blocks)"));
        return false;
    }
    const auto len = static_cast<std::uint32_t>(bytes);
    std::vector<unsigned char> table(len);
    if (!ctx.spend() || fs_read_at(ctx.fh, first, table.data(), len) != 0) {
        if (!ctx.out_of_work)
            ctx.find(at_olt(finding_kind::read_error,
                            blocks_text(first, n) + " cannot be read: " + std::strerror(errno)));
        return false;
    }
    const unsigned char* t = table.data();
    const std::uint32_t magic = kest::load_be32(t);
    const std::uint32_t head_len = kest::load_be32(t + 4);
    if (magic != OLT_MAGIC || head_len != olt_header_len) {
        ctx.find(at_olt(finding_kind::olt_header,
                        "the first record is of type " + hex(magic) + " and length " +
                            std::to_string(head_len) + ", not the header (" + hex(OLT_MAGIC) +
                            ", 56)"));
    }
    const std::uint32_t stored = kest::load_be32(t + 8);
    const std::uint32_t sum = fs_olt_checksum(t, len);
    if (stored != sum) {
        ctx.find(at_olt(finding_kind::olt_checksum,
                        "the checksum is " + hex(stored) + ", the sum of its words " + hex(sum)));
    }

    *olt = fs_olt_info{};
    const std::uint32_t inodesize = fsb_inodesize(sb);
    olt->oi_niext = inodesize < 512 ? 2 : (inodesize * 32) >> 13;
    const std::uint32_t niext = olt->oi_niext;
    bool header_file = false, usage = false, extents = false;
    fs_olt_walk(t, len, [&](std::size_t at, std::uint32_t type, std::uint32_t) {
        const bool known = type == olt_rec_fsethdr || type == olt_rec_usage || type == olt_rec_iext;
        if (!known) return true;
        const std::uint64_t end = at + 8 + 4 * std::uint64_t{type == olt_rec_iext ? niext : 1};
        if (end > len) {
            // The library stops its walk at a record cut off by the table's end.
            ctx.find(at_olt(finding_kind::olt_record,
                            "the record of type " + std::to_string(type) + " at byte " +
                                std::to_string(at) + " runs past the end of the table"));
            return false;
        }
        const unsigned char* rec = t + at;
        if (type == olt_rec_fsethdr) {
            olt->oi_fsethdr_ino = kest::load_be32(rec + 8);
            header_file = true;
        } else if (type == olt_rec_usage) {
            olt->oi_usage_ino = kest::load_be32(rec + 8);
            usage = true;
        } else {
            for (std::uint32_t e = 0; e < niext; ++e)
                olt->oi_iext[e] = kest::load_be32(rec + 8 + 4 * e);
            extents = true;
        }
        return true;
    });
    if (!header_file)
        ctx.find(at_olt(finding_kind::olt_record, "no record names the fileset header file"));
    if (!usage) ctx.find(at_olt(finding_kind::olt_record, "no record names the fileset usage file"));
    if (!extents)
        ctx.find(at_olt(finding_kind::olt_record, "no record gives the initial inode-list extents"));
    return header_file && extents;
}

}  // namespace zrfsck
