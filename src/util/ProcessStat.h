// What /proc tells of a process: its state, its process group, whether its
// exit is under way or SIGKILL pending. Header-only: the library and the tools share
// it. Only a /proc of this process's own pid namespace lists the ids that
// kill() takes.
#ifndef WARDKEEP_SRC_UTIL_PROCESSSTAT_H
#define WARDKEEP_SRC_UTIL_PROCESSSTAT_H

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

namespace NsWardkeeper {
namespace procstat {

struct ProcessStat {
    char state;
    long group;
    unsigned long flags;  // the kernel's PF_ flags
    long threads;
};

// Set from the start of the process's exit (its last thread's) on.
constexpr unsigned long kExitingFlag = 0x4;  // PF_EXITING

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
    constexpr int kGroupField = 5;  // counted from 1, PID first
    constexpr int kFlagsField = 9;
    constexpr int kThreadsField = 20;  // num_threads
    for (int number = 4; number <= kThreadsField; ++number) {
        // Long long: the flags fill 32 bits, past a 32-bit long.
        char* end = nullptr;
        const long long value = strtoll(field, &end, 10);
        if (end == field) {
            return false;
        }
        if (number == kGroupField) {
            stat->group = static_cast<long>(value);
        }
        if (number == kFlagsField) {
            stat->flags = static_cast<unsigned long>(value);
        }
        stat->threads = static_cast<long>(value);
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

inline bool hasEnded(const ProcessStat& stat) {
    return stat.state == 'Z' || stat.state == 'X';
}

// Whether "PID/status" shows SIGKILL pending for the process (for its main
// thread, or for the whole process).
inline bool hasKillPending(int proc, const char* pidName) {
    char path[32];
    if (snprintf(path, sizeof(path), "%s/status", pidName) >= static_cast<int>(sizeof(path))) {
        return false;
    }
    const int fd = openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        return false;
    }
    char text[4096];
    size_t length = 0;
    for (ssize_t got = 1; got > 0 && length < sizeof(text) - 1;
         length += static_cast<size_t>(got)) {
        do {
            got = read(fd, text + length, sizeof(text) - 1 - length);
        } while (got == -1 && errno == EINTR);
        if (got <= 0) {
            break;
        }
    }
    close(fd);
    text[length] = '\0';
    constexpr unsigned long long kKillBit = 1ULL << (SIGKILL - 1);
    static const char* const kLabels[] = {"\nSigPnd:", "\nShdPnd:"};
    for (const char* label : kLabels) {
        const char* line = strstr(text, label);
        if (line != nullptr && (strtoull(line + strlen(label), nullptr, 16) & kKillBit) != 0) {
            return true;
        }
    }
    return false;
}

// Whether process `pid` has ended or is ending, as far as /proc tells (false
// without a /proc of this process's own): a zombie, an exit under way (also
// one that waits in the kernel), or SIGKILL pending for a process that is not
// in an uninterruptible wait, which dies as soon as it runs (it may wait long
// for a processor where many processes end at once). The flags are the main
// thread's, which tell nothing of a process with other threads left. The
// caller knows that `pid` is still the process it means (not reaped).
inline bool isEnding(pid_t pid) {
    char name[16];
    if (pid <= 0 || snprintf(name, sizeof(name), "%d", static_cast<int>(pid)) <= 0) {
        return false;
    }
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc == -1) {
        return false;
    }
    // The pending signal first: once it is taken, the state shows the exit.
    ProcessStat stat;
    const bool ours = showsOurPids(proc);
    const bool killPending = ours && hasKillPending(proc, name);
    const bool ending =
        ours && readStat(proc, name, &stat) && stat.threads <= 1 &&
        (hasEnded(stat) || (stat.flags & kExitingFlag) != 0 || (killPending && stat.state != 'D'));
    close(proc);
    return ending;
}

}  // namespace procstat
}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_UTIL_PROCESSSTAT_H
