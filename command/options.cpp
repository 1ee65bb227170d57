#include "command/front_end.h"

#include "logadmin/volume_names.h"
#include "runtime/memory.h"
#include "runtime/messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

bool started_as_kestattach() { return std::strcmp(zr_cmd_name, "kestattach") == 0; }

[[noreturn]] void incompatible_a_and_g() {
    zr_iprintf(stderr, MM_ERROR, ":2757:-a option is incompatible with -g option\n");
    std::exit(1);
}

}  // namespace

void kestattach_options(int argc, char** argv) {
    // The leading "+" makes getopt stop at the first operand instead of
    // permuting the command line, so an "-a" after an operand is an operand.
    int option;
    while ((option = getopt(argc, argv, "+Vag:r")) != -1) {
        switch (option) {
        case 'V':
            ++ks_vbsflag;
            break;
        case 'a':
            if (ks_dg != nullptr) incompatible_a_and_g();
            ++aopt;
            if (started_as_kestattach())
                ++attach_all;
            else
                ++detach_all;
            break;
        case 'g': {
            if (ks_dg != nullptr) {
                zr_iprintf(stderr, MM_ERROR, ":2758:-g option can only appear once\n");
                usage();
            }
            if (aopt) incompatible_a_and_g();
            const char* dg = ks_get_dgname(optarg);
            if (dg == nullptr) usage();
            ks_dg = ks_strdup(dg);
            // Without the copy the run would go on as if no -g was given.
            if (ks_dg == nullptr) cleanup_exit(1);
            break;
        }
        case 'r':
            ++recover_mode;
            break;
        default:
            // getopt has already said what was wrong.
            usage();
        }
    }
}

void print_usage_text() {
    zr_iprintf(stderr, MM_NOSTD, ":3567:zrfs %s: Usage:\n", zr_cmd_name);
    zr_iprintf(stderr, MM_NOSTD, ":2760:\t%s [-Vr] -a\n", zr_cmd_name);
    zr_iprintf(stderr, MM_NOSTD, ":2761:\t%s [-V] [-g diskgroup] [kestdev] kestvol\n", zr_cmd_name);
}

void usage() {
    print_usage_text();
    std::exit(3);
}
