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
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

namespace NsWardkeeper {

enum class GroupMembers {
    kNone,   // nobody this process may signal
    kEnded,  // only members that have ended and wait to be reaped
    kLive,   // a member that can act, or /proc cannot tell
};

namespace groupscan {

struct ProcessStat {
    char state;
    long group;
    long threads;
};

// "PID (NAME) STATE PPID PGRP ... NUM_THREADS ...": NAME may hold spaces and
// parentheses, the fields after it only numbers, so they are counted from
// the last ')'.
inline bool parseStat(char* text, ProcessStat* stat) {
    char* field = strrchr(text, ')');
    if (field == nullptr || field[1] != ' ' || field[2] == '\0') {
        return false;
    }
    stat->state = field[2];
    field += 3;
    constexpr int kGroupField = 5;     // counted from 1, PID first
    constexpr int kThreadsField = 20;  // num_threads
    for (int number = 4; number <= kThreadsField; ++number) {
        char* end = nullptr;
        const long value = strtol(field, &end, 10);
        if (end == field) {
            return false;
        }
        if (number == kGroupField) {
            stat->group = value;
        }
        stat->threads = value;
        field = end;
    }
    return true;
}

inline bool readStat(int proc, const char* pidName, ProcessStat* stat) {
    char path[32];
    const size_t length = strlen(pidName);
    if (length + sizeof("/stat") > sizeof(path)) {
        return false;
    }
    // The NUL comes with "/stat".
    memcpy(path, pidName, length);  // NOLINT(bugprone-not-null-terminated-result)
    memcpy(path + length, "/stat", sizeof("/stat"));
    const int fd = openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        return false;  // ended and reaped meanwhile, or not ours to read
    }
    // The fields up to NUM_THREADS: a 15-byte name and 17 numbers.
    char text[512];
    ssize_t got;
    do {
        got = read(fd, text, sizeof(text) - 1);
    } while (got == -1 && errno == EINTR);
    close(fd);
    if (got <= 0) {
        return false;
    }
    text[got] = '\0';
    return parseStat(text, stat);
}

// A zombie is listed under its main thread: one whose other threads still
// run shows state Z too, with more than that one thread.
inline bool canAct(const ProcessStat& stat) {
    return (stat.state != 'Z' && stat.state != 'X') || stat.threads > 1;
}

// Whether `proc` shows this process's own pid namespace, whose ids kill()
// takes: a /proc of another namespace lists other processes under them.
inline bool showsOurPids(int proc) {
    char self[16];
    const ssize_t length = readlinkat(proc, "self", self, sizeof(self) - 1);
    if (length <= 0) {
        return false;
    }
    self[length] = '\0';
    return strtol(self, nullptr, 10) == static_cast<long>(getpid());
}

inline bool isPidName(const char* name) {
    if (*name == '\0') {
        return false;
    }
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9') {
            return false;
        }
    }
    return true;
}

// kLive at the first member that can act, kEnded when /proc holds none.
// Without a /proc of our own there is no telling: kLive.
inline GroupMembers scan(pid_t group) {
    DIR* dir = opendir("/proc");
    if (dir == nullptr) {
        return GroupMembers::kLive;
    }
    const int proc = dirfd(dir);
    GroupMembers found = showsOurPids(proc) ? GroupMembers::kEnded : GroupMembers::kLive;
    errno = 0;
    while (found == GroupMembers::kEnded) {
        const struct dirent* entry = readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                found = GroupMembers::kLive;
            }
            break;
        }
        ProcessStat stat;
        if (isPidName(entry->d_name) && readStat(proc, entry->d_name, &stat) &&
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
