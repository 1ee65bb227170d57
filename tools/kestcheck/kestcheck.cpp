// kestcheck: tells whether the configuration file, the files beside it and the
// log driver agree, and for each state they do not, how to mend it.
//
//   kestcheck [-j] [-p] [-q]
//   kestcheck -h
//
// It writes nothing and takes no lock; while a command holds the lock it waits
// for the run to end, in the rounds a command looks at the lock in. The report
// goes to standard output (as JSON with -j), errors to standard error. Exit
// status: 0 everything agrees (notes aside), 1 findings, 2 the check could not
// be completed (a file or a driver answer could not be had, a run stayed in
// progress, or the report could not be written), 3 usage.
#include "host/host.h"
#include "runtime/messages.h"
#include "tools/kestcheck/kestcheck_findings.h"
#include "tools/kestcheck/kestcheck_json.h"
#include "tools/kestcheck/kestcheck_look.h"
#include "tools/kestcheck/kestcheck_report.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <thread>

namespace {

constexpr long usage_flags = MM_NOSTD | MM_NOGET;

// How long a check waits between two looks at a lock that a running command
// holds. The commands themselves never wait; a check would rather report
// than give up on a run that takes a moment.
constexpr auto pause_between_looks = std::chrono::seconds(1);

void usage_text(std::FILE* out) {
    zr_iprintf(out, usage_flags, ":5100:zrfs %s: Usage:\n", zr_cmd_name);
    zr_iprintf(out, usage_flags, ":5101:\t%s [-j] [-p] [-q]\n", zr_cmd_name);
    zr_iprintf(out, usage_flags, ":5103:\t%s -h\n", zr_cmd_name);
    zr_iprintf(out, usage_flags,
               ":5104:\t-j\tthe report as one JSON document (-p and -q change nothing)\n"
               "\t-p\trecords, findings and notes as tab-separated fields\n"
               "\t-q\tonly the findings and notes\n"
               "\t-h\tthis text\n");
}

[[noreturn]] void usage() {
    usage_text(stderr);
    std::exit(kestcheck::status_usage);
}

// The report reached its reader: a check whose report was lost has told
// nobody anything.
bool delivered() {
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
    const int err = errno != 0 ? errno : EIO;
    zr_iprintf(stderr, MM_ERROR | MM_NOGET, ":5105:standard output: %s\n", std::strerror(err));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    kest::install_host(argc, argv);
    zr_i18n_setup("kestcheck");

    kestcheck::report_options options;
    bool as_json = false;
    static const option long_options[] = {{"help", no_argument, nullptr, 'h'},
                                          {nullptr, 0, nullptr, 0}};
    int option;
    // The leading "+" stops at the first operand, as the sibling commands do.
    while ((option = getopt_long(argc, argv, "+hjpq", long_options, nullptr)) != -1) {
        switch (option) {
            case 'h':
                usage_text(stdout);
                return delivered() ? 0 : kestcheck::status_incomplete;
            case 'j':
                as_json = true;
                break;
            case 'p':
                options.parsable = true;
                break;
            case 'q':
                options.quiet = true;
                break;
            default:
                // getopt has already said what was wrong.
                usage();
        }
    }
    if (optind < argc) {
        zr_iprintf(stderr, MM_ERROR | MM_NOGET, ":5102:Unexpected operand %s\n", argv[optind]);
        usage();
    }

    kestcheck::check_state state;
    kestcheck::gather_between_runs(&state, [] { std::this_thread::sleep_for(pause_between_looks); });
    const kestcheck::verdict verdict = kestcheck::decide(state);
    if (as_json) {
        if (kestcheck::print_json(state, verdict) != 0) {
            zr_iprintf(stderr, MM_ERROR | MM_NOGET,
                       ":5106:standard output: the JSON document could not be made (%s)\n",
                       std::strerror(ENOMEM));
            return kestcheck::status_incomplete;
        }
    } else {
        kestcheck::print_report(state, verdict, options);
    }
    const bool reached = delivered();
    std::fflush(stderr);
    return reached ? verdict.status() : kestcheck::status_incomplete;
}
