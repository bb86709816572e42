// The descriptor number that an entry of /proc/self/fd names, for the caller
// and for the launched child: forced inline, with no call, so that the
// child's code stays free of calls.
#ifndef WARDKEEP_SRC_SUPERVISOR_FDENTRYNAME_H
#define WARDKEEP_SRC_SUPERVISOR_FDENTRYNAME_H

#include <stdint.h>

#include "launch/RawSyscalls.h"

namespace NsWardkeeper {
namespace launch {

// The number, or -1 for "." and ".." (and anything else that is not a plain
// decimal number that fits an int).
WK_RAW_INLINE int parseFd(const char* name) {
    if (*name == '\0') {
        return -1;
    }
    int fd = 0;
    for (const char* digit = name; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9' || fd > (INT32_MAX - 9) / 10) {
            return -1;
        }
        fd = fd * 10 + (*digit - '0');
    }
    return fd;
}

}  // namespace launch
}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_SUPERVISOR_FDENTRYNAME_H
