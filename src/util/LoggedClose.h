// Closing a descriptor that the library holds under a name, with the VERBOSE
// line that says so.
#ifndef WARDKEEP_SRC_UTIL_LOGGEDCLOSE_H
#define WARDKEEP_SRC_UTIL_LOGGEDCLOSE_H

#include "util/Log.h"
#include "util/UniqueFd.h"

namespace NsWardkeeper {

// Logs "close(name=fd)" at VERBOSE, closes `fd` as closeFd() does and returns
// -1, for `mFd = closeLogged("mFd", mFd);`.
inline int closeLogged(const char* name, int fd) {
    WK_VERBOSE("close(%s=%d)", name, fd);
    return closeFd(fd);
}

}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_UTIL_LOGGEDCLOSE_H
