// The exit-status reader on arbitrary pipe contents: every read gives a
// status from -1 to 255, the text it read stays within its 4-byte buffer
// (AddressSanitizer), and each read takes at most 3 bytes, until end of file.
#include <android/log.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "FuzzKeeper.h"
#include "Wardkeeper.h"
#include "WardkeeperTestPeer.h"
#include "reaper/ExitStatus.h"

using namespace NsWardkeeper;
using Peer = NsWardkeeper::WardkeeperTestPeer;

namespace {

int pending(int fd) {
    int bytes = 0;
    return ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Wardkeeper* const keeper = fuzzKeeper();
    // What one pipe holds without a reader.
    if (size > 65536) {
        return 0;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        abort();
    }
    size_t written = 0;
    while (written < size) {
        const ssize_t put = write(fds[1], data + written, size - written);
        if (put <= 0) {
            abort();
        }
        written += static_cast<size_t>(put);
    }
    close(fds[1]);

    // The caller's reader first, through the supervisor, for half the pipe;
    // the record reader directly for the rest.
    Peer::userFromReaperFd(*keeper) = fds[0];
    int left = pending(fds[0]);
    while (left > static_cast<int>(size / 2)) {
        const int status = keeper->waitChildExitStatus();
        const int now = pending(fds[0]);
        if (status < -1 || status > 255 || now >= left || left - now > 3) {
            abort();
        }
        left = now;
    }
    Peer::userFromReaperFd(*keeper) = -1;
    for (;;) {
        char text[4];
        int status = -7;
        const ExitStatusRecord kind = readExitStatusRecord(fds[0], text, &status);
        const int now = pending(fds[0]);
        if (text[3] != '\0' || strlen(text) > 3) {
            abort();
        }
        if (kind == ExitStatusRecord::kValid && (status < -1 || status > 255)) {
            abort();
        }
        if (kind != ExitStatusRecord::kValid && status != -7) {
            abort();
        }
        if (left == 0) {
            if (kind != ExitStatusRecord::kEmpty) {
                abort();
            }
            break;
        }
        if (now >= left || left - now > 3) {
            abort();
        }
        left = now;
    }
    close(fds[0]);
    return 0;
}
