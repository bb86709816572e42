// A one-shot POSIX timer on the monotonic clock whose expiry runs a callback
// on a thread of its own (SIGEV_THREAD).
#ifndef WARDKEEP_SRC_KILLER_TIMER_H
#define WARDKEEP_SRC_KILLER_TIMER_H

#include <signal.h>
#include <time.h>

namespace NsWardkeeper {

// Order of use: construct, init() once, start()/stop() at will, destroy; the
// owner keeps these from running at the same time. The callback may call
// start() on its own Timer, and may destroy the Timer (through its owner)
// while it runs on the notification thread.
class Timer {
  public:
    // Records the callback, its parameter (handed over as sival_ptr) and a
    // copy of `name`, which must not be null. Creates no timer.
    Timer(void (*callback)(sigval), void* callbackParam, const char* name);
    // Deletes the POSIX timer, if one was created (a pending expiry never
    // runs), and releases the name copy.
    ~Timer();

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Creates the POSIX timer. True on success; false leaves the Timer
    // uninitialized. A second call ends the process.
    bool init();
    // Arms one expiry `timeout` from now, replacing a pending one; {0, 0}
    // disarms and still succeeds. Once it has armed, the call touches the
    // Timer no more: the expiry may already have destroyed it.
    bool start(timespec timeout);
    // Disarms, and logs the time that was left.
    void stop();
    // The name copy, or "<unnamed>" when the copy could not be made.
    const char* getName() const;

  private:
    void (*mCallback)(sigval);
    void* mCallbackParam;
    timer_t* mTimerId;  // null exactly while uninitialized
    char* mName;
};

}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_KILLER_TIMER_H
