#include "SignalHandlers.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>

#include "util/UnderThreadSanitizer.h"

namespace engine {

bool handleSignals(const std::vector<int>& signals, void (*handler)(int), int flags,
                   std::string* error) {
#ifdef WARDKEEP_UNDER_TSAN
    // ThreadSanitizer makes a thread's signal state at its first blocking
    // call, unguarded: a signal that lands meanwhile is recorded in a second
    // state, which the interrupted first then replaces, and its handler never
    // runs. A blocking call that returns at once makes it here, before any
    // handler is in place, on the thread that takes the tool's signals (the
    // library's threads block them all).
    poll(nullptr, 0, 0);
#endif
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    for (int signal : signals) {
        if (sigaction(signal, &action, nullptr) != 0) {
            *error = std::string("cannot handle signal ") + std::to_string(signal) + ": " +
                     strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace engine
