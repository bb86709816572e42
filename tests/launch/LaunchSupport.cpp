/*
 * Runs programs and forked test bodies and gathers their output and status, and puts back the
 * process-wide state that tests disturb. PATH, the working directory and the signal settings
 * belong to the whole process or thread, so the two guard classes restore them when destroyed.
 * Output is read to its end before the child is waited for, which needs the caller's write end
 * closed first.
 */
#include "LaunchSupport.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>

#include "Fds.h"

namespace wktest {

// Uses up the pipe's write end, so a pipe serves one launch. While that end stayed open here,
// readAll() would see no end of file. A status of -2 means that no child was created.
LaunchOutcome launchAndCollect(NsWardkeeper::Wardkeeper& keeper, const char* file,
                               char* const* argv, const int* dupFrom, const int* dupTo,
                               Pipe& pipe) {
    LaunchOutcome outcome;
    const int statusFd = keeper.createChild(file, argv, dupFrom, dupTo);
    pipe.write.reset();
    if (statusFd == -1) {
        outcome.status = -2;
        return outcome;
    }
    outcome.report = readAll(pipe.read.get());
    outcome.status = keeper.waitChildExitStatus();
    return outcome;
}

ScratchDirectory::ScratchDirectory(const char* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    // mkdtemp() fills in the X's in place, so it needs a writable buffer. On failure the path is
    // left empty, for the caller to check.
    const char* made = mkdtemp(&pattern[0]);
    mPath = made != nullptr ? made : "";
    const char* variable = getenv("PATH");
    mHadPath = variable != nullptr;
    mSavedPathVariable = mHadPath ? variable : "";
    char cwd[PATH_MAX];
    mSavedCwd = getcwd(cwd, sizeof(cwd)) != nullptr ? cwd : "/";
}

ScratchDirectory::~ScratchDirectory() {
    if (mHadPath) {
        setenv("PATH", mSavedPathVariable.c_str(), 1);
    } else {
        unsetenv("PATH");
    }
    // Leaves the scratch directory before it is removed below.
    if (chdir(mSavedCwd.c_str()) != 0) {
        ADD_FAILURE() << "chdir back to " << mSavedCwd;
    }
    if (!mPath.empty()) {
        const std::string remove = "rm -rf " + mPath;
        if (system(remove.c_str()) != 0) {
            ADD_FAILURE() << remove;
        }
    }
}

std::string ScratchDirectory::expand(const std::string& text) const {
    std::string expanded;
    for (char c : text) {
        expanded += c == '@' ? mPath : std::string(1, c);
    }
    return expanded;
}

bool ScratchDirectory::writeFile(const std::string& relative, const std::string& text,
                                 mode_t mode) const {
    const std::string file = mPath + "/" + relative;
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    const bool written = writeAll(fd, text);
    close(fd);
    // The mode given to open() is cut by the umask, 0755 under 027 giving 0750, and is ignored for
    // an existing file; chmod() sets it exactly.
    return written && chmod(file.c_str(), mode) == 0;
}

CallerSignals::CallerSignals(void (*handler)(int)) {
    struct sigaction handled;
    memset(&handled, 0, sizeof(handled));
    handled.sa_handler = handler;
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    if (sigaction(SIGUSR1, &handled, nullptr) != 0 || signal(SIGUSR2, SIG_IGN) == SIG_ERR ||
        pthread_sigmask(SIG_BLOCK, &interrupt, &mSavedMask) != 0) {
        abort();
    }
}

CallerSignals::~CallerSignals() {
    if (!mRestored) {
        restore();
    }
}

// Returns the mask in force until now. The two signals go to their default action, not to an
// earlier handler.
sigset_t CallerSignals::restore() {
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, &mSavedMask, &before);
    signal(SIGUSR1, SIG_DFL);
    signal(SIGUSR2, SIG_DFL);
    mRestored = true;
    return before;
}

std::map<int, std::string> parseFdReport(const std::string& report) {
    std::map<int, std::string> fds;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t space = line.find(' ');
        // A line without a space gives an empty description; a repeated descriptor keeps its last
        // line.
        fds[atoi(line.substr(0, space).c_str())] =
            space == std::string::npos ? std::string() : line.substr(space + 1);
    }
    return fds;
}

std::vector<int> fdList(std::vector<int> fds) {
    fds.push_back(-1);
    return fds;
}

ProcessOutcome runInProcess(const std::function<int()>& body) {
    Pipe out;
    // Text still buffered at the fork would be written by both processes.
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == -1) {
        abort();
    }
    if (pid == 0) {
        out.read.reset();
        if (dup2(out.write.get(), STDOUT_FILENO) != STDOUT_FILENO) {
            _exit(97);
        }
        out.write.reset();
        // Unlike _exit(), this flushes what the body printed into the pipe.
        exit(body());
    }
    out.write.reset();
    ProcessOutcome outcome;
    outcome.output = readAll(out.read.get());
    outcome.waitStatus = -1;
    while (waitpid(pid, &outcome.waitStatus, 0) == -1 && errno == EINTR) {
    }
    return outcome;
}

}  // namespace wktest
