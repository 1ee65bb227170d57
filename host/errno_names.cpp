/*
 * Translates between errno numbers and their symbolic names by linear search of one constant
 * table, which both directions share. The numbers come from the platform's own macros, so they
 * follow the system it is built on.
 */
#include "host/host.h"

#include <cerrno>
#include <cstdlib>
#include <iterator>

namespace kest {
namespace {

struct errno_entry {
    int number;
    const char* name;
};

// The # operator takes x before macro expansion, so the text stays "EPERM" while the first member
// becomes its number.
#define E(x) {x, #x}
constexpr errno_entry errno_table[] = {
    E(EPERM),   E(ENOENT),  E(ESRCH),   E(EINTR),   E(EIO),      E(ENXIO),   E(E2BIG),
    E(ENOEXEC), E(EBADF),   E(ECHILD),  E(EAGAIN),  E(ENOMEM),   E(EACCES),  E(EFAULT),
    E(ENOTBLK), E(EBUSY),   E(EEXIST),  E(EXDEV),   E(ENODEV),   E(ENOTDIR), E(EISDIR),
    E(EINVAL),  E(ENFILE),  E(EMFILE),  E(ENOTTY),  E(ETXTBSY),  E(EFBIG),   E(ENOSPC),
    E(ESPIPE),  E(EROFS),   E(EMLINK),  E(EPIPE),   E(EDOM),     E(ERANGE),  E(EDEADLK),
    E(ENAMETOOLONG), E(ENOLCK), E(ENOSYS), E(ENOTEMPTY), E(ELOOP), E(ENOTSUP),
    E(EOVERFLOW), E(ECANCELED), E(ETIMEDOUT), E(ESTALE), E(EDQUOT), E(ENOTSOCK),
    E(ECONNREFUSED), E(EILSEQ), E(ENOMSG), E(EIDRM), E(ENODATA), E(ENOLINK),
};
#undef E

}  // namespace

std::string errno_name(int err) {
    for (const auto& e : errno_table) {
        if (e.number == err) return e.name;
    }
    // Decimal text does not convert back: 0 gives "0", for which errno_from_name returns -1.
    return std::to_string(err);
}

int errno_from_name(const std::string& name) {
    for (const auto& e : errno_table) {
        if (name == e.name) return e.number;
    }
    return -1;
}

}  // namespace kest
