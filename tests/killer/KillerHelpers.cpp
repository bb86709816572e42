// Child programs of the killer tests.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "Fds.h"
#include "Helpers.h"

namespace {

constexpr int kReportFd = 3;
int gDieOn = 0;

void recordSignal(int sig) {
    char line[8];
    size_t length = 0;
    if (sig >= 10) {
        line[length++] = static_cast<char>('0' + sig / 10);
    }
    line[length++] = static_cast<char>('0' + sig % 10);
    line[length++] = '\n';
    wktest::writeAll(kReportFd, line, length);
    if (sig == gDieOn) {
        signal(sig, SIG_DFL);
        raise(sig);
    }
}

}  // namespace

// record_signals [DIE_ON]: catches SIGTERM, SIGQUIT, SIGHUP, SIGINT, SIGUSR1
// and SIGUSR2, writes "N\n" for each to descriptor 3 (after "ready\n" once
// the handlers are in place) and waits to be killed. With DIE_ON, that signal
// is recorded and then ends the child with its default action.
WK_TEST_HELPER(record_signals) {
    gDieOn = argc > 0 ? atoi(argv[0]) : 0;
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = recordSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGQUIT, SIGHUP, SIGINT, SIGUSR1, SIGUSR2}) {
        sigaction(sig, &action, nullptr);
    }
    wktest::writeAll(kReportFd, "ready\n", 6);
    for (;;) {
        pause();
    }
}
