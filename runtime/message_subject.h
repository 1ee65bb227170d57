// What the libraries' messages are about, for the tools that name it. While
// one lives, every catalogue message carries "SUBJECT: " in front of the
// library's own text ("fs.img: not a valid zrfs file system"), which is
// otherwise left as it is; the subject it replaced comes back when it goes,
// so an inner one (an inode of the device) can name more for a while.
#pragma once

#include <string>
#include <utility>

#include "runtime/messages.h"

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
