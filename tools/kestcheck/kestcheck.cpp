// kestcheck: tells whether the configuration file, the files beside it and the
// log driver agree, and for each state they do not, how to mend it.
//
//   kestcheck [-p] [-q]
//
// It writes nothing and takes no lock. The report goes to standard output,
// errors to standard error. Exit status: 0 everything agrees (notes aside),
// 1 findings, 2 the check could not be completed (a file or a driver answer
// could not be read), 3 usage.
#include "host/host.h"
#include "runtime/messages.h"
#include "tools/kestcheck/kestcheck_findings.h"
#include "tools/kestcheck/kestcheck_look.h"
#include "tools/kestcheck/kestcheck_report.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

constexpr long usage_flags = MM_NOSTD | MM_NOGET;

[[noreturn]] void usage() {
    zr_iprintf(stderr, usage_flags, ":5100:zrfs %s: Usage:\n", zr_cmd_name);
    zr_iprintf(stderr, usage_flags, ":5101:\t%s [-p] [-q]\n", zr_cmd_name);
    std::exit(kestcheck::status_usage);
}

}  // namespace

int main(int argc, char** argv) {
    kest::install_host(argc, argv);
    zr_i18n_setup("kestcheck");

    kestcheck::report_options options;
    int option;
    // The leading "+" stops at the first operand, as the sibling commands do.
    while ((option = getopt(argc, argv, "+pq")) != -1) {
        switch (option) {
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
    kestcheck::gather(&state);
    const kestcheck::verdict verdict = kestcheck::decide(state);
    kestcheck::print_report(state, verdict, options);
    std::fflush(stdout);
    std::fflush(stderr);
    return verdict.status();
}
