// A close-on-exec pipe whose two ends close with it: close one early with
// `write.reset()`, hand one over with `release()`.
#ifndef WARDKEEP_TESTS_SUPPORT_PIPE_H
#define WARDKEEP_TESTS_SUPPORT_PIPE_H

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "util/UniqueFd.h"

namespace wktest {

struct Pipe {
    // Aborts when no pipe can be made: no test can go on without it. With
    // `writeAt` >= 0, the write end is moved to that descriptor number.
    explicit Pipe(int writeAt = -1) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            abort();
        }
        read.reset(fds[0]);
        if (writeAt >= 0 && writeAt != fds[1]) {
            if (dup3(fds[1], writeAt, O_CLOEXEC) != writeAt) {
                abort();
            }
            close(fds[1]);
            fds[1] = writeAt;
        }
        write.reset(fds[1]);
    }

    NsWardkeeper::UniqueFd read;
    NsWardkeeper::UniqueFd write;
};

}  // namespace wktest

#endif  // WARDKEEP_TESTS_SUPPORT_PIPE_H
