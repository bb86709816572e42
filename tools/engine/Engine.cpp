#include "Engine.h"

#include <Wardkeeper.h>
#include <android/log.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <new>
#include <optional>

#include <algorithm>

#include <string>
#include <vector>

#include "Descendants.h"
#include "Duration.h"
#include "EndBySignal.h"
#include "ExitStatus.h"
#include "KillSteps.h"
#include "LaunchFailure.h"
#include "OutputWatch.h"
#include "ProgramGroup.h"
#include "ProgramLookup.h"
#include "Redirections.h"
#include "SignalNames.h"
#include "SignalsAtStart.h"
#include "StopSignals.h"
#include "TerminalJob.h"
#include "ToolMessage.h"
#include "TreeKill.h"
#include "killer/ChildGroup.h"
#include "killer/DefaultKillProfiles.h"
#include "util/MonotonicTime.h"

// POSIX leaves its declaration to the program; glibc has one only with
// _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace engine {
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

// A point on the monotonic clock, or none. Durations are at most
// kMaxDurationSeconds, which leaves the sum room in time_t.
class Deadline {
  public:
    void arm(struct timespec duration) {
        mWhen = NsWardkeeper::addSaturating(NsWardkeeper::monotonicNow(), duration);
        mArmed = true;
    }
    void disarm() { mArmed = false; }
    bool armed() const { return mArmed; }
    struct timespec when() const {
        return mWhen;
    }
    bool passed() const {
        return mArmed && !NsWardkeeper::isBefore(NsWardkeeper::monotonicNow(), mWhen);
    }
    // Time from now until the deadline, zero once it has passed.
    struct timespec left() const {
        return NsWardkeeper::timeBetween(NsWardkeeper::monotonicNow(), mWhen);
    }

    static Deadline earlier(const Deadline& a, const Deadline& b) {
        if (!a.mArmed) {
            return b;
        }
        if (!b.mArmed) {
            return a;
        }
        return NsWardkeeper::isBefore(b.mWhen, a.mWhen) ? b : a;
    }

  private:
    bool mArmed = false;
    struct timespec mWhen = {0, 0};
};

// The signals a time-out tool handles whatever the caller did with them: the
// program starts with them at their default action. Every other one keeps the
// disposition the tool was started with.
bool alwaysHandled(int signal, const RunSettings& settings) {
    const bool killSignal = settings.hasKillSteps && !settings.killSteps.empty() &&
                            settings.killSteps.front().signal == signal;
    return signal == SIGHUP || signal == SIGINT || signal == SIGQUIT || signal == SIGTERM ||
           signal == SIGALRM || killSignal;
}

class Run {
  public:
    Run(const RunSettings& settings, const SignalsAtStart& atStart);

    int execute();

  private:
    enum class State {
        Launching,  // until createChild has returned
        Running,    // the program runs and nothing has started the kill
        Killing,    // a stop signal, the time-out or a failed wait started it
        Ending,     // the status is read: the group's end and the exit code
    };

    // The checks and set-up before the launch; false with the tool's exit
    // code in *failure when the program cannot be run.
    bool prepare(int* failure);
    // The Wardkeeper and the program's launch; false once said why, with the
    // tool's exit code in *failure.
    bool launch(int* failure);
    // Waits for the program's end, kills it on the way when asked to, and
    // returns the tool's exit code.
    int waitAndReport();

    bool relaysSignals() const { return mSettings.mode == RunSettings::Mode::TimeoutTool; }
    // One line on standard error, after the tool's name.
    void say(const std::string& text) const;
    void announce(int signal) const;
    // Waits until the program's status can be read, killing it on the way
    // when the time-out expires or a stop signal arrives.
    void waitForEnd();
    void onStopSignal(int signal);
    void onTimeOut();
    void checkFirstStepEnd();
    void startKill(const std::string& why, int firstSignal);
    // A signal to the program (or its group) alone, while its status has
    // not arrived; false when it had arrived and nothing was sent.
    bool sendDirectly(int signal);
    int exitCode(int status);
    // The kill's steps for what left the group, with `firstSignal` first.
    std::vector<TreeStep> treeSteps(int firstSignal) const;
    void startTreeKill(int firstSignal);
    // One look at the tool's other children: reaps, and signals when the
    // kill runs.
    void lookAtChildren();
    // After the program's end: while its group has members, or the tool
    // children, the escalation goes on; SIGKILL once it has run out.
    void awaitTreeEnd();
    // Whether the program's end left anything: group members, or children.
    bool leftSomething();

    const RunSettings& mSettings;
    const SignalsAtStart& mAtStart;
    // PID 1 of a PID namespace: every orphan is the tool's to reap, and
    // whatever is left when it ends the kernel kills at once.
    const bool mIsInit;
    const bool mKillTree;
    const bool mKillLeftovers;
    // The kill steps do not end with the first (the library's default has
    // three): relaying, the end of the first step then counts as the
    // time-out, and the group is the rest of the steps' to end.
    const bool mKillHasFurtherStep;
    State mState = State::Launching;
    Redirections mRedirections;
    StopSignals mStopSignals;
    TerminalJob mJob;
    OutputWatch mOutput;            // with idleTimeout
    std::optional<TreeKill> mTree;  // with mKillTree, once launched
    NsWardkeeper::Wardkeeper* mKeeper = nullptr;
    pid_t mGroup = -1;  // the program's own group; -1 with foreground
    int mStatusFd = -1;
    Deadline mTimeOut;
    Deadline mKillEnd;  // when the escalation has run out
    // Relaying with a further step: the end of the kill's first step.
    Deadline mFirstStepEnd;
    // The exit code tells of a time-out: it expired, or the relayed kill's
    // first step ran out, which counts as one.
    bool mCountsAsTimeOut = false;
};

Run::Run(const RunSettings& settings, const SignalsAtStart& atStart)
    : mSettings(settings),
      mAtStart(atStart),
      mIsInit(getpid() == 1),
      mKillTree((settings.killTree && !settings.foreground) || mIsInit),
      mKillLeftovers(settings.killLeftovers || mIsInit),
      mKillHasFurtherStep(!settings.hasKillSteps || settings.killSteps.size() > 1) {}

void Run::say(const std::string& text) const {
    sayLine(mSettings.toolName, text);
}

void Run::announce(int signal) const {
    // Not for the signals that writing the line could raise in the tool.
    if (mSettings.announceSignals && signal != SIGPIPE && signal != SIGXFSZ) {
        say("sending signal " + (signal == 0 ? std::string("0") : signalName(signal)) +
            " to command '" + mSettings.program + "'");
    }
}

int Run::execute() {
    int failure = kExitToolFailed;
    if (!prepare(&failure)) {
        return failure;
    }
    if (!launch(&failure)) {
        return failure;
    }
    return waitAndReport();
}

bool Run::prepare(int* failure) {
    mRedirections.guardStandardDescriptors();
    setLiblogThreshold(libraryLogLevel(mSettings.verbosity));

    std::string reason;
    if (mSettings.workingDirectory != nullptr &&
        !isUsableDirectory(mSettings.workingDirectory, &reason)) {
        say(std::string("cannot change to directory '") + mSettings.workingDirectory +
            "': " + reason);
        *failure = kExitToolFailed;
        return false;
    }
    std::string error;
    if (!mRedirections.prepare(mSettings, &error)) {
        say(error);
        *failure = kExitToolFailed;
        return false;
    }
    switch (lookUpProgram(mSettings.program, &reason, mSettings.workingDirectory)) {
        case Lookup::Found:
            break;
        case Lookup::NotExecutable:
            say(std::string("cannot run '") + mSettings.program + "': " + reason);
            *failure = kExitCannotExecute;
            return false;
        case Lookup::NotFound:
            say(std::string("cannot run '") + mSettings.program + "': " + reason);
            *failure = kExitNotFound;
            return false;
    }
    // The stop signals, and SIGALRM, which means the time-out now; a signal
    // that the caller ignored and a time-out tool need not handle stays
    // ignored, in the tool and in the program.
    std::vector<int> handled;
    std::vector<int> candidates = mSettings.stopSignals;
    if (std::find(candidates.begin(), candidates.end(), SIGALRM) == candidates.end()) {
        candidates.push_back(SIGALRM);
    }
    for (int signal : candidates) {
        if (alwaysHandled(signal, mSettings) || !mAtStart.ignored(signal)) {
            handled.push_back(signal);
        }
    }
    std::vector<int> leftAlone = handled;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (mAtStart.ignored(signal) && !alwaysHandled(signal, mSettings)) {
            leftAlone.push_back(signal);
        }
    }
    // A background job of a shell without job control starts with SIGINT
    // ignored: the terminal is not its to take.
    const bool job = !mSettings.foreground && !mAtStart.ignored(SIGINT) && mJob.find();
    // Each adopted orphan is reaped as soon as it ends.
    if (job || mKillTree) {
        handled.push_back(SIGCHLD);
    }
    if (job) {
        handled.push_back(SIGCONT);
    }
    if (mSettings.idleTimeout && mSettings.hasTimeout && mRedirections.standardOutput() >= 0) {
        if (!mOutput.open(mRedirections.standardOutput(), &error)) {
            say(error);
            *failure = kExitToolFailed;
            return false;
        }
        mRedirections.replaceStandardOutput(mOutput.programEnd());
    }
    // After the redirections, so that a kept descriptor is never one of these.
    if (!mStopSignals.install(handled, &error) ||
        (!mSettings.foreground && !installGroupGuard(leftAlone, &error))) {
        say(error);
        *failure = kExitToolFailed;
        return false;
    }
    if (mKillTree) {
        // Refused (an emulator, an old kernel), the group is all the kill
        // reaches, as without it.
        becomeSubreaper();
    }
    return true;
}

bool Run::launch(int* failure) {
    // Never destroyed: when the escalation gives up, the reaper still writes
    // the real status after the tool has read -1, and the pipe must stay open
    // for that until the process ends, or the write fails and is logged.
    alignas(
        NsWardkeeper::Wardkeeper) static unsigned char storage[sizeof(NsWardkeeper::Wardkeeper)];
    NsWardkeeper::Wardkeeper& keeper = *new (storage) NsWardkeeper::Wardkeeper(
        mSettings.logTag, libraryLogLevel(mSettings.verbosity));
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
    for (const ResourceLimitSetting& limit : mSettings.resourceLimits) {
        keeper.setResourceLimit(limit.resource, limit.soft, limit.hard);
    }
    // As under a shell: a program writing into a closed pipe ends by SIGPIPE
    // (the library ignores it in this process, which the program would
    // inherit), unless the tool's caller ignored it too. As a time-out tool
    // does, the program may be stopped for the terminal (SIGTTIN, SIGTTOU)
    // even where the caller ignored them.
    sigset_t byDefault;
    sigemptyset(&byDefault);
    if (!mAtStart.ignored(SIGPIPE)) {
        sigaddset(&byDefault, SIGPIPE);
    }
    sigaddset(&byDefault, SIGTTIN);
    sigaddset(&byDefault, SIGTTOU);
    keeper.setDefaultSignals(&byDefault);
    // A child that fails before the program runs is the tool's to report,
    // in one line of its own; -v adds the library's.
    keeper.setLaunchFailureLogged(mSettings.verbosity > 0);
    mStatusFd =
        mSettings.params != nullptr
            ? keeper.createChild(mSettings.program,
                                 mSettings.argv0 != nullptr ? mSettings.argv0 : mSettings.program,
                                 mSettings.params, mRedirections.dupFrom(), mRedirections.dupTo())
            : keeper.createChild(mSettings.program, mSettings.arguments.data(),
                                 mRedirections.dupFrom(), mRedirections.dupTo());
    if (mStatusFd >= 0 && !mSettings.foreground) {
        mGroup = keeper.getChildPid();
    }
    endLaunch(mGroup);
    mOutput.closeProgramEnd();
    const NsWardkeeper::LAUNCH_FAILURE_T childFailure = keeper.getLaunchFailure();
    if (childFailure.step != NsWardkeeper::LAUNCH_STEP_NONE) {
        if (mStatusFd >= 0) {
            // Its status (1) is on the way: the child has ended.
            keeper.waitChildExitStatus();
        }
        const LaunchFailureReport report =
            reportLaunchFailure(childFailure, mSettings.program, mSettings.workingDirectory);
        say(report.message);
        *failure = report.exitCode;
        return false;
    }
    if (mStatusFd < 0) {
        say(std::string("cannot launch '") + mSettings.program + "'");
        *failure = kExitToolFailed;
        return false;
    }
    mJob.handTerminalTo(keeper.getChildPid(), mGroup);
    if (mKillTree) {
        mTree.emplace(keeper.getChildPid());
        guardWholeTree(keeper.getChildPid());
    }
    mState = State::Running;
    return true;
}

int Run::waitAndReport() {
    waitForEnd();
    const int status = mKeeper->waitChildExitStatus();
    mOutput.drain();
    mJob.takeTerminalBack();
    const bool killed = mState == State::Killing;
    mState = State::Ending;
    // Relaying with a one-step kill, the tool ends with the program, as a
    // time-out tool does: only a further step is there to end the rest.
    const bool groupKillGoesOn = !relaysSignals() || mKillHasFurtherStep;
    if (killed && mTree) {
        awaitTreeEnd();
    } else if (killed && mGroup > 1 && groupKillGoesOn) {
        awaitGroupEnd(mGroup, mKillEnd.when());
    } else if (!killed && mKillLeftovers && leftSomething()) {
        startKill("'" + std::string(mSettings.program) + "' ended; ending what it left", SIGTERM);
        if (mTree) {
            awaitTreeEnd();
        } else if (mGroup > 1) {
            awaitGroupEnd(mGroup, mKillEnd.when());
        }
    }
    const int code = exitCode(status);
    if (status < 0 && code == kExitToolFailed) {
        say(std::string("no exit status for '") + mSettings.program + "'" +
            (killed ? ": it outlived the kill escalation" : ""));
    } else if (mSettings.verbosity > 0) {
        say(std::string("'") + mSettings.program + "': " + describeStatus(status) +
            "; exiting with " + std::to_string(code));
    }
    return code;
}

int Run::exitCode(int status) {
    const Outcome outcome = {status, mCountsAsTimeOut, mSettings.preserveStatus};
    if (mSettings.mode != RunSettings::Mode::TimeoutTool) {
        return exitCodeFor(outcome);
    }
    const int code = exitCodeAsTheProgram(outcome);
    const int signal = signalThatEnded(status);
    // As a time-out tool that leads the group it signals: it receives the
    // kill's SIGKILL itself, and when the program dies of a signal of its own
    // it ends by that signal, so that a shell sees the job end as the program
    // did. In the foreground it leads a group only as a shell's job.
    const bool endsBySignal = mCountsAsTimeOut
                                  ? signal == SIGKILL && !mSettings.foreground
                                  : signal > 0 && (!mSettings.foreground || getpid() == getpgrp());
    if (endsBySignal) {
        endBySignal(signal);
    }
    return code;
}

void Run::startKill(const std::string& why, int firstSignal) {
    mState = State::Killing;
    mKillEnd.arm(escalationLength(mSettings.hasKillSteps, mSettings.killSteps));
    // Once the kill has started, a later time-out has nothing to add, except
    // when relaying with a one-step kill: it sends that step's signal.
    if (!relaysSignals() || mKillHasFurtherStep) {
        mTimeOut.disarm();
    }
    if (mSettings.verbosity > 0) {
        say(why + "; killing '" + mSettings.program + "' (" +
            (mSettings.hasKillSteps ? formatKillSteps(mSettings.killSteps) : kDefaultKillSteps) +
            ")");
    }
    if (!mSettings.hasKillSteps) {
        mKeeper->killChild();
        startTreeKill(firstSignal);
        return;
    }
    std::vector<KillStep> steps = mSettings.killSteps;
    if (relaysSignals()) {
        // Each of the library's steps reaches the program through its pidfd
        // and again through its group: a program that handles the first
        // delivery before the second arrives would act on one signal twice.
        // The group gets it once from here, and the first step only waits.
        const bool sentToGroup = mGroup > 1 && sendDirectly(firstSignal);
        steps.front().signal = sentToGroup ? 0 : firstSignal;
        steps.front().name = signalName(firstSignal);
        if (mKillHasFurtherStep) {
            mFirstStepEnd.arm(steps.front().wait);
        }
    }
    // The library copies the profiles before killChild returns.
    const std::vector<NsWardkeeper::KILL_PROFILE_T> profiles = toKillProfiles(steps);
    mKeeper->killChild(profiles.data());
    startTreeKill(firstSignal);
}

void Run::startTreeKill(int firstSignal) {
    if (mTree) {
        mTree->start(treeSteps(firstSignal));
        lookAtChildren();
    }
}

std::vector<TreeStep> Run::treeSteps(int firstSignal) const {
    std::vector<TreeStep> steps;
    if (mSettings.hasKillSteps) {
        for (const KillStep& step : mSettings.killSteps) {
            steps.push_back({step.signal, step.wait});
        }
        if (relaysSignals()) {
            steps.front().signal = firstSignal;
        }
    } else {
        for (const NsWardkeeper::KILL_PROFILE_T& profile : NsWardkeeper::kDefaultKillProfiles) {
            if (profile.name != nullptr) {
                steps.push_back({profile.signal, profile.timeout});
            }
        }
    }
    return steps;
}

void Run::lookAtChildren() {
    if (mTree) {
        mTree->advance();
    }
}

bool Run::leftSomething() {
    const bool groupLeft = mGroup > 1 && NsWardkeeper::groupHasLiveMembers(mGroup);
    return (mTree && !mTree->advance()) || groupLeft;
}

void Run::awaitTreeEnd() {
    for (;;) {
        const bool noChildren = mTree->advance();
        const bool groupLeft = mGroup > 1 && NsWardkeeper::groupHasLiveMembers(mGroup);
        if (noChildren && !groupLeft) {
            return;
        }
        // What is left of the group once the escalation has run out: the
        // library's teardown has sent its SIGKILL already, but members that
        // were stopped or just started may have been missed.
        if (groupLeft && !NsWardkeeper::isBefore(NsWardkeeper::monotonicNow(), mKillEnd.when())) {
            kill(-mGroup, SIGKILL);
        }
        // A group emptying tells no one, nor does a process handed up by a
        // parent that was not the tool's child: a short look in any case.
        struct timespec wait = {0, 10 * NsWardkeeper::kNanosPerMilli};
        struct timespec untilNext;
        if (mTree->nextLook(&untilNext) && NsWardkeeper::isBefore(untilNext, wait)) {
            wait = untilNext;
        }
        struct pollfd events = {mStopSignals.fd(), POLLIN, 0};
        if (ppoll(&events, 1, &wait, nullptr) > 0) {
            // The kill runs to its end whatever else comes: only a child's
            // change and the terminal's job are acted on.
            for (int signal : mStopSignals.take()) {
                if (signal == SIGCHLD || signal == SIGCONT) {
                    onStopSignal(signal);
                }
            }
        }
    }
}

bool Run::sendDirectly(int signal) {
    // Once the status has arrived the child's id may be another process's,
    // and nothing is sent. The reaper writes the status right after it has
    // reaped the child: a new process given the id within that moment is
    // not ruled out here, as it is for the library's own kill steps, which go
    // through the child's pidfd.
    struct pollfd status = {mStatusFd, POLLIN, 0};
    if (poll(&status, 1, 0) != 0) {
        return false;
    }
    if (mSettings.foreground) {
        const pid_t pid = mKeeper->getChildPid();
        if (pid > 1) {
            kill(pid, signal);
        }
        return true;
    }
    if (NsWardkeeper::isSignallableGroup(mGroup)) {
        NsWardkeeper::signalThenContinue(mGroup, signal);
    }
    return true;
}

void Run::onStopSignal(int signal) {
    if (signal == SIGCHLD) {
        mJob.onChildChanged();
        lookAtChildren();
        return;
    }
    if (signal == SIGCONT) {
        mJob.onContinued();
        return;
    }
    if (signal == SIGALRM) {
        // As a time-out tool's own timer would: the time-out, now. Relaying,
        // once the kill has started it sends the first step's signal again.
        if (mState == State::Running || relaysSignals()) {
            mTimeOut.disarm();
            onTimeOut();
        }
        return;
    }
    if (!relaysSignals()) {
        if (mState == State::Running) {
            startKill("got SIG" + signalName(signal), signal);
        }
        return;
    }
    announce(signal);
    if (mState == State::Killing) {
        sendDirectly(signal);
    } else {
        startKill("got SIG" + signalName(signal), signal);
    }
}

void Run::onTimeOut() {
    mCountsAsTimeOut = true;
    const std::string why = "time-out of " + formatDuration(mSettings.timeout) + " expired";
    const int signal = mSettings.hasKillSteps ? mSettings.killSteps.front().signal : SIGTERM;
    if (relaysSignals()) {
        announce(signal);
    }
    if (mState == State::Killing) {
        sendDirectly(signal);
    } else {
        startKill(why, signal);
    }
}

void Run::waitForEnd() {
    if (mSettings.hasTimeout) {
        mTimeOut.arm(mSettings.timeout);
    }
    for (;;) {
        struct pollfd fds[3] = {{mStatusFd, POLLIN, 0},
                                {mStopSignals.fd(), POLLIN, 0},
                                {mOutput.pollFd(), mOutput.pollEvents(), 0}};
        Deadline next = Deadline::earlier(mTimeOut, mFirstStepEnd);
        struct timespec look;
        if (mTree && mTree->nextLook(&look)) {
            Deadline treeLook;
            treeLook.arm(look);
            next = Deadline::earlier(next, treeLook);
        }
        struct timespec left = next.left();
        const int ready = ppoll(fds, 3, next.armed() ? &left : nullptr, nullptr);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Nothing to wait with: the status read blocks instead, after
            // the program has been told to end.
            say(std::string("poll() failed: ") + strerror(errno));
            if (mState == State::Running) {
                startKill("cannot wait", SIGTERM);
            }
            return;
        }
        if (fds[0].revents != 0) {
            // The library's next step comes only once the first has run out:
            // a status that it caused can arrive before this loop saw the
            // deadline pass, never earlier.
            checkFirstStepEnd();
            return;
        }
        if (fds[1].revents != 0) {
            for (int signal : mStopSignals.take()) {
                onStopSignal(signal);
            }
            continue;
        }
        if (fds[2].revents != 0) {
            // Output: the idle time-out starts again, until the kill has.
            if (mOutput.pump() && mState == State::Running && mTimeOut.armed()) {
                mTimeOut.arm(mSettings.timeout);
            }
            continue;
        }
        // Also without an event while the kill runs: see TreeKill::nextLook.
        lookAtChildren();
        if (mTimeOut.passed()) {
            mTimeOut.disarm();
            onTimeOut();
        }
        checkFirstStepEnd();
    }
}

void Run::checkFirstStepEnd() {
    if (mFirstStepEnd.passed()) {
        // The kill's next step, sent by the library: the time-out has run
        // out for good.
        mFirstStepEnd.disarm();
        mCountsAsTimeOut = true;
        announce(mSettings.killSteps.at(1).signal);
    }
}

}  // namespace

int runProgram(const RunSettings& settings) {
    // As a time-out tool does: a SIGCHLD ignored by whoever started the tool
    // (kept across exec) would let the kernel reap the program and lose its
    // status.
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &byDefault, nullptr);
    // Before the first Wardkeeper, which makes SIGPIPE ignored.
    std::vector<int> mayChange = settings.stopSignals;
    const std::vector<int> guardable = guardableSignals();
    mayChange.insert(mayChange.end(), guardable.begin(), guardable.end());
    mayChange.insert(mayChange.end(), {SIGALRM, SIGPIPE, SIGINT});
    const SignalsAtStart atStart(mayChange);
    Run run(settings, atStart);
    return run.execute();
}

}  // namespace engine
