// zrprint: the volume manager's query tool on the simulated host, answering
// from the volume database the two queries the system makes:
//     zrprint -QA -ev_bdev=N -F %dgname   the disk group of the volume whose
//                                         block device number is N
//     zrprint -g DG -F%len [VOLUME]       the length in sectors of VOLUME, or
//                                         of each volume of DG, one a line
// Option values may be joined to their letter or follow it. Any other query
// is refused with a message and status 1.
#include <cerrno>
#include <cstdio>
#include <vector>
#include <string>
#include <unistd.h>

#include "host/host.h"
#include "host/sim/state_text.h"
#include "tools/substitutes/substitute_tool.h"
#include "host/sim/state_db.h"
#include "host/sim/volume_db.h"

namespace {

int fail(const std::string& text) { return kest::sim::tool_fail("zrprint", text); }

struct query {
    bool q = false, a = false;
    bool has_e = false, has_f = false, has_g = false;
    std::string e, f, g;
    std::vector<std::string> operands;
};

int disk_group_of(const kest::sim::sim_root& root, const std::string& expr) {
    const std::string key = "v_bdev=";
    std::uint64_t devno = 0;
    if (expr.compare(0, key.size(), key) != 0 ||
        !kest::sim::parse_decimal(std::string_view(expr).substr(key.size()), UINT32_MAX, &devno)) {
        return fail("unsupported selection '" + expr + "': only v_bdev=NUMBER is known");
    }
    kest::sim::volume_record v;
    bool found = false;
    std::string error;
    if (!kest::sim::find_volume_by_block(root, static_cast<kest::devno_t>(devno), &v, &found,
                                         &error)) {
        return fail(error);
    }
    // No volume matches: nothing printed, as when a selection is empty.
    if (!found) return kest::sim::tool_failed;
    std::printf("%s\n", v.dg.c_str());
    return std::fflush(stdout) == 0 ? kest::sim::tool_ok : kest::sim::tool_failed;
}

int lengths(const kest::sim::sim_root& root, const query& q) {
    std::string error;
    bool exists = false;
    if (!kest::sim::disk_group_exists(root, q.g, &exists, &error)) return fail(error);
    if (!exists) return fail("disk group " + q.g + " not found");
    if (!q.operands.empty()) {
        kest::sim::volume_record v;
        bool found = false;
        if (!kest::sim::find_volume(root, q.g, q.operands[0], &v, &found, &error)) return fail(error);
        if (!found) return fail("volume " + q.operands[0] + " not found in disk group " + q.g);
        std::printf("%llu\n", static_cast<unsigned long long>(v.length));
        return std::fflush(stdout) == 0 ? kest::sim::tool_ok : kest::sim::tool_failed;
    }
    std::vector<kest::sim::volume_record> volumes;
    if (!kest::sim::volumes_of(root, q.g, &volumes, &error)) return fail(error);
    for (const auto& v : volumes) std::printf("%llu\n", static_cast<unsigned long long>(v.length));
    return std::fflush(stdout) == 0 ? kest::sim::tool_ok : kest::sim::tool_failed;
}

}  // namespace

int main(int argc, char** argv) {
    const kest::sim::sim_root& root = kest::sim::start_tool("zrprint", argc, argv);

    query q;
    opterr = 0;
    int c;
    while ((c = ::getopt(argc, argv, "+QAe:F:g:")) != -1) {
        switch (c) {
            case 'Q': q.q = true; break;
            case 'A': q.a = true; break;
            case 'e': q.has_e = true; q.e = optarg; break;
            case 'F': q.has_f = true; q.f = optarg; break;
            case 'g': q.has_g = true; q.g = optarg; break;
            default:
                return fail(std::string("unsupported option -") + static_cast<char>(optopt) +
                            " (or a missing value)");
        }
    }
    q.operands.assign(argv + optind, argv + argc);

    // The run reads one snapshot of the database.
    kest::sim::transaction t(root, kest::sim::transaction::mode::read);
    if (!t.ok()) return fail(t.error());
    if (q.q && q.a && q.has_e && q.has_f && q.f == "%dgname" && !q.has_g && q.operands.empty())
        return disk_group_of(root, q.e);
    if (q.has_g && q.has_f && q.f == "%len" && !q.q && !q.a && !q.has_e && q.operands.size() <= 1)
        return lengths(root, q);
    return fail("unsupported query: use -QA -ev_bdev=N -F %dgname, or -g DG -F%len [VOLUME]");
}
