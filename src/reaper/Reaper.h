// One detached thread per child: waits for it, reports its exit status as a
// record, then closes the two write ends it was given.
#ifndef WARDKEEP_SRC_REAPER_REAPER_H
#define WARDKEEP_SRC_REAPER_REAPER_H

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

    // Waits for the child, then writes its exit status to reaperToUserFd.
    void run();

    // The exit status for what waitpid reported about `childPid`: the exit
    // code, 128 + signal (core flag dropped), or -1 for a stopped/continued
    // layout. Logs what it found.
    static int exitStatusFromWaitStatus(int childPid, int waitStatus);

  private:
    int mChildPid;
    int mReaperToUserFd;
    int mReaperToKillerFd;
};

// Thread entry; `params` is the Reaper, which the thread destroys. Never
// returns: it ends its thread.
void* reaperThread(void* params);

}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_REAPER_REAPER_H
