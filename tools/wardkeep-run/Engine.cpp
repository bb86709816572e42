#include "Engine.h"

#include <Wardkeeper.h>
#include <android/log.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <new>

#include <string>
#include <vector>

#include "Duration.h"
#include "ExitStatus.h"
#include "KillSteps.h"
#include "ProgramGroup.h"
#include "ProgramLookup.h"
#include "Redirections.h"
#include "SignalNames.h"
#include "StopSignals.h"

extern char** environ;

namespace wkrun {
namespace {

// -q: errors only; by default warnings too; -v adds the launch, the kill and
// the status (INFO and DEBUG); -vv everything.
NsWardkeeper::LOG_PRI_T libraryLogLevel(int verbosity) {
    switch (verbosity) {
        case -1:
            return NsWardkeeper::LOG_PRI_ERROR;
        case 0:
            return NsWardkeeper::LOG_PRI_WARN;
        case 1:
            return NsWardkeeper::LOG_PRI_DEBUG;
        default:
            return NsWardkeeper::LOG_PRI_VERBOSE;
    }
}

// liblog has a threshold of its own (INFO on a Linux host), which would drop
// the library's DEBUG and VERBOSE messages after they passed the library's
// gate. A library level L goes out with Android priority L + 2.
void setLiblogThreshold(NsWardkeeper::LOG_PRI_T level) {
#if !defined(__ANDROID__) || __ANDROID_API__ >= 30
    __android_log_set_minimum_priority(static_cast<int>(level) + 2);
#else
    (void)level;
#endif
}

struct timespec monotonicNow() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

struct timespec add(struct timespec a, struct timespec b) {
    struct timespec sum = {a.tv_sec + b.tv_sec, a.tv_nsec + b.tv_nsec};
    if (sum.tv_nsec >= 1000000000L) {
        sum.tv_sec += 1;
        sum.tv_nsec -= 1000000000L;
    }
    return sum;
}

// Time from now until `deadline`, zero once it has passed.
struct timespec until(struct timespec deadline) {
    const struct timespec now = monotonicNow();
    struct timespec left = {deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
        left.tv_sec -= 1;
        left.tv_nsec += 1000000000L;
    }
    if (left.tv_sec < 0) {
        return {0, 0};
    }
    return left;
}

class Run {
  public:
    explicit Run(const RunSettings& settings) : mSettings(settings) {}

    int execute();

  private:
    // One line on standard error, after the tool's name.
    void say(const std::string& text) const;
    void startKill(const std::string& why);
    // Waits until the program's status can be read, killing it on the way
    // when the time-out expires or a stop signal arrives.
    void waitForEnd(int statusFd);

    const RunSettings& mSettings;
    Redirections mRedirections;
    StopSignals mStopSignals;
    NsWardkeeper::Wardkeeper* mKeeper = nullptr;
    pid_t mGroup = -1;  // the program's own group; -1 with --foreground
    bool mKilling = false;
    struct timespec mKillEnd = {0, 0};  // when the escalation has run out
    bool mTimedOut = false;
};

void Run::say(const std::string& text) const {
    fprintf(stderr, "%s: %s\n", mSettings.toolName, text.c_str());
    fflush(stderr);
}

int Run::execute() {
    mRedirections.guardStandardDescriptors();
    const NsWardkeeper::LOG_PRI_T level = libraryLogLevel(mSettings.verbosity);
    setLiblogThreshold(level);

    std::string reason;
    if (mSettings.workingDirectory != nullptr &&
        !isUsableDirectory(mSettings.workingDirectory, &reason)) {
        say(std::string("cannot change to directory '") + mSettings.workingDirectory +
            "': " + reason);
        return kExitToolFailed;
    }
    std::string error;
    if (!mRedirections.prepare(mSettings, &error)) {
        say(error);
        return kExitToolFailed;
    }
    switch (lookUpProgram(mSettings.program, &reason, mSettings.workingDirectory)) {
        case Lookup::Found:
            break;
        case Lookup::NotExecutable:
            say(std::string("cannot run '") + mSettings.program + "': " + reason);
            return kExitCannotExecute;
        case Lookup::NotFound:
            say(std::string("cannot run '") + mSettings.program + "': " + reason);
            return kExitNotFound;
    }
    // After the redirections, so that a kept descriptor is never one of these.
    if (!mStopSignals.install(&error) || (!mSettings.foreground && !installGroupGuard(&error))) {
        say(error);
        return kExitToolFailed;
    }

    // Never destroyed: when the escalation gives up, the reaper still writes
    // the real status after the tool has read -1, and the pipe must stay open
    // for that until the process ends, or the write fails and is logged.
    alignas(
        NsWardkeeper::Wardkeeper) static unsigned char storage[sizeof(NsWardkeeper::Wardkeeper)];
    NsWardkeeper::Wardkeeper& keeper =
        *new (storage) NsWardkeeper::Wardkeeper(mSettings.logTag, level);
    mKeeper = &keeper;
    if (mSettings.hasUmask) {
        keeper.setUmask(mSettings.umask);
    }
    keeper.setParentDeathSignal(mSettings.parentDeathSignal);
    keeper.setNewProcessGroup(!mSettings.foreground);
    beginLaunch();
    // Read by createChild only: these live until it has returned.
    std::vector<std::string> environment;
    std::vector<char*> envp;
    if (mSettings.clearEnvironment || !mSettings.environmentEdits.empty()) {
        environment = editEnvironment(mSettings.clearEnvironment ? nullptr : environ,
                                      mSettings.environmentEdits);
        for (std::string& entry : environment) {
            envp.push_back(&entry[0]);
        }
        envp.push_back(nullptr);
        keeper.setEnvironment(envp.data());
    }
    keeper.setWorkingDirectory(mSettings.workingDirectory);
    // As under a shell: a program writing into a closed pipe ends by SIGPIPE
    // (the library ignores it in this process, which the program would
    // inherit).
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    keeper.setDefaultSignals(&pipeOnly);
    const int statusFd =
        mSettings.params != nullptr
            ? keeper.createChild(mSettings.program,
                                 mSettings.argv0 != nullptr ? mSettings.argv0 : mSettings.program,
                                 mSettings.params, mRedirections.dupFrom(), mRedirections.dupTo())
            : keeper.createChild(mSettings.program, mSettings.arguments.data(),
                                 mRedirections.dupFrom(), mRedirections.dupTo());
    if (statusFd >= 0 && !mSettings.foreground) {
        mGroup = keeper.getChildPid();
    }
    endLaunch(mGroup);
    if (statusFd < 0) {
        say(std::string("cannot launch '") + mSettings.program + "'");
        return kExitToolFailed;
    }

    waitForEnd(statusFd);
    const int status = keeper.waitChildExitStatus();
    if (mKilling && mGroup > 1) {
        awaitGroupEnd(mGroup, mKillEnd);
    }
    const int code = exitCodeFor({status, mTimedOut, mSettings.preserveStatus});
    if (status < 0 && code == kExitToolFailed) {
        say(std::string("no exit status for '") + mSettings.program + "'" +
            (mKilling ? ": it outlived the kill escalation" : ""));
    } else if (mSettings.verbosity > 0) {
        say(std::string("'") + mSettings.program + "': " + describeStatus(status) +
            "; exiting with " + std::to_string(code));
    }
    return code;
}

void Run::startKill(const std::string& why) {
    mKilling = true;
    mKillEnd = add(monotonicNow(), escalationLength(mSettings.hasKillSteps, mSettings.killSteps));
    if (mSettings.verbosity > 0) {
        say(why + "; killing '" + mSettings.program + "' (" +
            (mSettings.hasKillSteps ? formatKillSteps(mSettings.killSteps) : kDefaultKillSteps) +
            ")");
    }
    if (mSettings.hasKillSteps) {
        // The library copies the profiles before killChild returns.
        const std::vector<NsWardkeeper::KILL_PROFILE_T> profiles =
            toKillProfiles(mSettings.killSteps);
        mKeeper->killChild(profiles.data());
    } else {
        mKeeper->killChild();
    }
}

void Run::waitForEnd(int statusFd) {
    const bool limited = mSettings.hasTimeout;
    const timespec none = {0, 0};
    const timespec deadline = limited ? add(monotonicNow(), mSettings.timeout) : none;
    for (;;) {
        struct pollfd fds[2] = {{statusFd, POLLIN, 0}, {mStopSignals.fd(), POLLIN, 0}};
        struct timespec left = {0, 0};
        const bool waitLimited = limited && !mKilling;
        if (waitLimited) {
            left = until(deadline);
        }
        const int ready = ppoll(fds, 2, waitLimited ? &left : nullptr, nullptr);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Nothing to wait with: the status read blocks instead, after
            // the program has been told to end.
            say(std::string("poll() failed: ") + strerror(errno));
            if (!mKilling) {
                startKill("cannot wait");
            }
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        if (fds[1].revents != 0) {
            const int signal = mStopSignals.take();
            if (signal != 0 && !mKilling) {
                startKill("got SIG" + signalName(signal));
            }
            continue;
        }
        const timespec stillLeft = waitLimited ? until(deadline) : none;
        if (waitLimited && stillLeft.tv_sec == 0 && stillLeft.tv_nsec == 0) {
            mTimedOut = true;
            startKill("time-out of " + formatDuration(mSettings.timeout) + " expired");
        }
    }
}

}  // namespace

int runProgram(const RunSettings& settings) {
    Run run(settings);
    return run.execute();
}

}  // namespace wkrun
