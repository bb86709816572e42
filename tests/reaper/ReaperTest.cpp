#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "Fds.h"
#include "LibraryTest.h"
#include "Threads.h"
#include "Wardkeeper.h"
#include "reaper/Reaper.h"
#include "util/DetachedThread.h"

using namespace NsWardkeeper;
using std::chrono::seconds;
using wktest::isOpen;

namespace {

// Forks a child that ends with `code`, or dies of `signal` when it is not 0.
pid_t forkChild(int code, int signal = 0) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (signal != 0) {
            const struct rlimit noCore = {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            struct sigaction byDefault = {};
            byDefault.sa_handler = SIG_DFL;
            sigaction(signal, &byDefault, nullptr);
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, signal);
            sigprocmask(SIG_UNBLOCK, &only, nullptr);
            kill(getpid(), signal);
        }
        _exit(code);
    }
    return pid;
}

std::string record(int status) {
    std::string text = std::to_string(status);
    text.resize(4, '\0');
    return text;
}

std::string pidText(pid_t pid) {
    return std::to_string(pid);
}

// Whether `pid` is still a child of this process to be waited for (a zombie
// not yet reaped counts).
bool awaitsReaping(pid_t pid) {
    siginfo_t info;
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// The two pipes a Reaper writes to; the test keeps the read ends. Every
// message is let through, so that a test can wait until its reaper thread is
// gone and none of it outlives the test.
class ReaperTest : public wktest::LibraryTest {
  protected:
    void SetUp() override {
        wktest::clearFaults();
        Utils::mMinLogPri.store(LOG_PRI_VERBOSE);
        ASSERT_EQ(pipe2(mUser, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(mKiller, O_CLOEXEC), 0);
    }
    void TearDown() override {
        if (mStarted) {
            EXPECT_TRUE(mLog.waitFor("reaperThread is dying", seconds(60)));
        }
        closeUserReadEnd();
        close(mKiller[0]);
    }
    bool start(pid_t pid) {
        mStarted = Reaper::start(pid, mUser[1], mKiller[1]);
        return mStarted;
    }
    // Blocks until the Reaper has closed its reaper-to-killer end.
    void waitForKillerEof() { EXPECT_EQ(wktest::readAll(mKiller[0]), ""); }
    // Everything the Reaper wrote, once it has closed both write ends.
    std::string reaperOutput() {
        waitForKillerEof();
        return wktest::readAll(mUser[0]);
    }
    void closeUserReadEnd() {
        if (mUser[0] != -1) {
            close(mUser[0]);
            mUser[0] = -1;
        }
    }

    int mUser[2] = {-1, -1};
    int mKiller[2] = {-1, -1};
    bool mStarted = false;
};

struct ChildCase {
    int code;
    int signal;
    int status;
};

void PrintTo(const ChildCase& c, std::ostream* os) {
    *os << "code " << c.code << ", signal " << c.signal;
}

class ReaperChildTest : public ReaperTest, public ::testing::WithParamInterface<ChildCase> {};

TEST_P(ReaperChildTest, WritesOneRecordThenClosesBothEnds) {
    const ChildCase c = GetParam();
    const pid_t pid = forkChild(c.code, c.signal);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(start(pid));
    // End of file on both pipes: both write ends are closed, and the user
    // pipe held exactly one record.
    EXPECT_EQ(reaperOutput(), record(c.status));
    // The record goes out before the reap, the reaper-to-killer end closes
    // after it.
    EXPECT_FALSE(awaitsReaping(pid));
    const std::string info =
        c.signal == 0
            ? "childPid=" + pidText(pid) + " is reaped; exitStatus=" + std::to_string(c.code)
            : "childPid=" + pidText(pid) +
                  " is reaped; killed by signal=" + std::to_string(c.signal);
    EXPECT_TRUE(mLog.contains(info)) << info;
}

INSTANTIATE_TEST_SUITE_P(Children, ReaperChildTest,
                         ::testing::Values(ChildCase{0, 0, 0}, ChildCase{3, 0, 3},
                                           ChildCase{255, 0, 255}, ChildCase{0, SIGKILL, 137},
                                           ChildCase{0, SIGTERM, 143}, ChildCase{0, SIGQUIT, 131},
                                           ChildCase{0, SIGSEGV, 139}),
                         [](const ::testing::TestParamInfo<ChildCase>& param) {
                             return param.param.signal == 0
                                        ? "Exit" + std::to_string(param.param.code)
                                        : "Signal" + std::to_string(param.param.signal);
                         });

struct WaitStatusCase {
    const char* name;
    int waitStatus;
    int exitStatus;
    const char* message;  // after "childPid=77 is reaped; " or the whole ERROR text
};

void PrintTo(const WaitStatusCase& c, std::ostream* os) {
    *os << c.name;
}

class WaitStatusTest : public wktest::LibraryTest,
                       public ::testing::WithParamInterface<WaitStatusCase> {};

TEST_P(WaitStatusTest, DecodesTheStandardLayout) {
    const WaitStatusCase c = GetParam();
    EXPECT_EQ(Reaper::exitStatusOf(c.waitStatus), c.exitStatus);
    Reaper::logReap(77, c.waitStatus);
    EXPECT_EQ(mLog.texts(), std::vector<std::string>{c.message});
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, WaitStatusTest,
    ::testing::Values(
        WaitStatusCase{"Exit0", 0x0000, 0, "childPid=77 is reaped; exitStatus=0"},
        WaitStatusCase{"Exit3", 0x0300, 3, "childPid=77 is reaped; exitStatus=3"},
        WaitStatusCase{"Exit255", 0xFF00, 255, "childPid=77 is reaped; exitStatus=255"},
        WaitStatusCase{"Signal9", 0x0009, 137, "childPid=77 is reaped; killed by signal=9"},
        WaitStatusCase{"Signal11WithCore", 0x008B, 139,
                       "childPid=77 is reaped; killed by signal=11"},
        WaitStatusCase{"Signal126", 0x007E, 254, "childPid=77 is reaped; killed by signal=126"},
        WaitStatusCase{"Stopped", 0x137F, -1,
                       "Impossible reap; reapedChildPid=77; waitpidStatus=4991"},
        WaitStatusCase{"Continued", 0xFFFF, -1,
                       "Impossible reap; reapedChildPid=77; waitpidStatus=65535"}),
    [](const ::testing::TestParamInfo<WaitStatusCase>& param) { return param.param.name; });

// What waitid reports, in the layout waitpid would have given.
struct SiginfoCase {
    const char* name;
    int code;
    int status;
    int waitStatus;
};

void PrintTo(const SiginfoCase& c, std::ostream* os) {
    *os << c.name;
}

class SiginfoTest : public ::testing::TestWithParam<SiginfoCase> {};

TEST_P(SiginfoTest, BecomesTheWaitStatus) {
    const SiginfoCase c = GetParam();
    siginfo_t info = {};
    info.si_code = c.code;
    info.si_status = c.status;
    EXPECT_EQ(Reaper::waitStatusOf(info), c.waitStatus);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, SiginfoTest,
    ::testing::Values(SiginfoCase{"Exited0", CLD_EXITED, 0, 0x0000},
                      SiginfoCase{"Exited255", CLD_EXITED, 255, 0xFF00},
                      SiginfoCase{"Killed9", CLD_KILLED, 9, 0x0009},
                      SiginfoCase{"Dumped11", CLD_DUMPED, 11, 0x008B},
                      SiginfoCase{"Stopped19", CLD_STOPPED, 19, 0x137F},
                      SiginfoCase{"Continued", CLD_CONTINUED, SIGCONT, 0xFFFF}),
    [](const ::testing::TestParamInfo<SiginfoCase>& param) { return param.param.name; });

TEST_F(ReaperTest, LogsItsStepsAndClosesTheUserEndFirst) {
    const pid_t pid = forkChild(0);
    ASSERT_GT(pid, 0);
    const int userEnd = mUser[1];
    const int killerEnd = mKiller[1];
    wktest::startCloseLog();
    ASSERT_TRUE(start(pid));
    ASSERT_TRUE(mLog.waitFor("reaperThread is dying", seconds(60)));
    std::vector<int> closes = wktest::stopCloseLog();
    closes.erase(std::remove_if(closes.begin(), closes.end(),
                                [&](int fd) { return fd != userEnd && fd != killerEnd; }),
                 closes.end());
    EXPECT_EQ(closes, (std::vector<int>{userEnd, killerEnd}));
    EXPECT_EQ(mLog.texts(), (std::vector<std::string>{
                                "reaperThread is starting",
                                "Waiting to reap childPid=" + pidText(pid),
                                "Reaper writing exitStatus=0 to User",
                                "childPid=" + pidText(pid) + " is reaped; exitStatus=0",
                                "close(reaperToUserFd=" + std::to_string(userEnd) + ")",
                                "close(reaperToKillerFd=" + std::to_string(killerEnd) + ")",
                                "reaperThread is dying",
                            }));
    EXPECT_EQ(reaperOutput(), record(0));
}

// The signals thread `id` blocks, from its SigBlk line (bit N-1: signal N).
unsigned long long blockedSignals(pid_t id) {
    std::ifstream status("/proc/self/task/" + std::to_string(id) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, 7, "SigBlk:") == 0) {
            return std::stoull(line.substr(7), nullptr, 16);
        }
    }
    return 0;
}

// A signal sent to the process lands on a thread that does not block it; on
// a Reaper's thread, waiting for as long as the child runs, a handler under
// ThreadSanitizer would not run until the child had ended.
TEST_F(ReaperTest, ItsThreadBlocksEverySignal) {
    wktest::warmThreads();
    int gate[2];
    ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        close(gate[1]);
        char byte;
        _exit(read(gate[0], &byte, 1) == 0 ? 0 : 1);
    }
    close(gate[0]);
    const std::vector<pid_t> before = wktest::threadIds();
    ASSERT_TRUE(start(pid));
    ASSERT_TRUE(mLog.waitFor("Waiting to reap childPid=" + pidText(pid), seconds(60)));
    std::vector<pid_t> added;
    const std::vector<pid_t> after = wktest::threadIds();
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(added));
    ASSERT_EQ(added.size(), 1u);
    const unsigned long long blocked = blockedSignals(added.front());
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGCHLD,
                       SIGPIPE, SIGRTMAX}) {
        EXPECT_NE(blocked & (1ULL << (signal - 1)), 0u) << "signal " << signal;
    }
    close(gate[1]);
    EXPECT_EQ(reaperOutput(), record(0));
}

TEST_F(ReaperTest, ChildReapedElsewhereGivesMinusOne) {
    const pid_t pid = forkChild(4);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(start(pid));
    EXPECT_EQ(reaperOutput(), record(-1));
    EXPECT_TRUE(mLog.contains("waitpid(childPid=" + pidText(pid) +
                              ") failed; errno=" + std::to_string(ECHILD)));
}

// Both waits: the one for the status (logged each time) and the reap.
TEST_F(ReaperTest, InterruptedWaitsAreRepeated) {
    const pid_t pid = forkChild(6);
    ASSERT_GT(pid, 0);
    wktest::injectFault("waitid", EINTR, 1, 2);
    wktest::injectFault("waitpid", EINTR, 1, 2);
    ASSERT_TRUE(start(pid));
    EXPECT_EQ(reaperOutput(), record(6));
    EXPECT_EQ(mLog.count("Waiting to reap childPid=" + pidText(pid)), 3);
    EXPECT_EQ(wktest::callCount("waitid"), 3);
    EXPECT_EQ(wktest::callCount("waitpid"), 3);
    EXPECT_FALSE(awaitsReaping(pid));
}

// The status was read when another waiter took the child: the record holds
// it all the same.
TEST_F(ReaperTest, ReapTakenElsewhereKeepsTheRecord) {
    const pid_t pid = forkChild(5);
    ASSERT_GT(pid, 0);
    wktest::injectFault("waitpid", ECHILD);
    ASSERT_TRUE(start(pid));
    EXPECT_EQ(reaperOutput(), record(5));
    EXPECT_TRUE(mLog.contains("waitpid(childPid=" + pidText(pid) +
                              ") failed; errno=" + std::to_string(ECHILD)));
    EXPECT_FALSE(mLog.contains("childPid=" + pidText(pid) + " is reaped; exitStatus=5"));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 5);
}

TEST_F(ReaperTest, FailedRecordWriteStillClosesBothEnds) {
    Wardkeeper ignoresSigpipe;
    const pid_t pid = forkChild(0);
    ASSERT_GT(pid, 0);
    closeUserReadEnd();
    ASSERT_TRUE(start(pid));
    waitForKillerEof();
    EXPECT_TRUE(mLog.contains("write() failed; errno=" + std::to_string(EPIPE)));
    EXPECT_FALSE(isOpen(mUser[1]));
}

struct StartFailure {
    const char* name;
    const char* function;
    int err;
    const char* messagePrefix;
    bool destroysReaper;  // the close messages of the Reaper's destructor
};

void PrintTo(const StartFailure& c, std::ostream* os) {
    *os << c.name;
}

class ReaperStartFailureTest : public ReaperTest,
                               public ::testing::WithParamInterface<StartFailure> {};

TEST_P(ReaperStartFailureTest, ReturnsFalseAndClosesEachEndOnce) {
    const StartFailure c = GetParam();
    const int userEnd = mUser[1];
    const int killerEnd = mKiller[1];
    const std::vector<int> before = wktest::openFds();
    wktest::injectFault(c.function, c.err);
    wktest::startCloseLog();
    EXPECT_FALSE(start(4242));
    EXPECT_EQ(wktest::stopCloseLog(), (std::vector<int>{userEnd, killerEnd}));
    EXPECT_EQ(wktest::callCount(c.function), 1);
    EXPECT_FALSE(isOpen(userEnd));
    EXPECT_FALSE(isOpen(killerEnd));
    std::vector<int> expectedOpen = before;
    expectedOpen.erase(std::remove_if(expectedOpen.begin(), expectedOpen.end(),
                                      [&](int fd) { return fd == userEnd || fd == killerEnd; }),
                       expectedOpen.end());
    EXPECT_EQ(wktest::openFds(), expectedOpen);

    const std::vector<std::string> texts = mLog.texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0].rfind(c.messagePrefix, 0), 0u) << texts[0];
    std::vector<std::string> rest(texts.begin() + 1, texts.end());
    if (c.destroysReaper) {
        EXPECT_EQ(rest, (std::vector<std::string>{
                            "close(reaperToUserFd=" + std::to_string(userEnd) + ")",
                            "close(reaperToKillerFd=" + std::to_string(killerEnd) + ")"}));
    } else {
        EXPECT_TRUE(rest.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReaperStartFailureTest,
    ::testing::Values(StartFailure{"New", "new", ENOMEM, "new Reaper failed", false},
                      StartFailure{"AttrInit", "pthread_attr_init", ENOMEM,
                                   "pthread_attr_init() failed; errno=12", true},
                      StartFailure{"Create", "pthread_create", EAGAIN,
                                   "pthread_create() failed; errno=11", true}),
    [](const ::testing::TestParamInfo<StartFailure>& param) { return param.param.name; });

// The library's threads run on a small stack of their own: a reaper's whole
// work, every message let through, takes at most half of the size asked for
// (in whatever build runs the test, the sanitizers' included). What lies
// above the thread's entry (the C library's start and, with glibc, the
// thread-local storage carved from the same block) is counted apart.
struct StackUse {
    size_t size = 0;   // the thread's stack, as the C library reports it
    size_t entry = 0;  // bytes above the thread's entry frame
    size_t work = 0;   // bytes below it that the work wrote
    Reaper* reaper = nullptr;
    std::promise<void> done;
};

constexpr unsigned char kPaint = 0xA5;

// Paints what lies between the stack's bottom and a little below this
// frame, and afterwards finds the lowest byte that is no longer paint.
// Not instrumented: the painted bytes belong to no frame yet.
__attribute__((no_sanitize_address, noinline)) void paintBelow(unsigned char* bottom,
                                                               unsigned char* below) {
    for (volatile unsigned char* at = bottom; at < below; ++at) {
        *at = kPaint;
    }
}

__attribute__((no_sanitize_address, noinline)) unsigned char* lowestWritten(unsigned char* bottom,
                                                                            unsigned char* top) {
    volatile unsigned char* at = bottom;
    while (at < top && *at == kPaint) {
        ++at;
    }
    return const_cast<unsigned char*>(at);
}

void* measureReaperWork(void* opaque) {
    StackUse& use = *static_cast<StackUse*>(opaque);
    pthread_attr_t attributes;
    void* address = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstack(&attributes, &address, &size);
        pthread_attr_destroy(&attributes);
    }
    unsigned char* bottom = static_cast<unsigned char*>(address);
    unsigned char* top = bottom + size;
    // A page above the bottom, clear of a guard the C library may count in.
    unsigned char* paintFrom = bottom + 4096;
    unsigned char* here = static_cast<unsigned char*>(__builtin_frame_address(0));
    if (address != nullptr && here - 1024 > paintFrom) {
        paintBelow(paintFrom, here - 1024);
        use.reaper->run();
        delete use.reaper;
        use.size = size;
        use.entry = static_cast<size_t>(top - here);
        use.work = static_cast<size_t>(here - lowestWritten(paintFrom, here));
    } else {
        delete use.reaper;
    }
    use.done.set_value();
    return nullptr;
}

TEST_F(ReaperTest, WholeWorkUsesAtMostHalfOfTheThreadStack) {
    const pid_t pid = forkChild(3);
    ASSERT_GT(pid, 0);
    StackUse use;
    use.reaper = new Reaper(pid, mUser[1], mKiller[1]);
    std::future<void> done = use.done.get_future();
    ASSERT_TRUE(startDetachedThread(measureReaperWork, &use));
    ASSERT_EQ(done.wait_for(seconds(60)), std::future_status::ready);
    EXPECT_EQ(reaperOutput(), record(3));
    ASSERT_GT(use.size, 0u);
    // The size asked for (a sanitizer may add its own share), not the C
    // library's default of megabytes.
    EXPECT_GE(use.size + 4096, threadStackSize());
    EXPECT_LE(use.size - use.entry, 4 * threadStackSize());
    EXPECT_LE(use.work, threadStackSize() / 2) << use.work << " of " << threadStackSize();
    RecordProperty("stack_bytes", std::to_string(use.size));
    RecordProperty("stack_bytes_above_entry", std::to_string(use.entry));
    RecordProperty("stack_bytes_work", std::to_string(use.work));
}

TEST(ReaperThreadDeathTest, NullParameterEndsTheProcess) {
    EXPECT_EXIT(reaperThread(nullptr), ::testing::ExitedWithCode(1), "");
}

}  // namespace
