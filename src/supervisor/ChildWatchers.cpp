#include "supervisor/ChildWatchers.h"

#include <errno.h>
#include <fcntl.h>

#include <utility>

#include "Wardkeeper.h"
#include "launch/FdList.h"
#include "reaper/Reaper.h"
#include "util/Log.h"

namespace NsWardkeeper {

namespace {

// Moves an end whose number is listed to the next number that is not. False,
// with errno set, when there is none.
bool placeOutside(UniqueFd* end, const ListedFds& listed) {
    while (listed.contains(end->get())) {
        UniqueFd moved(fcntl(end->get(), F_DUPFD_CLOEXEC, end->get() + 1));
        if (!moved.valid()) {
            return false;
        }
        *end = std::move(moved);
    }
    return true;
}

bool placeOutside(OwnedPipe* pipe, const ListedFds& listed) {
    return placeOutside(&pipe->read, listed) && placeOutside(&pipe->write, listed);
}

}  // namespace

bool ListedFds::contains(int fd) const {
    return (dupFrom != nullptr && launch::listed(dupFrom, fd)) ||
           (dupTo != nullptr && launch::listed(dupTo, fd));
}

bool makeChildWatchers(ChildWatchers* watchers, const ListedFds& listed) {
    // The texts name pipe() and dup(), fixed; the calls are pipe2() and
    // fcntl(F_DUPFD_CLOEXEC).
    ChildWatchers made;
    if (!makePipe(&made.user) || !placeOutside(&made.user, listed)) {
        WK_ERROR("pipe() failed; errno=%d", errno);
        return false;
    }
    WK_VERBOSE("userFromReaperFd=%d", made.user.read.get());
    WK_VERBOSE("reaperToUserFd=%d", made.user.write.get());

    made.killerToUser.reset(fcntl(made.user.write.get(), F_DUPFD_CLOEXEC, 0));
    if (!made.killerToUser.valid() || !placeOutside(&made.killerToUser, listed)) {
        WK_ERROR("dup() failed; errno=%d", errno);
        return false;
    }
    WK_VERBOSE("killerToUserFd=%d", made.killerToUser.get());

    if (!makePipe(&made.killer) || !placeOutside(&made.killer, listed)) {
        WK_ERROR("pipe() failed; errno=%d", errno);
        return false;
    }
    WK_VERBOSE("killerFromReaperFd=%d", made.killer.read.get());
    WK_VERBOSE("reaperToKillerFd=%d", made.killer.write.get());

    const int flags = fcntl(made.killer.read.get(), F_GETFL);
    if (flags < 0 || fcntl(made.killer.read.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
        return false;
    }
    *watchers = std::move(made);
    return true;
}

bool Wardkeeper::startChildWatchers(int childPid, ChildWatchers* watchers) {
    // Both write ends belong to the Reaper side from here on, even on failure;
    // on failure the rest close as `watchers` goes.
    if (!Reaper::start(childPid, watchers->user.write.release(),
                       watchers->killer.write.release())) {
        return false;
    }
    mKillerToUserFd = watchers->killerToUser.release();
    mUserFromReaperFd = watchers->user.read.release();
    mKillerFromReaperFd = watchers->killer.read.release();
    return true;
}

}  // namespace NsWardkeeper
