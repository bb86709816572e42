// One detached thread per child: waits for it, reports its exit status as a
// record, reaps it, then closes the two write ends it was given.
#ifndef WARDKEEP_SRC_REAPER_REAPER_H
#define WARDKEEP_SRC_REAPER_REAPER_H

#include <signal.h>

namespace NsWardkeeper {

class Reaper {
  public:
    // Stores the three values; nothing else.
    Reaper(int childPid, int reaperToUserFd, int reaperToKillerFd);
    // Closes the user notification write end, then the reaper-to-killer one.
    ~Reaper();

    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;

    // Owns both descriptors from the call on. True: a detached thread runs and
    // owns the Reaper and both descriptors. False: no thread runs and both
    // descriptors have been closed, each once.
    static bool start(int childPid, int reaperToUserFd, int reaperToKillerFd);

    // Waits for the child to end, writes its exit status to reaperToUserFd,
    // then reaps it.
    void run();

    // The wait status that waitpid would report for what waitid reported.
    static int waitStatusOf(const siginfo_t& info);
    // The exit status for a wait status: the exit code, 128 + signal (core
    // flag dropped), or -1 for a stopped/continued layout.
    static int exitStatusOf(int waitStatus);
    // Logs what a wait status says about `childPid`, as reaped.
    static void logReap(int childPid, int waitStatus);

  private:
    // The child's wait status without reaping it; false (logged) when there
    // is none.
    bool waitForEnd(int* waitStatus) const;
    // Reaps the child whose end waitForEnd() saw.
    void reap() const;

    int mChildPid;
    int mReaperToUserFd;
    int mReaperToKillerFd;
};

// Thread entry; `params` is the Reaper, which the thread destroys. Never
// returns: it ends its thread.
void* reaperThread(void* params);

}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_REAPER_REAPER_H
