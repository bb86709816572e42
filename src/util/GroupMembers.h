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

// kLive at the first member that can act, kEnded when /proc holds none.
// Without a /proc of our own there is no telling: kLive.
inline GroupMembers scan(pid_t group) {
    DIR* dir = opendir("/proc");
    if (dir == nullptr) {
        return GroupMembers::kLive;
    }
    const int proc = dirfd(dir);
    GroupMembers found = procstat::showsOurPids(proc) ? GroupMembers::kEnded : GroupMembers::kLive;
    errno = 0;
    while (found == GroupMembers::kEnded) {
        const struct dirent* entry = readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                found = GroupMembers::kLive;
            }
            break;
        }
        procstat::ProcessStat stat;
        if (procstat::isPidName(entry->d_name) && procstat::readStat(proc, entry->d_name, &stat) &&
            stat.group == static_cast<long>(group) && canAct(stat)) {
            found = GroupMembers::kLive;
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
inline GroupMembers groupMembers(pid_t group) {
    if (group <= 1 || ::kill(-group, 0) != 0) {
        return GroupMembers::kNone;
    }
    return groupscan::scan(group);
}

}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_UTIL_GROUPMEMBERS_H
