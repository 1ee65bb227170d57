// cfgtool: a test-only program that works through the configuration store as
// the command does, so that the store can be tested as processes on a
// simulated host (crashes, injected failures, races for the lock).
//
//   cfgtool [options]
//     --mark DG DEV LOG     mark the record attached (ks_config_mnt)
//     --unmark DG DEV LOG   mark it not attached (ks_config_umnt)
//     --tag                 after marking, tag the volume (ks_config_putil)
//     --clean               drop foreign records after reading (ks_config_clean)
//     --dump                print the list read, one "dg|dev|log|attached" a line
//     --lock-only           only take and release the lock
//     --loop N              do it all N times
//     --hold-ms MS          keep the lock MS milliseconds each time
//     --until-held          on a refusal, try again until the lock is held
//     --times FILE          append "enter|exit|refused|done PID T..." lines to FILE
//                           (T: monotonic nanoseconds); written beside the host
//     --start-at T          wait until the monotonic clock reaches T first
//     --until PATH          after the N passes, go on until the real file PATH exists
//     --pause-ms MS         wait MS milliseconds between passes
//
// One pass: take the lock; read; clean; mark; tag; rewrite; hold; release.
// Each pass that fails ends with status 1 at the end (a refused lock too);
// otherwise 0. The base name of argv[0] is the command name in the lock.
#include "host/host.h"
#include "logadmin/config_file.h"
#include "logadmin/config_lock.h"
#include "logadmin/config_tag.h"
#include "runtime/messages.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

struct options {
    enum class change { none, mark, unmark } what = change::none;
    std::string dg, dev, log;
    bool tag = false;
    bool clean = false;
    bool dump = false;
    bool lock_only = false;
    bool until_held = false;
    long loop = 1;
    long hold_ms = 0;
    std::string times;
    long long start_at = 0;
    std::string until;
    long pause_ms = 0;
};

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One line appended in a single write, so that concurrent writers never mix.
void note(const options& o, const std::string& line) {
    if (o.times.empty()) return;
    const int fd = ::open(o.times.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) return;
    const std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) < 0) std::perror("cfgtool: times");
    ::close(fd);
}

[[noreturn]] void bad_usage(const char* why) {
    std::fprintf(stderr, "cfgtool: %s\n", why);
    std::exit(2);
}

options parse(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto need = [&](int n) {
            if (i + n >= argc) bad_usage(("missing value for " + a).c_str());
        };
        if (a == "--mark" || a == "--unmark") {
            need(3);
            o.what = a == "--mark" ? options::change::mark : options::change::unmark;
            o.dg = argv[++i];
            o.dev = argv[++i];
            o.log = argv[++i];
        } else if (a == "--tag") {
            o.tag = true;
        } else if (a == "--clean") {
            o.clean = true;
        } else if (a == "--dump") {
            o.dump = true;
        } else if (a == "--lock-only") {
            o.lock_only = true;
        } else if (a == "--until-held") {
            o.until_held = true;
        } else if (a == "--loop") {
            need(1);
            o.loop = std::atol(argv[++i]);
        } else if (a == "--hold-ms") {
            need(1);
            o.hold_ms = std::atol(argv[++i]);
        } else if (a == "--times") {
            need(1);
            o.times = argv[++i];
        } else if (a == "--until") {
            need(1);
            o.until = argv[++i];
        } else if (a == "--pause-ms") {
            need(1);
            o.pause_ms = std::atol(argv[++i]);
        } else if (a == "--start-at") {
            need(1);
            o.start_at = std::atoll(argv[++i]);
        } else {
            bad_usage(("unknown option " + a).c_str());
        }
    }
    return o;
}

// The work done under the lock; false when a step failed (it said why).
bool work(const options& o) {
    if (o.lock_only) return true;
    if (ks_config_read() != 0) return false;
    if (o.clean) ks_config_clean();
    bool ok = true;
    if (o.what != options::change::none) {
        const bool attach = o.what == options::change::mark;
        const int r = attach ? ks_config_mnt(o.dg.c_str(), o.dev.c_str(), o.log.c_str())
                             : ks_config_umnt(o.dg.c_str(), o.dev.c_str(), o.log.c_str());
        ok = r == 0;
        if (ok && o.tag) ks_config_putil(o.dg.c_str(), o.dev.c_str(), o.log.c_str(), attach);
    }
    if (o.dump) {
        for (const ks_cfgrec* r = ks_cfgptr; r != nullptr; r = r->cfg_next) {
            std::printf("%s|%s|%s|%d\n", r->cfg_dg, r->cfg_dev, r->cfg_log, r->cfg_attached);
        }
    }
    if (ok && ks_config_write() != 0) ok = false;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    kest::install_host(argc, argv);
    zr_i18n_setup(argc > 0 ? argv[0] : "cfgtool");
    const options o = parse(argc, argv);
    const std::string pid = std::to_string(host().getpid());
    while (o.start_at > 0 && now_ns() < o.start_at) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    int status = 0;
    // The stop file is test machinery, looked at beside the host.
    const auto more = [&](long pass) {
        return pass < o.loop || (!o.until.empty() && ::access(o.until.c_str(), F_OK) != 0);
    };
    for (long pass = 0; more(pass); ++pass) {
        if (pass > 0 && o.pause_ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(o.pause_ms));
        }
        const long long tried = now_ns();
        if (ks_config_lock() != 0) {
            note(o, "refused " + pid + " " + std::to_string(tried) + " " +
                        std::to_string(now_ns()));
            if (o.until_held) {
                // Not a spin: the runs that hold it get time to let go.
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                --pass;
                continue;
            }
            status = 1;
            continue;
        }
        note(o, "enter " + pid + " " + std::to_string(now_ns()));
        if (!work(o)) status = 1;
        if (o.hold_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.hold_ms));
        note(o, "exit " + pid + " " + std::to_string(now_ns()));
        ks_config_ulock();
        ks_config_free();
    }
    note(o, "done " + pid + " " + std::to_string(now_ns()));
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}
