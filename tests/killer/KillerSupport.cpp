/*
 * Gives the killer tests their child processes and their means of checking what happened. A child
 * is spawned with its report pipe on descriptor 3, its end is awaited through a pidfd, and exit
 * records are read from a pipe. The log helpers either build the exact text of an expected line or
 * cut captured lines down to signal and profile.
 */
#include "KillerSupport.h"

#include <android/log.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "Fds.h"
#include "Helpers.h"

extern char** environ;

namespace wktest {

::testing::AssertionResult waitForOpenFds(std::vector<int> fds, std::initializer_list<int> alsoOpen,
                                          std::chrono::milliseconds timeout) {
    for (int fd : alsoOpen) {
        if (fd != -1) {
            fds.push_back(fd);
        }
    }
    // Vector equality also compares order, so the expected descriptors are sorted before being
    // held against openFds().
    std::sort(fds.begin(), fds.end());
    if (waitUntil([&] { return openFds() == fds; }, timeout)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << ::testing::PrintToString(openFds()) << " against " << ::testing::PrintToString(fds);
}

pid_t spawnHelper(const std::string& name, const std::vector<std::string>& args, int reportFd) {
    HelperCommand command(name, args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (reportFd != -1) {
        posix_spawn_file_actions_adddup2(&actions, reportFd, 3);
    }
    pid_t pid = -1;
    const int result =
        posix_spawn(&pid, command.file(), &actions, nullptr, command.argv(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number, so success is judged by the result and not by errno.
    return result == 0 ? pid : -1;
}

std::vector<std::string> profileSignals(const std::vector<std::string>& texts, pid_t pid) {
    std::vector<std::string> sent;
    const std::string prefix = "kill(childPid=" + std::to_string(pid) + ", signal=";
    for (const std::string& text : texts) {
        // Requiring the profile part leaves out lines such as a refused kill. For pid 42,
        // "kill(childPid=42, signal=10); profile=FIRST" becomes "10); profile=FIRST".
        if (text.rfind(prefix, 0) == 0 && text.find("); profile=") != std::string::npos) {
            sent.push_back(text.substr(prefix.size()));
        }
    }
    return sent;
}

std::string reapedNotice(pid_t pid) {
    return "Killer got notif from Reaper; childPid=" + std::to_string(pid);
}

std::string groupLine(pid_t group, int signal, const char* profile) {
    return "kill(childGroup=" + str(group) + ", signal=" + str(signal) + "); profile=" + profile;
}

int reapWhenEnded(pid_t pid, int pidFd, bool* reaped) {
    // A pidfd turns readable when its process ends, so the waitpid below does not hang. On a
    // time-out *reaped stays untouched and the child still has to be reaped.
    if (!waitReadable(pidFd)) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    *reaped = true;
    return exitStatusOf(status);
}

int readRecord(int fd) {
    char record[4] = {0, 0, 0, 0};
    ssize_t got;
    do {
        got = read(fd, record, sizeof(record));
    } while (got < 0 && errno == EINTR);
    // End of file, a read error and an empty record all give -1, the same value as a record
    // holding "-1". The bytes "137" and a NUL give 137.
    if (got <= 0 || record[0] == '\0') {
        return -1;
    }
    return atoi(record);
}

}  // namespace wktest
