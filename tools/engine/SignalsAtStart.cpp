/*
 * Reads the present disposition of each listed signal and keeps the ignored ones in mIgnored, so
 * it must run before the tool changes any of them.
 */
#include "SignalsAtStart.h"

namespace engine {

SignalsAtStart::SignalsAtStart(const std::vector<int>& signals) {
    sigemptyset(&mIgnored);
    sigset_t seen;
    sigemptyset(&seen);
    for (int signal : signals) {
        // Each once; sigaddset refuses what is no signal.
        if (signal == SIGKILL || signal == SIGSTOP || sigismember(&seen, signal) != 0 ||
            sigaddset(&seen, signal) != 0) {
            continue;
        }
        struct sigaction current;
        // With a null new action, sigaction only reads.
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
            sigaddset(&mIgnored, signal);
        }
    }
}

}  // namespace engine
