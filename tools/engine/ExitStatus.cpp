#include "ExitStatus.h"

#include <signal.h>

#include "SignalNames.h"

namespace engine {

int exitCodeFor(const Outcome& outcome) {
    if (outcome.timedOut && !outcome.preserveStatus) {
        return kExitTimedOut;
    }
    if (outcome.status < 0 || outcome.status > 255) {
        return kExitToolFailed;
    }
    return outcome.status;
}

int exitCodeAsTheProgram(const Outcome& outcome) {
    if (outcome.timedOut && outcome.status == 128 + SIGKILL) {
        return outcome.status;
    }
    return exitCodeFor(outcome);
}

int signalThatEnded(int status) {
    const int signal = status - 128;
    if (signal < 1 || signal > SIGRTMAX) {
        return 0;
    }
    switch (signal) {
        case SIGCHLD:
        case SIGCONT:
        case SIGSTOP:
        case SIGTSTP:
        case SIGTTIN:
        case SIGTTOU:
        case SIGURG:
        case SIGWINCH:
            return 0;  // ignored or stopping by default: it ends nothing
        default:
            return signal;
    }
}

std::string describeStatus(int status) {
    if (status < 0 || status > 255) {
        return "no exit status";
    }
    // The library folds a death by signal N into 128 + N; a program may exit
    // with such a code itself, and nothing tells the two apart.
    if (status > 128 && status - 128 <= SIGRTMAX) {
        return "exit status " + std::to_string(status) + " (signal " +
               std::to_string(status - 128) + ", " + signalName(status - 128) + ")";
    }
    return "exit status " + std::to_string(status);
}

}  // namespace engine
