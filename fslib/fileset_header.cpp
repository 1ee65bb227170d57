// The fileset header checksums.
#include "fslib/fileset_header.h"

namespace {

// Adds up a header's big-endian words modulo 2^32. Checking, computing and storing share one
// lookup of the checksum word and one loop that skips it, so a stored sum checks out only when the
// same len is used again.
constexpr std::size_t no_word = ~std::size_t{0};

// Where a header of format keeps its checksum, or no_word.
std::size_t checksum_offset(const unsigned char* hdr, std::uint32_t len) {
    if (len < 4) return no_word;
    const std::uint32_t format = fsh_format(hdr);
    const std::size_t at = format == 1 || format == 3   ? fsh_off::checksum13
                           : format == 2 || format == 4 ? fsh_off::checksum24
                                                        : no_word;
    // The whole word must fit: format 1 needs len of at least 96 (0x5C + 4), format 2 at least
    // 104.
    return at != no_word && at + 4 <= len ? at : no_word;
}

std::uint32_t sum_except(const unsigned char* hdr, std::uint32_t len, std::size_t skip) {
    std::uint32_t sum = 0;
    // no_word is no multiple of 4, so passing it as skip leaves nothing out.
    for (std::size_t at = 0; at + 4 <= len; at += 4)
        if (at != skip) sum += kest::load_be32(hdr + at);
    return sum;
}

}  // namespace

int fset_checksum_ok(const unsigned char* hdr, std::uint32_t len) {
    const std::size_t at = checksum_offset(hdr, len);
    if (at == no_word) return 0;
    return kest::load_be32(hdr + at) == sum_except(hdr, len, at) ? 1 : 0;
}

std::uint32_t fset_getchecksum(const unsigned char* hdr, std::uint32_t len) {
    return sum_except(hdr, len, checksum_offset(hdr, len));
}

std::uint32_t fset_setchecksum(unsigned char* hdr, std::uint32_t len) {
    const std::size_t at = checksum_offset(hdr, len);
    const std::uint32_t sum = sum_except(hdr, len, at);
    if (at != no_word) kest::store_be32(hdr + at, sum);
    return sum;
}
