// One way of starting a program and getting its exit status: the library, the
// floors it is measured against, and the optional contenders all look alike
// to the scenarios.
#ifndef WARDKEEP_BENCH_SUITE_LAUNCHER_H
#define WARDKEEP_BENCH_SUITE_LAUNCHER_H

#include <sys/types.h>

#include <memory>
#include <vector>

namespace wkbench {

struct LaunchRequest {
    const char* path;  // absolute, so that no method searches PATH
    char* const* argv;
    int passFd = -1;  // when set, the child gets it as descriptor 3
};

// A launched child, until its status has been collected.
class Launched {
  public:
    virtual ~Launched() = default;
};

class Launcher {
  public:
    virtual ~Launcher() = default;
    virtual const char* name() const = 0;
    // What the child gets of the caller's other descriptors.
    virtual const char* otherFds() const = 0;

    // True when a launch copies the caller's memory (a fork): its pages are
    // then write-protected, and the caller's next writes take faults, which
    // a launch measured right after it would pay.
    virtual bool copiesCallerMemory() const { return false; }

    // False when launches from several threads at once can block each other
    // (see the contender's own note).
    virtual bool launchesFromManyThreads() const { return true; }

    // Per-thread state (an event loop), for the threads that launch.
    virtual void threadBegin() {}
    virtual void threadEnd() {}

    // Null when the child could not be started.
    virtual std::unique_ptr<Launched> launch(const LaunchRequest& request) = 0;
    // Blocks until the child has ended; returns its exit status (the code, or
    // 128 + signal), -1 when none could be had. `readyAt` (may be null) gets
    // the monotonic time in nanoseconds at which the end was first known.
    virtual int wait(Launched& child, long long* readyAt) = 0;
};

using LauncherList = std::vector<std::unique_ptr<Launcher>>;

long long nowNanos();

// The library and the floors, always built.
std::unique_ptr<Launcher> makeLibraryLauncher();
// fork, then in the child one close_range of every descriptor above the
// standard ones (and above 3 when one is passed), execve; waitpid, or a pidfd
// polled until readable and then waitpid.
std::unique_ptr<Launcher> makeForkFloor(bool pollPidfd);
// posix_spawn with a closefrom file action (the same closing), waitpid.
std::unique_ptr<Launcher> makePosixSpawn();
// clone(CLONE_VM | CLONE_VFORK), the same closing, execve, waitpid: the floor
// of a clone-based design. With `shareTable`, CLONE_FILES as well, and the
// child's close_range unshares the table keeping only what it needs
// (CLOSE_RANGE_UNSHARE), so that the caller's other descriptors are neither
// copied nor closed one by one.
std::unique_ptr<Launcher> makeCloneFloor(bool shareTable);

// The optional contenders that this build found, in a fixed order, each run
// once so that it has set up what it sets up once.
void addContenders(LauncherList* list);
// Their names and versions, for the record.
const char* contendersFound();

}  // namespace wkbench

#endif  // WARDKEEP_BENCH_SUITE_LAUNCHER_H
