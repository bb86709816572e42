/*
 * Wraps a POSIX timer that init() creates, start() arms for a single expiry and stop() disarms.
 * The methods share mTimerId, whose being null or not tells whether the timer exists: start() and
 * stop() log an error and do nothing while it is null. A failed init() sets it back to null, so
 * init() may be tried again.
 */
#include "killer/Timer.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "util/Log.h"

namespace NsWardkeeper {

namespace {

constexpr long kNanosPerMilli = 1000000L;

// Longest name shown in the message that start() logs after arming.
constexpr size_t kLoggedNameMax = 63;

}  // namespace

Timer::Timer(void (*callback)(sigval), void* callbackParam, const char* name)
    : mCallback(callback), mCallbackParam(callbackParam), mTimerId(nullptr), mName(strdup(name)) {
    if (mName == nullptr) {
        WK_ERROR("strdup(%s) failed", name);
    }
}

Timer::~Timer() {
    if (mTimerId != nullptr) {
        // Must come before the delete, because it reads the id from that memory; a failure is
        // logged and the memory is freed all the same.
        if (timer_delete(*mTimerId) != 0) {
            WK_ERROR("timer_delete() failed; errno=%d", errno);
        }
        delete mTimerId;
        mTimerId = nullptr;
    }
    free(mName);
    mName = nullptr;
}

bool Timer::init() {
    if (mTimerId != nullptr) {
        WK_FATAL("Duplicate call to Timer::init()");
    }
    mTimerId = new (std::nothrow) timer_t;
    if (mTimerId == nullptr) {
        WK_ERROR("new timer_t failed");
        return false;
    }
    struct sigevent event;
    memset(&event, 0, sizeof(event));
    event.sigev_notify = SIGEV_THREAD;
    event.sigev_value.sival_ptr = mCallbackParam;
    event.sigev_notify_function = mCallback;
    if (timer_create(CLOCK_MONOTONIC, &event, mTimerId) != 0) {
        WK_ERROR("timer_create() failed; errno=%d", errno);
        // No timer exists at this point, so a pointer left set would make the destructor delete an
        // id that was never filled in.
        delete mTimerId;
        mTimerId = nullptr;
        return false;
    }
    return true;
}

bool Timer::start(timespec timeout) {
    if (mTimerId == nullptr) {
        WK_ERROR("Invalid attempt to start uninitialized timer");
        return false;
    }
    // The expiry armed below may run at once and destroy this Timer (its
    // callback may end the owner): what the message needs is copied first.
    char name[kLoggedNameMax + 1];
    // A name of 63 or more characters fills the copy without a terminator, so the next line writes
    // one at index 63.
    strncpy(name, getName(), kLoggedNameMax);
    name[kLoggedNameMax] = '\0';

    struct itimerspec setting;
    // Leaves it_interval at zero, which makes the timer fire once and not repeat.
    memset(&setting, 0, sizeof(setting));
    setting.it_value = timeout;
    if (timer_settime(*mTimerId, 0, &setting, nullptr) != 0) {
        WK_ERROR("timer_settime failed; errno=%d", errno);
        return false;
    }
    // Uses the local copy, not getName(). A timeout of {1, 500000000} is logged as 1.500.
    WK_DEBUG("Started %s Timer (%u.%u secs)", name, static_cast<unsigned>(timeout.tv_sec),
             static_cast<unsigned>(static_cast<unsigned long>(timeout.tv_nsec) / kNanosPerMilli));
    return true;
}

void Timer::stop() {
    if (mTimerId == nullptr) {
        WK_ERROR("Invalid attempt to stop uninitialized timer");
        return;
    }
    struct itimerspec disarm;
    memset(&disarm, 0, sizeof(disarm));
    struct itimerspec previous;
    memset(&previous, 0, sizeof(previous));
    // The zero it_value disarms, and the same call stores the time left in `previous`, which is
    // zero if nothing was armed.
    if (timer_settime(*mTimerId, 0, &disarm, &previous) != 0) {
        WK_ERROR("timer_settime failed; errno=%d", errno);
        return;
    }
    WK_DEBUG("Stopped %s Timer (%u.%u secs remaining)", getName(),
             static_cast<unsigned>(previous.it_value.tv_sec),
             static_cast<unsigned>(static_cast<unsigned long>(previous.it_value.tv_nsec) /
                                   kNanosPerMilli));
}

const char* Timer::getName() const {
    return mName != nullptr ? mName : "<unnamed>";
}

}  // namespace NsWardkeeper
