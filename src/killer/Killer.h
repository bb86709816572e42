// Carries out one kill request: signals a child along a list of kill
// profiles, a timer expiry apart, until the Reaper reports the child reaped or
// the profiles run out.
#ifndef WARDKEEP_SRC_KILLER_KILLER_H
#define WARDKEEP_SRC_KILLER_KILLER_H

#include <signal.h>
#include <sys/types.h>
#include <time.h>

#include "Wardkeeper.h"
#include "killer/Timer.h"
#include "util/List.h"

namespace NsWardkeeper {

// SOFT (SIGTERM), HARD (SIGQUIT), FINAL (SIGKILL), 2 s apart, and the
// terminator. Read-only; Wardkeeper::killChild() copies it before use.
extern const KILL_PROFILE_T kDefaultKillProfiles[4];

// Always on the heap. From kill() on it owns itself, both descriptors, its
// list and its timer; whichever thread sees its end destroys it. While it
// waits for an expiry nothing but its armed timer refers to it.
class Killer {
  public:
    // One step of the escalation, copied from a KILL_PROFILE_T.
    class KillProfile : public ListNode {
      public:
        // Copies `name`, which must not be null; a failed copy is logged and
        // the profile works without a name.
        KillProfile(const char* name, int signal, timespec timeout);
        ~KillProfile() override;

        // The name copy, or "<unnamed>".
        const char* getName() const;

        char* mName;
        int mSignal;
        timespec mTimeout;
    };

    // Creates and starts a Killer for `childPid`, or ends it at once when
    // there is nothing to do. Owns both descriptors from the call on, on
    // every path. `profiles` is copied before the call returns.
    static void kill(int childPid, const KILL_PROFILE_T* profiles, int killerFromReaperFd,
                     int killerToUserFd);

    // Stores the values; makes no system call.
    Killer(int childPid, int killerFromReaperFd, int killerToUserFd);
    // Closes the descriptors, deletes the list, sends SIGKILL unless the child
    // was seen dead or the escalation ended on a zero time-out, deletes the
    // timer.
    ~Killer();

    Killer(const Killer&) = delete;
    Killer& operator=(const Killer&) = delete;

    // Opens a pidfd for the child, so that no signal can reach another
    // process that later gets the child's id. Call before the first
    // isChildDead(). Sets mChildDead when no process has the child's id.
    void openChildPidFd();
    // Builds the list and acts on the first profile. True when the Killer has
    // finished and the caller must destroy it; false when its timer owns it.
    bool start(const KILL_PROFILE_T* profiles);
    // One expiry's work. Result as for start().
    bool resume();
    // Polls the reaper-to-killer pipe once: true when the child was reaped
    // (or the pipe cannot be read).
    bool isChildDead();

  private:
    friend class KillerTestPeer;

    // Takes the head profile, arms the timer for it and sends its signal.
    bool actOnHeadProfile();

    pid_t mChildPid;
    List* mProfileList;  // the profiles still to act on, in order
    int mKillerFromReaperFd;
    int mKillerToUserFd;
    Timer mTimer;
    bool mChildDead;
    int mChildPidFd;           // -1: signals go through kill()
    bool mEscalationFinished;  // a zero time-out ended it: no teardown SIGKILL
};

// The timer's callback, on a killer timer thread; sival_ptr is the Killer.
void killerThread(sigval value);

}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_KILLER_KILLER_H
