/*
 * Relays a pipe to a destination through one small buffer, in single steps under a poll loop or in
 * one go at the end. After open() and the program's start comes closeProgramEnd(); from then on
 * pollFd(), pollEvents() and pump() take turns, and drain() finishes from the same buffer state.
 * mPending decides the direction: while it is above zero nothing more is read.
 */
#include "OutputWatch.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

namespace engine {
namespace {

// `fd` moved above 2 (close-on-exec); -1, with `fd` closed, on failure.
int aboveStandard(int fd) {
    // pipe2 hands out the lowest free numbers, so an end can land on 0, 1 or 2 when the tool was
    // started with one of those closed.
    if (fd > 2) {
        return fd;
    }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

}  // namespace

OutputWatch::~OutputWatch() {
    stopReading();
    closeProgramEnd();
}

bool OutputWatch::open(int destination, std::string* error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::string("cannot create a pipe: ") + strerror(errno);
        return false;
    }
    mReadFd = aboveStandard(fds[0]);
    mWriteFd = aboveStandard(fds[1]);
    // Only the read end becomes non-blocking; the program's writes still wait when the pipe is
    // full.
    if (mReadFd < 0 || mWriteFd < 0 || fcntl(mReadFd, F_SETFL, O_NONBLOCK) != 0) {
        *error = std::string("cannot create a pipe: ") + strerror(errno);
        stopReading();
        closeProgramEnd();
        return false;
    }
    mDestination = destination;
    return true;
}

void OutputWatch::closeProgramEnd() {
    if (mWriteFd >= 0) {
        close(mWriteFd);
        mWriteFd = -1;
    }
}

void OutputWatch::stopReading() {
    if (mReadFd >= 0) {
        close(mReadFd);
        mReadFd = -1;
    }
}

int OutputWatch::pollFd() const {
    // Leaving the pipe unread here lets it fill up, so a slow destination slows the program
    // instead of growing a buffer.
    if (mPending > 0) {
        return mDestination;
    }
    return mReadFd;
}

short OutputWatch::pollEvents() const {
    return mPending > 0 ? POLLOUT : POLLIN;
}

bool OutputWatch::pump() {
    if (mPending > 0) {
        // One write for each call: if 200 of 512 bytes go out, mOffset is 200 and mPending 312,
        // and the next poll asks for POLLOUT again.
        const ssize_t wrote = write(mDestination, mBuffer + mOffset, mPending);
        if (wrote > 0) {
            mOffset += static_cast<size_t>(wrote);
            mPending -= static_cast<size_t>(wrote);
        } else if (wrote < 0 && errno != EINTR && errno != EAGAIN) {
            // Nobody reads the output any more: the program learns it as it
            // would have without the tool in between (SIGPIPE, EPIPE).
            mPending = 0;
            stopReading();
        }
        return false;
    }
    if (mReadFd < 0) {
        return false;
    }
    const ssize_t got = read(mReadFd, mBuffer, sizeof(mBuffer));
    if (got > 0) {
        mPending = static_cast<size_t>(got);
        mOffset = 0;
        return true;
    }
    if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        stopReading();
    }
    return false;
}

void OutputWatch::drain() {
    while (mReadFd >= 0 || mPending > 0) {
        if (mPending == 0) {
            // The read end is non-blocking, so a writer that still holds the pipe open yields
            // EAGAIN here, not a wait.
            const ssize_t got = mReadFd >= 0 ? read(mReadFd, mBuffer, sizeof(mBuffer)) : 0;
            if (got <= 0) {
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                return;  // empty for now, or at its end
            }
            mPending = static_cast<size_t>(got);
            mOffset = 0;
        }
        const ssize_t wrote = write(mDestination, mBuffer + mOffset, mPending);
        if (wrote > 0) {
            mOffset += static_cast<size_t>(wrote);
            mPending -= static_cast<size_t>(wrote);
        } else if (wrote < 0 && errno != EINTR) {
            return;
        }
    }
}

}  // namespace engine
