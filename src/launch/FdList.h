// Whether a descriptor is in a list ending with -1, for the caller and for
// the launched child: forced inline, with no call, so that the child's code
// stays free of calls.
#ifndef WARDKEEP_SRC_SUPERVISOR_FDLIST_H
#define WARDKEEP_SRC_SUPERVISOR_FDLIST_H

#include "launch/RawSyscalls.h"

namespace NsWardkeeper {
namespace launch {

WK_RAW_INLINE bool listed(const int* fds, int fd) {
    for (const int* entry = fds; *entry != -1; ++entry) {
        if (*entry == fd) {
            return true;
        }
    }
    return false;
}

}  // namespace launch
}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_SUPERVISOR_FDLIST_H
