// Child programs that every test binary offers.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Fds.h"
#include "Helpers.h"

// exit CODE
WK_TEST_HELPER(exit) {
    return argc > 0 ? atoi(argv[0]) : 0;
}

// raise SIGNAL: dies of the signal, with its default action.
WK_TEST_HELPER(raise) {
    const int sig = argc > 0 ? atoi(argv[0]) : SIGTERM;
    signal(sig, SIG_DFL);
    raise(sig);
    return 100;
}

// sleep MILLISECONDS, then exit 0.
WK_TEST_HELPER(sleep) {
    usleep(static_cast<useconds_t>(argc > 0 ? atoi(argv[0]) : 1000) * 1000);
    return 0;
}

// ignore-term-quit: ignores SIGTERM and SIGQUIT, then waits to be killed.
WK_TEST_HELPER(ignore_term_quit) {
    signal(SIGTERM, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    for (;;) {
        pause();
    }
}

// report-fds FD: writes "fd target\n" for every open descriptor to FD.
WK_TEST_HELPER(report_fds) {
    const int out = atoi(argv[0]);
    std::string report;
    for (int fd : wktest::openFds()) {
        report += std::to_string(fd) + " " + wktest::fdTarget(fd) + "\n";
    }
    wktest::writeAll(out, report);
    return 0;
}

// report-umask FD: writes the file-mode creation mask in octal to FD.
WK_TEST_HELPER(report_umask) {
    const mode_t mask = umask(0);
    char text[16];
    snprintf(text, sizeof(text), "%o", static_cast<unsigned>(mask));
    wktest::writeAll(atoi(argv[0]), text);
    return 0;
}

// report-args FD ARGS...: writes the whole argv of the process to FD, one
// argument a line, argument 0 ("--helper=report_args") excluded.
WK_TEST_HELPER(report_args) {
    std::string report;
    for (int i = 1; i < argc; ++i) {
        report += std::string(argv[i]) + "\n";
    }
    wktest::writeAll(atoi(argv[0]), report);
    return 0;
}
