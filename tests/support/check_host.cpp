/*
 * Uses a trace of one run to choose where another run is killed or made to fail. A rehearsal host
 * is prepared and run with tracing, the first matching call gives its number, and the host under
 * test is then prepared by the same function and run with that number in its environment. The
 * number fits only if both runs make the same calls in the same order, so a preparer has to build
 * equal hosts each time. Apart from that, the code renders a host's state as one comparable text,
 * and starts real processes and builds lock records.
 */
#include "tests/support/check_host.h"

#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace kest::test::check {

std::vector<traced_call> parse_trace(const std::string& text) {
    std::vector<traced_call> calls;
    for (const std::string& line : command::lines_of(text)) {
        std::vector<std::string> fields;
        std::size_t at = 0;
        for (;;) {
            const std::size_t tab = line.find('\t', at);
            fields.push_back(line.substr(at, tab == std::string::npos ? tab : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        // Checked before the number is converted, since stoull throws on text that is not a
        // number. Empty fields count, so a call without a detail still has five.
        if (fields.size() != 5) continue;
        traced_call c;
        c.number = std::stoull(fields[0]);
        c.operation = fields[1];
        c.target = fields[2];
        c.detail = fields[3];
        c.result = fields[4];
        calls.push_back(std::move(c));
    }
    return calls;
}

// The operation must be equal, while target and detail are prefixes: "/etc/kest/config" also
// matches a longer name that begins with it. Calls are numbered from 1, which leaves 0 free to
// mean none.
std::uint64_t find_call(const std::vector<traced_call>& calls, const call_match& match) {
    for (const traced_call& c : calls) {
        if (c.operation == match.operation && c.target.rfind(match.target, 0) == 0 &&
            c.detail.rfind(match.detail, 0) == 0) {
            return c.number;
        }
    }
    return 0;
}

std::uint64_t call_in_run(const preparer& prepare, const std::string& program,
                          const std::vector<std::string>& args, const call_match& match,
                          const env_list& env) {
    command::host rehearsal;
    prepare(rehearsal);
    const std::string trace = rehearsal.root().real("/.trace");
    env_list traced = env;
    traced.emplace_back("KEST_SIM_TRACE", trace);
    rehearsal.run(program, args, traced);
    const std::uint64_t n = find_call(parse_trace(read_file(trace)), match);
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void; the
    // caller gets the 0 and decides.
    EXPECT_NE(n, 0u) << program << " makes no call " << match.operation << " " << match.target
                     << " " << match.detail;
    return n;
}

void cut_short(const command::host& h, const preparer& prepare, const std::string& program,
               const std::vector<std::string>& args, const call_match& match, int offset) {
    const std::uint64_t n = call_in_run(prepare, program, args, match);
    // The failure is already recorded. Going on with offset 1 would kill the run at call 1, a
    // place nobody asked for.
    if (n == 0) return;
    prepare(h);
    const process_result r =
        h.run(program, args, {{"KEST_SIM_CRASH_AT", std::to_string(n + offset)}});
    EXPECT_EQ(r.signal, SIGKILL) << program << " was not cut short at call " << n + offset
                                 << "; status " << r.exit_code << "\n" << r.err;
}

process_result fail_call(const command::host& h, const preparer& prepare, const std::string& program,
                         const std::vector<std::string>& args, const call_match& match) {
    const std::uint64_t n = call_in_run(prepare, program, args, match);
    prepare(h);
    return h.run(program, args, {{"KEST_SIM_FAIL_AT", std::to_string(n)}});
}

std::string lasting_state(const command::host& h) {
    namespace fs = std::filesystem;
    const fs::path dir = h.root().real("/etc/kest");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    // Directory iteration has no set order; without sorting, two equal states could give different
    // texts.
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& name : names) {
        out += "== " + name + "\n" + read_file((dir / name).string()) + "\n";
    }
    return out + "== status\n" + h.status();
}

running_process::running_process(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into words, which must not change from here until the exec.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The write end closes on the exec, so the read below ends exactly when
    // the child runs as program.
    int sync[2];
    if (::pipe2(sync, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::execv(program.c_str(), argv.data());
        // Reached only when execv has returned, that is, failed. _exit keeps the child from
        // flushing stdio buffers and running exit handlers copied from the test.
        const char failed = 1;
        if (::write(sync[1], &failed, 1) < 0) ::_exit(126);
        ::_exit(127);
    }
    ::close(sync[1]);
    char byte = 0;
    // Returns 0 once the exec has closed the child's write end, or 1 when the failure byte came.
    // The parent's own write end has to be closed first, or the end of the pipe would never be
    // seen.
    const ssize_t got = ::read(sync[0], &byte, 1);
    ::close(sync[0]);
    if (got != 0) throw std::runtime_error("cannot run " + program);
}

running_process::~running_process() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

std::string lock_record(std::int32_t pid, const std::string& command) {
    // The pid takes bytes 0 to 3 and the name at most 19 bytes from 4 on, so byte 23 stays NUL.
    // "kestcheck" fills 4 to 12, and a longer name is cut.
    char rec[24] = {};
    std::memcpy(rec, &pid, sizeof pid);
    std::memcpy(rec + 4, command.data(), std::min<std::size_t>(command.size(), 19));
    return std::string(rec, sizeof rec);
}

}  // namespace kest::test::check
