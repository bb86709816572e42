// The library and the two floors behind the common launcher interface.
#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "Launcher.h"
#include "Wardkeeper.h"

#ifndef __NR_close_range
// These calls go through syscall(), so no libc wrapper is needed, but the running kernel must
// still support them.
#define __NR_close_range 436
#endif
#ifndef CLOSE_RANGE_UNSHARE
#define CLOSE_RANGE_UNSHARE (1U << 1)
#endif
#ifndef __NR_pidfd_open
#define __NR_pidfd_open 434
#endif

extern char** environ;

namespace wkbench {

// Reads the same clock as the stamps written by child.c, so times from the two processes can be
// subtracted directly. 2 s and 5 ns give 2000000005.
long long nowNanos() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

namespace {

// Folds a waitpid status into one number: exit code 3 gives 3, death by SIGKILL (9) gives 137. A
// program that itself exits with 137 looks the same as the latter.
int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        return WEXITSTATUS(waitStatus);
    }
    if (WIFSIGNALED(waitStatus)) {
        return 128 + WTERMSIG(waitStatus);
    }
    return -1;
}

// Collects the child, which frees its pid, so it may succeed once per child. A waitpid interrupted
// by a signal handler is repeated; another error, such as ECHILD for a child already collected,
// gives -1.
int reap(pid_t pid) {
    int waitStatus = 0;
    while (waitpid(pid, &waitStatus, 0) == -1) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return statusOf(waitStatus);
}

// ---------------------------------------------------------------------------

class LibraryChild : public Launched {
  public:
    NsWardkeeper::Wardkeeper keeper;
};

class LibraryLauncher : public Launcher {
  public:
    const char* name() const override { return "wardkeep"; }
    const char* otherFds() const override { return "closed"; }

    std::unique_ptr<Launched> launch(const LaunchRequest& request) override {
        static const int kKeepStd[] = {0, 1, 2, -1};
        // dupTo is the keep list as well: 3 receives the passed descriptor.
        static const int kKeepPassed[] = {3, 0, 1, 2, -1};
        const int dupFrom[] = {request.passFd, -1};
        std::unique_ptr<LibraryChild> child(new LibraryChild);
        const int fd =
            request.passFd >= 0
                ? child->keeper.createChild(request.path, request.argv, dupFrom, kKeepPassed)
                : child->keeper.createChild(request.path, request.argv, nullptr, kKeepStd);
        if (fd == -1) {
            return nullptr;
        }
        return child;
    }

    int wait(Launched& launched, long long* readyAt) override {
        auto& child = static_cast<LibraryChild&>(launched);
        // The time is taken between watching and collecting, so it leaves out the cost of fetching
        // the status. Without readyAt the watch step is skipped.
        if (readyAt != nullptr) {
            if (!child.keeper.watchChild()) {
                return -1;
            }
            *readyAt = nowNanos();
        }
        return child.keeper.waitChildExitStatus();
    }
};

// ---------------------------------------------------------------------------

class PidChild : public Launched {
  public:
    explicit PidChild(pid_t childPid) : pid(childPid) {}
    // Destroying the handle neither kills nor collects the child, so each successful launch needs
    // a matching wait().
    pid_t pid;
};

class ForkFloor : public Launcher {
  public:
    explicit ForkFloor(bool pollPidfd) : mPollPidfd(pollPidfd) {}
    const char* name() const override { return mPollPidfd ? "fork floor, pidfd" : "fork floor"; }
    const char* otherFds() const override { return "closed"; }
    bool copiesCallerMemory() const override { return true; }

    std::unique_ptr<Launched> launch(const LaunchRequest& request) override {
        const pid_t pid = fork();
        if (pid == -1) {
            return nullptr;
        }
        // The child leaves by execve or _exit, which, unlike exit, does not flush stdio buffers
        // copied from the caller. launch() has its pid by then, so a failure in here shows up only
        // in wait(), as status 127.
        if (pid == 0) {
            unsigned first = 3;
            if (request.passFd >= 0) {
                // With passFd 12, dup2 puts a copy at 3 without the close-on-exec flag, and the
                // close_range from 4 up then removes the original.
                if (request.passFd != 3 && dup2(request.passFd, 3) == -1) {
                    _exit(127);
                }
                first = 4;
            }
            syscall(__NR_close_range, first, ~0U, 0U);
            execve(request.path, request.argv, environ);
            _exit(127);
        }
        return std::unique_ptr<Launched>(new PidChild(pid));
    }

    int wait(Launched& launched, long long* readyAt) override {
        const pid_t pid = static_cast<PidChild&>(launched).pid;
        // An ended child keeps its pid until it is collected, so the pidfd must be opened before
        // reap(). It turns readable when the child ends, and readyAt is taken before the status is
        // collected.
        if (mPollPidfd) {
            const int pidfd = static_cast<int>(syscall(__NR_pidfd_open, pid, 0));
            if (pidfd == -1) {
                return -1;
            }
            struct pollfd watched = {pidfd, POLLIN, 0};
            while (poll(&watched, 1, -1) == -1 && errno == EINTR) {
            }
            if (readyAt != nullptr) {
                *readyAt = nowNanos();
            }
            close(pidfd);
            return reap(pid);
        }
        const int status = reap(pid);
        if (readyAt != nullptr) {
            *readyAt = nowNanos();
        }
        return status;
    }

  private:
    bool mPollPidfd;
};

// ---------------------------------------------------------------------------

class PosixSpawn : public Launcher {
  public:
    const char* name() const override { return "posix_spawn"; }
    const char* otherFds() const override { return "closed"; }

    std::unique_ptr<Launched> launch(const LaunchRequest& request) override {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int first = 3;
        if (request.passFd >= 0) {
            // File actions run in the order they were added. The copy to 3 has to come before the
            // closing from 4 up, which would otherwise close passFd first.
            posix_spawn_file_actions_adddup2(&actions, request.passFd, 3);
            first = 4;
        }
        posix_spawn_file_actions_addclosefrom_np(&actions, first);
        pid_t pid = -1;
        const int error = posix_spawn(&pid, request.path, &actions, nullptr, request.argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            return nullptr;
        }
        return std::unique_ptr<Launched>(new PidChild(pid));
    }

    int wait(Launched& launched, long long* readyAt) override {
        const int status = reap(static_cast<PidChild&>(launched).pid);
        if (readyAt != nullptr) {
            *readyAt = nowNanos();
        }
        return status;
    }
};

// ---------------------------------------------------------------------------

struct CloneArgs {
    // Points at the caller's request, and the struct itself sits on the caller's stack. Both stay
    // valid because CLONE_VFORK suspends the caller until the child has reached execve or _exit.
    const LaunchRequest* request;
    bool shareTable;
};

// Runs on the caller's memory until execve: raw calls only.
int cloneChild(void* param) {
    const CloneArgs& args = *static_cast<const CloneArgs*>(param);
    const int passFd = args.request->passFd;
    if (args.shareTable) {
        // The table is the caller's until this call makes a private copy of
        // the descriptors below `keepBelow` only.
        const unsigned keepBelow = passFd >= 3 ? static_cast<unsigned>(passFd) + 1 : 3U;
        // With passFd 12, keepBelow is 13, so the private table holds at most 0 to 12. This must
        // succeed before the dup2 and the closing below, which would otherwise act on the caller's
        // own table; hence the exit, with 126 to tell it from the other failures.
        if (syscall(__NR_close_range, keepBelow, ~0U, CLOSE_RANGE_UNSHARE) != 0) {
            _exit(126);
        }
    }
    unsigned first = 3;
    if (passFd >= 0) {
        if (dup2(passFd, 3) == -1) {
            _exit(127);
        }
        first = 4;
    }
    // After the unshare, at most the descriptors from 4 to passFd are left to close here. Without
    // CLONE_FILES the table is a full copy, and this call does all the closing.
    syscall(__NR_close_range, first, ~0U, 0U);
    execve(args.request->path, args.request->argv, environ);
    _exit(127);
}

class CloneFloor : public Launcher {
  public:
    explicit CloneFloor(bool shareTable) : mShareTable(shareTable) {}
    const char* name() const override {
        return mShareTable ? "clone floor, CLONE_FILES" : "clone floor";
    }
    const char* otherFds() const override { return "closed"; }

    // One stack, so one launching thread at a time (the caller waits, by
    // CLONE_VFORK, until the child has left it). Not thread_local: that would
    // give every thread of the process, each reaper included, 64 KiB more of
    // zeroed TLS.
    std::unique_ptr<Launched> launch(const LaunchRequest& request) override {
        CloneArgs args = {&request, mShareTable};
        // SIGCHLD is the signal sent when the child ends, and it lets the plain waitpid in reap()
        // find the child. CLONE_VM shares the caller's memory, so copiesCallerMemory() keeps its
        // default of false.
        const int flags = CLONE_VM | CLONE_VFORK | SIGCHLD | (mShareTable ? CLONE_FILES : 0);
        // The stack grows downwards, so clone gets its high end, rounded down to a multiple of 16:
        // an address ending in 0x8 moves down by 8.
        char* top = mStack.data() + mStack.size();
        top -= reinterpret_cast<uintptr_t>(top) % 16;
        const pid_t pid = clone(cloneChild, top, flags, &args);
        if (pid == -1) {
            return nullptr;
        }
        return std::unique_ptr<Launched>(new PidChild(pid));
    }

    int wait(Launched& launched, long long* readyAt) override {
        const int status = reap(static_cast<PidChild&>(launched).pid);
        if (readyAt != nullptr) {
            *readyAt = nowNanos();
        }
        return status;
    }

  private:
    bool mShareTable;
    // Allocated with the launcher and reused by each launch, so no launch pays for the allocation.
    std::vector<char> mStack = std::vector<char>(64 * 1024);
};

}  // namespace

std::unique_ptr<Launcher> makeCloneFloor(bool shareTable) {
    return std::unique_ptr<Launcher>(new CloneFloor(shareTable));
}

std::unique_ptr<Launcher> makeLibraryLauncher() {
    return std::unique_ptr<Launcher>(new LibraryLauncher);
}

// pollPidfd changes the name and how wait() learns of the end; both variants launch alike.
std::unique_ptr<Launcher> makeForkFloor(bool pollPidfd) {
    return std::unique_ptr<Launcher>(new ForkFloor(pollPidfd));
}

std::unique_ptr<Launcher> makePosixSpawn() {
    return std::unique_ptr<Launcher>(new PosixSpawn);
}

}  // namespace wkbench
