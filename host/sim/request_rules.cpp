/*
 * Puts a device request through the fail rules, the device and the journal, in that order. A
 * caller first gets the request's text from describe_request or builds its own, then hands it to
 * answer_request with a function that does the real work and returns a request_reply. The reply
 * carries its errno as a value, so that writing the journal in between cannot disturb it.
 */
#include "host/sim/request_rules.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "host/sim/fail_rules.h"
#include "host/sim/journal.h"
#include "host/sim/request_names.h"
#include "host/sim/zrfs_records.h"
#include "host/zrfs_interface.h"

namespace kest::sim {
namespace {

// Empty parts are left out together with their space, so a request without subcommand and fields
// reads "ioctl /dev/kest/admin KS_CFG_QUERY -> 0".
std::string line_of(std::string_view target, const request_text& text, std::string_view outcome) {
    std::string line = "ioctl ";
    line += target;
    line += ' ';
    line += text.name;
    if (!text.sub.empty()) line += " " + text.sub;
    if (!text.fields.empty()) line += " " + text.fields;
    line += " -> ";
    line += outcome;
    return line;
}

// The subcommand's fields; a record that is missing shows them empty.
std::string admin_fields(const request_header& header) {
    switch (header.cmd) {
        case zr_admin_snapread:
        case zr_admin_snapread32: {
            snapshot_read read;
            if (!snapshot_read_of(header, &read)) return "sector= len=";
            return "sector=" + std::to_string(read.sector) + " len=" + std::to_string(read.len);
        }
        case zr_admin_imageindex: {
            std::string name;
            // Filled in by the decoder along with the name; the journal has no use for it.
            unsigned char* result = nullptr;
            image_request_of(header, &name, &result);
            return journal_field("name", name);
        }
        default:
            return {};
    }
}

}  // namespace

request_reply refused_with(int err) {
    request_reply r;
    r.result = -1;
    r.err = err;
    return r;
}

request_reply answered(int result) {
    request_reply r;
    r.result = result;
    return r;
}

void journal_request(const sim_root& root, std::string_view target, const request_text& text,
                     std::string_view outcome) {
    // A failed write is reported on standard error only; the request keeps its answer.
    if (!journal_append(root, line_of(target, text, outcome))) {
        std::fprintf(stderr, "simulated host: cannot write the journal: %s\n",
                     std::strerror(errno));
    }
}

void journal_injected(const sim_root& root, std::string_view target, const request_text& text,
                      int err) {
    journal_request(root, target, text, errno_name(err) + " (injected)");
}

int answer_request(const sim_root& root, std::string_view target, const request_text& text,
                   const std::function<request_reply()>& serve) {
    bool matched = false;
    fail_answer rule;
    std::string error;
    // The rules are consulted before serve, so a request that a rule answers, or whose rules
    // cannot be read, leaves the device's state alone.
    if (!take_fail_rule(root, text.name, text.sub, target, &matched, &rule, &error)) {
        std::fprintf(stderr, "simulated host: %s\n", error.c_str());
        journal_request(root, target, text, "EIO");
        errno = EIO;
        return -1;
    }
    if (matched) {
        journal_request(root, target, text, answer_text(rule) + " (rule)");
        // A rule may also answer with success, in which case errno is left as it is.
        if (rule.err != 0) errno = rule.err;
        return rule.result;
    }
    const request_reply r = serve();
    std::string outcome = r.result < 0 ? errno_name(r.err) : std::to_string(r.result);
    if (!r.after.empty()) outcome += " " + r.after;
    journal_request(root, target, text, outcome);
    // Set after the journal has been written, since file calls made there may change errno.
    if (r.result < 0) errno = r.err;
    return r.result;
}

request_text describe_request(unsigned long request, const void* arg) {
    request_text text;
    text.name = request_name(request);
    request_header header;
    // The record is read for these three requests alone; for others arg may have a different
    // layout and is not touched.
    if ((request != ZR_ADMIN && request != ZR_WNOTIFY && request != ZRPORTAL) ||
        !header_of(arg, &header)) {
        return text;
    }
    text.sub = std::to_string(header.cmd);
    if (request == ZR_ADMIN) text.fields = admin_fields(header);
    return text;
}

request_text describe_request(std::string_view name, const void* arg) {
    std::uint32_t number = 0;
    // A name in hex is not in the table, so such a request is described by its name alone.
    if (request_number(name, &number)) return describe_request(number, arg);
    request_text text;
    text.name = std::string(name);
    return text;
}

}  // namespace kest::sim
