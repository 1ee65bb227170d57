// How every device request of the simulated host is answered and journaled:
// the log driver's, the disk queries and the requests of the zrfs file system,
// the volume manager and the portal. A matching fail rule answers first (the
// device's state then does not change); otherwise the device serves it. Either
// way one journal line is appended,
//     ioctl TARGET NAME [SUB] [field=value ...] -> RESULT [field=value ...]
// TARGET being the node or mount directory, RESULT 0, a positive value or the
// errno name, followed by " (rule)" when a rule answered; a request that the
// fault plan failed before it arrived is journaled with " (injected)".
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kest::sim {

class sim_root;

// A request as the journal and the fail rules name it.
struct request_text {
    std::string name;    // "ZR_ADMIN", or the number in hex for an unknown one
    std::string sub;     // "52", "GET_DEVICE"; empty for none
    std::string fields;  // "sector=16 len=8192"; empty for none
};

// What serving a request gave.
struct request_reply {
    int result = 0;     // -1 on failure
    int err = 0;        // errno on failure
    std::string after;  // fields written behind the result
};

request_reply refused_with(int err);
request_reply answered(int result = 0);

// Answers the request on target (a resolved simulated path) under the fail
// rules, journals it and returns the result, errno set on failure. When the
// rules cannot be read the request fails with EIO, a message on standard error.
int answer_request(const sim_root& root, std::string_view target, const request_text& text,
                   const std::function<request_reply()>& serve);

// Journals the request with the outcome text given (for the driver, whose
// bookkeeping faults are journaled as EIO before any rule is looked at).
void journal_request(const sim_root& root, std::string_view target, const request_text& text,
                     std::string_view outcome);

// Journals a request that the fault plan failed with err before it arrived.
void journal_injected(const sim_root& root, std::string_view target, const request_text& text,
                      int err);

// The text of a request of the zrfs file system, the volume manager or the
// portal from its record (its subcommand and fields); any other request is
// named alone, as is one without a record. A transfer or parameter record
// that is missing shows its fields empty.
request_text describe_request(unsigned long request, const void* arg);
// The same for a request known by its name (as the host traces it: a disk
// query, a numbered request, or a number in hex).
request_text describe_request(std::string_view name, const void* arg);

}  // namespace kest::sim
