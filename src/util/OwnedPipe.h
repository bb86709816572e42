// Making a pipe whose two ends are owned from the start.
#ifndef WARDKEEP_SRC_UTIL_OWNEDPIPE_H
#define WARDKEEP_SRC_UTIL_OWNEDPIPE_H

#include <fcntl.h>
#include <unistd.h>

#include "util/UniqueFd.h"

namespace NsWardkeeper {

// Destroyed together, the read end is closed first (it is declared last).
struct OwnedPipe {
    UniqueFd write;
    UniqueFd read;
};

// pipe2(O_CLOEXEC | flags) into `pipe`. False, with errno set and nothing
// made, when the pipe cannot be made.
inline bool makePipe(OwnedPipe* pipe, int flags = 0) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | flags) != 0) {
        return false;
    }
    pipe->read.reset(fds[0]);
    pipe->write.reset(fds[1]);
    return true;
}

}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_UTIL_OWNEDPIPE_H
