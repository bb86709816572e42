// Carries out one kill request: signals a child along a list of kill
// profiles, waiting out each profile's time-out on a thread of its own, until
// the Reaper reports the child reaped or the profiles run out.
#ifndef WARDKEEP_SRC_KILLER_KILLER_H
#define WARDKEEP_SRC_KILLER_KILLER_H

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>

#include <memory>

#include "Wardkeeper.h"
#include "killer/DefaultKillProfiles.h"
#include "util/List.h"

namespace NsWardkeeper {

// Always on the heap. From kill() on it owns itself, both descriptors and its
// list; once its thread exists, the thread owns it and destroys it at the
// end. Everything the escalation needs (the list, the thread) exists before
// the first signal is sent, so nothing can be missing at a later step.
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
        // A signal kill() can send (0 included) and a valid relative time-out.
        bool isUsable() const;

        char* mName;
        int mSignal;
        timespec mTimeout;
    };

    // Creates and starts a Killer for `childPid`, or ends it at once when
    // there is nothing to do. `childPidFd` is the child's pidfd (-1: signals
    // go through kill()); `childGroup` the process group the child leads, to
    // be signalled with it and for as long as it has live members (0: none).
    // Owns the pidfd and both descriptors from the call on, on every path.
    // `profiles` is copied before the call returns.
    static void kill(int childPid, int childPidFd, pid_t childGroup, const KILL_PROFILE_T* profiles,
                     int killerFromReaperFd, int killerToUserFd);

    // Stores the values; makes no system call.
    Killer(int childPid, int childPidFd, pid_t childGroup, int killerFromReaperFd,
           int killerToUserFd);
    // Closes the descriptors, deletes the list, sends SIGKILL (to the child
    // unless it was seen dead, to the group if it has members left) unless
    // the escalation ended on a zero time-out.
    ~Killer();

    Killer(const Killer&) = delete;
    Killer& operator=(const Killer&) = delete;

    // Who owns the Killer once start() has returned.
    enum class Owner {
        kCaller,  // it has finished: the caller destroys it
        kThread,  // its thread runs the rest and destroys it (it may be gone)
    };
    // Builds the list, starts the Killer's thread and acts on the first
    // profile, on the caller's thread.
    Owner start(const KILL_PROFILE_T* profiles);
    // The rest of the escalation, on the Killer's thread: each step is waited
    // out (until its deadline or the Reaper's end of file), then the next
    // profile is acted on. Returns when the Killer has finished.
    void run();
    // Polls the reaper-to-killer pipe once (unless the child was seen dead
    // already): true when the child was reaped (or the pipe cannot be read).
    bool isChildDead();
    // Nothing is left to kill: the child was reaped and its group, if it has
    // one, has no live member (ended members that nobody reaps do not count).
    bool isFinished();

  private:
    friend class KillerTestPeer;
    friend void* killerThread(void* params);

    bool buildProfileList(const KILL_PROFILE_T* profiles);
    // A detached thread (on the library's small stack) that runs run() once
    // the caller lets go of mHandOff.
    bool startThread();
    // Makes the head profile the current step: its deadline, its signal.
    // True when the escalation ends with it.
    bool actOnHeadProfile();
    // Until mDeadline has passed or the Reaper has closed its end (and the
    // child's group, if it has one, has no live member).
    void waitForStepEnd() const;
    // The one place that signals the child on a step: through the pidfd, or
    // by id while the Reaper holds its end of the pipe (the child is not
    // reaped) where the pidfd is missing or refused.
    void sendSignal(int signal);
    // What a child not seen reaped is doing at the end of the last step.
    enum class ChildEnd {
        kLiving,  // or nothing tells
        kEnding,  // ended (a zombie) or its exit under way
        kReaped,  // reaped, the Reaper's end still open
    };
    ChildEnd childEnd() const;
    // The give-up comes only for a child that lives on: for one that is
    // ending the Reaper is waited for, however long it takes; for one just
    // reaped, `stepTimeout` once more at most.
    void awaitReaperAfterLastStep(const timespec& stepTimeout) const;
    // Until the Reaper closes its end of the pipe, or `limit` (null: none)
    // has passed.
    void waitForReaper(const timespec* limit) const;

    pid_t mChildPid;
    std::unique_ptr<List> mProfileList;  // the current profile first, then those to come
    int mKillerFromReaperFd;
    int mKillerToUserFd;
    bool mChildDead;
    int mChildPidFd;           // -1: signals go through kill()
    pid_t mChildGroup;         // 0: none
    bool mEscalationFinished;  // a zero time-out ended it: no teardown SIGKILL
    bool mPidFdRefusalWarned;  // the WARN for a refused pidfd_send_signal is out
    timespec mDeadline;        // end of the current step, CLOCK_MONOTONIC
    // Held by the caller's thread from the thread's creation until the first
    // signal is out: the new thread touches nothing of the Killer before.
    pthread_mutex_t mHandOff;
};

// Entry of the Killer's thread; `params` is the Killer, which it destroys.
void* killerThread(void* params);

}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_KILLER_KILLER_H
