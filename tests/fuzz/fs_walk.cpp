/*
 * Drives an open handle through the library's calls and holds the answers to rules computed here.
 * walk_file_system makes a walker current and runs it: checksums and positions first, then
 * filesets, their inode lists and the inodes, and last the lookups, the overlay road and the
 * writes. Mappings and reads are asked twice, with the library's reading and through caller_read,
 * and compared unless the caller's read failed. One budget of work, shared by the steps, cuts the
 * walk short. The fileset table must be filled before filesets are opened, and the inode walk
 * picks the inodes that the writes use.
 */
#include "tests/fuzz/fs_walk.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "fslib/block_map.h"
#include "fslib/device_io.h"
#include "fslib/fileset_location.h"
#include "fslib/filesets.h"
#include "fslib/inode_data.h"
#include "fslib/inodes.h"
#include "fslib/log_inode.h"
#include "fslib/overlay_chase.h"
#include "fslib/super_block.h"
#include "host/big_endian.h"
#include "tests/fuzz/exercise_common.h"

namespace kest::fuzz {
namespace {

// This is 2^32 sectors of 512 bytes. The last offset that may map is one less; from here on a
// mapping has to be refused.
constexpr std::uint64_t max_file = std::uint64_t{1} << 41;

// Bounds that keep one input quick whatever it claims to hold. Work counts
// mappings asked and blocks read; an inode list is walked until it ends or
// the work is spent.
constexpr int max_filesets = 8;
// An inode costs 24 before it is looked at, so at most 833 are walked (833 * 24 = 19992), and
// fewer once their reads are charged.
constexpr long work_per_input = 20000;
// Caps the first read of a file, so for a larger file the whole-file check covers its first 16384
// bytes.
constexpr std::uint32_t max_read = 16384;
// This must not be less than the largest block size, 65536: a batch is cut down to whole blocks,
// and a smaller limit would leave a batch of no bytes and a list walk that cannot advance.
constexpr std::uint32_t max_batch = 65536;

// Every buffer a read is given has this many bytes behind the length asked,
// which no read may touch.
constexpr std::size_t guard_bytes = 64;
// The value is not zero, so that zeros written past the end, as a cleared tail would be, show as
// well.
constexpr unsigned char guard = 0xA5;
// The caller's read routine hands back its own copy of at most this much.
constexpr std::uint32_t max_handed_back = 1u << 20;

// The library takes a 64-bit offset as two 32-bit words, the high one first. high and low split
// it, and join puts such a pair together again: {1, 0x200} is 0x100000200.
std::uint32_t high(std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); }
std::uint32_t low(std::uint64_t v) { return static_cast<std::uint32_t>(v); }
std::uint64_t join(const std::uint32_t w[2]) { return (std::uint64_t{w[0]} << 32) | w[1]; }

bool all_zero(const unsigned char* p, std::size_t n) {
    return std::all_of(p, p + n, [](unsigned char c) { return c == 0; });
}

// A read's destination: len bytes, then the guard.
class guarded {
public:
    // The length is widened before the guard is added, so a length near 2^32 does not wrap. Even a
    // length of 0 leaves the guard allocated, which gives the library a real pointer.
    explicit guarded(std::uint32_t len)
        : len_(len), bytes_(std::size_t{len} + guard_bytes, guard) {}
    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    std::uint32_t size() const { return len_; }
    // Looks behind the length asked and not inside it: bytes a read left unfilled still hold the
    // same pattern there, and that is no error.
    bool guard_intact() const {
        return std::all_of(bytes_.begin() + len_, bytes_.end(),
                           [](unsigned char c) { return c == guard; });
    }

private:
    std::uint32_t len_;
    std::vector<unsigned char> bytes_;
};

// A fileset header's name: up to its NUL, at most the field.
std::string header_name(const unsigned char* hdr) {
    // The length is bounded because a name may fill the field and have no NUL.
    const auto* field = reinterpret_cast<const char*>(fsh_name(hdr));
    return std::string(field, ::strnlen(field, fsh_name_bytes));
}

// Where a header of its format keeps its checksum (0 for none).
std::size_t checksum_at(const unsigned char* hdr) {
    // Reads the header's format, so the caller must have made sure that word is there. Offset 0
    // can stand for "none" because the format itself is kept in the first word.
    switch (fsh_format(hdr)) {
        case 1:
        case 3:
            return fsh_off::checksum13;
        case 2:
        case 4:
            return fsh_off::checksum24;
        default:
            return 0;
    }
}

// An entry of the fileset table as the walk found it. Entries that failed to open are kept too,
// because a lookup's answer can be predicted only if it is known which filesets are missing; fset
// means something only when ok is set.
struct opened_fileset {
    std::uint32_t index = 0;
    bool ok = false;
    fset_handle fset{};
};

class walker;
// The walk that the caller's read and write routines serve: a routine passed
// as a plain function has no context of its own.
walker* current = nullptr;

int caller_read(fs_handle* fh, const fs_loc* loc, std::uint32_t len, void* dest, const void** data);
int caller_write(fs_handle* fh, const fs_loc* loc, std::uint32_t len, const void* src,
                 std::uint32_t runoff_hi, std::uint32_t runoff_lo);

// Holds the handle and the setup without owning them, so both must outlive it. The block geometry
// is judged once, at construction. When it does not hold, shift_ and blksize_ are 0, and code that
// divides by the block size or builds a mask from it has to ask geometry_ first.
class walker {
public:
    // geometry_ is declared before shift_ and blksize_ and is therefore initialised first; their
    // initialisers depend on it.
    walker(fs_handle* fh, const walk_setup& setup)
        : fh_(fh),
          s_(setup),
          sb_(fh->fh_sb),
          geometry_(block_geometry_holds(fh->fh_sb)),
          shift_(geometry_ ? fsb_blkshift(fh->fh_sb) : 0),
          blksize_(geometry_ ? fsb_blksize(fh->fh_sb) : 0) {}

    void run();
    int serve_read(fs_handle* fh, const fs_loc* loc, std::uint32_t len, void* dest,
                   const void** data);
    int serve_write(fs_handle* fh, const fs_loc* loc, std::uint32_t len, const void* src);

private:
    void check(bool holds, const char* what) const { require(holds, s_.target, what); }
    // Takes n units from the budget. When fewer are left the rest is dropped, so loops that test
    // work_ end, instead of cheaper steps going on with the remainder: asking 24 of 20 leaves 0
    // and answers false.
    bool spend(long n) {
        if (work_ < n) {
            work_ = 0;
            return false;
        }
        work_ -= n;
        return true;
    }
    // Clears what the caller's routines kept for one call of the library.
    void start_call() {
        // To be called before a library call that is given caller_read. A failure left over from
        // an earlier call would otherwise excuse a wrong answer of this one.
        handed_.clear();
        reader_failed_ = false;
    }

    void check_pure_sums() const;
    void check_positions();
    void check_header_checksums(const unsigned char* hdr, std::uint32_t len) const;
    void walk_fileset(const fset_handle& fset);
    void walk_list(const fset_handle& fset, int list, std::uint32_t bound);
    void walk_inode(std::uint32_t ino, std::uint32_t fsetidx, const unsigned char* ip);
    bool maps_everywhere(const unsigned char* ip, int valid) const;
    bool reads_whole(const unsigned char* ip, int valid) const;
    int map_both(std::uint32_t ino, std::uint32_t fsetidx, const unsigned char* ip,
                 std::uint64_t off, fs_bmapres* own);
    void check_map(std::uint64_t off, int rc, const fs_bmapres& r,
                   const std::uint32_t runoff[2]) const;
    void follow_overlay(std::uint32_t ino, std::uint32_t fsetidx, std::uint64_t off);
    long read_both(const unsigned char* ip, std::uint64_t off, std::uint32_t len);
    void check_byte_read(const unsigned char* ip, std::uint64_t off, std::uint32_t len, long r,
                         int err, const guarded& buf) const;
    void block_read_both(const unsigned char* ip, std::uint64_t off, std::uint32_t len);
    void lookups(const std::vector<opened_fileset>& opened);
    void look_up(const std::vector<opened_fileset>& opened, bool judged, const std::string* name);
    void forced_overlay();
    void writes();

    fs_handle* fh_;
    const walk_setup& s_;
    const unsigned char* sb_;
    const bool geometry_;
    const std::uint32_t shift_;
    const std::uint32_t blksize_;
    long work_ = work_per_input;
    // The index of the first table entry that lookups consider; run sets it to 1 from version 2
    // on.
    int first_entry_ = 0;

    // The caller's read routine: copies handed back, kept until the call
    // that asked for them returns; whether a read of its failed.
    std::deque<std::vector<unsigned char>> handed_;
    bool reader_failed_ = false;
    // What the caller's write routine was handed, in order.
    std::vector<unsigned char> captured_;
    // Noted while the library is writing and judged by writes after the call has returned.
    bool write_piece_empty_ = false;

    // The last inode mapped and its answer at the middle of the file,
    // mapped again after the next inode: what the handle's caches keep of
    // one file must not change another's answer.
    struct remembered {
        std::vector<unsigned char> inode;
        std::uint32_t ino = 0, fsetidx = 0;
        std::uint64_t off = 0;
        int rc = 0;
        fs_bmapres res{};
        std::uint32_t runoff[2] = {};
    };
    remembered last_;

    // Inodes the writes are tried on: one with a mode, one of immediate data.
    std::vector<unsigned char> write_target_;
    std::vector<unsigned char> immediate_target_;
};

// Answers a read the library asks of its caller: 0 when it was served, 1 when not. A refusal also
// sets reader_failed_, which tells the comparisons that the library had no fair chance to match
// its own result.
int walker::serve_read(fs_handle* fh, const fs_loc* loc, std::uint32_t len, void* dest,
                       const void** data) {
    check(fh == fh_, "a read routine was handed another handle");
    *data = nullptr;
    // The position is refused while it can still be computed. Halving the largest block number
    // leaves room for the offset: with 1024-byte blocks the limit is 2^53 - 1, whose byte address
    // stays below 2^63, so adding a 31-bit offset cannot wrap.
    if (!geometry_ || loc->loc_off < 0 || loc->loc_blk > (UINT64_MAX >> shift_) / 2) {
        reader_failed_ = true;
        return 1;
    }
    const std::uint64_t at = (loc->loc_blk << shift_) + static_cast<std::uint64_t>(loc->loc_off);
    auto* out = static_cast<unsigned char*>(dest);
    // The bytes go to a copy kept here and the destination is left alone, so a library that looked
    // there in spite of the pointer handed back would compare wrong. Reads longer than the limit
    // fill the destination even under this choice.
    if (s_.choices.hand_back_data && len <= max_handed_back) {
        handed_.emplace_back(len);
        out = handed_.back().data();
    }
    if (!s_.read(at, out, len)) {
        reader_failed_ = true;
        return 1;
    }
    // The pointer is set after the read has succeeded; until then it stays null, which means the
    // destination was filled.
    if (out != dest) *data = out;
    return 0;
}

// Collects the pieces end to end and writes nothing to the device, so that writes can compare the
// collection with its source. The position is checked here because it is gone once the call
// returns.
int walker::serve_write(fs_handle* fh, const fs_loc* loc, std::uint32_t len, const void* src) {
    check(fh == fh_, "a write routine was handed another handle");
    check(geometry_ && loc->loc_off >= 0 && static_cast<std::uint32_t>(loc->loc_off) < blksize_,
          "a write routine was handed a position outside its block");
    if (len == 0) write_piece_empty_ = true;
    const auto* in = static_cast<const unsigned char*>(src);
    captured_.insert(captured_.end(), in, in + len);
    return 0;
}

// Works only while walk_file_system has a walker set as current.
int caller_read(fs_handle* fh, const fs_loc* loc, std::uint32_t len, void* dest,
                const void** data) {
    return current->serve_read(fh, loc, len, dest, data);
}

int caller_write(fs_handle* fh, const fs_loc* loc, std::uint32_t len, const void* src,
                 std::uint32_t, std::uint32_t) {
    return current->serve_write(fh, loc, len, src);
}

// The checksums that read no device, against their rule over the words of
// the handle's super block image: copies of exactly the length given, so a
// word read past it is caught.
void walker::check_pure_sums() const {
    // The lengths lie around the first words of the sums. At 11 the device sum is word 0 alone; at
    // 12 it gains the word at byte 8, while the OLT sum is still 0. At 57 the last whole word
    // starts at 52 and the odd byte counts for nothing.
    for (std::uint32_t len :
         {0u, 3u, 4u, 8u, 11u, 12u, 57u, static_cast<std::uint32_t>(fs_sb_keep)}) {
        const std::vector<unsigned char> rec(sb_, sb_ + len);
        // The word at byte 4 is left out of the sum: word 0 is taken here, and the loop below
        // starts at byte 8.
        std::uint32_t dev = len >= 4 ? load_be32(rec.data()) : 0;
        std::uint32_t olt = 0;
        for (std::uint32_t at = 8; at + 4 <= len; at += 4) dev += load_be32(rec.data() + at);
        for (std::uint32_t at = 12; at + 4 <= len; at += 4) olt += load_be32(rec.data() + at);
        check(fs_dev_checksum(rec.data(), len) == dev,
              "a device record's checksum is not word 0 and the words from byte 8");
        check(fs_olt_checksum(rec.data(), len) == olt,
              "the OLT checksum is not the sum of the words from byte 12");
    }
}

// Block positions move as their arithmetic says, by the input's own offset
// too: forward and back by relative seeks, forward by add2loc.
void walker::check_positions() {
    // The low word of the input's offset is taken as signed, so an input can ask for steps both
    // ways.
    const auto d = static_cast<std::int32_t>(low(s_.choices.offset));
    if (!geometry_) {
        // On a broken geometry the routines must refuse and leave the position they were given as
        // it was.
        fs_loc at{5, 0, 0};
        check(add2loc(fh_, &at, 10) == -1 && at.loc_blk == 5 && at.loc_off == 0,
              "a position moved on a block geometry that does not hold");
        check(loc2off(fh_, &at) == UINT64_MAX, "a byte offset was computed on a broken geometry");
        return;
    }
    const std::uint64_t base = std::uint64_t{5} << shift_;
    // With 1024-byte blocks the step of -1 goes from byte 5120 to block 4, offset 1023. The last
    // step negates d / 3 and not d, because the smallest 32-bit number has no positive
    // counterpart.
    for (std::int32_t by : {-1, 20000, d, d / 2, -(d / 3)}) {
        const fs_loc five{5, 0, 0};
        check(fs_lseek(fh_, &five, 0) == 0, "a seek to block 5 failed");
        const fs_loc step{0, by, 0};
        const int rc = fs_lseek(fh_, &step, 1);
        const fs_loc& at = fh_->fh_loc;
        check(at.loc_off >= 0 && static_cast<std::uint32_t>(at.loc_off) < blksize_,
              "a relative seek left the offset outside its block");
        // A step back past byte 0 has no place to land, so for it the check above on the offset's
        // range is enough. Widening to 64 bits first lets the smallest step be negated.
        if (by < 0 && std::uint64_t(-std::int64_t{by}) > base) continue;
        // The step is added as an unsigned number that wraps: adding the 64-bit form of -1 gives
        // base - 1.
        check(rc == 0 && (at.loc_blk << shift_) + static_cast<std::uint32_t>(at.loc_off) ==
                             base + static_cast<std::uint64_t>(std::int64_t{by}),
              "a relative seek did not land where its offset points");
        check(loc2off(fh_, &at) == (at.loc_blk << shift_) + static_cast<std::uint32_t>(at.loc_off),
              "loc2off is not the block shifted and the offset");
    }
    for (std::uint32_t n : {0u, 1u, 511u, 20000u, low(s_.choices.offset)}) {
        // The start is the last byte of block 5, so a count of 1 already crosses into block 6:
        // with 1024-byte blocks, 1023 + 1 is one block and offset 0.
        fs_loc at{5, static_cast<std::int32_t>(blksize_ - 1), 0};
        check(add2loc(fh_, &at, n) == 0, "add2loc refused a sound geometry");
        const std::uint64_t off = std::uint64_t{blksize_ - 1} + n;
        check(at.loc_blk == 5 + off / blksize_ &&
                  at.loc_off == static_cast<std::int32_t>(off % blksize_),
              "add2loc did not advance the position by its count");
    }
    const fs_loc any{0, 0, 0};
    check(fs_lseek(fh_, &any, 3) == 1 && fh_->fh_loc.loc_blk == UINT64_MAX,
          "a seek of an unknown kind did not answer 1 with the block all ones");
    // The unknown seek left the block all ones; an absolute seek gives the sector checks a sound
    // position to start from.
    fs_lseek(fh_, &any, 0);

    // Sector positions: set, advanced, and refused from the end, which
    // leaves a position every later sector seek refuses.
    check(fs_bseek(fh_, 0, 16, 0) == 16 && fs_bseek(fh_, 0, 3, 1) == 19,
          "a sector seek did not land on the sector asked");
    // Cleared first, or an EINVAL left by an earlier call would pass for this one's.
    errno = 0;
    check(fs_bseek(fh_, 0, 0, 2) == UINT64_MAX && errno == EINVAL &&
              fh_->fh_loc.loc_blk == UINT64_MAX && fh_->fh_loc.loc_off == -1,
          "a sector seek from the end did not fail with the position all ones");
    // The offset is still -1 from the refused seek, so even an absolute sector seek is turned
    // down.
    check(fs_bseek(fh_, 0, 0, 0) == UINT64_MAX, "a sector seek inside a block was taken");
    // An absolute fs_lseek does not look at the old position, which makes it the way out of this
    // state.
    fs_lseek(fh_, &any, 0);
}

// The three header checksum routines agree with each other and with the sum
// of the header's other words.
void walker::check_header_checksums(const unsigned char* hdr, std::uint32_t len) const {
    // Both the computed sum and the stored one must leave the rest of the header alone, so the
    // bytes are kept for comparison.
    const std::vector<unsigned char> before(hdr, hdr + len);
    const std::uint32_t sum = fset_getchecksum(hdr, len);
    check(std::memcmp(before.data(), hdr, len) == 0, "fset_getchecksum changed the header");
    // The format is not read from a header shorter than its first word. A header that is cut
    // before its checksum word, or has an unknown format, counts as having none.
    const std::size_t at = len >= 4 ? checksum_at(hdr) : 0;
    const bool has_word = at != 0 && at + 4 <= len;
    std::uint32_t expected = 0;
    // Without a checksum word there is nothing to leave out, and the sum covers the words of the
    // whole header. It wraps at 32 bits.
    for (std::size_t w = 0; w + 4 <= len; w += 4)
        if (!has_word || w != at) expected += load_be32(hdr + w);
    check(sum == expected, "fset_getchecksum is not the sum of the header's other words");
    check(fset_checksum_ok(hdr, len) == (has_word && load_be32(hdr + at) == sum ? 1 : 0),
          "fset_checksum_ok disagrees with the header's checksum word");
    std::vector<unsigned char> copy = before;
    check(fset_setchecksum(copy.data(), len) == sum,
          "fset_setchecksum stores other than fset_getchecksum computes");
    if (has_word) {
        check(load_be32(copy.data() + at) == sum && fset_checksum_ok(copy.data(), len) == 1,
              "a header whose checksum was set does not pass its check");
        // The old checksum is put back so that comparing the whole copy shows any other byte that
        // was changed.
        kest::store_be32(copy.data() + at, load_be32(hdr + at));
    }
    check(copy == before, "fset_setchecksum changed more than the checksum word");
}

void walker::check_map(std::uint64_t off, int rc, const fs_bmapres& r,
                       const std::uint32_t runoff[2]) const {
    check(rc == 0 || rc == 1 || rc == 22, "a mapping answered other than 0, 1 or 22");
    if (off >= max_file) check(rc != 0, "an offset at or past 2^41 was mapped");
    // A failed mapping promises nothing about its result, so the rules below hold for success
    // alone.
    if (rc != 0) return;
    check(geometry_, "a mapping succeeded on a block geometry that does not hold");
    // The run's length counts blocks. This has to come before the next line, whose shift and
    // addition could otherwise wrap and make a bad run look like a good one.
    check(r.br_len <= (UINT64_MAX - r.br_off) >> shift_, "a run's end does not fit 64 bits");
    const std::uint64_t end = r.br_off + (r.br_len << shift_);
    check(r.br_off <= off && off < end, "a run does not hold the offset mapped");
    check((r.br_off & (blksize_ - 1)) == 0, "a run starts inside a block");
    const std::uint64_t in_run = join(runoff);
    check(in_run == off - r.br_off, "the offset in the run is not the offset less the run's start");

    // The proposed buffer: the whole run when it fits the largest buffer,
    // else the piece of that size (from a multiple of it in the run, taken
    // on the low word) holding the offset, cut at the run's end.
    const std::uint64_t max = bmap_maxbufsz != 0 ? bmap_maxbufsz : 8192;
    const std::uint64_t run = r.br_len << shift_;
    std::uint64_t start = 0;
    std::uint64_t len = run;
    if (run > max) {
        // Take a run of 20 blocks of 1024, 20480 bytes, and a largest buffer of 8192. Offset 9000
        // in the run gives a start of 8192 and 8192 bytes; offset 17000 gives a start of 16384,
        // and the run's end cuts the piece to 4096.
        start = in_run - low(in_run) % max;
        len = std::min(max, run - start);
    }
    check(r.br_bufoff == in_run - start && r.br_buflen == len,
          "the proposed buffer is not the one around the offset");
    check(r.br_buffblk == (r.br_off + start) >> shift_,
          "the proposed buffer's file block is not where it starts");
    // The two marks are not addresses and pass to the buffer unchanged. A real block moves on by
    // the buffer's start: 8192 bytes into the run, with 1024-byte blocks, is 8 blocks further.
    const std::uint32_t dblk = r.br_blk == 0xFFFFFFFF || r.br_blk == fs_blk_overlay
                                   ? r.br_blk
                                   : r.br_blk + static_cast<std::uint32_t>(start >> shift_);
    check(r.br_bufdblk == dblk, "the proposed buffer's device block is not where it starts");
}

// Maps off with the library's read routine and with the caller's, whose
// answers must agree whenever both routines could read what they were asked.
int walker::map_both(std::uint32_t ino, std::uint32_t fsetidx, const unsigned char* ip,
                     std::uint64_t off, fs_bmapres* own) {
    std::uint32_t own_runoff[2] = {};
    const int rc = fs_bmap(fh_, ino, fsetidx, ip, high(off), low(off), own_runoff, own);
    check_map(off, rc, *own, own_runoff);
    // Both results start as zeros because they are compared as raw bytes, including whatever a
    // mapping leaves unset.
    fs_bmapres theirs{};
    std::uint32_t their_runoff[2] = {};
    start_call();
    const int rc2 = fs_callback_bmap(fh_, ino, fsetidx, ip, high(off), low(off), their_runoff,
                                     &theirs, caller_read);
    check_map(off, rc2, theirs, their_runoff);
    // The demand goes one way: where the library's own reading mapped the offset, the caller's
    // must as well. The reverse is not asked for.
    if (rc == 0 && !reader_failed_) {
        check(rc2 == 0 && std::memcmp(own, &theirs, sizeof theirs) == 0 &&
                  join(own_runoff) == join(their_runoff),
              "a caller's read routine gave another mapping than the library's own");
    }
    handed_.clear();
    return rc;
}

void walker::follow_overlay(std::uint32_t ino, std::uint32_t fsetidx, std::uint64_t off) {
    // The overlay road is charged more than an inode's first look; without the budget for it the
    // mark is simply not followed.
    if (!spend(64)) return;
    fs_bmapres res{};
    std::uint32_t runoff[2] = {};
    const int rc =
        fs_bmap_overlay(fh_, ino, fsetidx, 0, high(off), low(off), runoff, &res, fs_blk_overlay);
    check(rc == 0 || rc == 1, "the overlay road answered other than 0 or 1");
    // An answer of 1 means that no mapping was found, which is allowed, as the input may name
    // filesets or inodes that are not there.
    if (rc != 0) return;
    check_map(off, 0, res, runoff);
    check(res.br_blk != fs_blk_overlay, "the overlay road answered an overlay mark");
}

// A file of direct extents only, well formed, on a version whose extents are
// possible wherever they lie: every offset below 2^41 maps.
bool walker::maps_everywhere(const unsigned char* ip, int valid) const {
    if (valid != 0 || !geometry_ || fsb_version(sb_) < 3 || ino_orgtype(ip) != ino_org_extents ||
        ino_iextsize(ip) != 0 || ino_indir(ip, 0) != 0 || ino_indir(ip, 1) != 0)
        return false;
    std::uint64_t blocks = 0;
    // The lengths are added in 64 bits, since a few 32-bit lengths could wrap to a small total and
    // pass the limit below.
    for (std::uint32_t k = 0; k < fsb_directcnt(sb_); ++k) blocks += ino_direct_len(ip, k);
    return blocks <= (max_file >> shift_);
}

// Such a file whose extents all lie within what the handle reads, none of
// them a mark: all of it reads.
bool walker::reads_whole(const unsigned char* ip, int valid) const {
    // An inode of mode 0 is left out although it may map, because reads of it must fail with
    // EINVAL.
    if (!maps_everywhere(ip, valid) || ino_mode(ip) == 0) return false;
    for (std::uint32_t k = 0; k < fsb_directcnt(sb_); ++k) {
        const std::uint32_t addr = ino_direct_addr(ip, k);
        const std::uint32_t len = ino_direct_len(ip, k);
        if (fs_blk_is_mark(addr)) return false;
        // An extent at address 0 is not measured against the device. For the others the end is
        // computed in 64 bits, so that a large address plus its length cannot wrap into the
        // readable range.
        if (addr != 0 && ((std::uint64_t{addr} + len) << shift_) > s_.readable) return false;
    }
    return true;
}

// Judges one byte read by the inode alone: no file or past the end, exactly at the end, then
// inside it. The order matters, since each later rule takes the earlier cases as settled.
void walker::check_byte_read(const unsigned char* ip, std::uint64_t off, std::uint32_t len, long r,
                             int err, const guarded& buf) const {
    check(buf.guard_intact(), "a read wrote past the length it was given");
    const std::uint64_t size = ino_size(ip);
    if (ino_mode(ip) == 0 || off > size) {
        check(r == -1 && err == EINVAL,
              "a read of no file, or past its end, did not fail with EINVAL");
        return;
    }
    if (off == size) {
        check(r == 0, "a read at the end of the file did not answer 0");
        return;
    }
    // A file that is not immediate answers the full length even when the read crosses its end,
    // while immediate data is cut there. With size 100, offset 90 and length 20, the first answers
    // 20 and the second 10.
    if (ino_orgtype(ip) != ino_org_immed) {
        check(r == -1 || r == static_cast<long>(len),
              "a read answered other than its length or -1");
        return;
    }
    const std::uint64_t n = std::min<std::uint64_t>(len, size - off);
    check(r == -1 || static_cast<std::uint64_t>(r) == n,
          "a read of immediate data answered other than the bytes left or -1");
    // The size may claim more than the inode can hold. Such a read may fail, but if it succeeds
    // its bytes must lie within the inode's own area.
    if (r > 0)
        check(off + n <= ino_org_bytes && std::memcmp(buf.data(), ino_org(ip) + off, n) == 0,
              "a read of immediate data gave other than the inode's bytes");
}

// Reads with fs_readi and fs_readi_cache; both reads give the same bytes,
// and where the library read the caller's routine must read too.
long walker::read_both(const unsigned char* ip, std::uint64_t off, std::uint32_t len) {
    // Charges both reads by the blocks they cover: 16384 bytes in 4096-byte blocks are 4 blocks,
    // so 2 + 2 * 4 = 10. With blocks of 512, or a broken geometry, sectors are counted. The answer
    // is ignored, so reads begun for an inode are finished even when the budget runs out.
    spend(2 + 2 * (len >> 9 >> (shift_ > 9 ? shift_ - 9 : 0)));
    guarded own(len);
    // errno is cleared so that a leftover EINVAL cannot satisfy the check of a failed read.
    errno = 0;
    const long r = fs_readi(fh_, ip, high(off), low(off), own.data(), len);
    check_byte_read(ip, off, len, r, errno, own);
    guarded theirs(len);
    start_call();
    errno = 0;
    const long r2 = fs_readi_cache(fh_, ip, high(off), low(off), theirs.data(), len, caller_read);
    check_byte_read(ip, off, len, r2, errno, theirs);
    // A failure of the caller's routine excuses the difference; without one the cached read has no
    // reason to fail.
    if (r > 0 && !reader_failed_) check(r2 == r, "fs_readi_cache failed where fs_readi read");
    if (r > 0 && r2 == r)
        check(std::memcmp(own.data(), theirs.data(), static_cast<std::size_t>(r)) == 0,
              "fs_readi_cache read other bytes than fs_readi");
    handed_.clear();
    return r;
}

void walker::block_read_both(const unsigned char* ip, std::uint64_t off, std::uint32_t len) {
    spend(2 + 2 * (len >> 9 >> (shift_ > 9 ? shift_ - 9 : 0)));
    guarded own(len);
    const int rc = fs_b_readi(fh_, ip, own.data(), high(off), low(off), len);
    check(own.guard_intact(), "a block read wrote past the length it was given");
    check(rc <= 0, "a block read answered more than 0");
    // Block reads take whole blocks. On a broken geometry nothing counts as whole, so the read has
    // to fail there whatever its length.
    const bool whole = geometry_ && (off & (blksize_ - 1)) == 0 && (len & (blksize_ - 1)) == 0;
    if (!whole) check(rc == -1, "a block read of a part of a block did not fail");
    guarded theirs(len);
    start_call();
    const std::uint64_t rc2 =
        fs_b_readi_cache(fh_, ip, theirs.data(), high(off), low(off), len, caller_read);
    check(theirs.guard_intact(), "a cached block read wrote past the length it was given");
    // The answer packs two things. A full read of 8192 bytes is 8192 with a high word of 0; a
    // failure has a high word of all ones and the bytes done before it in the low word, such as
    // 0xFFFFFFFF00001000 after 4096.
    check(high(rc2) == 0 ? low(rc2) == len : high(rc2) == 0xFFFFFFFF && low(rc2) <= len,
          "a cached block read answered other than its length or a failure after part of it");
    if (rc == 0 && !reader_failed_)
        check(high(rc2) == 0, "fs_b_readi_cache failed where fs_b_readi read");
    if (rc == 0 && high(rc2) == 0)
        check(std::memcmp(own.data(), theirs.data(), len) == 0,
              "fs_b_readi_cache read other bytes than fs_b_readi");
    handed_.clear();
}

// Maps and reads one inode, whose fields may hold anything the input put there. Validity is not
// needed to go on; it only decides how much may be demanded of the answers.
void walker::walk_inode(std::uint32_t ino, std::uint32_t fsetidx, const unsigned char* ip) {
    if (!spend(24)) return;
    const int valid = zr_ino_validate(ip, sb_);
    check(valid == 0 || valid == EINVAL, "zr_ino_validate answered other than 0 or 22");
    const std::uint64_t size = ino_size(ip);
    if (valid == 0) check(size < max_file, "an inode of 2^41 bytes or more was held well formed");
    // The first inode of each kind is copied, because the caller's buffer is overwritten by the
    // next inode while the writes come at the end of the walk.
    if (write_target_.empty() && ino_mode(ip) != 0 && ino_orgtype(ip) != ino_org_immed)
        write_target_.assign(ip, ip + ino_image_bytes);
    if (immediate_target_.empty() && ino_mode(ip) != 0 && ino_orgtype(ip) == ino_org_immed)
        immediate_target_.assign(ip, ip + ino_image_bytes);

    const bool everywhere = maps_everywhere(ip, valid);
    // The offsets include both sides of the 2^41 limit, the last byte of the file and the input's
    // own choice. An empty file uses 0 for its last byte, since size - 1 would wrap.
    const std::uint64_t offsets[] = {0,
                                     511,
                                     8192,
                                     1u << 20,
                                     size / 2,
                                     size ? size - 1 : 0,
                                     max_file - 1,
                                     max_file,
                                     s_.choices.offset};
    for (std::uint64_t off : offsets) {
        fs_bmapres res{};
        const int rc = map_both(ino, fsetidx, ip, off, &res);
        if (everywhere && off < max_file)
            check(rc == 0, "a well-formed file of direct extents was not mapped");
        if (rc == 0 && res.br_blk == fs_blk_overlay) follow_overlay(ino, fsetidx, off);
    }

    // Asks again for the previous inode's mapping now that this one has been mapped many times,
    // and expects the very same answer.
    if (!last_.inode.empty()) {
        fs_bmapres res{};
        std::uint32_t runoff[2] = {};
        const int rc = fs_bmap(fh_, last_.ino, last_.fsetidx, last_.inode.data(), high(last_.off),
                               low(last_.off), runoff, &res);
        check(rc == last_.rc && std::memcmp(&res, &last_.res, sizeof res) == 0 &&
                  runoff[0] == last_.runoff[0] && runoff[1] == last_.runoff[1],
              "a file's map changed after another file was mapped");
    }
    last_.inode.assign(ip, ip + ino_image_bytes);
    last_.ino = ino;
    last_.fsetidx = fsetidx;
    last_.off = size / 2;
    // The result still holds the previous inode's answer and is later compared byte by byte, so it
    // is cleared before it is filled again.
    last_.res = fs_bmapres{};
    last_.rc =
        fs_bmap(fh_, ino, fsetidx, ip, high(last_.off), low(last_.off), last_.runoff, &last_.res);

    const auto len = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, max_read));
    const long whole = read_both(ip, 0, len);
    if (reads_whole(ip, valid))
        check(whole == static_cast<long>(len), "a well-formed file within the device did not read");
    read_both(ip, 100, std::min<std::uint32_t>(len, 3000));
    // This read starts at the file's end and the next one past it: the first must answer 0 and the
    // second fail. The largest size has no offset past it, so the second is left out there.
    read_both(ip, size, 10);
    if (size < UINT64_MAX) read_both(ip, size + 1, 10);
    // Folds the input's offset into 0 to size, both included: for a size of 99, offset 250 becomes
    // 50. With the largest size the divisor would wrap to 0, hence the other branch.
    read_both(ip, size < UINT64_MAX ? s_.choices.offset % (size + 1) : s_.choices.offset, 1000);
    if (geometry_) {
        // The length is cut to whole blocks, 3000 to 2048 with 1024-byte blocks, because the block
        // read refuses parts. Blocks larger than 8192 make it 0.
        block_read_both(ip, 0, std::min<std::uint32_t>(len, 8192) & ~(blksize_ - 1));
        block_read_both(ip, blksize_, blksize_);
    }
    // With blocks larger than 512 this asks for part of a block and has to fail.
    block_read_both(ip, 512, 512);
}

// Walks one of a fileset's two inode lists: list 0 is read by fset_iread, the other by
// fset_airead. bound is the number of inodes the header claims, which may be far more than the
// device holds.
void walker::walk_list(const fset_handle& fset, int list, std::uint32_t bound) {
    const auto read = [&](std::uint32_t first, unsigned char* buf, std::uint32_t len,
                          std::uint32_t* count) {
        return list == 0 ? fset_iread(fh_, &fset, first, buf, len, count)
                         : fset_airead(fh_, &fset, first, buf, len, count);
    };
    const bool inodes_fit = fsb_inode_geometry_ok(sb_);
    // A slot is an inode's share of its block. The division is made only when the geometry check
    // has passed, since the count per block could otherwise be 0.
    const std::uint32_t slot = inodes_fit ? blksize_ / fsb_inoperblk(sb_) : ino_image_bytes;
    guarded one(slot);
    // The count starts at a value that is wrong for the reads below, so a routine that leaves it
    // untouched is caught.
    std::uint32_t count = 7;
    // The list's end is not an error: null with a count of 0. One inode further must be refused.
    check(read(bound, one.data(), slot, &count) == nullptr && count == 0,
          "reading at the end of an inode list did not give 0 inodes");
    // At the largest bound, adding 1 would wrap to inode 0, which is a valid one.
    if (bound < UINT32_MAX) {
        count = 7;
        check(read(bound + 1, one.data(), slot, &count) != nullptr && count == 0,
              "an inode past the end of an inode list was read");
    }
    if (!inodes_fit) {
        check(bound == 0 || read(0, one.data(), slot, &count) != nullptr,
              "inodes were read on a geometry whose inodes do not fit a block");
        return;
    }

    // Reading a batch and reading one inode give the same slot, unless a
    // version 1 unit's inodes do not fill its inode-list blocks exactly (then
    // the list's own reading of a run of blocks is not the inode's place).
    const std::uint32_t per_block = fsb_inoperblk(sb_);
    // With 8 inodes to a block, a unit of 32 inodes in 4 blocks fills them exactly and is
    // compared. A unit of 30 leaves a remainder of 6, and the comparison is skipped.
    const bool batches_agree =
        fsb_version(sb_) != 1 || (fsb_v1_unitinos(sb_) % per_block == 0 &&
                                  fsb_v1_unitinos(sb_) / per_block == fsb_v1_unitiblks(sb_));
    const std::uint32_t batch_len = max_batch / blksize_ * blksize_;
    const std::uint32_t per_batch = batch_len / slot;
    guarded batch(batch_len);
    // The buffer holds a full inode image even when the slot is smaller; the bytes past the slot
    // then stay zero.
    std::vector<unsigned char> inode(std::max<std::size_t>(slot, ino_image_bytes), 0);
    for (std::uint32_t first = 0; first < bound && work_ > 0;) {
        const std::uint32_t want = std::min(bound - first, per_batch);
        spend(1 + want / per_block);
        count = 7;
        // After a failed batch the walk goes on behind it. The distance left is compared instead
        // of the sum, because first + per_batch could wrap near 2^32.
        if (read(first, batch.data(), batch_len, &count) != nullptr) {
            check(count == 0, "a failed inode read gave a count");
            // A bad extent of the list need not end it.
            first = bound - first > per_batch ? first + per_batch : bound;
            continue;
        }
        check(batch.guard_intact(), "an inode read wrote past the buffer's length");
        // A count of at least 1 is also what moves the loop forward; a success with no inode would
        // read the same place again.
        check(count >= 1 && count <= want,
              "an inode read gave no inode, or more than it could hold");
        for (std::uint32_t k = 0; k < count && work_ > 0; ++k) {
            std::memcpy(inode.data(), batch.data() + std::size_t{k} * slot, slot);
            // Slots of zeros are passed over, so the empty part of a list costs its batch reads
            // but none of the budget for inodes.
            if (!all_zero(inode.data(), ino_image_bytes))
                walk_inode(first + k, fsh_index(fset.fst_header), inode.data());
        }
        if (batches_agree) {
            const std::uint32_t last = first + count - 1;
            std::uint32_t n = 0;
            // The last inode of the batch is read by itself. If that read fails nothing is
            // concluded; the comparison is for two reads that both succeeded.
            if (read(last, one.data(), slot, &n) == nullptr) {
                check(
                    n == 1 && std::memcmp(one.data(), batch.data() + std::size_t{count - 1} * slot,
                                          slot) == 0,
                    "an inode read alone differs from its slot in a batch");
            }
        }
        first += count;
    }
}

void walker::walk_fileset(const fset_handle& fset) {
    check_header_checksums(fset.fst_header, fsh_bytes);
    // Version 1 keeps no fileset header on the device, and the library makes one up. The sum it
    // stores there must satisfy its own check.
    if (fsb_version(sb_) == 1)
        check(fset_checksum_ok(fset.fst_header, fsh_bytes) == 1,
              "a version 1 fileset's made-up header fails its checksum");
    walk_list(fset, 0, fsh_ninodes(fset.fst_header));
    // The second list is read from version 3 on.
    if (fsb_version(sb_) >= 3) walk_list(fset, 1, fsh_ninodes2(fset.fst_header));
}

// One lookup: of the default fileset (name null) or of a name. When judged
// (every user fileset of the table opened), the answer is the first user
// fileset in table order that has the name, or without one the first
// flagged default, else fileset 999; otherwise only what was found is checked.
void walker::look_up(const std::vector<opened_fileset>& opened, bool judged,
                     const std::string* name) {
    if (!spend(32)) return;
    // Zeroed because it is compared as raw bytes with the handle that fset_open filled.
    fset_handle got{};
    const char* failed = fset_get(fh_, &got, name != nullptr ? name->c_str() : nullptr);
    if (failed == nullptr) {
        const std::uint32_t index = fsh_index(got.fst_header);
        check(index >= fset_default, "a lookup found a fileset below 999");
        bool listed = false;
        // Searches the handle's whole table and not just the opened entries, so it holds for
        // lookups that are not judged as well.
        for (int i = first_entry_; i < fh_->fh_nfsets; ++i) listed |= fh_->fh_fsetidx[i] == index;
        check(listed, "a lookup found a fileset its table does not list");
        if (name != nullptr)
            check(header_name(got.fst_header) == *name, "a lookup by name found another name");
    }
    if (!judged) return;
    const fset_handle* expected = nullptr;
    for (const opened_fileset& o : opened) {
        if (o.index < fset_default) continue;
        const bool hit = name != nullptr ? header_name(o.fset.fst_header) == *name
                                         : (fsh_flags(o.fset.fst_header) & fsh_flag_default) != 0;
        if (hit) {
            expected = &o.fset;
            break;
        }
    }
    // The fallback to 999 belongs to the default lookup alone. Given 999 and 1000, a default flag
    // on 1000 makes it the answer; with no flag set the answer is 999. A name that nobody has
    // finds nothing.
    if (expected == nullptr && name == nullptr) {
        for (const opened_fileset& o : opened)
            if (o.index == fset_default) {
                expected = &o.fset;
                break;
            }
    }
    if (expected == nullptr) {
        check(failed != nullptr, "a lookup found a fileset where none answers it");
        return;
    }
    check(failed == nullptr && std::memcmp(&got, expected, sizeof got) == 0,
          "a lookup did not find the first fileset that answers it");
}

// Needs opened in table order from entry 0, since first_entry_ is used as an index into it.
void walker::lookups(const std::vector<opened_fileset>& opened) {
    // Entries before the first one are never looked at.
    std::vector<opened_fileset> candidates;
    for (std::size_t i = static_cast<std::size_t>(first_entry_); i < opened.size(); ++i)
        candidates.push_back(opened[i]);
    // A table longer than the walk opens, or a user fileset that did not open, could hold the
    // right answer unseen. The lookups are then still made, but which fileset they find is not
    // predicted.
    bool judged = fh_->fh_nfsets <= max_filesets;
    for (const opened_fileset& o : candidates)
        if (o.index >= fset_default && !o.ok) judged = false;
    look_up(candidates, judged, nullptr);
    look_up(candidates, judged, &s_.choices.name);
    int asked = 0;
    for (const opened_fileset& o : candidates) {
        // Two names taken from the headers are enough. If filesets share a name, the one expected
        // is the first in the table, not the one the name came from.
        if (!o.ok || o.index < fset_default || asked == 2) continue;
        const std::string name = header_name(o.fset.fst_header);
        look_up(candidates, judged, &name);
        ++asked;
    }
}

void walker::forced_overlay() {
    const image_choices& c = s_.choices;
    fs_bmapres res;
    // The result and the run's offset are given known contents, so that a routine which ought to
    // do nothing shows any write to them.
    std::memset(&res, 0x5A, sizeof res);
    const fs_bmapres before = res;
    std::uint32_t runoff[2] = {1, 2};
    check(fs_bmap_overlay(fh_, c.overlay_ino, c.overlay_fileset, 0, high(c.offset), low(c.offset),
                          runoff, &res, 1234) == 0 &&
              std::memcmp(&res, &before, sizeof res) == 0 && runoff[0] == 1 && runoff[1] == 2,
          "the overlay road did something for a block that is no overlay mark");
    // Now with the real mark, for an inode and fileset that the input picks, whether or not the
    // walk came upon them.
    follow_overlay(c.overlay_ino, c.overlay_fileset, c.offset);
}

// Tries writes on the inodes that walk_inode kept, once with the library's own writing and once
// through caller_write, whose pieces are only collected. A target that was not found skips its
// part.
void walker::writes() {
    const std::uint64_t written = s_.written();
    const std::uint64_t counted = fh_->fh_wbytes;
    // The longest piece is two blocks and 50 bytes, which three blocks hold. When the geometry is
    // broken the block size is 0, and the 4096 bytes cover the 300 of the first piece.
    std::vector<unsigned char> src(std::max<std::uint32_t>(3 * blksize_, 4096));
    // Since 31 is odd, the pattern runs through 256 different bytes before it repeats, so a piece
    // taken from the wrong place shows unless it is off by a multiple of 256.
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 31 + 7);

    if (!immediate_target_.empty()) {
        const unsigned char* ip = immediate_target_.data();
        // In an empty file offset 0 is already the end, where the answer expected below does not
        // apply.
        if (ino_size(ip) > 0) {
            errno = 0;
            const long r = fs_writei(fh_, ip, 0, 0, src.data(), 10);
            check(r == -1 && errno == EINVAL, "a write of immediate data did not fail with EINVAL");
            captured_.clear();
            errno = 0;
            const long r2 =
                fs_writei_cache(fh_, ip, 0, 0, src.data(), 10, caller_read, caller_write);
            check(r2 == -1 && errno == EINVAL && captured_.empty(),
                  "a cached write of immediate data did not fail with EINVAL");
        }
    }
    if (!write_target_.empty()) {
        const unsigned char* ip = write_target_.data();
        const std::uint64_t size = ino_size(ip);
        // Folded into the file as for the reads, so the first piece may also begin exactly at its
        // end.
        const std::uint64_t at = size < UINT64_MAX ? s_.choices.offset % (size + 1) : 0;
        struct {
            std::uint64_t off;
            // The third piece crosses block borders: with 1024-byte blocks it covers bytes 100 to
            // 2198 and touches three blocks, so the routine's pieces have to join up in order.
            std::uint32_t len;
        } const pieces[] = {{at, 300}, {0, blksize_}, {100, 2 * blksize_ + 50}, {size, 10}};
        for (const auto& p : pieces) {
            // From the second write on, writes are announced on the device's
            // own descriptor, which answers no request: the announcement's
            // answer is not the writer's concern.
            if (&p != pieces) {
                fh_->fh_flags |= FH_WNOTIFY;
                fh_->fh_wnotify[0] = 1;
                fh_->fh_wnotify[1] = 2;
                fh_->fh_wnotify[2] = static_cast<std::uint32_t>(fh_->fh_fd);
            }
            const long r = fs_writei(fh_, ip, high(p.off), low(p.off), src.data(), p.len);
            check(r == -1 || r == 0 || r == static_cast<long>(p.len),
                  "a write answered other than its length, 0 or -1");
            if (p.off == size) check(r == 0, "a write at the end of the file did not answer 0");
            if (s_.snapshot) check(r <= 0 || p.len == 0, "a write through a snapshot succeeded");
            captured_.clear();
            write_piece_empty_ = false;
            start_call();
            const long r2 = fs_writei_cache(fh_, ip, high(p.off), low(p.off), src.data(), p.len,
                                            caller_read, caller_write);
            handed_.clear();
            check(r2 == -1 || r2 == 0 || r2 == static_cast<long>(p.len),
                  "a cached write answered other than its length, 0 or -1");
            check(!write_piece_empty_, "a write routine was handed an empty piece");
            // What was collected before a failure is not judged; after a success it must be the
            // whole source.
            if (r2 > 0)
                check(captured_.size() == p.len &&
                          std::memcmp(captured_.data(), src.data(), p.len) == 0,
                      "the write routine was not handed the source bytes in order");
        }
        if (geometry_) {
            const int rc = fs_b_writei(fh_, ip, src.data(), 0, 0, blksize_);
            check(rc <= 0, "a block write answered more than 0");
            // For a snapshot a block write has to fail outright, where a byte write may also
            // answer 0.
            if (s_.snapshot) check(rc < 0, "a block write through a snapshot succeeded");
            captured_.clear();
            start_call();
            const int rc2 =
                fs_b_writei_cache(fh_, ip, src.data(), 0, 0, blksize_, caller_read, caller_write);
            handed_.clear();
            check(rc2 == 0 || rc2 == -1, "a cached block write answered other than 0 or -1");
            if (rc2 == 0)
                check(captured_.size() == blksize_ &&
                          std::memcmp(captured_.data(), src.data(), blksize_) == 0,
                      "the block write routine was not handed the source bytes in order");
        }
    }
    fh_->fh_flags &= ~FH_WNOTIFY;
    // Covers the attempts above together: neither the device's count nor the handle's own may have
    // moved.
    if (s_.snapshot)
        check(s_.written() == written && fh_->fh_wbytes == counted,
              "a write through a snapshot handle reached the device");
    // Differences are compared and not totals, since the two counters need not have started at the
    // same value.
    check(s_.written() - written == fh_->fh_wbytes - counted,
          "the handle's count of bytes written is not what reached the device");
}

// The order carries data: the table is read before filesets are opened, the opened ones feed the
// lookups, and the inodes seen on the way become the targets of the writes, which come last so
// that they cannot disturb the reads.
void walker::run() {
    check_pure_sums();
    check_positions();
    const std::uint32_t version = fsb_version(sb_);
    if (version > 1) {
        const int rc = fset_indices(fh_);
        check(rc == 0 || rc == -1, "fset_indices answered other than 0 or -1");
        // A failure must leave an empty table; the loop below then has nothing to open.
        if (rc != 0)
            check(fh_->fh_nfsets == 0 && fh_->fh_fsetidx == nullptr,
                  "a failed fset_indices left a table");
    }
    first_entry_ = version >= 2 ? 1 : 0;
    std::vector<opened_fileset> opened;
    const int n = std::min(fh_->fh_nfsets, max_filesets);
    // Starts at entry 0 even when lookups begin at entry 1, so the entries they ignore are opened
    // and walked too.
    for (int i = 0; i < n && work_ > 0; ++i) {
        opened_fileset o;
        o.index = fh_->fh_fsetidx[i];
        o.ok = fset_open(fh_, &o.fset, o.index) == nullptr;
        if (o.ok) {
            check(fsh_index(o.fset.fst_header) == o.index, "fset_open opened another fileset");
            walk_fileset(o.fset);
        }
        opened.push_back(o);
    }
    // Skipped when the budget ended the loop early, because an entry that was not tried would make
    // the predicted answers wrong.
    if (work_ > 0 && static_cast<int>(opened.size()) == n) lookups(opened);
    // An inode made of the super block's block past its fields: mapped and
    // read whatever the geometry, which no inode of a list ever is.
    unsigned char made[ino_image_bytes] = {};
    // Served by the walk's own reader and not by the library. If those bytes cannot be read, this
    // inode is left out.
    if (s_.read(zrfs_sb_offset + fs_sb_keep, made, ino_image_bytes) && work_ > 0)
        walk_inode(0, fset_default, made);
    forced_overlay();
    unsigned char log[ino_image_bytes];
    // The result is not judged; the call is made for what it does on the way.
    fs_get_loginode(fh_, log);
    // A snapshot is written to even when the input did not ask, because there the refusal is the
    // thing to check.
    if (s_.choices.write || s_.snapshot) writes();
}

}  // namespace

// Both the current walker and the buffer limit are global, so one walk can run at a time. The
// walker must be current before run starts, as the library calls back during it. Afterwards the
// limit is set to 8192, the value check_map also takes for a limit of 0, and not to what it was
// before.
void walk_file_system(fs_handle* fh, const walk_setup& setup) {
    walker w(fh, setup);
    current = &w;
    bmap_maxbufsz = setup.choices.maxbufsz;
    w.run();
    bmap_maxbufsz = 8192;
    current = nullptr;
}

}  // namespace kest::fuzz
