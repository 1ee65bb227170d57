// What the file-system library's messages are about. While one lives, the
// library puts "SUBJECT: " in front of its own text ("fs.img: not a valid
// zrfs file system"), which is otherwise left as it is; the subject it
// replaced comes back when it goes, so an inner one (an inode of the
// device) can name more for a while.
#pragma once

#include <string>
#include <utility>

#include "runtime/messages.h"

namespace zrfsdump {

class message_subject {
public:
    explicit message_subject(std::string subject)
        : prefix_(std::move(subject) + ": "), outer_(zr_msg_prefix) {
        zr_msg_prefix = prefix_.c_str();
    }
    ~message_subject() { zr_msg_prefix = outer_; }
    message_subject(const message_subject&) = delete;
    message_subject& operator=(const message_subject&) = delete;

private:
    std::string prefix_;
    const char* outer_;
};

}  // namespace zrfsdump
