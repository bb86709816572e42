// The five descriptors of a child's two notification pipes, made before the
// child starts: a launch that cannot have them fails before any program runs.
#ifndef WARDKEEP_SRC_SUPERVISOR_CHILDWATCHERS_H
#define WARDKEEP_SRC_SUPERVISOR_CHILDWATCHERS_H

#include "util/OwnedPipe.h"
#include "util/UniqueFd.h"

namespace NsWardkeeper {

// Destroyed, the members close what they still hold in the required order:
// killerFromReaper, reaperToKiller, killerToUser, userFromReaper,
// reaperToUser.
struct ChildWatchers {
    OwnedPipe user;  // reaperToUser, userFromReaper
    UniqueFd killerToUser;
    OwnedPipe killer;  // reaperToKiller, killerFromReaper (non-blocking)
};

// Descriptor numbers that the lists of a launch name (each list ends with -1;
// null is empty). The child keeps or fills those numbers, so none of the
// watchers may have one: a kept number that was not open in the caller would
// otherwise reach the program as a watcher's pipe end.
struct ListedFds {
    const int* dupFrom;
    const int* dupTo;
    bool contains(int fd) const;
};

// Makes both pipes and the duplicate write end, none of them numbered as
// `listed` names, with their messages. False, after the failure's message
// (none for the non-blocking flag), with nothing left open.
bool makeChildWatchers(ChildWatchers* watchers, const ListedFds& listed);

}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_SUPERVISOR_CHILDWATCHERS_H
