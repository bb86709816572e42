#include "SignalHandlers.h"

#include <errno.h>
#include <signal.h>
#include <string.h>

namespace engine {

bool handleSignals(const std::vector<int>& signals, void (*handler)(int), int flags,
                   std::string* error) {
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
