/*
 * Prints log messages through the stderr stream and can point descriptor 2 elsewhere: the
 * constructor keeps a duplicate of the old target, which the destructor puts back and closes.
 */
#include "Stderr.h"

#include <android/log.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace wktest {

void logToStderr() {
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    __android_log_set_logger([](const __android_logger_data* data, const char* message) {
        fprintf(stderr, "LOGGED prio=%d tag=%s text=%s\n", data->priority,
                data->tag != nullptr ? data->tag : "", message);
    });
}

StderrRedirect::StderrRedirect() : StderrRedirect(-1) {}

StderrRedirect::StderrRedirect(int fd) {
    fflush(stderr);
    mSaved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    const int target = fd != -1 ? fd : open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (mSaved == -1 || target == -1 || dup2(target, STDERR_FILENO) != STDERR_FILENO) {
        abort();
    }
    // The copy on descriptor 2 keeps /dev/null open; a descriptor passed in stays the caller's to
    // close.
    if (fd == -1) {
        close(target);
    }
}

StderrRedirect::~StderrRedirect() {
    fflush(stderr);
    dup2(mSaved, STDERR_FILENO);
    close(mSaved);
    clearerr(stderr);
}

}  // namespace wktest
