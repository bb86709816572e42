// Reaches the supervisor's private fields and internal operations for tests.
#ifndef WARDKEEP_TESTS_SUPPORT_WARDKEEPERTESTPEER_H
#define WARDKEEP_TESTS_SUPPORT_WARDKEEPERTESTPEER_H

#include "Wardkeeper.h"
#include "supervisor/ChildWatchers.h"

namespace NsWardkeeper {

// Gives tests static access to a Wardkeeper's private state; the peer holds nothing itself, so
// each call acts on the instance passed in. The child's pid and the descriptors come back as
// references, so a test can replace them in place, while the settings come back by value and can
// only be read. The environment and working directory are the object's own pointers, not copies of
// what they point to. The remaining functions forward to private operations.
class WardkeeperTestPeer {
  public:
    static pid_t& childPid(Wardkeeper& w) { return w.mChildPid; }
    static int& killerFromReaperFd(Wardkeeper& w) { return w.mKillerFromReaperFd; }
    static int& userFromReaperFd(Wardkeeper& w) { return w.mUserFromReaperFd; }
    static int& killerToUserFd(Wardkeeper& w) { return w.mKillerToUserFd; }
    static bool setUmaskFlag(const Wardkeeper& w) { return w.mSetUmask; }
    static mode_t umaskValue(const Wardkeeper& w) { return w.mUmask; }
    static int parentDeathSignal(const Wardkeeper& w) { return w.mParentDeathSignal; }
    static bool newProcessGroup(const Wardkeeper& w) { return w.mNewProcessGroup; }
    static int& childPidFd(Wardkeeper& w) { return w.mChildPidFd; }
    static char* const* environment(const Wardkeeper& w) { return w.mEnvironment; }
    static const char* workingDirectory(const Wardkeeper& w) { return w.mWorkingDirectory; }
    static uint64_t defaultSignals(const Wardkeeper& w) { return w.mDefaultSignals; }

    // The child's pipes and Reaper at once, for a child the test made itself.
    static bool setupChildWatchers(Wardkeeper& w, int childPid) {
        ChildWatchers watchers;
        // The watchers are started only if making them succeeded, so false can mean that either
        // step failed.
        return makeChildWatchers(&watchers, ListedFds{nullptr, nullptr}) &&
               w.startChildWatchers(childPid, &watchers);
    }
    static char** buildArgv(const Wardkeeper& w, const char* argv0, const char* params) {
        return w.buildArgv(argv0, params);
    }
    static void freeArgv(const Wardkeeper& w, char** argv) { w.freeArgv(argv); }
};

}  // namespace NsWardkeeper

#endif  // WARDKEEP_TESTS_SUPPORT_WARDKEEPERTESTPEER_H
