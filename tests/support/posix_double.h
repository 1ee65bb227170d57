// The base of the doubles that change a few answers of the real machine: a
// forwarding host over the real system calls. A double derives from it and
// overrides what it changes; wrapped() gives the real answer.
#pragma once

#include "host/forwarding_host.h"
#include "host/posix/posix_host.h"

namespace kest::test {

class posix_double : public forwarding_host {
public:
    posix_double() : forwarding_host(real_calls()) {}

private:
    // The real calls keep no state, so every double may share them.
    static posix_host& real_calls() {
        static posix_host real;
        return real;
    }
};

}  // namespace kest::test
