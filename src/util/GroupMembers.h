// Whether a process group still has a member that can act. kill(-group, 0)
// succeeds for as long as the group has any member, also one that has ended
// and waits for its parent to reap it (a parent that reaps late, or never):
// such a member can neither act nor be killed, so it must not keep a kill
// going. Only /proc tells the two apart. Header-only: the library and the
// tools share it.
#ifndef WARDKEEP_SRC_UTIL_GROUPMEMBERS_H
#define WARDKEEP_SRC_UTIL_GROUPMEMBERS_H

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>

#include "util/ProcessStat.h"

namespace NsWardkeeper {

enum class GroupMembers {
    kNone,   // nobody this process may signal
    kEnded,  // only members that have ended and wait to be reaped
    kLive,   // a member that can act, or /proc cannot tell
};

namespace groupscan {

// A zombie is listed under its main thread: one whose other threads still
// run shows state Z too, with more than that one thread.
inline bool canAct(const procstat::ProcessStat& stat) {
    return !procstat::hasEnded(stat) || stat.threads > 1;
}

// Whether /proc shows `name` as a member of `group` that can act.
inline bool isLiveMember(int proc, const char* name, pid_t group) {
    procstat::ProcessStat stat;
    return procstat::isPidName(name) && procstat::readStat(proc, name, &stat) &&
           stat.group == static_cast<long>(group) && canAct(stat);
}

// kLive at the first member that can act (its id in *liveHint, when given),
// kEnded when /proc holds none. Without a /proc of our own there is no
// telling: kLive. The member of an earlier look, *liveHint, is looked at
// first: a whole scan reads every process's stat (about 20 us each).
inline GroupMembers scan(pid_t group, pid_t* liveHint) {
    DIR* dir = opendir("/proc");
    if (dir == nullptr) {
        return GroupMembers::kLive;
    }
    const int proc = dirfd(dir);
    GroupMembers found = procstat::showsOurPids(proc) ? GroupMembers::kEnded : GroupMembers::kLive;
    char hinted[16];
    if (found == GroupMembers::kEnded && liveHint != nullptr && *liveHint > 0 &&
        snprintf(hinted, sizeof(hinted), "%d", static_cast<int>(*liveHint)) > 0 &&
        isLiveMember(proc, hinted, group)) {
        found = GroupMembers::kLive;
    }
    errno = 0;
    while (found == GroupMembers::kEnded) {
        const struct dirent* entry = readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                found = GroupMembers::kLive;
            }
            break;
        }
        if (isLiveMember(proc, entry->d_name, group)) {
            found = GroupMembers::kLive;
            if (liveHint != nullptr) {
                *liveHint = static_cast<pid_t>(strtol(entry->d_name, nullptr, 10));
            }
        }
        errno = 0;
    }
    closedir(dir);
    return found;
}

}  // namespace groupscan

// What is left in process group `group` (> 1; kNone for any other id, which
// kill() would take for the caller's group or every process).
//
// A scan of /proc is not atomic: a member that starts another just before it
// ends can leave its new one where the scan has already looked (after the
// process ids wrap around). A caller that takes kEnded as the group's end
// should send the group SIGKILL all the same: only the ended members hold its
// id, so nothing else can be reached.
//
// A caller that looks again and again passes `liveHint` (0 at first): the
// live member found last is looked at first.
inline GroupMembers groupMembers(pid_t group, pid_t* liveHint = nullptr) {
    if (group <= 1 || ::kill(-group, 0) != 0) {
        return GroupMembers::kNone;
    }
    return groupscan::scan(group, liveHint);
}

}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_UTIL_GROUPMEMBERS_H
