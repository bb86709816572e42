#include "StopSignals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "SignalHandlers.h"

namespace engine {
namespace {

// Read by the handler, on whichever of the tool's own threads the signal
// lands (the library's threads block every signal).
volatile sig_atomic_t gWriteFd = -1;

void onStopSignal(int signal) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a signal for the loop to see.
    [[maybe_unused]] const ssize_t ignored = write(gWriteFd, &byte, 1);
    errno = savedErrno;
}

}  // namespace

StopSignals::~StopSignals() {
    // The handlers stay: the process is about to end, and a late signal must
    // still not end it before it has reported the program's status.
    if (mReadFd >= 0) {
        close(mReadFd);
    }
}

bool StopSignals::install(const std::vector<int>& signals, std::string* error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("cannot create a pipe: ") + strerror(errno);
        return false;
    }
    mReadFd = fds[0];
    gWriteFd = fds[1];  // kept open for the handler until the process ends

    return handleSignals(signals, onStopSignal, SA_RESTART, error);
}

std::vector<int> StopSignals::take() {
    std::vector<int> signals;
    unsigned char bytes[16];
    for (;;) {
        const ssize_t got = read(mReadFd, bytes, sizeof(bytes));
        if (got > 0) {
            signals.insert(signals.end(), bytes, bytes + got);
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return signals;
    }
}

}  // namespace engine
