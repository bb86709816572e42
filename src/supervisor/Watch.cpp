#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "Wardkeeper.h"
#include "reaper/ExitStatus.h"
#include "util/Log.h"
#include "util/MonotonicTime.h"

namespace NsWardkeeper {

namespace {

constexpr long kNanosPerMicro = 1000L;

// Time from now until `deadline`, never negative.
struct timespec timeLeft(const struct timespec& deadline) {
    return timeBetween(monotonicNow(), deadline);
}

// Rounded up, so that a poll that times out has waited the whole time; capped
// at what poll takes (the caller then polls again).
int pollMillis(const struct timespec& left, bool* capped) {
    // The second taken off leaves room for the rounding below: with a 32-bit int the cap is
    // 2147482 s, so the largest result is 2147482000 + 1000 = 2147483000, which still fits.
    const time_t maxWholeSeconds = INT_MAX / 1000 - 1;
    if (left.tv_sec > maxWholeSeconds) {
        *capped = true;
        return static_cast<int>(maxWholeSeconds * 1000);
    }
    *capped = false;
    // 2 s and 1 ns give 2001 ms, while exactly 2 s give 2000.
    return static_cast<int>(left.tv_sec * 1000 +
                            (left.tv_nsec + kNanosPerMilli - 1) / kNanosPerMilli);
}

}  // namespace

// poll, not select: the descriptor may be numbered at or above FD_SETSIZE.
bool Wardkeeper::watchChild(struct timeval* timeout) {
    if (mUserFromReaperFd == -1) {
        WK_ERROR("Invalid attempt to watch an unwatchable child");
        return false;
    }

    struct timespec deadline = {0, 0};
    if (timeout != nullptr) {
        if (timeout->tv_sec < 0 || timeout->tv_usec < 0 || timeout->tv_usec >= 1000000) {
            errno = EINVAL;
            return false;
        }
        const struct timespec duration = {timeout->tv_sec,
                                          static_cast<long>(timeout->tv_usec) * kNanosPerMicro};
        // A fixed deadline makes the retries share one allowance: a 3 s wait interrupted after 1 s
        // resumes with about 2 s. A zero timeout checks once without blocking.
        deadline = addSaturating(monotonicNow(), duration);
    }

    for (;;) {
        // poll takes -1 as no limit, which is what a null timeout asks for.
        int waitMillis = -1;
        bool capped = false;
        if (timeout != nullptr) {
            waitMillis = pollMillis(timeLeft(deadline), &capped);
        }
        struct pollfd watched;
        watched.fd = mUserFromReaperFd;
        watched.events = POLLIN;
        watched.revents = 0;
        const int ready = poll(&watched, 1, waitMillis);
        // Saved before the clock reads and logging below can change errno.
        const int pollErrno = errno;

        // As select does on Linux: the caller's value becomes the time left.
        if (timeout != nullptr) {
            // After a real timeout the time left is exactly zero by definition; a capped wait
            // still has time to run, so it is measured.
            const struct timespec left =
                ready == 0 && !capped ? timespec{0, 0} : timeLeft(deadline);
            timeout->tv_sec = left.tv_sec;
            timeout->tv_usec = static_cast<suseconds_t>(left.tv_nsec / kNanosPerMicro);
        }

        if (ready == -1) {
            if (pollErrno == EINTR) {
                WK_WARN("Got EINTR");
                continue;
            }
            errno = pollErrno;
            return false;
        }
        if (ready == 0) {
            // Only the capped slice ran out, not the caller's deadline.
            if (capped) {
                continue;
            }
            WK_ERROR("Timed out waiting for childPid=%d to exit on its own", mChildPid);
            return false;
        }
        if ((watched.revents & POLLNVAL) != 0) {
            // What select reports as EBADF.
            errno = EBADF;
            return false;
        }
        // End of file and errors count as readable, as in select.
        if ((watched.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            // Readable does not promise a valid record; waitChildExitStatus settles that.
            WK_DEBUG("User got notif from Reaper or Killer; childPid=%d", mChildPid);
            return true;
        }
    }
}

// The timeout is a copy, so the caller does not see the time left.
bool Wardkeeper::watchChild(struct timeval timeout) {
    WK_INFO("Waiting %ld.%06ld secs for childPid=%d", static_cast<long>(timeout.tv_sec),
            static_cast<long>(timeout.tv_usec), mChildPid);
    return watchChild(&timeout);
}

bool Wardkeeper::watchChild() {
    return watchChild(nullptr);
}

int Wardkeeper::waitChildExitStatus() {
    if (mUserFromReaperFd == -1) {
        WK_ERROR("Invalid attempt to wait with non-existent child watcher");
        return -1;
    }
    WK_DEBUG("User waiting for Reaper; childPid=%d", mChildPid);

    char text[4];
    int exitStatus = -1;
    switch (readExitStatusRecord(mUserFromReaperFd, text, &exitStatus)) {
        case ExitStatusRecord::kEmpty:
            WK_WARN("User got empty exitStatus from Reaper or Killer; childPid=%d", mChildPid);
            return -1;
        case ExitStatusRecord::kInvalid:
            WK_ERROR("User got invalid exitStatus=\"%s\" from Reaper or Killer; childPid=%d", text,
                     mChildPid);
            return -1;
        case ExitStatusRecord::kValid:
            break;
    }
    WK_INFO("User got exitStatus=%d from Reaper; childPid=%d", exitStatus, mChildPid);
    return exitStatus;
}

}  // namespace NsWardkeeper
