#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "Fds.h"
#include "LibraryTest.h"
#include "Wardkeeper.h"
#include "reaper/Reaper.h"

using namespace NsWardkeeper;
using std::chrono::seconds;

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

std::string recordText(int status) {
    return std::string(std::to_string(status) + std::string(4, '\0')).substr(0, 4);
}

// The pipes a Reaper writes to, as the test sees them.
class ReaperTest : public wktest::LibraryTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(pipe2(mUser, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(mKiller, O_CLOEXEC), 0);
    }
    void TearDown() override {
        close(mUser[0]);
        close(mKiller[0]);
    }
    bool start(pid_t pid) { return Reaper::start(pid, mUser[1], mKiller[1]); }
    // Everything the Reaper wrote, once it has closed both write ends.
    std::string reaperOutput() {
        EXPECT_EQ(wktest::readAll(mKiller[0]), "");
        return wktest::readAll(mUser[0]);
    }

    int mUser[2];
    int mKiller[2];
};

struct ExitCase {
    int code;
    int signal;
    int status;
};

class ReaperExitTest : public ReaperTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ReaperExitTest, WritesOneRecordThenClosesBothEnds) {
    const ExitCase c = GetParam();
    const pid_t pid = forkChild(c.code, c.signal);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(start(pid));
    // End of file on both pipes: the Reaper has closed its two write ends,
    // and the user pipe held exactly one record.
    EXPECT_EQ(reaperOutput(), recordText(c.status));
    const std::string info =
        c.signal == 0
            ? "childPid=" + std::to_string(pid) + " is reaped; exitStatus=" + std::to_string(c.code)
            : "childPid=" + std::to_string(pid) +
                  " is reaped; killed by signal=" + std::to_string(c.signal);
    EXPECT_TRUE(mLog.contains(info)) << info;
}

INSTANTIATE_TEST_SUITE_P(Statuses, ReaperExitTest,
                         ::testing::Values(ExitCase{0, 0, 0}, ExitCase{3, 0, 3},
                                           ExitCase{255, 0, 255}, ExitCase{0, SIGKILL, 137},
                                           ExitCase{0, SIGTERM, 143}, ExitCase{0, SIGQUIT, 131},
                                           ExitCase{0, SIGSEGV, 139}));

}  // namespace
