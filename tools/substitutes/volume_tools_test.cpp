// The volume manager's side of the simulated host, run as processes on a fresh
// host per test: kestsim volume, slice and dirty, and the substitute zrprint,
// zredit and kestprint.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "host/sim/driver_state.h"
#include "host/sim/node_table.h"
#include "host/sim/sim_root.h"
#include "host/sim/state_dump.h"
#include "host/sim/volume_db.h"
#include "tests/support/files.h"
#include "tests/support/fresh_host.h"
#include "tests/support/process.h"

namespace {

using kest::devno_t;
using kest::test::process_result;

// Each test starts real tool processes against a host of its own and then checks what they left:
// exit status, output, node records, volume records and the bytes of image files. The fixture
// opens the same simulated root inside the test process, so state is read back through the
// library's loaders and not through the tools' output alone. Positions in images are counted in
// blocks of 512 bytes, so block 16 is byte 8192. Refused commands are checked by looking for
// leftovers or by comparing the state before and after. The zrprint tests start from three blank
// volumes.
constexpr std::uint64_t block = 512;
// The nodes that kestsim init makes.
const std::vector<std::string> init_nodes = {"/dev/kest/admin", "/dev/null", "/dev/zero",
                                             "/dev/zrportal"};

// A short read is cut to the bytes that arrived, so a range past the end of the file gives a
// shorter string and a file that cannot be opened gives an empty one. A comparison with a
// full-length expected string then fails instead of matching padding zeros.
std::string read_bytes(const std::string& path, std::uint64_t offset, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string data(n, '\0');
    in.read(data.data(), static_cast<std::streamsize>(n));
    data.resize(static_cast<std::size_t>(in.gcount()));
    return data;
}

// Goes through unsigned char because plain char may be signed: 0xFF would then widen to 0xFFFFFFFF
// and overwrite the higher bytes. The bytes 5A 72 4C 64 give 0x5A724C64. at() throws when the word
// runs past the end of the data.
std::uint32_t be32(const std::string& data, std::size_t at) {
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data.at(at + i))); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// getline yields no item after a final separator, so text that ends in a newline gives no empty
// last line, while empty fields in the middle are kept: "a,,b," split at commas gives a, an empty
// item and b.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, sep)) out.push_back(item);
    return out;
}

// The helpers are of two kinds: some start a tool process and return its result, the others read
// the state on disk at the moment of the call. A record fetched before a command therefore does
// not follow what the command changes and has to be fetched again.
class volume_tools_test : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A fatal failure here keeps GoogleTest from running the test body, so no body works with
        // a root that did not open.
        ASSERT_TRUE(kest::sim::sim_root::open(host_.path(), &sim_, &error)) << error;
    }

    process_result kestsim(const std::vector<std::string>& args,
                           const kest::test::env_list& env = {}) const {
        return host_.run("kestsim", args, env);
    }
    // A substitute tool run under the path the system runs it from.
    process_result tool(const std::string& sim_path, const std::vector<std::string>& args) const {
        // The part after the last slash names the program to run, while the full path goes along
        // as the name it is called by, which is what the journal test expects to read back. A path
        // without a slash works too, since npos + 1 wraps to 0.
        std::string program = sim_path.substr(sim_path.rfind('/') + 1);
        return host_.run(program, args, {}, sim_path);
    }
    process_result zrprint(const std::vector<std::string>& args) const {
        return tool("/usr/sbin/zrprint", args);
    }
    process_result zredit(const std::vector<std::string>& args) const {
        return tool("/usr/sbin/zredit", args);
    }
    process_result kestprint(const std::vector<std::string>& args) const {
        return tool("/opt/HLMXzrfs/sbin/kestprint", args);
    }

    // A missing node is a non-fatal failure, because GoogleTest's fatal assertions need a function
    // that returns void. The test then goes on with a default record, so later checks may fail as
    // a consequence of this one.
    kest::sim::node_record node(const std::string& path) const {
        kest::sim::node_record n;
        EXPECT_TRUE(kest::sim::find_node(sim_, path, &n)) << path << " is not a node";
        return n;
    }
    std::vector<kest::sim::node_record> nodes() const {
        std::vector<kest::sim::node_record> all;
        std::string error;
        EXPECT_TRUE(kest::sim::load_nodes(sim_, &all, &error)) << error;
        return all;
    }
    // The raw and the block node of a volume carry the same image key, so either path leads to the
    // same file.
    std::string image_of(const std::string& node_path) const {
        return kest::sim::image_path(sim_, node(node_path).get(kest::sim::key_image));
    }
    // The host's whole state as `kestsim dump` prints it.
    std::string state() const {
        std::string text, error;
        EXPECT_TRUE(kest::sim::dump_state(sim_, &text, &error)) << error;
        return text;
    }
    kest::sim::volume_db db() const {
        kest::sim::volume_db d;
        std::string error;
        EXPECT_TRUE(kest::sim::load_volume_db(sim_, &d, &error)) << error;
        return d;
    }
    // A directory that cannot be opened leaves its error in ec and gives an empty list, so a host
    // without an images directory counts as one without images. The order is unspecified, which is
    // why the tests look at the count alone.
    std::vector<std::string> images() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(sim_.state_path("images"), ec))
            names.push_back(e.path().filename());
        return names;
    }
    // symlink_status does not follow the last link, so a link whose target is gone still counts as
    // present.
    bool exists(const std::string& sim_path) const {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::symlink_status(host_.real(sim_path), ec));
    }

    // The super block copy at block b of an image.
    static std::string super_block(const std::string& image, std::uint64_t b) {
        // A copy is 8192 bytes, or 16 blocks: the one at block 16 covers bytes 8192 to 16383.
        return read_bytes(image, b * block, 8192);
    }

    // The path list is compared in order, so the loader has to return exactly the four initial
    // nodes in the order of init_nodes. The dg1 directories are looked at separately, because an
    // empty directory left behind would show neither as a node nor as a volume record.
    void expect_nothing_left(const std::string& what) const {
        std::vector<std::string> paths;
        for (const auto& n : nodes()) paths.push_back(n.path);
        EXPECT_EQ(paths, init_nodes) << what;
        EXPECT_TRUE(images().empty()) << what;
        EXPECT_TRUE(db().volumes.empty()) << what;
        EXPECT_TRUE(db().disk_groups.empty()) << what;
        EXPECT_FALSE(exists("/dev/zr/rdsk/dg1")) << what;
        EXPECT_FALSE(exists("/dev/zr/dsk/dg1")) << what;
    }

    // Declared before sim_ and so destroyed after it: the root opened on this host's path goes
    // first.
    kest::test::fresh_host host_;
    kest::sim::sim_root sim_;
};

// Entry 0 of a super block copy starts at 0xA0; its fields are words.
std::uint32_t entry0(const std::string& sb, std::size_t field) { return be32(sb, 0xA0 + field); }

// Follows one volume from the command to the disk: its two nodes, the super block fields, the
// maps, the traced calls, the room used and the database record. 83968 blocks are exactly 41 MiB
// and the smallest size accepted; the refusal test shows 83967 turned down.
TEST_F(volume_tools_test, volume_is_a_clean_log_volume_made_by_the_library) {
    kest::test::temp_dir scratch;
    const std::string trace = scratch.path() + "/trace";
    process_result r = kestsim({"volume", "dg1", "vol01", "83968"}, {{"KEST_SIM_TRACE", trace}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");

    kest::sim::node_record raw = node("/dev/zr/rdsk/dg1/vol01");
    kest::sim::node_record blk = node("/dev/zr/dsk/dg1/vol01");
    EXPECT_EQ(raw.type, 'c');
    EXPECT_EQ(blk.type, 'b');
    EXPECT_EQ(raw.major, kest::sim::volume_raw_major);
    EXPECT_EQ(blk.major, kest::sim::volume_block_major);
    EXPECT_EQ(raw.minor, blk.minor);
    EXPECT_EQ(raw.role, kest::sim::role_volume);
    EXPECT_EQ(blk.role, kest::sim::role_volume);
    EXPECT_EQ(raw.get(kest::sim::key_image), blk.get(kest::sim::key_image));

    const std::string image = image_of("/dev/zr/rdsk/dg1/vol01");
    EXPECT_EQ(std::filesystem::file_size(image), 83968 * block);
    const std::string sb1 = super_block(image, 16);
    // Fatal because the c_str() offsets below are not bounds-checked: on a shorter string they
    // would point past its end.
    ASSERT_EQ(sb1.size(), 8192u);
    // The length is given because the literal holds zero bytes; without it the string would stop
    // after the fourth byte.
    EXPECT_EQ(sb1.substr(0, 8), std::string("\x5A\x72\x4C\x64\x00\x00\x01\x00", 8));
    EXPECT_EQ(be32(sb1, 0x10), 0xFFFFFFFEu);
    EXPECT_EQ(be32(sb1, 0x14), 0u);
    // Building a string from a pointer stops at the first zero byte, so this reads a
    // zero-terminated name out of its fixed field.
    EXPECT_EQ(std::string(sb1.c_str() + 0x20), "vol01");
    EXPECT_EQ(std::string(sb1.c_str() + 0x60), "dg1");
    EXPECT_EQ(entry0(sb1, 0x00), 0u);        // clean
    // The layout numbers fit together. 83968 less 16 is the size 83952, and 16 less again puts the
    // second super block copy at 83936. The second map starts 16384 blocks before that, at 67552.
    // The first map's block 32 plus the same 16384 gives the log start 16416, and 67552 less 16416
    // is the log length 51136.
    EXPECT_EQ(entry0(sb1, 0x50), 83952u);    // vr_size
    EXPECT_EQ(entry0(sb1, 0x5C), 83936u);    // vr_sb2_blk
    EXPECT_EQ(entry0(sb1, 0x68), 67552u);    // vr_map2_blk
    EXPECT_EQ(entry0(sb1, 0x74), 51136u);    // vr_log_len
    EXPECT_EQ(entry0(sb1, 0x70), 16416u);    // vr_log_blk
    EXPECT_EQ(std::string(sb1.c_str() + 0xA0 + 0x0C), "/dev/zr/rdsk/dg1/vol01");
    EXPECT_EQ(entry0(sb1, 0x4C), raw.rdev());  // vr_devno: the raw node's number
    // Comparing the copies whole extends each field check above to the second one.
    EXPECT_EQ(super_block(image, 83936), sb1);
    for (std::uint64_t map_blk : {32u, 67552u}) {
        std::string map = read_bytes(image, map_blk * block, 16);
        EXPECT_EQ(map, std::string("\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFE\0\0\0\0", 16))
            << "map at block " << map_blk;
    }

    // The trace shows the four writes the layout needs (the super block copies
    // and the maps) and nothing below block 16: the new image reads as zeros
    // already, so it is not cleared first.
    std::vector<std::string> writes;
    // pos follows the file offset through the trace: a seek sets it from the call's result in the
    // last field, and each write moves it on by its own result. After a seek to 8192 and a write
    // of 8192 bytes it stands at 16384. The start value -1 means that no seek has been seen, and
    // INT64_MAX lets the first write set the minimum.
    std::int64_t pos = -1, lowest = INT64_MAX;
    for (const auto& line : split(kest::test::read_file(trace), '\n')) {
        auto f = split(line, '\t');
        // Fatal because the fields are indexed below without a bounds check.
        ASSERT_EQ(f.size(), 5u) << line;
        if (f[1] == "lseek") pos = std::stoll(f[4]);
        if (f[1] == "write") {
            ASSERT_GE(pos, 0) << "a write before any seek: " << line;
            lowest = std::min(lowest, pos);
            writes.push_back(f[3]);
            pos += std::stoll(f[4]);
        }
    }
    EXPECT_EQ(writes, std::vector<std::string>(4, "8192"));
    EXPECT_EQ(lowest, 8192);
    // Only those blocks take room on the real disk.
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    // The factor 512 is the unit of st_blocks. The bound grants 64 KiB to each of the four 8 KiB
    // writes, since a file system may allocate in larger units than were written; an image filled
    // in full would take 41 MiB and fail.
    EXPECT_LE(static_cast<std::uint64_t>(st.st_blocks) * 512, 4u * 65536);

    kest::sim::volume_db d = db();
    ASSERT_EQ(d.volumes.size(), 1u);
    EXPECT_EQ(d.volumes[0].dg, "dg1");
    EXPECT_EQ(d.volumes[0].name, "vol01");
    EXPECT_EQ(d.volumes[0].length, 83968u);
    EXPECT_EQ(d.volumes[0].minor, raw.minor);
    // zrprint finds a volume by the number of its block node, so the record has to yield that
    // number and not the raw node's.
    EXPECT_EQ(d.volumes[0].block_devno(), blk.rdev());
}

// The cases stop the command at different points: a size or name that is refused, the first call
// failing, and the tenth call failing when part of the layout is already written. Checking for
// leftovers after each case also shows that the next one starts from an empty host.
TEST_F(volume_tools_test, a_refused_volume_leaves_nothing_behind) {
    // env can hold KEST_SIM_FAIL_AT, which takes a call number and, optionally, an error name
    // after a colon. The number counts the library's calls, so adding or removing one earlier in
    // the creation of a volume shifts the failure to another call, and the case's number has to
    // follow.
    struct refusal {
        const char* what;
        std::vector<std::string> args;
        kest::test::env_list env;
        std::string message;  // part of standard error
    };
    // The name field starts at 0x20 and the disk group at 0x60, which leaves 64 bytes: 64 letters
    // fill them with no room for the terminating zero.
    const std::string long_name(64, 'v');
    const refusal cases[] = {
        {"one block short", {"volume", "dg1", "vol01", "83967"}, {},
         "UX:zrfs kestsim volume: ERROR: Kestrel volume /dev/zr/rdsk/dg1/vol01 is too small (41Mb "
         "minimum required)\n"},
        {"a name too long for the super block", {"volume", "dg1", long_name}, {},
         "Name " + long_name + " is too long for a log volume super block"},
        // Call 10 is the write of the second super block copy: the library
        // reports it.
        {"a write fails half-way", {"volume", "dg1", "vol01"}, {{"KEST_SIM_FAIL_AT", "10:ENOSPC"}},
         "Cannot write device /dev/zr/rdsk/dg1/vol01"},
        {"the device cannot be opened", {"volume", "dg1", "vol01"}, {{"KEST_SIM_FAIL_AT", "1"}},
         "Cannot open device /dev/zr/rdsk/dg1/vol01"},
    };
    for (const auto& c : cases) {
        process_result r = kestsim(c.args, c.env);
        EXPECT_EQ(r.exit_code, 1) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        expect_nothing_left(c.what);
    }
}

TEST_F(volume_tools_test, a_taken_name_is_refused_and_the_first_volume_stays) {
    // 100 blocks are enough here because the 41 MiB minimum holds for a volume with a log layout
    // and not for a blank one.
    ASSERT_EQ(kestsim({"volume", "--blank", "dg1", "vol01", "100"}).exit_code, 0);
    const std::string before = state();

    process_result r = kestsim({"volume", "dg1", "vol01"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "kestsim volume: volume dg1/vol01 already exists\n");
    // A stray file at the node's path is as much a taken name as a record.
    std::filesystem::create_directories(host_.real("/dev/zr/rdsk/dg2"));
    kest::test::write_file(host_.real("/dev/zr/rdsk/dg2/vol01"), "");
    r = kestsim({"volume", "dg2", "vol01"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "kestsim volume: volume dg2/vol01 already exists\n");

    // The stray dg2 file was made after the first dump was taken, yet the dumps must be equal: a
    // file without a record is not part of the dumped state.
    EXPECT_EQ(state(), before);
    EXPECT_EQ(images().size(), 1u);
    // The refused run used the same group, so its cleanup must not take away the directory that
    // the first volume still needs.
    EXPECT_TRUE(exists("/dev/zr/dsk/dg1"));
}

// Covers too few and too many operands, lengths that are zero, negative, not plain digits or as
// large as 2 to the 31, and names that are empty or hold a slash, a blank, a leading dash or just
// dots. One check after the loop is enough, since whatever an earlier case left would still be
// there.
TEST_F(volume_tools_test, misused_volume_and_slice_operands) {
    const std::vector<std::vector<std::string>> cases = {
        {"volume", "dg1"},
        {"volume", "--blank", "dg1"},
        {"volume", "dg1", "vol01", "100", "extra"},
        {"volume", "dg1", "vol01", "0"},
        {"volume", "dg1", "vol01", "12k"},
        {"volume", "dg1", "vol01", "2147483648"},
        {"volume", "dg/1", "vol01"},
        {"volume", "dg1", ".."},
        {"volume", "dg1", "two words"},
        {"volume", "dg1", "--blank"},
        {"volume", "-g", "vol01"},
        {"slice", ""},
        {"slice", "c0t0d0s4", "-1"},
    };
    for (const auto& args : cases) {
        process_result r = kestsim(args);
        // Status 2 with the usage text marks misuse, while a well-formed command that is refused
        // gives 1. The message indexes args[1] unchecked, so each case needs at least two
        // elements.
        EXPECT_EQ(r.exit_code, 2) << args[1];
        EXPECT_NE(r.err.find("usage: kestsim"), std::string::npos) << r.err;
    }
    expect_nothing_left("after misuse");
}

TEST_F(volume_tools_test, blank_volumes_get_unique_minors_shared_by_their_two_nodes) {
    // A node that holds the raw major's minor 1 already keeps it.
    ASSERT_EQ(kestsim({"node", "/dev/zr/rdsk/taken", "c", "261", "1"}).exit_code, 0);
    ASSERT_EQ(kestsim({"volume", "--blank", "dg1", "vol01", "1000"}).exit_code, 0);
    ASSERT_EQ(kestsim({"volume", "--blank", "dg1", "vol02", "2000"}).exit_code, 0);
    ASSERT_EQ(kestsim({"volume", "--blank", "dg2", "vol01", "3000"}).exit_code, 0);

    std::vector<devno_t> minors;
    for (const char* v : {"dg1/vol01", "dg1/vol02", "dg2/vol01"}) {
        kest::sim::node_record raw = node(std::string("/dev/zr/rdsk/") + v);
        kest::sim::node_record blk = node(std::string("/dev/zr/dsk/") + v);
        EXPECT_EQ(raw.minor, blk.minor) << v;
        minors.push_back(raw.minor);
    }
    // Numbering runs on across disk groups: with 1 taken, dg1 gets 2 and 3, and dg2/vol01 gets 4
    // although it is the first of its group.
    EXPECT_EQ(minors, (std::vector<devno_t>{2, 3, 4}));
    // Blank: nothing was written, the image is all holes.
    const std::string image = image_of("/dev/zr/rdsk/dg1/vol02");
    EXPECT_EQ(std::filesystem::file_size(image), 2000 * block);
    // These are the bytes where a log volume has its first super block copy; holes read as zeros.
    EXPECT_EQ(read_bytes(image, 8192, 8192), std::string(8192, '\0'));
    kest::sim::volume_db d = db();
    EXPECT_EQ(d.disk_groups, (std::vector<std::string>{"dg1", "dg2"}));
    ASSERT_EQ(d.volumes.size(), 3u);
    EXPECT_EQ(d.volumes[2].length, 3000u);
}

// Eight processes compete for minors, four in each of two groups. Picking a free minor and
// recording it has to be one step across processes, or two of them could pick the same number.
TEST_F(volume_tools_test, concurrent_volumes_never_share_a_minor) {
    constexpr int n = 8;
    std::vector<std::thread> runs;
    // Each thread writes an element of its own, so no lock is needed, and the results are read
    // after the joins. The value -1 would show a run that stored no status.
    std::vector<int> status(n, -1);
    for (int i = 0; i < n; ++i) {
        // i is captured by value because the loop goes on changing it while the thread runs; the
        // other names outlive the threads, which are joined below.
        runs.emplace_back([&, i] {
            status[i] = kestsim({"volume", "--blank", "dg" + std::to_string(i % 2),
                                 "v" + std::to_string(i), "100"})
                            .exit_code;
        });
    }
    for (auto& t : runs) t.join();
    for (int i = 0; i < n; ++i) EXPECT_EQ(status[i], 0) << i;
    kest::sim::volume_db d = db();
    ASSERT_EQ(d.volumes.size(), static_cast<std::size_t>(n));
    std::vector<devno_t> minors;
    for (const auto& v : d.volumes) minors.push_back(v.minor);
    // Sorting brings equal minors next to each other, so adjacent_find reaching the end proves
    // that all differ. With 1, 2, 2, 3 it would stop at the first 2.
    std::sort(minors.begin(), minors.end());
    EXPECT_EQ(std::adjacent_find(minors.begin(), minors.end()), minors.end());
    // Two nodes for each of the eight volumes and the four initial ones make 20. A node record
    // overwritten by a competing process would show here even if the minors differ.
    EXPECT_EQ(nodes().size(), init_nodes.size() + 2 * n);
}

// The digit after the s becomes the slice number, and a name without that part, such as c1t0d0,
// counts as slice 0. Unlike a volume, a slice stays out of the volume database, so zrprint must
// not find it.
TEST_F(volume_tools_test, slices_take_their_number_from_the_name_and_have_no_record) {
    struct slice_case {
        std::string name;
        std::string slice;  // the node datum
    };
    const slice_case cases[] = {{"c0t1d0s4", "4"}, {"c1t0d0", "0"}, {"s7", "7"}};
    for (const auto& c : cases) {
        process_result r = kestsim({"slice", c.name});
        ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
        kest::sim::node_record raw = node("/dev/rdsk/" + c.name);
        kest::sim::node_record blk = node("/dev/dsk/" + c.name);
        EXPECT_EQ(raw.type, 'c');
        EXPECT_EQ(blk.type, 'b');
        EXPECT_EQ(raw.major, kest::sim::slice_raw_major);
        EXPECT_EQ(blk.major, kest::sim::slice_block_major);
        EXPECT_EQ(raw.minor, blk.minor);
        EXPECT_EQ(raw.role, kest::sim::role_slice);
        EXPECT_EQ(raw.get(kest::sim::key_slice), c.slice) << c.name;
        EXPECT_EQ(blk.get(kest::sim::key_slice), c.slice) << c.name;
        const std::string sb = super_block(image_of("/dev/rdsk/" + c.name), 16);
        EXPECT_EQ(be32(sb, 0), 0x5A724C64u);
        EXPECT_EQ(std::string(sb.c_str() + 0x20), c.name);
        // Compares all 64 bytes of the field, where reading it as a C string would stop at the
        // first zero and miss remains behind it.
        EXPECT_EQ(sb.substr(0x60, 64), std::string(64, '\0')) << "no disk group";
        EXPECT_EQ(std::string(sb.c_str() + 0xA0 + 0x0C), "/dev/rdsk/" + c.name);
        // No length was given, and the second copy lies where it does on a volume of 83968 blocks.
        EXPECT_EQ(super_block(image_of("/dev/rdsk/" + c.name), 83936), sb);
        // Not a volume of the volume manager.
        process_result q = zrprint({"-QA", "-ev_bdev=" + std::to_string(blk.rdev()), "-F", "%dgname"});
        // Status 1 without output is zrprint's answer to a number that belongs to no volume.
        EXPECT_EQ(q.exit_code, 1);
        EXPECT_EQ(q.out, "");
    }
    EXPECT_TRUE(db().volumes.empty());
    EXPECT_EQ(images().size(), 3u);

    // A slice past the disk's eight is refused by the library; nothing stays.
    process_result r = kestsim({"slice", "c0t1d0s9"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Invalid partition on disk /dev/rdsk/c0t1d0s9"), std::string::npos) << r.err;
    EXPECT_FALSE(exists("/dev/rdsk/c0t1d0s9"));
    EXPECT_FALSE(exists("/dev/dsk/c0t1d0s9"));
    // Three slices with two nodes each make the 6; the refused fourth adds none.
    EXPECT_EQ(nodes().size(), init_nodes.size() + 6);
    EXPECT_EQ(images().size(), 3u);
    r = kestsim({"slice", "c0t1d0s4"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "kestsim slice: slice c0t1d0s4 already exists\n");
}

// A blank slice holds no log volume (a slice past the disk's eight is then no
// refusal of the library either); load puts a file's bytes at its start,
// through either node, and the image keeps its size.
TEST_F(volume_tools_test, blank_slices_and_loading_a_file_onto_a_node) {
    // 64 blocks are 32768 bytes, the limit that the load cases below work against.
    ASSERT_EQ(kestsim({"slice", "--blank", "c0t1d0s3", "64"}).exit_code, 0);
    const std::string image = image_of("/dev/rdsk/c0t1d0s3");
    EXPECT_EQ(std::filesystem::file_size(image), 64 * block);
    EXPECT_EQ(super_block(image, 16), std::string(8192, '\0'));
    EXPECT_EQ(node("/dev/dsk/c0t1d0s3").get(kest::sim::key_slice), "3");
    ASSERT_EQ(kestsim({"volume", "--blank", "dg1", "fs1", "64"}).exit_code, 0);

    std::string bytes(20000, '\0');
    // 7 is odd, so the values repeat only after 256 bytes, and a copy shifted by fewer would not
    // match. The sum wraps at 256: i = 36 gives 253 and i = 37 gives 260, stored as 4.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
    const std::string file = host_.path() + "/image.bin";
    kest::test::write_file(file, bytes);
    // Each image is loaded twice, first through its block node and then through its raw node. The
    // 20000 bytes of the file must be followed by 12768 zeros up to the image's end at 32768,
    // which shows that the load neither cuts nor extends the image.
    for (const char* node_path :
         {"/dev/dsk/c0t1d0s3", "/dev/rdsk/c0t1d0s3", "/dev/zr/dsk/dg1/fs1", "/dev/zr/rdsk/dg1/fs1"}) {
        process_result r = kestsim({"load", node_path, file});
        ASSERT_EQ(r.exit_code, 0) << node_path << ": " << r.err;
        EXPECT_EQ(read_bytes(image_of(node_path), 0, 32768), bytes + std::string(32768 - 20000, '\0'))
            << node_path;
        EXPECT_EQ(std::filesystem::file_size(image_of(node_path)), 64 * block) << node_path;
    }

    // Refusals change nothing.
    struct refusal {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string big = host_.path() + "/big.bin";
    // 32769 bytes, the smallest file that does not fit the slice.
    kest::test::write_file(big, std::string(64 * block + 1, 'x'));
    const refusal refusals[] = {
        {{"load", "/dev/rdsk/c0t1d0s3", big}, 1,
         "kestsim load: " + big + " holds 32769 bytes, more than the 32768 of /dev/rdsk/c0t1d0s3\n"},
        {{"load", "/dev/kest/admin", file}, 1, "kestsim load: /dev/kest/admin is not a volume or slice node\n"},
        {{"load", "/dev/rdsk/c0t1d0s3", host_.path() + "/missing"}, 1,
         "kestsim load: cannot read the file " + host_.path() + "/missing\n"},
    };
    for (const refusal& c : refusals) {
        process_result r = kestsim(c.args);
        EXPECT_EQ(r.exit_code, c.status) << c.args[1];
        EXPECT_EQ(r.err, c.err);
    }
    // The oversized file is all x, so these bytes would differ if the load had written a part of
    // it before refusing.
    EXPECT_EQ(read_bytes(image, 0, 20000), bytes);
    EXPECT_EQ(kestsim({"load", "/dev/rdsk/c0t1d0s3"}).exit_code, 2);
    EXPECT_EQ(kestsim({"slice", "--blank"}).exit_code, 2);
}

// Keeps both super block copies from before the run and predicts the bytes after it from them, so
// a change anywhere else in a copy fails the test.
TEST_F(volume_tools_test, dirty_marks_the_own_record_of_both_copies_and_nothing_else) {
    ASSERT_EQ(kestsim({"volume", "dg1", "vol01"}).exit_code, 0);
    const std::string image = image_of("/dev/zr/rdsk/dg1/vol01");
    const std::string before1 = super_block(image, 16), before2 = super_block(image, 83936);

    process_result r = kestsim({"dirty", "/dev/zr/rdsk/dg1/vol01"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const auto& [b, before] : {std::pair{16u, before1}, std::pair{83936u, before2}}) {
        std::string after = super_block(image, b);
        EXPECT_EQ(entry0(after, 0x00), 0x100u) << "copy at block " << b;
        std::string expected = before;
        // Words are big-endian, so 0x100 is stored as 00 00 01 00 and the mark is the third byte
        // of entry 0's first word.
        expected[0xA0 + 2] = '\x01';
        EXPECT_EQ(after, expected) << "copy at block " << b;
    }
    // Marking again keeps it dirty.
    ASSERT_EQ(kestsim({"dirty", "/dev/zr/rdsk/dg1/vol01"}).exit_code, 0);
    EXPECT_EQ(entry0(super_block(image, 83936), 0x00), 0x100u);
}

TEST_F(volume_tools_test, dirty_refuses_what_is_not_a_log_volume_and_changes_nothing) {
    // 100000 blocks are above the minimum of a log volume, so this one is refused for its content
    // and not for its size.
    ASSERT_EQ(kestsim({"volume", "--blank", "dg1", "blank", "100000"}).exit_code, 0);
    ASSERT_EQ(kestsim({"volume", "dg1", "half"}).exit_code, 0);
    // A volume whose second copy was damaged.
    const std::string half = image_of("/dev/zr/rdsk/dg1/half");
    {
        // Opening with in and out together keeps the contents, where out alone would cut the image
        // to nothing. The enclosing braces destroy the stream and so flush it before a tool reads
        // the image.
        std::fstream f(half, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(83936 * block);
        f.write("XXXX", 4);
    }
    struct refusal {
        std::string path;
        std::string message;
    };
    const refusal cases[] = {
        {"/dev/zr/rdsk/dg1/blank", "super block copy 1 is not valid"},
        {"/dev/zr/rdsk/dg1/half", "super block copy 2 (block 83936) is not valid"},
        {"/dev/kest/admin", "is not a volume or slice node"},
        {"/dev/zr/rdsk/dg1/none", "is not a volume or slice node"},
    };
    // Taken after the damage, so the second copy includes it. The first copy of this volume is
    // valid, yet it has to stay unmarked when the second turns out bad: one marked copy beside an
    // unmarked one must not remain.
    const std::string half1 = super_block(half, 16), half2 = super_block(half, 83936);
    for (const auto& c : cases) {
        process_result r = kestsim({"dirty", c.path});
        EXPECT_EQ(r.exit_code, 1) << c.path;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.path << ": " << r.err;
    }
    EXPECT_EQ(super_block(half, 16), half1);
    EXPECT_EQ(super_block(half, 83936), half2);
    EXPECT_EQ(read_bytes(image_of("/dev/zr/rdsk/dg1/blank"), 8192, 8192), std::string(8192, '\0'));
}

// The lengths 1000, 2000 and 3000 all differ, so an answer tells which volume was found, and the
// second group gives lookups by group something to leave out. Tests below count on exactly these
// three volumes in this order.
class zrprint_test : public volume_tools_test {
protected:
    void SetUp() override {
        // Has to come first, because it opens the root that bdev and the state checks read
        // through.
        volume_tools_test::SetUp();
        ASSERT_EQ(kestsim({"volume", "--blank", "dg1", "vol01", "1000"}).exit_code, 0);
        ASSERT_EQ(kestsim({"volume", "--blank", "dg1", "vol02", "2000"}).exit_code, 0);
        ASSERT_EQ(kestsim({"volume", "--blank", "dg2", "vol03", "3000"}).exit_code, 0);
    }
    // Gives the number of whichever node it is handed. The tests also pass raw paths, to get a
    // number that must not match.
    std::string bdev(const std::string& path) const { return std::to_string(node(path).rdev()); }
};

// Tells three outcomes apart: an answer with status 0; a well-formed query without a match, which
// gives status 1 in silence; and a query that is malformed or names an unknown group or volume,
// which gives status 1 with a message. 12345 is of the second kind. 4294967296 is 2 to the 32, too
// large for 32 bits, and of the third.
TEST_F(zrprint_test, answers_and_refusals) {
    const std::string vol03_b = bdev("/dev/zr/dsk/dg2/vol03");
    // Has the same minor as the block node and differs in the major, so its case shows that the
    // whole device number is compared.
    const std::string vol03_r = bdev("/dev/zr/rdsk/dg2/vol03");
    struct query_case {
        std::vector<std::string> args;
        int status;
        std::string out;
        bool message;  // something on standard error
    };
    // An option's value may be joined to it or follow as the next argument, and -QA equals -Q -A.
    // Without a volume name, %len prints one line for each volume of the group.
    const query_case cases[] = {
        {{"-QA", "-ev_bdev=" + vol03_b, "-F", "%dgname"}, 0, "dg2\n", false},
        {{"-QA", "-ev_bdev=" + bdev("/dev/zr/dsk/dg1/vol01"), "-F", "%dgname"}, 0, "dg1\n", false},
        {{"-Q", "-A", "-e", "v_bdev=" + vol03_b, "-F%dgname"}, 0, "dg2\n", false},
        // The raw node's number, or no volume's: nothing, status 1.
        {{"-QA", "-ev_bdev=" + vol03_r, "-F", "%dgname"}, 1, "", false},
        {{"-QA", "-ev_bdev=12345", "-F", "%dgname"}, 1, "", false},
        {{"-QA", "-ev_bdev=", "-F", "%dgname"}, 1, "", true},
        {{"-QA", "-ev_bdev=4294967296", "-F", "%dgname"}, 1, "", true},
        {{"-QA", "-ev_name=vol03", "-F", "%dgname"}, 1, "", true},
        {{"-QA", "-ev_bdev=" + vol03_b, "-F", "%len"}, 1, "", true},
        {{"-Q", "-ev_bdev=" + vol03_b, "-F", "%dgname"}, 1, "", true},
        {{"-g", "dg1", "-F%len", "vol02"}, 0, "2000\n", false},
        {{"-g", "dg1", "-F", "%len", "vol01"}, 0, "1000\n", false},
        {{"-gdg1", "-F%len"}, 0, "1000\n2000\n", false},
        {{"-g", "dg2", "-F%len"}, 0, "3000\n", false},
        {{"-g", "dg3", "-F%len"}, 1, "", true},
        {{"-g", "dg1", "-F%len", "vol03"}, 1, "", true},
        {{"-g", "dg1", "-F%len", "vol01", "vol02"}, 1, "", true},
        {{"-g", "dg1", "-F%size", "vol01"}, 1, "", true},
        {{"-g", "dg1", "vol01"}, 1, "", true},
        {{"-g"}, 1, "", true},
        {{"-x"}, 1, "", true},
        {{}, 1, "", true},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const auto& a : c.args) what += " " + a;
        process_result r = zrprint(c.args);
        EXPECT_EQ(r.exit_code, c.status) << what << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(!r.err.empty(), c.message) << what << ": " << r.err;
        if (c.message) {
            // rfind with position 0 can match at the start alone, so this tests for a prefix.
            EXPECT_EQ(r.err.rfind("zrprint: ", 0), 0u) << r.err;
        }
    }
}

TEST_F(zrprint_test, each_run_is_journaled_and_the_tools_are_installed) {
    for (const char* path : {"/usr/sbin/zrprint", "/usr/sbin/zredit", "/opt/HLMXzrfs/sbin/kestprint"}) {
        // Both sides are made canonical, so the check is on the file that is reached and not on
        // how its path is spelled.
        std::string target = std::filesystem::read_symlink(host_.real(path));
        EXPECT_EQ(std::filesystem::canonical(target),
                  std::filesystem::canonical(kest::test::sim_bin(std::filesystem::path(path).filename())))
            << path;
    }
    zrprint({"-g", "dg1", "-F%len", "vol02"});
    zredit({"-g", "dg1", "-f", "set", "putil1=kest,5,yes", "vol01"});
    kestprint({"/dev/kest/zrlog5"});
    // The journal is compared whole and in order of the runs, so the kestsim commands of SetUp
    // must not appear in it.
    EXPECT_EQ(host_.journal(),
              "run /usr/sbin/zrprint -g dg1 -F%len vol02\n"
              "run /usr/sbin/zredit -g dg1 -f set putil1=kest,5,yes vol01\n"
              "run /opt/HLMXzrfs/sbin/kestprint /dev/kest/zrlog5\n");
}

TEST_F(zrprint_test, a_damaged_database_is_reported) {
    // Both the tool that reads and the tool that edits have to refuse and name the file, and not
    // take the damage for an empty database.
    kest::test::write_file(sim_.state_path("state.db"), std::string(4096, 'x'));
    process_result r = zrprint({"-g", "dg1", "-F%len"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("state.db"), std::string::npos) << r.err;
    r = zredit({"-g", "dg1", "set", "putil1=", "vol01"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("state.db"), std::string::npos) << r.err;
}

// The blank after the word is part of the prefix, so a line that starts with a longer word such as
// "volumes" is left out.
std::vector<std::string> status_volume_lines(const std::string& status_output) {
    std::vector<std::string> lines;
    for (const auto& line : split(status_output, '\n'))
        if (line.rfind("volume ", 0) == 0) lines.push_back(line);
    return lines;
}

// The steps build on each other: each expected line holds what all steps so far have left, so they
// cannot be reordered or run alone.
TEST_F(zrprint_test, zredit_sets_and_clears_the_three_attributes) {
    struct step {
        std::vector<std::string> args;
        std::string vol01_line;  // vol01's status line afterwards
    };
    // Attributes print in the order 0, 1, 2, whatever the order they were set in. A cleared putil0
    // disappears, while putil1 stays as an empty entry, even on volumes where it was not set. The
    // first equals sign ends the name, so putil2=x=y z sets the value "x=y z", printed with %3D
    // for the equals sign and %20 for the blank.
    const step steps[] = {
        {{"-g", "dg1", "-f", "set", "putil1=kest,5,yes", "vol01"}, "volume dg1 vol01 putil1=kest,5,yes"},
        {{"-g", "dg1", "-f", "set", "putil2=b", "vol01"}, "volume dg1 vol01 putil1=kest,5,yes putil2=b"},
        {{"-gdg1", "set", "putil0=a", "vol01"}, "volume dg1 vol01 putil0=a putil1=kest,5,yes putil2=b"},
        {{"-g", "dg1", "-f", "set", "putil1=kest,5,no", "vol01"}, "volume dg1 vol01 putil0=a putil1=kest,5,no putil2=b"},
        {{"-g", "dg1", "-f", "set", "putil1=", "vol01"}, "volume dg1 vol01 putil0=a putil1= putil2=b"},
        {{"-g", "dg1", "-f", "set", "putil0=", "vol01"}, "volume dg1 vol01 putil1= putil2=b"},
        {{"-g", "dg1", "-f", "set", "putil2=x=y z", "vol01"}, "volume dg1 vol01 putil1= putil2=x%3Dy%20z"},
    };
    for (const auto& s : steps) {
        process_result r = zredit(s.args);
        EXPECT_EQ(r.exit_code, 0) << s.vol01_line << ": " << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        auto lines = kest::sim::volume_status_lines(sim_);
        ASSERT_EQ(lines.size(), 3u);
        // The other two volumes are checked after each step as well, so an edit that reached the
        // wrong volume would show at once.
        EXPECT_EQ(lines[0], s.vol01_line);
        EXPECT_EQ(lines[1], "volume dg1 vol02 putil1=");
        EXPECT_EQ(lines[2], "volume dg2 vol03 putil1=");
    }
    // kestsim status shows the same lines after the driver's.
    ASSERT_EQ(zredit({"-g", "dg2", "-f", "set", "putil1=kest,5,yes", "vol03"}).exit_code, 0);
    process_result status = kestsim({"status"});
    ASSERT_EQ(status.exit_code, 0) << status.err;
    EXPECT_EQ(status_volume_lines(status.out),
              (std::vector<std::string>{"volume dg1 vol01 putil1= putil2=x%3Dy%20z",
                                        "volume dg1 vol02 putil1=",
                                        "volume dg2 vol03 putil1=kest,5,yes"}));
}

// vol01 gets a value first, so a refused run that cleared or replaced it would change the dump.
// The dump is compared once after the loop, since a change made by an earlier case would still be
// in it.
TEST_F(zrprint_test, zredit_refusals_change_nothing) {
    ASSERT_EQ(zredit({"-g", "dg1", "-f", "set", "putil1=kest,5,yes", "vol01"}).exit_code, 0);
    const std::string before = state();
    const std::vector<std::vector<std::string>> cases = {
        {"-g", "dg9", "-f", "set", "putil1=x", "vol01"},
        {"-g", "", "-f", "set", "putil1=x", "vol01"},
        {"-g", "dg2", "-f", "set", "putil1=x", "vol01"},
        {"-g", "dg1", "-f", "set", "putil3=x", "vol01"},
        {"-g", "dg1", "-f", "set", "Putil1=x", "vol01"},
        {"-g", "dg1", "-f", "set", "putil1", "vol01"},
        {"-g", "dg1", "-f", "get", "putil1=x", "vol01"},
        {"-g", "dg1", "-f", "set", "putil1=x"},
        {"-g", "dg1", "-f", "set", "putil1=x", "vol01", "vol02"},
        {"-f", "set", "putil1=x", "vol01"},
        {"-g", "dg1", "-z", "set", "putil1=x", "vol01"},
        {"-g"},
        {"-g", "dg1", "-f", "set", "putil1=" + std::string(256, 'x'), "vol01"},
        {},
    };
    for (const auto& args : cases) {
        std::string what;
        // Cut to 20 characters to keep the 256-letter value out of the failure messages.
        for (const auto& a : args) what += " " + a.substr(0, 20);
        process_result r = zredit(args);
        EXPECT_EQ(r.exit_code, 1) << what;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.err.rfind("zredit: ", 0), 0u) << what << ": " << r.err;
    }
    EXPECT_EQ(state(), before);
    // The longest value that is kept.
    EXPECT_EQ(zredit({"-g", "dg1", "set", "putil0=" + std::string(255, 'x'), "vol01"}).exit_code, 0);
    // Reading the value back shows that it was stored in full, which the exit status alone would
    // not tell.
    EXPECT_EQ(db().volumes[0].get("putil0"), std::string(255, 'x'));
}

// The test writes the driver's state itself and sends it no request, so what the tool prints can
// come from the saved state and the node table alone.
TEST_F(volume_tools_test, kestprint_reads_the_driver_state_without_a_request) {
    ASSERT_EQ(kestsim({"node", "/dev/kest/zrlog5", "c", "240", "5"}).exit_code, 0);
    ASSERT_EQ(kestsim({"node", "/dev/kest/zrlog6", "c", "240", "6"}).exit_code, 0);
    // The minor number comes from the node, whatever its name says.
    ASSERT_EQ(kestsim({"node", "/dev/kest/czrlog2", "c", "242", "9"}).exit_code, 0);
    kest::sim::driver_state state;
    kest::sim::log_device_state five;
    five.node = "/dev/kest/zrlog5";
    five.dg = "dg1";
    // The used slots have gaps between them, so the tool has to count occupied slots and cannot
    // stop at the first empty one: volume slots 0 and 2 give 2, and file-system slots 0, 7 and 31
    // give 3.
    five.vols[0] = {"/dev/zr/rdsk/dg1/vol01", 1};
    five.vols[2] = {"/dev/zr/rdsk/dg1/vol02", 2};
    five.fs[0] = "/mnt/a";
    five.fs[7] = "/mnt/b";
    five.fs[31] = "/mnt/c";
    state.devices.push_back(five);
    kest::sim::log_device_state six;
    six.node = "/dev/kest/zrlog6";
    state.devices.push_back(six);
    kest::sim::log_device_state cluster;
    cluster.node = "/dev/kest/czrlog2";
    cluster.dg = "shared";
    cluster.vols[3] = {"/dev/zr/rdsk/shared/v", 3};
    state.devices.push_back(cluster);
    std::string error;
    ASSERT_TRUE(kest::sim::save_driver_state(sim_, state, &error)) << error;
    const std::string journal_before = host_.journal();

    struct print_case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // An unknown device is an answer and gives status 0; a wrong number of operands gives 1. The
    // device without a disk group prints nodg.
    const print_case cases[] = {
        {{"/dev/kest/zrlog5"}, 0, "/dev/kest/zrlog5 minor 5 dg dg1 vols 2 fs 3\n"},
        {{"/dev/kest/zrlog6"}, 0, "/dev/kest/zrlog6 minor 6 nodg vols 0 fs 0\n"},
        {{"/dev/kest/czrlog2"}, 0, "/dev/kest/czrlog2 minor 9 dg shared vols 1 fs 0\n"},
        // The name is printed as given; the driver knows the node it names.
        {{"/dev/kest/../kest/zrlog5"}, 0, "/dev/kest/../kest/zrlog5 minor 5 dg dg1 vols 2 fs 3\n"},
        {{"/dev/kest/zrlog7"}, 0, "/dev/kest/zrlog7: not defined\n"},
        {{"zrlog5"}, 0, "zrlog5: not defined\n"},
        {{}, 1, ""},
        {{"/dev/kest/zrlog5", "/dev/kest/zrlog6"}, 1, ""},
    };
    std::string journal_expected = journal_before;
    for (const auto& c : cases) {
        process_result r = kestprint(c.args);
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err.empty(), c.status == 0) << r.err;
        // Refused runs are expected here too, because the tool journals itself before it counts
        // its operands. The case without arguments adds a line with the path alone.
        journal_expected += "run /opt/HLMXzrfs/sbin/kestprint";
        for (const auto& a : c.args) journal_expected += " " + a;
        journal_expected += "\n";
    }
    // Runs only: no request reached the driver.
    EXPECT_EQ(host_.journal(), journal_expected);
}

}  // namespace
