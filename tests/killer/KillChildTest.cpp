// Killing through the supervisor: children launched with createChild, the
// real Reaper, the default and custom profiles, and the ways to misuse it.
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Fds.h"
#include "Helpers.h"
#include "KillerSupport.h"
#include "LaunchHelper.h"
#include "LibraryTest.h"
#include "Wardkeeper.h"
#include "WardkeeperTestPeer.h"
#include "util/Syscalls.h"

using namespace NsWardkeeper;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using wktest::str;
using Clock = std::chrono::steady_clock;

namespace {

constexpr timespec k50msStep = {0, 50000000};

class KillChildTest : public wktest::LibraryTest {
  protected:
    KillChildTest() {
        Utils::mMinLogPri.store(LOG_PRI_VERBOSE);
        wktest::warmThreads();
        mThreadsBefore = wktest::threadCount();
        mFdsBefore = wktest::openFds();
        mFdsBefore.erase(std::remove(mFdsBefore.begin(), mFdsBefore.end(), mReport.write.get()),
                         mFdsBefore.end());
    }

    ~KillChildTest() override {
        if (mPidFd != -1) {
            sys::pidfdSendSignal(mPidFd, SIGKILL);
            close(mPidFd);
        }
        wktest::waitForThreadCount(mThreadsBefore);
    }

    // Launches record_signals (its report on descriptor 3) and waits until
    // its handlers are in place.
    int launch(Wardkeeper& keeper, const std::vector<std::string>& args = {}) {
        const int fd = wktest::launchHelper(keeper, "record_signals", args, mReport.write.get());
        EXPECT_NE(fd, -1);
        mReport.write.reset();
        mPid = WardkeeperTestPeer::childPid(keeper);
        mPidFd = sys::pidfdOpen(mPid, 0);
        EXPECT_EQ(wktest::readLine(mReport.read.get()), "ready");
        return fd;
    }

    std::vector<std::string> caughtUntilDeath() {
        return wktest::linesUntilEof(mReport.read.get());
    }

    std::vector<std::string> profileSignals() const {
        return wktest::profileSignals(mLog.texts(), mPid);
    }

    std::string teardownKill() const { return wktest::teardownKill(mPid); }
    std::string seenDead() const { return wktest::reapedNotice(mPid); }

    // Call once the supervisor is gone: the child, its Reaper and Killer have
    // ended with their threads, and left no descriptor open.
    void expectAllEnded() {
        EXPECT_TRUE(wktest::waitForOpenFds(mFdsBefore, {mPidFd, mReport.write.get()}));
        EXPECT_TRUE(wktest::waitForThreadCount(mThreadsBefore)) << wktest::threadCount();
    }

    int mThreadsBefore = 0;
    std::vector<int> mFdsBefore;
    wktest::Pipe mReport;
    pid_t mPid = -1;
    int mPidFd = -1;
};

TEST_F(KillChildTest, DefaultProfilesStopAtAChildThatExitsOnSigterm) {
    {
        Wardkeeper keeper;
        launch(keeper, {str(SIGTERM)});
        keeper.killChild();
        EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGTERM);
        EXPECT_THAT(caughtUntilDeath(), ElementsAre(str(SIGTERM)));
        // The Killer's thread sees the Reaper's end of file and logs the death.
        EXPECT_TRUE(mLog.waitFor(seenDead(), wktest::kPatience));
    }
    expectAllEnded();
    EXPECT_THAT(profileSignals(), ElementsAre("15); profile=SOFT", "18); profile=SOFT"));
    EXPECT_FALSE(mLog.contains(teardownKill()));
}

TEST_F(KillChildTest, DefaultProfilesKillAChildIgnoringTermAndQuitAfterFourSeconds) {
    {
        Wardkeeper keeper;
        launch(keeper);
        const Clock::time_point asked = Clock::now();
        keeper.killChild();
        EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGKILL);
        const auto elapsed = Clock::now() - asked;
        EXPECT_THAT(caughtUntilDeath(), ElementsAre(str(SIGTERM), str(SIGQUIT)));
        // Two steps of 2 s come first, and a step never ends early.
        EXPECT_GE(elapsed, std::chrono::seconds(4));
        EXPECT_LT(elapsed, std::chrono::seconds(4) + wktest::kPatience);
        EXPECT_TRUE(mLog.waitFor(seenDead(), wktest::kPatience));
    }
    expectAllEnded();
    EXPECT_THAT(profileSignals(),
                ElementsAre("15); profile=SOFT", "18); profile=SOFT", "3); profile=HARD",
                            "18); profile=HARD", "9); profile=FINAL"));
    EXPECT_FALSE(mLog.contains(teardownKill()));
}

// The Killer gives up: its -1 comes first, its teardown's SIGKILL follows, and
// the Reaper's record of that death comes behind.
TEST_F(KillChildTest, GivingUpReportsMinusOneAheadOfTheReapersRecord) {
    {
        Wardkeeper keeper;
        const int fd = launch(keeper);
        const KILL_PROFILE_T probes[] = {
            {"PROBE1", 0, k50msStep}, {"PROBE2", 0, k50msStep}, {nullptr, 0, {0, 0}}};
        keeper.killChild(probes);
        EXPECT_EQ(keeper.waitChildExitStatus(), -1);
        // What is left: the -1 record's last NUL, then the Reaper's record.
        EXPECT_EQ(wktest::readAll(fd), std::string("\0"
                                                   "137\0",
                                                   5));
        EXPECT_THAT(caughtUntilDeath(), IsEmpty());
    }
    expectAllEnded();
    EXPECT_TRUE(mLog.contains("No profiles left for killing; giving up"));
    EXPECT_EQ(mLog.count(teardownKill()), 1);
    EXPECT_THAT(profileSignals(), ElementsAre("0); profile=PROBE1", "0); profile=PROBE2"));
}

TEST_F(KillChildTest, SingleCustomProfileSendsOneSignalThenGivesUp) {
    {
        Wardkeeper keeper;
        launch(keeper);
        const KILL_PROFILE_T only[] = {{"ONLY", SIGUSR1, wktest::kCatchStep}, {nullptr, 0, {0, 0}}};
        keeper.killChild(only);
        EXPECT_EQ(keeper.waitChildExitStatus(), -1);
        EXPECT_THAT(caughtUntilDeath(), ElementsAre(str(SIGUSR1)));
    }
    expectAllEnded();
    EXPECT_THAT(profileSignals(), ElementsAre("10); profile=ONLY", "18); profile=ONLY"));
    EXPECT_EQ(mLog.count(teardownKill()), 1);
}

TEST_F(KillChildTest, ZeroTimeoutSignalsOnceAndEndsTheKillerAtOnce) {
    {
        Wardkeeper keeper;
        launch(keeper);
        const KILL_PROFILE_T once[] = {
            {"ONCE", SIGTERM, {0, 0}}, {"NEVER", SIGKILL, k50msStep}, {nullptr, 0, {0, 0}}};
        const int threads = wktest::threadCount();
        const int toUser = WardkeeperTestPeer::killerToUserFd(keeper);
        const int fromReaper = WardkeeperTestPeer::killerFromReaperFd(keeper);
        keeper.killChild(once);
        // Already over: the descriptors are closed, and no Killer thread was
        // started.
        EXPECT_TRUE(mLog.contains("close(mKillerToUserFd=" + str(toUser) + ")"));
        EXPECT_TRUE(mLog.contains("close(mKillerFromReaperFd=" + str(fromReaper) + ")"));
        EXPECT_EQ(wktest::threadCount(), threads);
        EXPECT_EQ(wktest::readLine(mReport.read.get()), str(SIGTERM));
        // The child lives on; the caller ends it by other means.
        EXPECT_FALSE(keeper.watchChild(timeval{0, 0}));
        sys::pidfdSendSignal(mPidFd, SIGKILL);
        EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGKILL);
    }
    expectAllEnded();
    EXPECT_THAT(profileSignals(), ElementsAre("15); profile=ONCE", "18); profile=ONCE"));
    EXPECT_FALSE(mLog.contains(teardownKill()));
    EXPECT_FALSE(mLog.contains("No profiles left for killing; giving up"));
}

TEST_F(KillChildTest, InvalidTimeoutSendsNoSignalOfItsOwnAndTheTeardownKills) {
    {
        Wardkeeper keeper;
        launch(keeper);
        const KILL_PROFILE_T bad[] = {{"BAD", SIGUSR1, {0, -1}}, {nullptr, 0, {0, 0}}};
        keeper.killChild(bad);
        EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGKILL);
        EXPECT_THAT(caughtUntilDeath(), IsEmpty());
    }
    expectAllEnded();
    EXPECT_THAT(profileSignals(), IsEmpty());
    EXPECT_EQ(mLog.count(teardownKill()), 1);
}

TEST_F(KillChildTest, ChildAlreadyReapedIsNotSignalled) {
    wktest::FaultScope faults;
    {
        Wardkeeper keeper;
        launch(keeper);
        sys::pidfdSendSignal(mPidFd, SIGKILL);
        EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGKILL);
        // The Reaper's thread is gone, so its end of the pipe is closed.
        ASSERT_TRUE(wktest::waitForThreadCount(mThreadsBefore));
        wktest::clearFaults();
        keeper.killChild();
        EXPECT_TRUE(mLog.contains(seenDead()));
        EXPECT_EQ(wktest::callCount("pthread_create"), 0);
        EXPECT_EQ(wktest::callCount("pidfd_send_signal"), 0);
        EXPECT_EQ(wktest::callCount("kill"), 0);
    }
    expectAllEnded();
    EXPECT_THAT(profileSignals(), IsEmpty());
}

TEST_F(KillChildTest, SecondKillChildSignalsNothing) {
    wktest::FaultScope faults;
    {
        Wardkeeper keeper;
        launch(keeper);
        const KILL_PROFILE_T once[] = {{"ONCE", SIGUSR1, {0, 0}}, {nullptr, 0, {0, 0}}};
        keeper.killChild(once);
        EXPECT_EQ(wktest::readLine(mReport.read.get()), str(SIGUSR1));
        wktest::clearFaults();
        mLog.clear();
        keeper.killChild(once);
        EXPECT_THAT(mLog.texts(),
                    ElementsAre("read() failed; errno=" + str(EBADF), seenDead(),
                                "close(mKillerFromReaperFd=-1)", "close(mKillerToUserFd=-1)"));
        EXPECT_EQ(wktest::callCount("pidfd_send_signal"), 0);
        EXPECT_EQ(wktest::callCount("kill"), 0);
        sys::pidfdSendSignal(mPidFd, SIGKILL);
        EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGKILL);
    }
    expectAllEnded();
}

TEST_F(KillChildTest, WithoutAChildNothingIsSignalled) {
    wktest::FaultScope faults;
    {
        // A process of this test's group beside it: what a kill of the group,
        // or of every process, would reach, by whatever call.
        wktest::Pipe bystanderReport;
        const pid_t bystander =
            wktest::spawnHelper("record_signals", {}, bystanderReport.write.get());
        ASSERT_GT(bystander, 0);
        bystanderReport.write.reset();
        ASSERT_EQ(wktest::readLine(bystanderReport.read.get()), "ready");
        wktest::clearFaults();

        Wardkeeper keeper;
        keeper.killChild();
        EXPECT_TRUE(mLog.contains("read() failed; errno=" + str(EBADF)));
        EXPECT_EQ(wktest::callCount("pidfd_send_signal"), 0);
        EXPECT_EQ(wktest::callCount("kill"), 0);
        EXPECT_EQ(wktest::callCount("pthread_create"), 0);

        kill(bystander, SIGKILL);
        EXPECT_EQ(waitpid(bystander, nullptr, 0), bystander);
        EXPECT_THAT(wktest::linesUntilEof(bystanderReport.read.get()), IsEmpty());
    }
    expectAllEnded();
}

TEST_F(KillChildTest, DestroyingTheSupervisorLeavesTheKillerRunning) {
    {
        Wardkeeper keeper;
        launch(keeper);
        const KILL_PROFILE_T profiles[] = {{"FIRST", SIGUSR1, wktest::kCatchStep},
                                           {"SECOND", SIGUSR2, wktest::kCatchStep},
                                           {nullptr, 0, {0, 0}}};
        keeper.killChild(profiles);
    }
    EXPECT_THAT(caughtUntilDeath(), ElementsAre(str(SIGUSR1), str(SIGUSR2)));
    expectAllEnded();
    // Its -1 found the read end closed, and its teardown killed the child.
    EXPECT_TRUE(mLog.contains("write() failed; errno=" + str(EPIPE)));
    EXPECT_EQ(mLog.count(teardownKill()), 1);
}

// A kill that gives up: the first read gives its -1, the second the record's
// padding, the third the child's own status.
TEST_F(KillChildTest, GiveUpIsReadAsMinusOneThenThePaddingThenTheChildsStatus) {
    {
        Wardkeeper keeper;
        launch(keeper);
        const KILL_PROFILE_T profiles[] = {{"FIRST", SIGUSR1, k50msStep}, {nullptr, 0, {0, 0}}};
        keeper.killChild(profiles);
        EXPECT_EQ(keeper.waitChildExitStatus(), -1);
        EXPECT_EQ(keeper.waitChildExitStatus(), -1);
        EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGKILL);
    }
    expectAllEnded();
}

TEST_F(KillChildTest, CallersArrayMayBeReleasedAtOnce) {
    {
        Wardkeeper keeper;
        launch(keeper);
        auto* profiles = new KILL_PROFILE_T[3];
        profiles[0] = {strdup("FIRST"), SIGUSR1, wktest::kCatchStep};
        profiles[1] = {strdup("SECOND"), SIGUSR2, wktest::kCatchStep};
        profiles[2] = {nullptr, 0, {0, 0}};
        keeper.killChild(profiles);
        for (int i = 0; i < 2; ++i) {
            memset(const_cast<char*>(profiles[i].name), 'X', strlen(profiles[i].name));
            free(const_cast<char*>(profiles[i].name));
        }
        memset(static_cast<void*>(profiles), 0x5A, 3 * sizeof(KILL_PROFILE_T));
        delete[] profiles;
        EXPECT_EQ(keeper.waitChildExitStatus(), -1);
        EXPECT_THAT(caughtUntilDeath(), ElementsAre(str(SIGUSR1), str(SIGUSR2)));
    }
    expectAllEnded();
    EXPECT_THAT(profileSignals(), ElementsAre("10); profile=FIRST", "18); profile=FIRST",
                                              "12); profile=SECOND", "18); profile=SECOND"));
}

class KillChildStoppedTest : public KillChildTest, public ::testing::WithParamInterface<int> {
  protected:
    // Whether the child stops within `timeout` (left for the Reaper, which
    // waits for the end only).
    bool stopped(std::chrono::milliseconds timeout) const {
        const Clock::time_point deadline = Clock::now() + timeout;
        do {
            siginfo_t info;
            info.si_pid = 0;
            if (waitid(P_PID, static_cast<id_t>(mPid), &info, WSTOPPED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == mPid) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (Clock::now() < deadline);
        return false;
    }
};

// Stopped (by SIGSTOP, or by SIGTSTP's default action) and in the caller's
// group: the SIGCONT after the first step lets the child act on its signal
// at once, where it would otherwise wait for the SIGKILL step.
TEST_P(KillChildStoppedTest, EndsByTheFirstStepsSignal) {
    {
        Wardkeeper keeper;
        launch(keeper, {str(SIGTERM)});
        ASSERT_EQ(sys::pidfdSendSignal(mPidFd, GetParam()), 0);
        if (!stopped(GetParam() == SIGSTOP ? wktest::kPatience : std::chrono::seconds(2))) {
            ASSERT_NE(GetParam(), SIGSTOP);
            sys::pidfdSendSignal(mPidFd, SIGKILL);
            EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGKILL);
            GTEST_SKIP() << "SIGTSTP did not stop the child: the test's process group is "
                            "orphaned, where it is discarded";
        }
        const KILL_PROFILE_T profiles[] = {
            {"SOFT", SIGTERM, {60, 0}}, {"FINAL", SIGKILL, k50msStep}, {nullptr, 0, {0, 0}}};
        keeper.killChild(profiles);
        EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGTERM);
        EXPECT_THAT(caughtUntilDeath(), ElementsAre(str(SIGTERM)));
    }
    expectAllEnded();
    EXPECT_THAT(profileSignals(), ElementsAre("15); profile=SOFT", "18); profile=SOFT"));
}

INSTANTIATE_TEST_SUITE_P(Stops, KillChildStoppedTest, ::testing::Values(SIGSTOP, SIGTSTP),
                         [](const ::testing::TestParamInfo<int>& stop) {
                             return stop.param == SIGSTOP ? std::string("Sigstop")
                                                          : std::string("Sigtstp");
                         });

void* doNothing(void*) {
    return nullptr;
}

constexpr uid_t kNobody = 65534;

bool becomeNobody() {
    return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
           setresuid(kNobody, kNobody, kNobody) == 0;
}

// The helper child runs as that user too, so it must be able to reach this
// binary (and the library beside it): not so in a tree under a private
// directory, such as a fresh mktemp -d.
bool nobodyCanRun(const char* path) {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(becomeNobody() && access(path, X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// In a process of its own, as an ordinary user: once killChild has returned,
// no thread can be created at all (RLIMIT_NPROC), and the kill still runs to
// its SIGKILL. Exits 0 when it did, 2 when the limit did not bite.
void killUnderAThreadLimit() {
    if (!becomeNobody()) {
        _exit(3);
    }
    wktest::Pipe report;
    Wardkeeper keeper;
    if (wktest::launchHelper(keeper, "record_signals", {}, report.write.get()) == -1) {
        _exit(4);
    }
    report.write.reset();
    if (wktest::readLine(report.read.get()) != "ready") {
        _exit(5);
    }
    const KILL_PROFILE_T profiles[] = {{"FIRST", SIGUSR1, wktest::kCatchStep},
                                       {"SECOND", SIGUSR2, wktest::kCatchStep},
                                       {"FINAL", SIGKILL, k50msStep},
                                       {nullptr, 0, {0, 0}}};
    keeper.killChild(profiles);
    const struct rlimit none = {1, 1};
    setrlimit(RLIMIT_NPROC, &none);
    pthread_t probe;
    if (pthread_create(&probe, nullptr, doNothing, nullptr) == 0) {
        _exit(2);
    }
    const bool ended = keeper.watchChild(timeval{20, 0});
    const int status = keeper.waitChildExitStatus();
    const std::string first = wktest::readLine(report.read.get());
    const std::string second = wktest::readLine(report.read.get());
    // _exit: a leak check at exit would need a thread of its own.
    _exit(ended && status == 128 + SIGKILL && first == str(SIGUSR1) && second == str(SIGUSR2) ? 0
                                                                                              : 1);
}

TEST(KillChildLimitTest, NoThreadIsNeededOnceKillChildHasReturned) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to become an ordinary user with a thread limit";
    }
    if (!nobodyCanRun(wktest::HelperCommand("record_signals").file())) {
        GTEST_SKIP() << "the ordinary user cannot run this binary where it is";
    }
    EXPECT_EXIT(killUnderAThreadLimit(), ::testing::ExitedWithCode(0), "");
}

// The Killer signals through a copy of the object's pidfd; when no copy can
// be made it gets the object's own, which is then closed once, by the Killer.
TEST_F(KillChildTest, WithoutACopyOfThePidfdTheKillerTakesTheObjectsOwn) {
    int pidFd = -1;
    {
        Wardkeeper keeper;
        launch(keeper, {str(SIGTERM)});
        pidFd = WardkeeperTestPeer::childPidFd(keeper);
        ASSERT_NE(pidFd, -1);
        const KILL_PROFILE_T soft[] = {{"SOFT", SIGTERM, wktest::kCatchStep}, {nullptr, 0, {0, 0}}};
        wktest::clearFaults();
        wktest::injectFault("fcntl", EMFILE, 1);
        wktest::startCloseLog();
        keeper.killChild(soft);
        EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGTERM);
        EXPECT_EQ(WardkeeperTestPeer::childPidFd(keeper), -1);
        EXPECT_TRUE(mLog.waitFor(seenDead(), wktest::kPatience));
    }
    expectAllEnded();
    const std::vector<int> closed = wktest::stopCloseLog();
    EXPECT_EQ(std::count(closed.begin(), closed.end(), pidFd), 1);
    EXPECT_TRUE(mLog.contains("fcntl(mChildPidFd=" + str(pidFd) + ") failed; errno=24"));
    EXPECT_EQ(wktest::callCount("kill"), 0);
    EXPECT_THAT(profileSignals(), ElementsAre("15); profile=SOFT", "18); profile=SOFT"));
}

class KillChildFreeFdsTest : public KillChildTest, public ::testing::WithParamInterface<int> {};

// UndefinedBehaviorSanitizer (built with AddressSanitizer here) checks an
// object's type through a pipe of its own: two numbers are left for it, and
// with none left for the library there would be none for it either.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSanitizerFds = 2;
#else
constexpr int kSanitizerFds = 0;
#endif

// With one free descriptor, or none, at killChild (a real limit), the kill
// goes as asked: each profile's signal in turn, not an early SIGKILL.
TEST_P(KillChildFreeFdsTest, EscalationIsTheOneAskedFor) {
    const int freeFds = GetParam();
    if (freeFds == 0 && kSanitizerFds > 0) {
        GTEST_SKIP() << "the sanitizer's type check needs descriptors of its own";
    }
    {
        Wardkeeper keeper;
        launch(keeper, {str(SIGUSR2)});  // dies of the second signal
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
        struct rlimit lowered = saved;
        lowered.rlim_cur = static_cast<rlim_t>(wktest::openFds().back()) + 16;
        ASSERT_LE(lowered.rlim_cur, saved.rlim_max);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        std::vector<int> fillers;
        for (int fd; (fd = fcntl(0, F_DUPFD_CLOEXEC, 0)) != -1;) {
            fillers.push_back(fd);
        }
        for (int i = 0; i < freeFds + kSanitizerFds; ++i) {
            close(fillers.back());
            fillers.pop_back();
        }
        const KILL_PROFILE_T profiles[] = {{"FIRST", SIGUSR1, wktest::kCatchStep},
                                           {"SECOND", SIGUSR2, wktest::kCatchStep},
                                           {nullptr, 0, {0, 0}}};
        keeper.killChild(profiles);
        const int status = keeper.waitChildExitStatus();
        for (int fd : fillers) {
            close(fd);
        }
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
        EXPECT_EQ(status, 128 + SIGUSR2);
        EXPECT_THAT(caughtUntilDeath(), ElementsAre(str(SIGUSR1), str(SIGUSR2)));
    }
    expectAllEnded();
    EXPECT_THAT(profileSignals(), ElementsAre("10); profile=FIRST", "18); profile=FIRST",
                                              "12); profile=SECOND", "18); profile=SECOND"));
    EXPECT_FALSE(mLog.contains(teardownKill()));
}

INSTANTIATE_TEST_SUITE_P(Limits, KillChildFreeFdsTest, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& free) {
                             return free.param == 1 ? std::string("OneFree")
                                                    : std::string("NoneFree");
                         });

void killChildWith(const KILL_PROFILE_T* profiles) {
    wktest::logToStderr();
    Wardkeeper keeper;
    keeper.killChild(profiles);
    _exit(0);
}

TEST(KillChildDeathTest, NullProfileArrayEndsTheProcess) {
    EXPECT_EXIT(killChildWith(nullptr), ::testing::ExitedWithCode(1),
                "LOGGED prio=6 tag=Wardkeeper text=killProfiles is NULL");
}

TEST(KillChildDeathTest, EmptyProfileArrayEndsTheProcess) {
    static const KILL_PROFILE_T empty[] = {{nullptr, SIGKILL, {1, 0}}};
    EXPECT_EXIT(killChildWith(empty), ::testing::ExitedWithCode(1),
                "LOGGED prio=6 tag=Wardkeeper text=killProfiles is empty");
}

}  // namespace
