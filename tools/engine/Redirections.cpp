/*
 * Works out which descriptor goes to each place in the program and records it as two parallel
 * lists, the source in mDupFrom and the target at the same index in mDupTo.
 * guardStandardDescriptors() notes which of 0, 1 and 2 were closed, and prepare() uses that note
 * to decide which pairs to leave out. Files opened on the way belong to mOpened and are closed by
 * the destructor, so the object must live until the launch has used the lists.
 */
#include "Redirections.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "Engine.h"
#include "InheritedDescriptors.h"

namespace engine {

Redirections::~Redirections() {
    for (int fd : mOpened) {
        close(fd);
    }
}

void Redirections::guardStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            mStandardClosed[fd] = true;
            // The lowest free descriptor is this one.
            const int plug = open("/dev/null", O_RDWR | O_CLOEXEC);
            // Normally the plug equals fd and stays open to hold the place. A failed open gives -1
            // and is passed over.
            if (plug > fd) {
                close(plug);
            }
        }
    }
}

bool Redirections::openFile(const char* path, int flags, const char* option, int* fd,
                            std::string* error) {
    int opened;
    // Opening a FIFO can block until its other end is opened, and a signal handler may interrupt
    // that wait.
    do {
        opened = open(path, flags | O_CLOEXEC | O_NOCTTY, 0666);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        *error = std::string("cannot open '") + path + "' for " + option + ": " + strerror(errno);
        return false;
    }
    if (opened <= 2) {
        // Takes the lowest free descriptor from 3 up. A plain dup would lose the close-on-exec
        // flag, and errno is saved because close() may change it.
        const int moved = fcntl(opened, F_DUPFD_CLOEXEC, 3);
        const int savedErrno = errno;
        close(opened);
        if (moved < 0) {
            *error = std::string("cannot open '") + path + "' for " + option + ": " +
                     strerror(savedErrno);
            return false;
        }
        opened = moved;
    }
    mOpened.push_back(opened);
    *fd = opened;
    return true;
}

bool Redirections::prepare(const RunSettings& settings, std::string* error) {
    std::vector<int> kept;
    std::vector<int> asked = settings.keepFds;
    if (settings.mode == RunSettings::Mode::TimeoutTool) {
        const std::vector<int> inherited = inheritedDescriptors();
        asked.insert(asked.end(), inherited.begin(), inherited.end());
    }
    // This check comes before any file is opened: otherwise a file that openFile() had just put on
    // 3 would make "--keep-fd 3" look valid.
    for (int fd : asked) {
        if (fd <= 2 || std::find(kept.begin(), kept.end(), fd) != kept.end()) {
            continue;  // passed on anyway
        }
        if (fcntl(fd, F_GETFD) < 0) {
            *error = "--keep-fd " + std::to_string(fd) + ": descriptor " + std::to_string(fd) +
                     " is not open";
            return false;
        }
        kept.push_back(fd);
    }

    int sources[3] = {0, 1, 2};
    if (settings.stdinPath != nullptr &&
        !openFile(settings.stdinPath, O_RDONLY, "--stdin", &sources[0], error)) {
        return false;
    }
    if (settings.stdoutPath != nullptr &&
        !openFile(settings.stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, "--stdout", &sources[1],
                  error)) {
        return false;
    }
    if (settings.stderrPath != nullptr) {
        if (settings.stdoutPath != nullptr &&
            strcmp(settings.stdoutPath, settings.stderrPath) == 0) {
            // One open file means one shared offset, so output and errors follow each other
            // instead of overwriting.
            sources[2] = sources[1];
        } else if (!openFile(settings.stderrPath, O_WRONLY | O_CREAT | O_TRUNC, "--stderr",
                             &sources[2], error)) {
            return false;
        }
    }

    // The launch applies the pairs in order. Every source is a file above 2,
    // a standard descriptor onto itself, or a kept one onto itself, and no
    // target is a later pair's source: no pair undoes another.
    mDupFrom.clear();
    mDupTo.clear();
    for (int target = 0; target <= 2; ++target) {
        // Without a pair, the /dev/null plug is not handed on. With 0 closed at the start,
        // --stdout opened on 3 and 7 kept, the lists are {3, 2, 7, -1} and {1, 2, 7, -1}.
        if (sources[target] == target && mStandardClosed[target]) {
            continue;
        }
        mDupFrom.push_back(sources[target]);
        mDupTo.push_back(target);
    }
    for (int fd : kept) {
        mDupFrom.push_back(fd);
        mDupTo.push_back(fd);
    }
    mDupFrom.push_back(-1);
    mDupTo.push_back(-1);
    return true;
}

// Needs a successful prepare() first, since the loop stops only at the -1 that it appends. Kept
// descriptors are above 2, so at most one pair has target 1.
int Redirections::standardOutput() const {
    for (size_t i = 0; mDupTo[i] != -1; ++i) {
        if (mDupTo[i] == 1) {
            return mDupFrom[i];
        }
    }
    return -1;
}

// Changes nothing when the program starts without standard output. The descriptor is not added to
// mOpened, so closing it stays with the caller.
void Redirections::replaceStandardOutput(int fd) {
    for (size_t i = 0; mDupTo[i] != -1; ++i) {
        if (mDupTo[i] == 1) {
            mDupFrom[i] = fd;
        }
    }
}

}  // namespace engine
