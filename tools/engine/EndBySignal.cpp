#include "EndBySignal.h"

#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace engine {

void endBySignal(int signal) {
    // Not dumpable: no core at all, even through a piped core pattern, which
    // a zero core limit does not stop. The limit as well, should that fail.
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        const struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
    }
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
}

}  // namespace engine
