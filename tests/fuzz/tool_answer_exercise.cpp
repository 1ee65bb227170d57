#include "tests/fuzz/tool_answer_exercise.h"

#include <fcntl.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fslib/device_size.h"
#include "host/host.h"
#include "logadmin/volume_names.h"
#include "runtime/host_fd.h"
#include "tests/fuzz/exercise_common.h"
#include "tests/support/scripted_host.h"

namespace kest::fuzz {
namespace {

constexpr const char* raw_path = "/dev/zr/rdsk/dg1/vol01";
constexpr const char* block_path = "/dev/zr/dsk/dg1/vol01";
// The default disk group named alone: its length query names no volume.
constexpr const char* group_path = "/dev/zr/rdsk/rootdg";
constexpr const char* log_device = "/dev/kest/zrlog1";
constexpr const char* volume = "vol01";
constexpr devno_t raw_no = host::dev_make(261, 1);
constexpr devno_t block_no = host::dev_make(260, 1);

constexpr std::size_t dg_answer_limit = ks_dgname_size - 1;  // characters of a disk group line
constexpr std::size_t kestprint_line_limit = 1023;
constexpr std::size_t length_answer_limit = 1024;
constexpr int max_tokens = 128;

// The first line of a tool's output as a line reader with room for max
// characters sees it, up to its first NUL.
std::string first_line(const std::string& output, std::size_t max) {
    std::string line = output.substr(0, max);
    const std::size_t newline = line.find('\n');
    if (newline != std::string::npos) line.resize(newline + 1);
    const std::size_t nul = line.find('\0');
    if (nul != std::string::npos) line.resize(nul);
    return line;
}

// The disk group the answer to the disk group query names: its first line
// without the newline and carriage returns at its end; empty for none.
std::string named_dg(const std::string& output) {
    std::string line = first_line(output, dg_answer_limit);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// kestprint's disk group: the fifth field of a first line of 8 or 9 fields
// whose fourth is "dg", fields being runs of anything but " \t:()".
std::optional<std::string> kestprint_dg(const std::string& output) {
    const std::string line = first_line(output, kestprint_line_limit);
    std::vector<std::string> fields;
    for (std::size_t at = 0; at < line.size();) {
        at = line.find_first_not_of(" \t:()", at);
        if (at == std::string::npos) break;
        std::size_t end = line.find_first_of(" \t:()", at);
        if (end == std::string::npos) end = line.size();
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    if (fields.size() >= max_tokens) return std::nullopt;  // more than the tokenizer holds
    if ((fields.size() != 8 && fields.size() != 9) || fields[3] != "dg") return std::nullopt;
    return fields[4].substr(0, ks_dgname_size - 1);
}

// The path a volume operand must resolve to with disk group dg (empty: none),
// or nothing when dg cannot name a directory of the volume manager's.
std::optional<std::string> volume_path(const std::string& dg, bool raw) {
    if (dg.empty()) return std::string(raw ? "/dev/rdsk/" : "/dev/dsk/") + volume;
    if (dg.find('/') != std::string::npos || dg == "." || dg == "..") return std::nullopt;
    return std::string(raw ? "/dev/zr/rdsk/" : "/dev/zr/dsk/") + dg + "/" + volume;
}

// Makes the nodes that a resolution with dg must find, so that it reaches its
// end; a volume of the disk group exists whatever the tool answered.
void make_volume_nodes(test::scripted_host& h, const std::string& dg) {
    if (const auto path = volume_path(dg, true)) h.node(*path, type_chr, raw_no);
    if (const auto path = volume_path(dg, false)) h.node(*path, type_blk, block_no);
}

void check_resolution(const char* target, const char* got, const std::string& dg, bool raw) {
    const std::optional<std::string> expected = volume_path(dg, raw);
    require(expected.has_value() == (got != nullptr), target,
            expected ? "a volume of the answered disk group was not resolved"
                     : "a disk group naming no directory was used in a path");
    if (got != nullptr) {
        require(std::strlen(got) < ks_volpath_size && *expected == got, target,
                "a volume path other than the answered disk group's");
    }
}

// The length the answer to a length query must give, when its text is a
// plain decimal count; nothing when it is any other text.
std::optional<std::int64_t> plain_length(std::string answer, bool whole_group) {
    answer = answer.substr(0, length_answer_limit);
    if (whole_group) answer = answer.substr(0, answer.find('-'));
    const std::size_t first = answer.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string::npos) return 0;
    std::size_t end = answer.find_first_not_of("0123456789", first);
    if (end == std::string::npos) end = answer.size();
    if (end == first || answer[first] == '0' || end - first > 18) return std::nullopt;
    if (end < answer.size() && std::strchr(" \t\n\v\f\r", answer[end]) == nullptr)
        return std::nullopt;
    std::int64_t value = 0;
    std::from_chars(answer.data() + first, answer.data() + end, value);
    return value;
}

void check_length(const std::string& answer, const char* path, bool whole_group) {
    constexpr const char* target = "zrprint_answer";
    test::scripted_host h(path, {}, type_chr, raw_no);
    h.program(zr_zrprint_path, answer);
    h.volume_manager(true);
    set_host(&h);
    {
        host_fd fd(h.open(path, O_RDONLY, 0));
        require(fd.valid(), target, "the volume cannot be opened");
        const std::int64_t size = determine_vol_size(fd.get(), path);
        require(size >= -1, target, "a length below -1");
        const std::optional<std::int64_t> expected = plain_length(answer, whole_group);
        require(!expected || size == *expected, target, "a plain count read as another length");
        require(h.runs_of(zr_zrprint_path).size() == 1, target,
                "the length query did not run once");
    }
    require(h.open_descriptors() == 0, target, "a descriptor was left open");
    set_host(nullptr);
}

}  // namespace

void exercise_zrprint_answer(const std::uint8_t* data, std::size_t size) {
    constexpr const char* target = "zrprint_answer";
    const std::string answer = input_text(data, size);
    {
        test::scripted_host h;
        h.node(raw_path, type_chr, raw_no);
        h.node(block_path, type_blk, block_no);
        h.program(ks_zrprint_path, answer);
        set_host(&h);

        const std::string dg = named_dg(answer);
        for (const char* path : {raw_path, block_path}) {
            const char* got = ks_get_voldg(path);
            require((got == nullptr) == dg.empty(), target, "a disk group answered was not taken");
            if (got != nullptr) {
                require(strnlen(got, ks_volpath_size) < static_cast<std::size_t>(ks_dgname_size),
                        target, "a disk group longer than a disk group name");
                require(dg == got, target, "a disk group other than the one answered");
            }
        }
        const auto& runs = h.runs_of(ks_zrprint_path);
        require(runs.size() == 2 && runs[0] == runs[1] && runs[0].size() == 5 &&
                    runs[0][2] == "-ev_bdev=" + std::to_string(block_no),
                target, "the volume manager was not asked by the block device number");

        require(ks_check_voldg("dg1", raw_path) == (dg == "dg1" ? 0 : -1), target,
                "the disk group check disagrees with the answer");
        require(ks_check_voldg(nullptr, raw_path) == (dg.empty() ? 0 : -1), target,
                "the check of no disk group disagrees with the answer");

        make_volume_nodes(h, dg);
        make_volume_nodes(h, "other");
        check_resolution(target, ks_get_rdev(nullptr, nullptr, block_path), dg, true);
        check_resolution(target, ks_get_bdev("other", nullptr, raw_path), dg.empty() ? "other" : dg,
                         false);
        set_host(nullptr);
    }
    check_length(answer, raw_path, false);
    check_length(answer, group_path, true);
}

void exercise_kestprint_answer(const std::uint8_t* data, std::size_t size) {
    constexpr const char* target = "kestprint_answer";
    const std::string answer = input_text(data, size);
    test::scripted_host h;
    h.program(ks_kestprint_path, answer);
    set_host(&h);

    const std::optional<std::string> expected = kestprint_dg(answer);
    char* got = ks_get_devdg(log_device);
    require(
        expected.has_value() == (got != nullptr), target,
        expected ? "a disk group answered was not taken" : "a disk group from an unusable line");
    std::string dg;
    if (got != nullptr) {
        require(strnlen(got, ks_dgname_size) < static_cast<std::size_t>(ks_dgname_size), target,
                "the disk group is not terminated inside its allocation");
        dg = got;
        require(dg == *expected, target, "a disk group other than the one answered");
        std::free(got);
    }

    make_volume_nodes(h, dg);
    check_resolution(target, ks_get_rdev(nullptr, log_device, volume), dg, true);
    const auto& runs = h.runs_of(ks_kestprint_path);
    require(runs.size() == 2 && runs[1] == std::vector<std::string>{ks_kestprint_path, log_device},
            target, "kestprint was not asked about the log device alone");
    set_host(nullptr);
}

}  // namespace kest::fuzz
