// Checks of the OLT.
#include "tools/zrfsck/zrfsck_olt.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "fslib/device_io.h"

namespace zrfsck {
namespace {

// Reads the object location table whole, judges it and passes its records on, with at_olt stamping
// each finding as one about this table. The order of steps matters: the length is bounded before
// blocks are claimed, the claim must succeed before the read, and only a table read in full is
// parsed. A failure in any of those three steps ends the check, while faults in the bytes
// themselves are reported and the work goes on.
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
    // The bound comes before the claim and the allocation, so a damaged length can neither mark
    // blocks nor size the buffer.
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
    // When spend refuses, no read is made and errno tells nothing about this table, so the
    // out_of_work test keeps a read error from being reported.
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
    // The sum runs over all len bytes, the table's whole blocks, not just the header that holds
    // the stored value.
    const std::uint32_t sum = fs_olt_checksum(t, len);
    if (stored != sum) {
        ctx.find(at_olt(finding_kind::olt_checksum,
                        "the checksum is " + hex(stored) + ", the sum of its words " + hex(sum)));
    }

    const fs_olt_records seen = fs_olt_parse(sb, t, len, olt);
    if (seen.cut) {
        // An open reads no record behind one that the table's end cuts off.
        ctx.find(at_olt(finding_kind::olt_record,
                        "the record of type " + std::to_string(seen.cut_type) + " at byte " +
                            std::to_string(seen.cut_at) + " runs past the end of the table"));
    }
    // A cut table still comes through here, so a kind whose record lay behind the cut is reported
    // as missing too.
    if (!seen.fsethdr)
        ctx.find(at_olt(finding_kind::olt_record, "no record names the fileset header file"));
    if (!seen.usage)
        ctx.find(at_olt(finding_kind::olt_record, "no record names the fileset usage file"));
    if (!seen.iext)
        ctx.find(at_olt(finding_kind::olt_record,
                        "no record gives the initial inode-list extents"));
    // A missing usage record is a finding but does not make the table unusable.
    return seen.fsethdr && seen.iext;
}

}  // namespace zrfsck
