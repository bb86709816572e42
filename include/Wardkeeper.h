// libwardkeep: supervise one child process per Wardkeeper object.
//
// A Wardkeeper starts a program in a child process of its own (a clone that
// shares the caller's memory until the program runs, so nothing is copied),
// remaps and closes descriptors in the child, watches the child from a
// detached reaper thread, delivers its exit status through a pipe the caller
// can wait on with a time-out, and kills it on request by escalating signals
// from a thread of its own.
//
// Exit status values, everywhere in this library:
//   0..255   the child exited normally with this code
//   128 + n  the child was ended by signal n (core-dump flag dropped)
//   -1       no status could be had (failed wait, gave-up kill, empty or
//            invalid record)
// On Android 12 and later the system's phantom-process killer ends app child
// processes with SIGKILL: those beyond 32 across all apps, and heavy ones. A
// status of 137 (128 + SIGKILL) is therefore not proof that this library
// killed the child.
//
// Descriptors are plain ints; -1 means "none". Descriptor lists are int arrays
// ending with -1; a null pointer means "no list".
//
// Threads: one Wardkeeper is used by one thread at a time (the object takes no
// lock). Different Wardkeepers may be used from different threads at once. The
// static members may be called from any thread.
// The library's own threads (one reaper per watched child, one per running
// kill; their cost in docs/architecture.md) block every signal: a
// process-directed signal is handled on a caller's thread, never on one of
// them.
#ifndef WARDKEEP_WARDKEEPER_H
#define WARDKEEP_WARDKEEPER_H

#include <signal.h>
#include <stdint.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>

namespace NsWardkeeper {

// The library's six log levels. A message of level L reaches the Android log
// only when Utils::mMinLogPri <= L; it goes out with Android priority L + 2
// (VERBOSE = 2 ... ERROR = 6), except FATAL, which goes out at 6 (error).
enum LOG_PRI_T : int32_t {
    LOG_PRI_VERBOSE = 0,
    LOG_PRI_DEBUG = 1,
    LOG_PRI_INFO = 2,
    LOG_PRI_WARN = 3,
    LOG_PRI_ERROR = 4,
    LOG_PRI_FATAL = 5,
};

// One step of a kill escalation: send `signal`, then wait `timeout` (monotonic
// clock) before the next step. Arrays of profiles end with a record whose
// `name` is null. The array and the names are copied by killChild(), so they
// may be released as soon as it returns.
struct KILL_PROFILE_T {
    const char* name;
    int signal;
    struct timespec timeout;
};

// The step of a launch at which the child ended before its program ran (see
// Wardkeeper::getLaunchFailure()).
enum LAUNCH_STEP_T : int32_t {
    LAUNCH_STEP_NONE = 0,           // no such failure
    LAUNCH_STEP_EXEC = 1,           // the program could not be executed
    LAUNCH_STEP_DESCRIPTOR_PAIRS,   // dupTo ended before dupFrom (error EINVAL)
    LAUNCH_STEP_DUP,                // a dupFrom/dupTo pair could not be applied
    LAUNCH_STEP_CLOSE_DESCRIPTORS,  // the descriptors to close could not be listed
    LAUNCH_STEP_OWN_DESCRIPTORS,    // the child could not make its descriptor table its own
    LAUNCH_STEP_PROCESS_GROUP,      // setNewProcessGroup(true): the group could not be made
    LAUNCH_STEP_WORKING_DIRECTORY,  // setWorkingDirectory(): the change of directory failed
    LAUNCH_STEP_SESSION,            // setNewSession(true): setsid() failed
    LAUNCH_STEP_RESOURCE_LIMIT,     // setResourceLimit(): the kernel refused a limit
};

// Why a launched child's program never ran: the step, and the errno of the
// call that failed there (0 with LAUNCH_STEP_NONE).
struct LAUNCH_FAILURE_T {
    LAUNCH_STEP_T step;
    int error;
};

// Process-wide logging state and two small helpers. Never instantiated.
class Utils {
  public:
    Utils() = delete;

    // Lowest level that is logged; LOG_PRI_INFO at load. Any value <= 0 lets
    // everything through, any value >= 6 silences everything (FATAL included;
    // a fatal condition still ends the process). Written by the Wardkeeper
    // constructors that take it; read by every thread of the library.
    static std::atomic<LOG_PRI_T> mMinLogPri;

    // Tag of every message; points to "Wardkeeper" at load. The pointer is
    // kept, not the text: the text must stay valid and unchanged for as long as
    // anything in the process may log (reapers and killers outlive their
    // Wardkeeper).
    static std::atomic<const char*> mLogTag;

    // Writes one line to standard error:
    //   "<tag:15> | HH:MM:SS:mmm | <pid:8> | <thread:10> | <message>\n"
    // No log gate applies and mLogTag is not used. Nothing in the library calls
    // it. Writes nothing if the local time cannot be determined. Any thread.
    static void logPrintf(const char* tag, const char* format, ...)
        __attribute__((format(printf, 2, 3)));

    // Writes the 4-byte exit-status record for `exitStatus` ("%d" text padded
    // with NULs) to `fd` in one write, repeating after EINTR. Returns true when
    // the write succeeded. Does not take ownership of `fd`.
    static bool writeExitStatus(int exitStatus, int fd);
};

// The supervisor: one object per child process, for the object's whole life.
//
// Order of use: construct; optionally the launch settings (setUmask() and the
// others below); createChild() once; then watchChild()/waitChildExitStatus()
// any number of times and/or killChild() once; destroy at any time.
// Destroying the object does not stop the child, its reaper or a running kill.
class Wardkeeper {
  public:
    // Every constructor makes SIGPIPE ignored for the whole process (for good;
    // left as it is when already ignored) and ends the process with exit
    // status 1 if that fails.
    //
    // Sets the process-wide minimum log level and tag (see Utils); `logTag`
    // must outlive every thread of the library that may log.
    Wardkeeper(const char* logTag, LOG_PRI_T minLogPri);
    // Sets only the process-wide tag; the minimum level is kept.
    explicit Wardkeeper(const char* logTag);
    // Changes neither process-wide log setting.
    Wardkeeper();

    // Closes the descriptors the object still holds (the child's pidfd
    // included). Does not signal, wait for
    // or otherwise affect the child, its reaper or a running kill.
    ~Wardkeeper();

    // A copy would close the same descriptors twice.
    Wardkeeper(const Wardkeeper&) = delete;
    Wardkeeper& operator=(const Wardkeeper&) = delete;

    // Launch settings, read by createChild() and applied by its child. Call
    // before it; each may be called again to replace its value.
    // setUmask: the child sets its file-mode creation mask to `mask` before it
    // executes its program (by default it keeps the inherited mask).
    void setUmask(mode_t mask);
    // setParentDeathSignal: the signal the child asks to receive when the
    // thread that called createChild() ends (SIGKILL by default); -1 for none.
    void setParentDeathSignal(int signal);
    // setNewProcessGroup: with true, the child becomes the leader of a new
    // process group (its id is the child's pid) before it executes its
    // program, and every kill step then reaches the whole group (see
    // killChild). By default (false) the child stays in the caller's group.
    // If the child cannot make the group, it ends with exit status 1. A
    // program in a group of its own is not in a terminal's foreground group:
    // reading the terminal stops it (SIGTTIN), and the terminal's Ctrl-C and
    // Ctrl-Z reach the caller, not it.
    void setNewProcessGroup(bool newGroup);
    // setNewSession: with true, the child calls setsid() before it executes
    // its program: it leads a new session and a new process group (both ids
    // are the child's pid) and has no controlling terminal, as a daemon
    // wants. The group kill of setNewProcessGroup(true) then applies (see
    // killChild); setNewProcessGroup is not needed beside it. By default
    // (false) the child stays in the caller's session. If setsid() fails, the
    // child ends with exit status 1 after FATAL "setsid() failed; errno=%d".
    // A new session leaves the terminal's job control: the terminal's signals
    // (Ctrl-C, a hang-up) never reach the program. Nothing stops the program
    // from opening a terminal later, which then becomes its controlling one.
    void setNewSession(bool newSession);
    // setResourceLimit: the child sets `resource` (RLIMIT_NOFILE,
    // RLIMIT_CORE, ... as setrlimit() names them) to `softLimit` and
    // `hardLimit` (RLIM_INFINITY for unlimited) before it executes its
    // program, with the prlimit64 system call; the caller's own limits are
    // not changed. By default the program inherits the caller's limits.
    // Call once per resource; a second call for the same resource replaces
    // the first. Returns false, with an ERROR line, for a resource the
    // library does not know (below 0, or above RLIMIT_RTTIME); nothing is
    // stored then. The values are not checked here: a limit the kernel
    // refuses (a soft limit above the hard one, a hard limit raised without
    // the privilege, a descriptor limit above fs.nr_open) ends the child
    // before its program runs, with exit status 1 after FATAL
    // "prlimit64(resource=%d) failed; errno=%d". The limits are set last,
    // right before the program runs, so that the launch itself is not bound
    // by them (a descriptor limit below a target of dupTo is allowed: the
    // descriptors the program starts with stay open). A limit binds the
    // program and what it starts; RLIMIT_NPROC counts every process of the
    // user, not only the program's. Where rlim_t has 32 bits (32-bit
    // Android), a finite limit of 2^32 - 1 or more cannot be named.
    bool setResourceLimit(int resource, rlim_t softLimit, rlim_t hardLimit);
    // setEnvironment: the program's whole environment, a null-terminated
    // array of "NAME=value" strings ({nullptr}: none at all). Null, the
    // default, passes on the caller's environment as it is when createChild()
    // runs. The array and its strings are not copied: they are read by
    // createChild() and must stay valid and unchanged until it returns. The
    // program is still searched for along the caller's PATH, not along a PATH
    // in `envp` (as posix_spawnp and execvpe do). An environment too large
    // for the kernel fails like any program that cannot be executed: FATAL
    // "execvp() failed; errno=7" (E2BIG) and exit status 1.
    void setEnvironment(char* const envp[]);
    // setWorkingDirectory: the child changes to `path` before it executes its
    // program; null, the default, keeps the caller's working directory. A
    // relative `path` is taken from the caller's working directory; a relative
    // program path (and a relative PATH entry) is then found in `path`, as
    // after a chdir. Not copied: read by createChild(), needed until it
    // returns. A failure is one of the child's failures: FATAL
    // "chdir(<path>) failed; errno=<errno>" and exit status 1, the program not
    // run.
    void setWorkingDirectory(const char* path);
    // setDefaultSignals: the signals in `signals` start at their default action
    // in the program, ignored ones included (as posix_spawnattr_setsigdefault
    // does); SIGKILL and SIGSTOP are always at it. The set is copied; it need
    // not outlive the call. Null, the default, changes nothing: signals with a
    // handler start at the default action, ignored ones stay ignored (SIGPIPE
    // among them, see the constructors). The signal mask is the caller's
    // either way. Nothing of it can fail; signals a 32-bit sigset_t cannot
    // hold (above 32 on 32-bit Android) cannot be named.
    void setDefaultSignals(const sigset_t* signals);
    // setLaunchFailureLogged: with false, a failure in the child before its
    // program runs is not logged (no FATAL line such as "execvp() failed;
    // errno=2"), for a caller that reports getLaunchFailure() in words of its
    // own; the child's other lines are logged as usual. True by default.
    void setLaunchFailureLogged(bool logged);

    // Starts a child process and, in it, applies the launch settings,
    // duplicates each dupFrom[i] onto dupTo[i] in array order, closes every
    // descriptor not listed in `dupTo` (a null `dupTo` closes all, 0 to 2
    // included), and executes `file` (searched along the caller's PATH as
    // execvp does) with `argv` (null-terminated, argument 0 included, passed
    // unchanged). The caller's own descriptors (numbers, open files,
    // close-on-exec flags) are left as they were.
    //
    // Returns the read end of the exit-status pipe: it becomes readable when
    // the exit status can be read without blocking, which is as soon as the
    // child has ended. Any failure in the child before its program runs is
    // reported as exit status 1, and getLaunchFailure() tells it from a
    // program that exited with 1. Returns -1 on failure: then no program ran,
    // unless the reaper thread could not be started (the child was killed at
    // once and reaped, and its id is kept).
    //
    // Ownership: the returned descriptor stays owned by this object (do not
    // close it). The object also keeps a pidfd of the child from its birth
    // (close-on-exec, closed by the destructor): the kills go through it, so
    // that no signal reaches a process that was later given the child's id.
    // None where the system has no pidfds (Linux before 5.3 without
    // CLONE_PIDFD; Android below API level 31); kills then use kill(). For a
    // moment after the status arrives the ended child still holds its id (as
    // a zombie), which no other process can take.
    //
    // Refused (-1, nothing started) when:
    // - the object has launched once already: one successful launch per
    //   object;
    // - `file` or `argv` is null (an ERROR line names it);
    // - the process ignores SIGCHLD (SIG_IGN or SA_NOCLDWAIT, often inherited
    //   by daemons), where the kernel would reap the child itself and its
    //   status would be lost.
    // Not detected: a thread of the caller that reaps with waitpid(-1) (or any
    // wait for "any child") takes the child's status away from the library;
    // the status read is then -1.
    int createChild(const char* file, char* const argv[], const int* dupFrom, const int* dupTo);

    // As above, with the argument vector built from `argv0` and `params` split
    // at spaces (only spaces separate; no quoting, no escaping, no shell).
    // `params` may be null; a null `argv0` is refused like a null `argv`.
    int createChild(const char* file, const char* argv0, const char* params, const int* dupFrom,
                    const int* dupTo);

    // Waits until the exit status (or end of file) can be read without
    // blocking. Returns true then; false on time-out, on failure, or when
    // there is no child to watch. A null `timeout` waits without limit; the
    // value it points to is updated to the time left.
    bool watchChild(struct timeval* timeout);
    // As above on a copy: the caller's value is not changed.
    bool watchChild(struct timeval timeout);
    // As above without limit.
    bool watchChild();

    // Why the child's program never ran, known as soon as createChild()
    // returns: the child runs until its program starts while createChild()
    // waits, and leaves its report there. When the step is not
    // LAUNCH_STEP_NONE, the child ended with exit status 1 without running
    // the program, and that status still arrives as usual; `error` is the
    // errno of the failed call (with LAUNCH_STEP_EXEC as execvp gives it:
    // ENOENT for a program, or a "#!" interpreter, that is not there, EACCES,
    // ETXTBSY, ELOOP, E2BIG, ...). LAUNCH_STEP_NONE, error 0, until a child
    // has been started (a call refused or failed before it starts one
    // changes nothing), and when the program ran, whatever its exit status
    // (1 included). Also set when createChild() returned -1 because the
    // child's reaper could not be started. Called like the other members: on
    // the thread using the object.
    LAUNCH_FAILURE_T getLaunchFailure() const;

    // The child's process id after a successful createChild(), also once
    // the child has ended (the id may then belong to another process); -1
    // before, and after a failed launch.
    pid_t getChildPid() const;

    // Blocks until the exit status arrives and returns it (-1 to 255; see the
    // top of this file). Returns -1 at once when there is no child. A second
    // call after a status returns -1 at once; a call after that reads the
    // next status, if any: after a kill that gave up (-1), that is the
    // child's own status. Whole records or their padding read from the
    // descriptor by the caller in between change nothing.
    int waitChildExitStatus();

    // Kills the child by escalating signals along `killProfiles` until it has
    // been reaped; returns once the first signal has been sent (or at once when
    // there is nothing to signal). The later steps run on a detached thread
    // that this call creates before the first signal; each step's deadline is
    // the previous one plus its time-out (monotonic clock), but the last step
    // lasts its whole time-out from when its signal went out. If the thread
    // cannot be created, SIGKILL is sent at once. A profile with an invalid
    // time-out or signal number is logged (WARN) and, at its turn, replaced by
    // a final SIGKILL. The outcome arrives through the exit-status pipe as
    // usual; if the child outlives every profile, the status read is -1 (not
    // for a child that has ended or is ending by then, its exit under way or
    // SIGKILL pending while it waits for a processor: its own status comes).
    // Call at most once; later calls signal nothing. A null or empty array
    // ends the process with exit status 1.
    // The signals go through a copy of the pidfd taken at the launch; by
    // kill() where there is none, or where pidfd_send_signal is refused (a
    // seccomp profile answering EPERM or ENOSYS; one WARN tells), for as long
    // as the child is not reaped. Without a group of its own, a step whose
    // signal is not SIGKILL, SIGCONT or 0 is followed by SIGCONT to the
    // child, so that a stopped child acts on it.
    //
    // With setNewProcessGroup(true) or setNewSession(true), every step also
    // signals the child's whole process group (kill(-group)), followed by
    // SIGCONT after any signal but SIGKILL and SIGCONT so that stopped
    // members act on it. The escalation then goes on after the child has been
    // reaped for as long as the group has live members (ended members that
    // their parent has not reaped, or never reaps, do not count; without a
    // /proc of this process's own they cannot be told apart and do count),
    // and ends when none is left or the profiles run out (the teardown's
    // SIGKILL reaches the group too). The child's status still
    // arrives when the child is reaped. A killChild() after the child was
    // reaped still signals a group that has members. A group has no pidfd: if
    // it has emptied and a new process group has been given its id (a new
    // process leading a group of that number), that group is signalled.
    void killChild(const KILL_PROFILE_T* killProfiles);
    // As above with the default profiles: SIGTERM, SIGQUIT, SIGKILL, 2 s apart.
    void killChild();

    // Sleeps for `duration`, resuming with the time left after interruptions.
    // Returns true when the whole time was slept, false when nanosleep failed
    // otherwise (for instance an invalid duration). Any thread.
    static bool nSleep(struct timespec duration);
    // nSleep() for a number of milliseconds. Any thread.
    static bool mSleep(unsigned long milliseconds);

  private:
    friend class WardkeeperTestPeer;

    void init();
    // The Reaper, with the pipes made before the child started.
    bool startChildWatchers(int childPid, struct ChildWatchers* watchers);
    // The pidfd for a Killer: a copy of mChildPidFd, or mChildPidFd itself
    // when no copy can be made; -1 when there is none.
    int killerPidFd();
    char** buildArgv(const char* argv0, const char* params) const;
    void freeArgv(char** argv) const;

    pid_t mChildPid;
    int mKillerFromReaperFd;
    int mUserFromReaperFd;
    int mKillerToUserFd;
    bool mSetUmask;
    mode_t mUmask;
    int mParentDeathSignal;
    bool mNewProcessGroup;
    int mChildPidFd;  // -1: none
    char* const* mEnvironment;
    const char* mWorkingDirectory;
    uint64_t mDefaultSignals;  // bit n - 1 for signal n, the kernel's layout
    bool mLaunchFailureLogged;
    LAUNCH_FAILURE_T mLaunchFailure;
    bool mNewSession;

    // The resources setResourceLimit() knows: RLIMIT_CPU (0) to
    // RLIMIT_RTTIME (15), the same numbers on every Linux architecture.
    static constexpr int kResourceCount = 16;
    // As the kernel's prlimit64 takes them: 64 bits, unlimited ~0.
    struct ResourceLimit {
        uint64_t soft;
        uint64_t hard;
    };
    ResourceLimit mResourceLimits[kResourceCount];
    uint32_t mResourceLimitsSet;  // bit n: resource n was set
};

}  // namespace NsWardkeeper

#endif  // WARDKEEP_WARDKEEPER_H
