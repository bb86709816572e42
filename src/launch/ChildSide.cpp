// ===========================================================================
// THE LAUNCHED CHILD. Everything in this file runs in the child that
// clone(CLONE_VM | CLONE_VFORK) started: a second process that runs in the
// CALLER'S OWN MEMORY, on a stack of the library's own, while the calling
// thread is held and every other thread of the caller runs on. Whatever it
// writes, the caller sees; any lock it waits for may be held by a thread that
// is waiting for something this child would never do.
//
// It may:
//   - make system calls through RawSyscalls.h (no errno, no C library);
//   - read the ChildPlan the caller prepared, and write its relay's buffer
//     and shellArgv[1];
//   - use its own locals on its own stack.
// It may NOT: call any function (every helper is forced inline; the build
// checks the compiled childMain for call instructions; aggregates are filled
// field by field, since compilers zero them with a memset call), allocate,
// use stdio,
// log, take or wait for a lock, touch errno or any other thread-local,
// throw, or return. Every way out before the program runs is exit_group(1),
// after its FATAL record, or the parent-death signal.
//
// The file is compiled without sanitizers and without the stack protector:
// both add calls and thread-local reads.
// ===========================================================================
#include "launch/ChildSide.h"

// For constants only.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>

#include "launch/ChildRelay.h"
#include "launch/FdEntryName.h"
#include "launch/FdList.h"
#include "launch/RawSyscalls.h"

#ifndef CLOSE_RANGE_UNSHARE
#define CLOSE_RANGE_UNSHARE (1U << 1)
#endif
#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace NsWardkeeper {
namespace launch {
namespace {

constexpr int kHighestSignal = 64;
constexpr unsigned long kSigDefault = 0;  // SIG_DFL, also what clearSigaction() sets
constexpr unsigned long kSigIgnore = 1;   // SIG_IGN

WK_RAW_INLINE raw::Sigset bitOf(int signal) {
    return static_cast<raw::Sigset>(1) << (signal - 1);
}

// One record into the caller's buffer. The last slot is kept for the FATAL
// record, so that the reason the child ends always arrives.
WK_RAW_INLINE void relay(const ChildPlan& plan, ChildMessage message, int32_t index, int32_t a,
                         int32_t b, bool fatal) {
    ChildRecordBuffer& buffer = *plan.relay;
    const int32_t room = fatal ? buffer.capacity : buffer.capacity - 1;
    if (buffer.count >= room) {
        return;
    }
    ChildRecord& record = buffer.records[buffer.count];
    record.message = message;
    record.index = index;
    record.a = a;
    record.b = b;
    ++buffer.count;
}

[[noreturn]] WK_RAW_INLINE void fail(const ChildPlan& plan, ChildMessage message, int32_t index,
                                     int32_t error) {
    relay(plan, message, index, error, 0, true);
    raw::exitGroup(1);
}

WK_RAW_INLINE int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The signals that have a handler, from the "SigCgt:" line of
// /proc/self/status: three system calls where asking for each signal takes 64
// (each one also runs Android's seccomp filter). The child's dispositions
// are its own copy, so nothing changes them meanwhile. False when the line
// cannot be read.
WK_RAW_INLINE bool caughtSignals(raw::Sigset& caught) {
    const long fd = raw::openat(AT_FDCWD, "/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char text[4096];
    long size = 0;
    while (size < static_cast<long>(sizeof(text))) {
        const long got = raw::read(static_cast<int>(fd), text + size,
                                   sizeof(text) - static_cast<unsigned long>(size));
        if (got == -EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        size += got;
    }
    raw::close(static_cast<int>(fd));
    const char key[] = "\nSigCgt:";
    const long keyLength = static_cast<long>(sizeof(key)) - 1;
    for (long at = 0; at + keyLength < size; ++at) {
        long matched = 0;
        while (matched < keyLength && text[at + matched] == key[matched]) {
            ++matched;
        }
        if (matched < keyLength) {
            continue;
        }
        long digit = at + keyLength;
        while (digit < size && (text[digit] == '\t' || text[digit] == ' ')) {
            ++digit;
        }
        raw::Sigset set = 0;
        int digits = 0;
        for (; digit < size && hexDigit(text[digit]) >= 0; ++digit, ++digits) {
            set = (set << 4) | static_cast<raw::Sigset>(hexDigit(text[digit]));
        }
        if (digits != 16 || digit >= size || text[digit] != '\n') {
            return false;
        }
        caught = set;
        return true;
    }
    return false;
}

// Asked when /proc/self/status cannot be read.
WK_RAW_INLINE bool hasHandler(int signal) {
    raw::KernelSigaction current;
    raw::clearSigaction(current);
    return raw::sigaction(signal, nullptr, &current) == 0 && current.handler != kSigDefault &&
           current.handler != kSigIgnore;
}

// A handler would run here, in the caller's memory. Ignored signals stay
// ignored (SIGPIPE across exec included), as after a fork, unless the caller
// asked for them at their default.
WK_RAW_INLINE void resetHandlers(raw::Sigset toDefault) {
    raw::KernelSigaction byDefault;
    raw::clearSigaction(byDefault);
    raw::Sigset caught = 0;
    const bool known = caughtSignals(caught);
    for (int signal = 1; signal <= kHighestSignal; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP) {
            continue;
        }
        const raw::Sigset bit = bitOf(signal);
        if ((toDefault & bit) != 0 || (known ? (caught & bit) != 0 : hasHandler(signal))) {
            raw::sigaction(signal, &byDefault, nullptr);
        }
    }
}

// Started on the caller's descriptor table, the child makes it its own
// before anything could change it: close_range(CLOSE_RANGE_UNSHARE) above
// the highest listed number has the kernel copy only the numbers up to it
// (the rest is closed in the copy); where that is refused, unshare() copies
// the whole table, to be closed as without CLONE_FILES.
WK_RAW_INLINE void ownDescriptorTable(const ChildPlan& plan) {
    const unsigned int aboveListed = static_cast<unsigned int>(plan.highestListed) + 1U;
    if (raw::closeRange(aboveListed, ~0U, CLOSE_RANGE_UNSHARE) == 0) {
        return;
    }
    const long result = raw::unshare(CLONE_FILES);
    if (result != 0) {
        fail(plan, ChildMessage::kUnshareFailed, -1, static_cast<int32_t>(-result));
    }
}

// The pidfd the clone made is the caller's, not open before the launch: in
// the child's copy its number is closed again, so that a pair naming that
// number behaves as it would have without it.
WK_RAW_INLINE void dropCallersPidFd(const ChildPlan& plan) {
    const int pidFd = *static_cast<const volatile int*>(plan.pidFd);
    if (pidFd >= 0) {
        raw::close(pidFd);
    }
}

// Whether the default action of `signal` ends the process: true for every
// signal but those whose default is to ignore them (SIGCHLD, SIGCONT, SIGURG,
// SIGWINCH) or to stop the process (SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU).
WK_RAW_INLINE bool defaultActionEnds(int signal) {
    const raw::Sigset continuing = bitOf(SIGCHLD) | bitOf(SIGCONT) | bitOf(SIGURG) |
                                   bitOf(SIGWINCH) | bitOf(SIGSTOP) | bitOf(SIGTSTP) |
                                   bitOf(SIGTTIN) | bitOf(SIGTTOU);
    return signal > kHighestSignal || (continuing & bitOf(signal)) == 0;
}

WK_RAW_INLINE void requestParentDeathSignal(const ChildPlan& plan) {
    const int signal = plan.parentDeathSignal;
    // Linux sends it when the thread that launched ends, not only the
    // process; getppid() sees only the process, which is what the re-check
    // is for: a parent already gone would never send it.
    if (raw::prctl(PR_SET_PDEATHSIG, static_cast<unsigned long>(signal)) != 0 || signal <= 0 ||
        raw::getppid() == plan.parentPid) {
        return;
    }
    if (defaultActionEnds(signal)) {
        raw::KernelSigaction byDefault;
        raw::clearSigaction(byDefault);
        raw::sigaction(signal, &byDefault, nullptr);
        const raw::Sigset only = bitOf(signal);
        raw::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        raw::kill(raw::getpid(), signal);
    }
    raw::exitGroup(1);
}

// dup2's meaning with dup3, which refuses equal descriptors: onto itself, a
// descriptor that is open stays as it is (it is kept, so close-on-exec is
// cleared below in any case) and one that is not fails with EBADF.
WK_RAW_INLINE long duplicate(int from, int to) {
    if (from == to) {
        const long flags = raw::fcntl(from, F_GETFD, 0);
        return flags < 0 ? flags : to;
    }
    return raw::dup3(from, to, 0);
}

WK_RAW_INLINE void remap(const ChildPlan& plan) {
    for (int32_t i = 0; plan.dupFrom[i] != -1; ++i) {
        const int from = plan.dupFrom[i];
        const int to = plan.dupTo[i];
        if (to == -1) {
            fail(plan, ChildMessage::kPairMismatch, i, 0);
        }
        if (plan.relayVerbose) {
            relay(plan, ChildMessage::kDuplicating, i, from, to, false);
        }
        int32_t interrupted = 0;
        long result;
        while ((result = duplicate(from, to)) == -EINTR) {
            if (interrupted < INT32_MAX) {
                ++interrupted;
            }
        }
        // One record for all the retries of this pair, logged as one WARN
        // each by the caller.
        if (interrupted > 0 && plan.relayWarn) {
            relay(plan, ChildMessage::kDupInterrupted, i, interrupted, 0, false);
        }
        if (result < 0) {
            fail(plan, ChildMessage::kDupFailed, i, static_cast<int32_t>(-result));
        }
    }
}

WK_RAW_INLINE long closeGap(unsigned int first, unsigned int next, unsigned int flags) {
    return next > first ? raw::closeRange(first, next - 1, flags) : 0;
}

// One close_range per gap between the kept descriptors, and one above them.
// With CLOSE_RANGE_CLOEXEC the gaps are only marked, so that the closing
// happens in execve, after the caller has been let go.
WK_RAW_INLINE long closeGaps(const int* keepFds, unsigned int flags) {
    unsigned int first = 0;
    for (const int* kept = keepFds; *kept != -1; ++kept) {
        const long result = closeGap(first, static_cast<unsigned int>(*kept), flags);
        if (result != 0) {
            return result;
        }
        first = static_cast<unsigned int>(*kept) + 1;
    }
    return raw::closeRange(first, ~0U, flags);
}

// The kernel's struct linux_dirent64.
struct __attribute__((may_alias)) Dirent64 {
    uint64_t inode;
    int64_t offset;
    uint16_t length;
    uint8_t type;
    char name[1];
};
static_assert(offsetof(Dirent64, inode) == 0 && offsetof(Dirent64, offset) == 8 &&
                  offsetof(Dirent64, length) == 16 && offsetof(Dirent64, type) == 18 &&
                  offsetof(Dirent64, name) == 19,
              "struct linux_dirent64, the same on every architecture");

// Where close_range is missing: every entry of /proc/self/fd, read into a
// buffer on this stack. The directory lists descriptors by number, so closing
// the ones already read does not make it skip the ones still to come.
WK_RAW_INLINE void walkAndClose(const ChildPlan& plan) {
    const long dirFd = raw::openat(AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        fail(plan, ChildMessage::kFdDirectoryFailed, -1, static_cast<int32_t>(-dirFd));
    }
    alignas(8) char buffer[4096];
    for (;;) {
        const long got = raw::getdents64(static_cast<int>(dirFd), buffer, sizeof(buffer));
        if (got == -EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        for (long offset = 0; offset < got;) {
            const Dirent64* entry = reinterpret_cast<const Dirent64*>(buffer + offset);
            offset += entry->length;
            const int fd = parseFd(entry->name);
            if (fd == -1 || fd == dirFd || listed(plan.keepFds, fd)) {
                continue;
            }
            raw::close(fd);
        }
    }
    raw::close(static_cast<int>(dirFd));
}

WK_RAW_INLINE void closeUnlisted(const ChildPlan& plan) {
    long result = -ENOSYS;
    if (plan.mayTryCloseRange) {
        result = closeGaps(plan.keepFds, CLOSE_RANGE_CLOEXEC);
        if (result == -EINVAL) {
            // A kernel with close_range but not yet the flag (5.9, 5.10).
            result = closeGaps(plan.keepFds, 0);
        }
    }
    if (result != 0) {
        walkAndClose(plan);
    }
}

// The keep list is what the program receives open: a listed descriptor that
// was close-on-exec, or duplicated onto itself, is made to survive execve.
WK_RAW_INLINE void keepAcrossExec(const int* keepFds) {
    for (const int* fd = keepFds; *fd != -1; ++fd) {
        const long flags = raw::fcntl(*fd, F_GETFD, 0);
        if (flags >= 0 && (flags & FD_CLOEXEC) != 0) {
            raw::fcntl(*fd, F_SETFD, flags & ~static_cast<long>(FD_CLOEXEC));
        }
    }
}

WK_RAW_INLINE bool tryNextPath(int error) {
    return error == ENOENT || error == ESTALE || error == ENOTDIR || error == ENODEV ||
           error == ETIMEDOUT;
}

// execvp's tries over the caller's search: a missing or unusable entry moves
// on to the next, a denied one is remembered (EACCES if nothing else was
// found), any other error stops; a file execve refuses as having no format
// header runs through the shell.
WK_RAW_INLINE int execute(const ChildPlan& plan) {
    int error = plan.noCandidateError;
    bool denied = false;
    for (char* const* path = plan.candidates; *path != nullptr; ++path) {
        long result = raw::execve(*path, plan.argv, plan.environment);
        if (result == -ENOEXEC) {
            plan.shellArgv[1] = *path;
            result = raw::execve(plan.shell, plan.shellArgv, plan.environment);
        }
        error = static_cast<int>(-result);
        if (error == EACCES) {
            denied = true;
        } else if (!tryNextPath(error)) {
            return error;
        }
    }
    return denied ? EACCES : error;
}

// Last before the program, so that no step of the launch is bound by them
// (a descriptor limit below a remapped target, a small address space).
WK_RAW_INLINE void applyResourceLimits(const ChildPlan& plan) {
    for (int32_t resource = 0; plan.resourceLimitsSet >> resource != 0; ++resource) {
        if (((plan.resourceLimitsSet >> resource) & 1U) == 0) {
            continue;
        }
        const long result = raw::prlimit64(0, resource, &plan.resourceLimits[resource]);
        if (result != 0) {
            fail(plan, ChildMessage::kPrlimitFailed, resource, static_cast<int32_t>(-result));
        }
    }
}

}  // namespace

int childMain(void* opaque) {
    const ChildPlan& plan = *static_cast<const ChildPlan*>(opaque);

    if (plan.sharesDescriptorTable) {
        ownDescriptorTable(plan);
        dropCallersPidFd(plan);
    }
    // Every signal is blocked (the caller blocked them around the launch).
    resetHandlers(plan.defaultSignals);
    if (plan.parentDeathSignal != -1) {
        requestParentDeathSignal(plan);
    }
    if (plan.newSession) {
        // Also the leader of a group of its own; a setpgid after it would
        // be refused (a session leader cannot move).
        const long result = raw::setsid();
        if (result < 0) {
            fail(plan, ChildMessage::kSetsidFailed, -1, static_cast<int32_t>(-result));
        }
    } else if (plan.newProcessGroup) {
        // The leader of a group of its own, so that a kill can reach
        // whatever the program starts.
        const long result = raw::setpgid(0, 0);
        if (result != 0) {
            fail(plan, ChildMessage::kSetpgidFailed, -1, static_cast<int32_t>(-result));
        }
    }
    if (plan.setUmask) {
        const long oldUmask = raw::umask(plan.umask);
        if (plan.relayDebug) {
            relay(plan, ChildMessage::kOldUmask, -1, static_cast<int32_t>(oldUmask), 0, false);
        }
    }
    if (plan.workingDirectory != nullptr) {
        const long changed = raw::chdir(plan.workingDirectory);
        if (changed != 0) {
            fail(plan, ChildMessage::kChdirFailed, -1, static_cast<int32_t>(-changed));
        }
    }
    if (plan.dupFrom != nullptr && plan.dupTo != nullptr) {
        remap(plan);
    }
    closeUnlisted(plan);
    if (plan.relayDescriptorsClosed) {
        relay(plan, ChildMessage::kDescriptorsClosed, -1, 0, 0, false);
    }
    keepAcrossExec(plan.keepFds);
    applyResourceLimits(plan);

    raw::sigprocmask(SIG_SETMASK, &plan.callerMask, nullptr);
    const int error = execute(plan);
    const raw::Sigset all = ~static_cast<raw::Sigset>(0);
    raw::sigprocmask(SIG_SETMASK, &all, nullptr);
    fail(plan, ChildMessage::kExecFailed, -1, error);
}

}  // namespace launch
}  // namespace NsWardkeeper
