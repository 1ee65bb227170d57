// zrfsck: a read-only check of a zrfs file system's structures.
//
//   zrfsck [-n] [-j] [-q] DEVICE
//
// DEVICE (an image file or a device node) is opened read-only with the magic
// and version checks alone; everything else is checked here, so that damage
// is reported rather than refused. Nothing is ever written or opened for
// writing; -n, the usual read-only flag, changes nothing. The findings go to
// standard output, one a line, then a summary line (-q: the findings alone;
// -j: one JSON document instead). Exit status: 0 no finding, 4 findings,
// 8 the device could not be opened, holds no zrfs file system or could not be
// checked (a message on standard error, nothing on standard output),
// 16 usage.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "fslib/fs_handle_owner.h"
#include "host/host.h"
#include "runtime/message_subject.h"
#include "runtime/messages.h"
#include "tools/zrfsck/zrfsck_check.h"
#include "tools/zrfsck/zrfsck_report.h"

namespace {

constexpr int status_clean = 0;
constexpr int status_findings = 4;
constexpr int status_failed = 8;
constexpr int status_usage = 16;

constexpr const char* usage_text =
    "usage: zrfsck [-n] [-j] [-q] DEVICE\n"
    "  -n  read only (always so; accepted as other checkers take it)\n"
    "  -j  print one JSON document instead of the text\n"
    "  -q  print the findings alone, without the summary line\n"
    "  -h  print this help\n"
    "exit status: 0 no finding, 4 findings, 8 the device could not be checked, 16 usage\n";

[[noreturn]] void usage(std::FILE* out, int status) {
    std::fputs(usage_text, out);
    std::exit(status);
}

// A command line it cannot take: what was wrong, then the usage.
[[noreturn]] void misuse(const std::string& what) {
    zr_iprintf(stderr, MM_ERROR | MM_NOGET, "%s\n", what.c_str());
    usage(stderr, status_usage);
}

int fail(const std::string& text) {
    zr_iprintf(stderr, MM_ERROR | MM_NOGET, "%s\n", text.c_str());
    return status_failed;
}

int run(int argc, char** argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "--help") == 0) usage(stdout, status_clean);
    zrfsck::report_options options;
    int option;
    opterr = 0;
    // The leading "+" stops at the first operand.
    while ((option = getopt(argc, argv, "+hnjq")) != -1) {
        switch (option) {
            case 'h':
                usage(stdout, status_clean);
            case 'n':
                break;
            case 'j':
                options.json = true;
                break;
            case 'q':
                options.quiet = true;
                break;
            default:
                misuse(std::string("unknown option -") + static_cast<char>(optopt));
        }
    }
    if (argc - optind == 0) misuse("no DEVICE given");
    if (argc - optind > 1) misuse(std::string("one DEVICE only: extra operand ") + argv[optind + 1]);
    const char* device = argv[optind];

    fs_handle_owner fh;
    if (!fh) return fail(std::string("not enough memory to check ") + device);
    {
        // The library says why it would not open; the device goes in front.
        const message_subject about(device);
        if (fh.open(device, 0, zrfsck::open_options) != nullptr) return status_failed;
    }
    const std::int64_t bytes = zrfsck::device_bytes(fh.get());
    if (bytes < 0)
        return fail(std::string("cannot tell the size of ") + device + ": " + std::strerror(errno));

    zrfsck::check_result result;
    try {
        result = zrfsck::check_file_system(fh.get(), static_cast<std::uint64_t>(bytes));
    } catch (const std::bad_alloc&) {
        return fail(std::string("not enough memory to check ") + device);
    }
    for (const std::string& w : result.warnings)
        zr_iprintf(stderr, MM_WARNING | MM_NOGET, "%s: %s\n", device, w.c_str());
    if (result.findings.unlisted() != 0)
        zr_iprintf(stderr, MM_WARNING | MM_NOGET, "%s: %llu more findings are not listed\n", device,
                   static_cast<unsigned long long>(result.findings.unlisted()));
    zrfsck::print_report(stdout, device, result, options);
    return result.findings.count() == 0 ? status_clean : status_findings;
}

}  // namespace

int main(int argc, char** argv) {
    kest::install_host(argc, argv);
    zr_i18n_setup(argc > 0 && argv[0] != nullptr ? argv[0] : "zrfsck");
    int status = run(argc, argv);
    if (std::fflush(stdout) != 0 && status != status_failed)
        status = fail(std::string("standard output: ") + std::strerror(errno != 0 ? errno : EIO));
    return status;
}
