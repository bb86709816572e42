// A program in a session of its own: its session and group ids, and no
// controlling terminal, seen from a caller that has one; a failed setsid; the
// kill that reaches the session's group.
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "Fds.h"
#include "Helpers.h"
#include "LaunchSupport.h"
#include "LibraryTest.h"
#include "SyscallFilter.h"
#include "Wardkeeper.h"

using namespace NsWardkeeper;
using ::testing::Contains;

// report_session FD: writes "PID PGID SID TTY" to FD, TTY "tty" when
// /dev/tty opens (a controlling terminal) or the errno of the open.
WK_TEST_HELPER(report_session) {
    const int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    const std::string terminal = tty >= 0 ? "tty" : std::to_string(errno);
    const std::string report = std::to_string(getpid()) + " " + std::to_string(getpgid(0)) + " " +
                               std::to_string(getsid(0)) + " " + terminal;
    return wktest::writeAll(atoi(argv[0]), report) ? 0 : 2;
}

// terminal_caller FD SESSION GROUP: leads a session whose controlling
// terminal is a new pseudo-terminal, launches report_session under a
// Wardkeeper with setNewSession(SESSION) and setNewProcessGroup(GROUP), and
// writes "SID PGID STATUS REPORT" to FD, its own ids first.
WK_TEST_HELPER(terminal_caller) {
    const int out = atoi(argv[0]);
    if (setsid() < 0) {
        return 3;
    }
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        return 4;
    }
    const int terminal = open(ptsname(master), O_RDWR | O_CLOEXEC);
    if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) {
        return 5;
    }
    constexpr int kInnerReportFd = 61;
    wktest::Pipe report(kInnerReportFd);
    Wardkeeper keeper;
    keeper.setNewSession(atoi(argv[1]) != 0);
    keeper.setNewProcessGroup(atoi(argv[2]) != 0);
    // The other settings leave it as it is.
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    keeper.setDefaultSignals(&pipeOnly);
    keeper.setResourceLimit(RLIMIT_CORE, 0, 0);
    wktest::HelperCommand cmd("report_session", {std::to_string(kInnerReportFd)});
    const int keep[] = {kInnerReportFd, -1};
    const wktest::LaunchOutcome outcome =
        wktest::launchAndCollect(keeper, cmd.file(), cmd.argv(), nullptr, keep, report);
    const std::string line = std::to_string(getsid(0)) + " " + std::to_string(getpgid(0)) + " " +
                             std::to_string(outcome.status) + " " + outcome.report;
    return wktest::writeAll(out, line) ? 0 : 2;
}

// start_grandchild: starts a grandchild that writes its pid to descriptor 3
// and waits to be killed, then waits to be killed too.
WK_TEST_HELPER(start_grandchild) {
    const pid_t grandchild = fork();
    if (grandchild == 0) {
        if (!wktest::writeAll(3, std::to_string(getpid()) + "\n")) {
            _exit(2);
        }
        for (;;) {
            pause();
        }
    }
    if (grandchild < 0) {
        return 2;
    }
    for (;;) {
        pause();
    }
}

namespace {

constexpr int kReportFd = 60;

class NewSessionTest : public wktest::LibraryTest {};

struct SessionCase {
    const char* name;
    bool newSession;
    bool newGroup;
};

void PrintTo(const SessionCase& c, std::ostream* os) {
    *os << c.name;
}

class SessionCaseTest : public NewSessionTest, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(SessionCaseTest, ProgramLeadsASessionWithoutTerminalOnlyWhenAsked) {
    const SessionCase& c = GetParam();
    wktest::Pipe pipe(kReportFd);
    Wardkeeper host;
    wktest::HelperCommand cmd(
        "terminal_caller",
        {std::to_string(kReportFd), c.newSession ? "1" : "0", c.newGroup ? "1" : "0"});
    const int keep[] = {kReportFd, -1};
    const wktest::LaunchOutcome outcome =
        wktest::launchAndCollect(host, cmd.file(), cmd.argv(), nullptr, keep, pipe);
    ASSERT_EQ(outcome.status, 0) << outcome.report;

    pid_t callerSession = -1;
    pid_t callerGroup = -1;
    int status = -2;
    pid_t pid = -1;
    pid_t group = -1;
    pid_t session = -1;
    std::string terminal;
    std::istringstream(outcome.report) >> callerSession >> callerGroup >> status >> pid >> group >>
        session >> terminal;
    ASSERT_EQ(status, 0) << outcome.report;
    ASSERT_GT(pid, 0) << outcome.report;
    if (c.newSession) {
        EXPECT_EQ(session, pid);
        EXPECT_EQ(group, pid);
        EXPECT_EQ(terminal, std::to_string(ENXIO));
        return;
    }
    EXPECT_EQ(session, callerSession);
    EXPECT_EQ(group, c.newGroup ? pid : callerGroup);
    EXPECT_EQ(terminal, "tty");
}

INSTANTIATE_TEST_SUITE_P(Settings, SessionCaseTest,
                         ::testing::Values(SessionCase{"Neither", false, false},
                                           SessionCase{"GroupOnly", false, true},
                                           SessionCase{"SessionOnly", true, false},
                                           SessionCase{"SessionAndGroup", true, true}),
                         [](const ::testing::TestParamInfo<SessionCase>& p) {
                             return std::string(p.param.name);
                         });

TEST_F(NewSessionTest, FailingSetsidEndsTheChildWithStatusOneAfterItsFatalLine) {
    ASSERT_TRUE(wktest::syscallFiltersWork());
    wktest::HelperCommand cmd("exit", {"0"});
    Wardkeeper keeper;
    keeper.setNewSession(true);
    int status = -2;
    wktest::filteredThread({{__NR_setsid, EPERM}}, [&] {
        if (keeper.createChild(cmd.file(), cmd.argv(), nullptr, nullptr) != -1) {
            status = keeper.waitChildExitStatus();
        }
    });
    EXPECT_EQ(status, 1);
    EXPECT_THAT(mLog.texts(), Contains("setsid() failed; errno=1"));
}

// The test process is the subreaper of the grandchild, to wait for it.
TEST_F(NewSessionTest, TheKillReachesWhatTheProgramStartedInItsSession) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    wktest::Pipe report(kReportFd);
    wktest::HelperCommand cmd("start_grandchild");
    Wardkeeper keeper;
    keeper.setNewSession(true);
    const int from[] = {kReportFd, -1};
    const int to[] = {3, -1};
    ASSERT_NE(keeper.createChild(cmd.file(), cmd.argv(), from, to), -1);
    report.write.reset();
    std::string line;
    char byte;
    while (read(report.read.get(), &byte, 1) == 1 && byte != '\n') {
        line += byte;
    }
    const pid_t grandchild = atoi(line.c_str());
    ASSERT_GT(grandchild, 0);

    const KILL_PROFILE_T profiles[] = {
        {"term", SIGTERM, {0, 200000000}}, {"kill", SIGKILL, {0, 200000000}}, {nullptr, 0, {0, 0}}};
    keeper.killChild(profiles);
    EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGTERM);
    int waitStatus = 0;
    ASSERT_EQ(waitpid(grandchild, &waitStatus, 0), grandchild);
    EXPECT_EQ(wktest::exitStatusOf(waitStatus), 128 + SIGTERM);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
