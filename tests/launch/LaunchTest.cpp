#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Fds.h"
#include "Helpers.h"
#include "LaunchSupport.h"
#include "LibraryTest.h"
#include "Patience.h"
#include "SyscallFilter.h"
#include "Wardkeeper.h"
#include "WardkeeperTestPeer.h"
#include "util/Syscalls.h"

using namespace NsWardkeeper;
using Peer = NsWardkeeper::WardkeeperTestPeer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using wktest::callCount;
using wktest::clearFaults;
using wktest::injectFault;

// count_fds: exits with the number of descriptors it has open.
WK_TEST_HELPER(count_fds) {
    return wktest::countOpenFds();
}

namespace {

// Descriptor numbers the fixture sets up in the test process: three pipe
// ends (close-on-exec, as a library's own descriptors would be) and the
// report pipe's write end.
constexpr int kFdA = 50;
constexpr int kFdB = 51;
constexpr int kFdC = 57;
constexpr int kReportFd = 60;

class LaunchTest : public wktest::LibraryTest {
  protected:
    LaunchTest() : mReport(kReportFd) {
        clearFaults();
        for (int at : {kFdA, kFdB, kFdC}) {
            wktest::Pipe source(at);
            mSourceWriteEnds.push_back(std::move(source.read));
            mSources.push_back(std::move(source.write));
        }
    }

    // The report_fds helper launched with these lists: what it has open, and
    // onto what.
    std::map<int, std::string> reportedFds(const int* dupFrom, const int* dupTo,
                                           int* status = nullptr) {
        wktest::HelperCommand cmd("report_fds", {std::to_string(kReportFd)});
        const wktest::LaunchOutcome outcome =
            wktest::launchAndCollect(mKeeper, cmd.file(), cmd.argv(), dupFrom, dupTo, mReport);
        if (status != nullptr) {
            *status = outcome.status;
        }
        EXPECT_EQ(outcome.status, 0);
        return wktest::parseFdReport(outcome.report);
    }

    // What the program should have, from descriptor numbers of this process.
    static std::map<int, std::string> targetsOf(const std::map<int, int>& programToOurs) {
        std::map<int, std::string> targets;
        for (const auto& [programFd, ourFd] : programToOurs) {
            targets[programFd] = wktest::fdTarget(ourFd);
            EXPECT_NE(targets[programFd], "") << "fd " << ourFd << " is not open here";
        }
        return targets;
    }

    Wardkeeper mKeeper;
    wktest::Pipe mReport;
    std::vector<UniqueFd> mSources;
    std::vector<UniqueFd> mSourceWriteEnds;
};

// Nothing open now that was not open before (earlier tests' reapers, in the
// same process, may close theirs meanwhile).
bool leftNothingOpen(const std::vector<int>& before) {
    for (int fd : wktest::openFds()) {
        if (std::find(before.begin(), before.end(), fd) == before.end()) {
            return false;
        }
    }
    return true;
}

struct RemapCase {
    const char* name;
    bool hasFrom;
    std::vector<int> dupFrom;
    std::vector<int> dupTo;
    std::map<int, int> expected;  // program fd -> the test's fd it duplicates
};

void PrintTo(const RemapCase& c, std::ostream* os) {
    *os << c.name;
}

class RemapTest : public LaunchTest, public ::testing::WithParamInterface<RemapCase> {};

TEST_P(RemapTest, ProgramHasExactlyTheRemappedAndKeptDescriptors) {
    const RemapCase& tc = GetParam();
    const std::vector<int> from = wktest::fdList(tc.dupFrom);
    const std::vector<int> to = wktest::fdList(tc.dupTo);
    const std::map<int, std::string> expected = targetsOf(tc.expected);
    EXPECT_EQ(reportedFds(tc.hasFrom ? from.data() : nullptr, to.data()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, RemapTest,
    ::testing::Values(RemapCase{"TwoSourcesOntoStdinStdout",
                                true,
                                {kFdA, kFdB},
                                {0, 1, kReportFd},
                                {{0, kFdA}, {1, kFdB}, {kReportFd, kReportFd}}},
                      RemapCase{"StandardOntoThemselves",
                                true,
                                {0, 1, 2},
                                {0, 1, 2, kReportFd},
                                {{0, 0}, {1, 1}, {2, 2}, {kReportFd, kReportFd}}},
                      RemapCase{"NoSourcesKeepsTheListed",
                                false,
                                {kFdA},
                                {0, 1, 2, kReportFd},
                                {{0, 0}, {1, 1}, {2, 2}, {kReportFd, kReportFd}}},
                      RemapCase{"ShorterSourceListRemapsOnlyItsPairs",
                                true,
                                {kFdC},
                                {0, 1, 2, kReportFd},
                                {{0, kFdC}, {1, 1}, {2, 2}, {kReportFd, kReportFd}}},
                      RemapCase{"CloseOnExecSourceOntoItself",
                                true,
                                {kFdA},
                                {kFdA, kReportFd},
                                {{kFdA, kFdA}, {kReportFd, kReportFd}}},
                      RemapCase{"CloseOnExecKeptWithoutRemap",
                                false,
                                {},
                                {kFdB, kReportFd},
                                {{kFdB, kFdB}, {kReportFd, kReportFd}}},
                      RemapCase{"PairsApplyInArrayOrder",
                                true,
                                {kFdA, 0},
                                {0, 1, kReportFd},
                                {{0, kFdA}, {1, kFdA}, {kReportFd, kReportFd}}},
                      RemapCase{"UnsortedRepeatedKeepList",
                                false,
                                {},
                                {kReportFd, 2, kFdC, 0, kReportFd, 2},
                                {{0, 0}, {2, 2}, {kFdC, kFdC}, {kReportFd, kReportFd}}}),
    [](const ::testing::TestParamInfo<RemapCase>& p) { return std::string(p.param.name); });

TEST_F(LaunchTest, NullKeepListLeavesTheProgramNothingOpen) {
    wktest::HelperCommand cmd("count_fds");
    const int from[] = {kFdA, -1};
    for (const int* dupFrom : {static_cast<const int*>(nullptr), from}) {
        Wardkeeper keeper;
        ASSERT_NE(keeper.createChild(cmd.file(), cmd.argv(), dupFrom, nullptr), -1);
        EXPECT_EQ(keeper.waitChildExitStatus(), 0);
    }
}

// The watchers' descriptors are made before the clone, where the lowest free
// numbers may be ones the lists name; kept, such a number would hand the
// program a watcher's pipe end. Listed numbers that are not open here reach
// the program closed, and the launch's pipes work.
TEST_F(LaunchTest, ListedNumbersThatAreNotOpenStayClosedInTheProgram) {
    std::vector<int> freeNumbers;
    std::vector<UniqueFd> held;
    for (int i = 0; i < 6; ++i) {
        held.emplace_back(fcntl(0, F_DUPFD_CLOEXEC, 0));
        freeNumbers.push_back(held.back().get());
    }
    held.clear();
    std::vector<int> keep = freeNumbers;
    keep.push_back(kReportFd);
    const std::vector<int> to = wktest::fdList(keep);
    // Before the launch, which closes this end of the report pipe.
    const std::map<int, std::string> expected = targetsOf({{kReportFd, kReportFd}});
    EXPECT_EQ(reportedFds(nullptr, to.data()), expected);
}

TEST_F(LaunchTest, InterruptedDupIsRetriedWithAWarning) {
    ASSERT_TRUE(wktest::syscallFiltersWork());
    const int from[] = {kFdA, -1};
    const int to[] = {0, kReportFd, -1};
    const std::map<int, std::string> expected = targetsOf({{0, kFdA}, {kReportFd, kReportFd}});
    std::map<int, std::string> got;
    wktest::filteredThread({{__NR_dup3, EINTR, 2}}, [&] { got = reportedFds(from, to); });
    EXPECT_EQ(got, expected);
    const std::vector<std::string> texts = mLog.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Got EINTR; retrying dup2()"), 2);
}

// The ways of closing descriptors give the program the same table: by ranges
// (the per-descriptor lines, when VERBOSE passes, come from the caller's
// table), or by reading /proc/self/fd where the kernel has no close_range.
enum class CloseMode { kVerbose, kRanges, kRangesUnsupported };

const char* nameOf(CloseMode mode) {
    switch (mode) {
        case CloseMode::kVerbose:
            return "Verbose";
        case CloseMode::kRanges:
            return "Ranges";
        default:
            return "RangesUnsupported";
    }
}
void PrintTo(CloseMode mode, std::ostream* os) {
    *os << nameOf(mode);
}

class CloseModeTest : public LaunchTest, public ::testing::WithParamInterface<CloseMode> {};

TEST_P(CloseModeTest, ProgramKeepsExactlyTheListAmongManyDescriptors) {
    // Enough descriptors that the walk reads the directory in several parts,
    // and kept ones with gaps on both sides.
    std::vector<UniqueFd> extras;
    for (int i = 0; i < 400; ++i) {
        extras.emplace_back(open("/dev/null", O_RDONLY | (i % 2 == 0 ? O_CLOEXEC : 0)));
        ASSERT_TRUE(extras.back().valid());
    }
    const int keptExtra = extras[200].get();
    const std::vector<int> to = wktest::fdList({0, 1, 2, kReportFd, keptExtra});
    const std::vector<int> before = wktest::openFds();

    if (GetParam() == CloseMode::kVerbose) {
        Utils::mMinLogPri.store(LOG_PRI_VERBOSE);
    }
    std::map<int, std::string> got;
    if (GetParam() == CloseMode::kRangesUnsupported) {
        ASSERT_TRUE(wktest::syscallFiltersWork());
        wktest::filteredThread({{__NR_close_range, ENOSYS}},
                               [&] { got = reportedFds(nullptr, to.data()); });
    } else {
        got = reportedFds(nullptr, to.data());
    }
    std::set<int> programFds;
    for (const auto& entry : got) {
        programFds.insert(entry.first);
    }
    const std::set<int> kept = {0, 1, 2, kReportFd, keptExtra};
    EXPECT_EQ(programFds, kept);

    // The caller logs them, before "childPid=%d created".
    std::multiset<int> preserved;
    std::multiset<int> closed;
    bool childCreated = false;
    for (const std::string& text : mLog.texts()) {
        int fd;
        const bool preserving = sscanf(text.c_str(), "Preserving fd=%d", &fd) == 1;
        const bool closing = !preserving && sscanf(text.c_str(), "Closing fd=%d", &fd) == 1;
        if (preserving) {
            preserved.insert(fd);
        } else if (closing) {
            closed.insert(fd);
        }
        EXPECT_FALSE(childCreated && (preserving || closing)) << text;
        childCreated = childCreated || text.rfind("childPid=", 0) == 0;
    }
    if (GetParam() != CloseMode::kVerbose) {
        EXPECT_TRUE(preserved.empty());
        EXPECT_TRUE(closed.empty());
        return;
    }
    // Each descriptor once; the directory's own one never (it was not open
    // here, so it is in neither list).
    EXPECT_EQ(preserved, std::multiset<int>(kept.begin(), kept.end()));
    std::multiset<int> lost;
    for (int fd : before) {
        if (kept.count(fd) == 0) {
            lost.insert(fd);
        }
    }
    EXPECT_EQ(closed, lost);
}

INSTANTIATE_TEST_SUITE_P(Modes, CloseModeTest,
                         ::testing::Values(CloseMode::kVerbose, CloseMode::kRanges,
                                           CloseMode::kRangesUnsupported),
                         [](const ::testing::TestParamInfo<CloseMode>& p) {
                             return std::string(nameOf(p.param));
                         });

// The caller's descriptors as the child must leave them: each open number
// with its open file and its close-on-exec flag.
std::map<int, std::string> callerTable() {
    std::map<int, std::string> table;
    for (int fd : wktest::openFds()) {
        const int flags = fcntl(fd, F_GETFD);
        table[fd] = wktest::fdTarget(fd) + ((flags & FD_CLOEXEC) != 0 ? " cloexec" : "");
    }
    return table;
}

// The child remaps on a table of its own however it got one (a copy of the
// listed numbers only, a copy of the whole table, or none at all when it
// cannot be had): the caller's keeps its numbers, files and flags, whether
// a pair targets a free number, an open one or its own source.
struct CallerTableCase {
    const char* name;
    std::vector<wktest::SyscallFault> faults;
    int status;
    const char* fatal;  // the FATAL line, or null
};

void PrintTo(const CallerTableCase& c, std::ostream* os) {
    *os << c.name;
}

class CallerTableTest : public LaunchTest, public ::testing::WithParamInterface<CallerTableCase> {};

TEST_P(CallerTableTest, IsUnchangedByALaunchWithRemaps) {
    const CallerTableCase& c = GetParam();
    constexpr int kFree = 70;
    ASSERT_EQ(fcntl(kFree, F_GETFD), -1);
    const int from[] = {kFdA, kFdB, kFdB, -1};
    const int to[] = {kFree, kFdC, kFdB, kReportFd, -1};
    const std::map<int, std::string> expected = {{kFree, wktest::fdTarget(kFdA)},
                                                 {kFdC, wktest::fdTarget(kFdB)},
                                                 {kFdB, wktest::fdTarget(kFdB)},
                                                 {kReportFd, wktest::fdTarget(kReportFd)}};
    wktest::HelperCommand cmd("report_fds", {std::to_string(kReportFd)});
    const std::map<int, std::string> before = callerTable();
    std::map<int, std::string> after;
    std::string report;
    int status = -2;
    // On the launching thread throughout: the child's parent-death signal
    // comes when that thread ends.
    const auto launch = [&] {
        const int statusFd = mKeeper.createChild(cmd.file(), cmd.argv(), from, to);
        after = callerTable();
        mReport.write.reset();
        if (statusFd != -1) {
            report = wktest::readAll(mReport.read.get());
            status = mKeeper.waitChildExitStatus();
        }
    };
    if (c.faults.empty()) {
        launch();
    } else {
        ASSERT_TRUE(wktest::syscallFiltersWork());
        wktest::filteredThread(c.faults, launch);
    }
    for (const auto& [fd, entry] : before) {
        EXPECT_EQ(after[fd], entry) << "fd " << fd;
    }
    EXPECT_EQ(after.count(kFree), 0u);
    EXPECT_EQ(status, c.status);
    if (c.fatal != nullptr) {
        EXPECT_THAT(mLog.texts(), Contains(c.fatal));
    } else {
        EXPECT_EQ(wktest::parseFdReport(report), expected);
    }
}

#ifndef CLOSE_RANGE_UNSHARE
#define CLOSE_RANGE_UNSHARE (1U << 1)
#endif

INSTANTIATE_TEST_SUITE_P(
    Ways, CallerTableTest,
    ::testing::Values(CallerTableCase{"ListedNumbersCopied", {}, 0, nullptr},
                      CallerTableCase{"UnshareFlagRefused",
                                      {{__NR_close_range, EINVAL, 0, 2, CLOSE_RANGE_UNSHARE}},
                                      0,
                                      nullptr},
                      CallerTableCase{"NoCloseRange", {{__NR_close_range, ENOSYS}}, 0, nullptr},
                      CallerTableCase{"NoUnshare",
                                      {{__NR_close_range, ENOSYS}, {__NR_unshare, ENOMEM}},
                                      1,
                                      "unshare() failed; errno=12"}),
    [](const ::testing::TestParamInfo<CallerTableCase>& p) { return std::string(p.param.name); });

// Longer than the keep list's inline space, so that it is allocated.
TEST_F(LaunchTest, LongKeepListReachesTheProgramWhole) {
    std::vector<UniqueFd> extras;
    std::set<int> kept = {0, 1, 2, kReportFd};
    std::vector<int> to(kept.rbegin(), kept.rend());
    for (int i = 0; i < 150; ++i) {
        extras.emplace_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (i % 3 != 0) {
            kept.insert(extras.back().get());
            to.push_back(extras.back().get());
        }
    }
    to.push_back(-1);
    std::set<int> programFds;
    for (const auto& entry : reportedFds(nullptr, to.data())) {
        programFds.insert(entry.first);
    }
    EXPECT_EQ(programFds, kept);
    // The Reaper logs the reap after the status has arrived: its line must
    // come before the clear below, not among the next launch's lines.
    ASSERT_TRUE(mLog.waitFor(
        "childPid=" + std::to_string(Peer::childPid(mKeeper)) + " is reaped; exitStatus=0",
        wktest::kPatience));

    // Without the memory for it, nothing is launched and the object stays
    // usable.
    Wardkeeper keeper;
    wktest::HelperCommand cmd("exit", {"0"});
    char* const* argv = cmd.argv();
    mLog.clear();
    Utils::mMinLogPri.store(LOG_PRI_ERROR);
    clearFaults();
    injectFault("malloc", ENOMEM, 1);
    EXPECT_EQ(keeper.createChild(cmd.file(), argv, nullptr, to.data()), -1);
    EXPECT_THAT(mLog.texts(), ElementsAre("malloc() failed"));
    EXPECT_EQ(callCount("clone"), 0);
    EXPECT_EQ(Peer::childPid(keeper), -1);
}

// A failure in the child before its program runs: the FATAL line, status 1,
// and (the child ending with _exit) the caller's unflushed stdout written
// once, by the caller.
struct ChildFailureCase {
    const char* name;
    std::vector<int> dupFrom;
    std::vector<int> dupTo;
    const char* file;
    const char* fatal;
};

void PrintTo(const ChildFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ChildFailureTest : public LaunchTest,
                         public ::testing::WithParamInterface<ChildFailureCase> {};

TEST_P(ChildFailureTest, EndsWithStatusOneAfterItsFatalLine) {
    const ChildFailureCase& tc = GetParam();
    const std::vector<int> from = wktest::fdList(tc.dupFrom);
    const std::vector<int> to = wktest::fdList(tc.dupTo);
    wktest::HelperCommand cmd("exit", {"0"});
    const std::string file = tc.file != nullptr ? tc.file : cmd.file();
    const wktest::ProcessOutcome caller = wktest::runInProcess([&] {
        printf("buffered-once");  // no newline: stays in the buffer
        Wardkeeper keeper;
        if (keeper.createChild(file.c_str(), cmd.argv(), from.data(), to.data()) == -1) {
            return 2;
        }
        printf("|status=%d\n", keeper.waitChildExitStatus());
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(caller.waitStatus));
    EXPECT_EQ(WEXITSTATUS(caller.waitStatus), 0);
    EXPECT_EQ(caller.output, "buffered-once|status=1\n");
    EXPECT_THAT(mLog.childTexts(), Contains(tc.fatal));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ChildFailureTest,
    ::testing::Values(
        ChildFailureCase{
            "DupToEndsFirst", {kFdA, kFdB}, {0}, nullptr, "dupFrom[1] does not match dupTo[1]"},
        ChildFailureCase{"SourceNotOpen", {77}, {0}, nullptr, "dup2() failed; errno=9"},
        ChildFailureCase{"SourceNotOpenOntoItself", {77}, {77}, nullptr, "dup2() failed; errno=9"},
        ChildFailureCase{"ProgramNotFound",
                         {},
                         {0, 1, 2},
                         "wardkeep-no-such-program",
                         "execvp() failed; errno=2"}),
    [](const ::testing::TestParamInfo<ChildFailureCase>& p) { return std::string(p.param.name); });

TEST_F(LaunchTest, UnreadableDescriptorDirectoryEndsTheChildWithStatusOne) {
    // Without close_range the child reads /proc/self/fd, its only directory.
    ASSERT_TRUE(wktest::syscallFiltersWork());
    wktest::HelperCommand cmd("exit", {"0"});
    int status = -2;
    wktest::filteredThread(
        {{__NR_close_range, ENOSYS}, {__NR_openat, ENOENT, 0, 2, O_DIRECTORY}}, [&] {
            if (mKeeper.createChild(cmd.file(), cmd.argv(), nullptr, nullptr) != -1) {
                status = mKeeper.waitChildExitStatus();
            }
        });
    EXPECT_EQ(status, 1);
    EXPECT_THAT(mLog.texts(), Contains("open(/proc/self/fd) failed; errno=2"));
}

TEST_F(LaunchTest, ProgramRunsWithTheMaskItWasGiven) {
    const mode_t saved = umask(022);
    Utils::mMinLogPri.store(LOG_PRI_DEBUG);
    wktest::HelperCommand cmd("report_umask", {std::to_string(kReportFd)});
    const int keep[] = {kReportFd, -1};
    mKeeper.setUmask(027);
    const wktest::LaunchOutcome set =
        wktest::launchAndCollect(mKeeper, cmd.file(), cmd.argv(), nullptr, keep, mReport);
    EXPECT_EQ(set.status, 0);
    EXPECT_EQ(set.report, "27");
    EXPECT_THAT(mLog.texts(), Contains("oldUmask=18"));

    mLog.clear();
    Wardkeeper inheriting;
    wktest::Pipe report(kReportFd);
    const wktest::LaunchOutcome inherited =
        wktest::launchAndCollect(inheriting, cmd.file(), cmd.argv(), nullptr, keep, report);
    umask(saved);
    EXPECT_EQ(inherited.status, 0);
    EXPECT_EQ(inherited.report, "22");
    for (const std::string& text : mLog.texts()) {
        EXPECT_EQ(text.rfind("oldUmask=", 0), std::string::npos) << text;
    }
}

struct StatusCase {
    const char* name;
    const char* helper;
    const char* arg;
    int status;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class EndToEndStatusTest : public LaunchTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(EndToEndStatusTest, CallerReceivesTheProgramsEnd) {
    wktest::HelperCommand cmd(GetParam().helper, {GetParam().arg});
    const int keep[] = {0, 1, 2, -1};
    const int fd = mKeeper.createChild(cmd.file(), cmd.argv(), nullptr, keep);
    ASSERT_NE(fd, -1);
    EXPECT_EQ(fd, Peer::userFromReaperFd(mKeeper));
    EXPECT_GT(Peer::childPid(mKeeper), 0);
    EXPECT_TRUE(mKeeper.watchChild());
    EXPECT_EQ(mKeeper.waitChildExitStatus(), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Ends, EndToEndStatusTest,
                         ::testing::Values(StatusCase{"ExitZero", "exit", "0", 0},
                                           StatusCase{"ExitThree", "exit", "3", 3},
                                           StatusCase{"Exit255", "exit", "255", 255},
                                           StatusCase{"Terminated", "raise", "15", 128 + SIGTERM},
                                           StatusCase{"Killed", "raise", "9", 128 + SIGKILL}),
                         [](const ::testing::TestParamInfo<StatusCase>& p) {
                             return std::string(p.param.name);
                         });

TEST_F(LaunchTest, LogsTheProgramItsArgumentsAndTheChild) {
    char* const argv[] = {const_cast<char*>("true"), const_cast<char*>("a b"), nullptr};
    const int fd = mKeeper.createChild("true", argv, nullptr, nullptr);
    ASSERT_NE(fd, -1);
    EXPECT_EQ(mKeeper.waitChildExitStatus(), 0);
    const std::vector<std::string> texts = mLog.texts();
    ASSERT_GE(texts.size(), 4u);
    EXPECT_THAT(std::vector<std::string>(texts.begin(), texts.begin() + 4),
                ElementsAre("Running true", "argv[0]=true", "argv[1]=a b",
                            "childPid=" + std::to_string(Peer::childPid(mKeeper)) + " created"));
}

TEST_F(LaunchTest, SecondLaunchIsRefusedAlsoAfterTheFirstChildEnded) {
    wktest::HelperCommand cmd("exit", {"0"});
    ASSERT_NE(mKeeper.createChild(cmd.file(), cmd.argv(), nullptr, nullptr), -1);
    const pid_t first = Peer::childPid(mKeeper);
    EXPECT_EQ(mKeeper.createChild(cmd.file(), cmd.argv(), nullptr, nullptr), -1);
    EXPECT_EQ(mKeeper.waitChildExitStatus(), 0);
    // The Reaper reaps and logs it after the status, then closes its ends:
    // at the end of file on the killer's end it has logged all it logs.
    ASSERT_TRUE(
        wktest::waitReadableFor(Peer::killerFromReaperFd(mKeeper), std::chrono::seconds(60)));
    mLog.clear();
    clearFaults();
    EXPECT_EQ(mKeeper.createChild(cmd.file(), cmd.argv(), nullptr, nullptr), -1);
    EXPECT_THAT(mLog.texts(), ElementsAre("Invalid attempt to reuse Wardkeeper on another child"));
    EXPECT_EQ(callCount("clone"), 0);
    EXPECT_EQ(Peer::childPid(mKeeper), first);
}

// A missing file, argument vector or argument 0 is refused before anything
// starts, with a line naming it; the object may launch afterwards.
TEST_F(LaunchTest, NullPointersAreRefusedBeforeAnythingStarts) {
    wktest::HelperCommand cmd("exit", {"5"});
    struct Case {
        std::function<int(Wardkeeper&)> launch;
        const char* message;
    };
    const Case cases[] = {
        {[&](Wardkeeper& keeper) {
             return keeper.createChild(nullptr, cmd.argv(), nullptr, nullptr);
         },
         "Invalid attempt to run a child without a file (file is NULL)"},
        {[&](Wardkeeper& keeper) {
             return keeper.createChild(cmd.file(), nullptr, nullptr, nullptr);
         },
         "Invalid attempt to run a child without arguments (argv is NULL)"},
        {[&](Wardkeeper& keeper) {
             return keeper.createChild(cmd.file(), nullptr, "--helper=exit 5", nullptr, nullptr);
         },
         "Invalid attempt to run a child without argument 0 (argv0 is NULL)"},
        {[&](Wardkeeper& keeper) {
             return keeper.createChild(nullptr, "x", "--helper=exit 5", nullptr, nullptr);
         },
         "Invalid attempt to run a child without a file (file is NULL)"},
    };
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.message);
        const std::vector<int> before = wktest::openFds();
        Wardkeeper keeper;
        clearFaults();
        mLog.clear();
        EXPECT_EQ(refused.launch(keeper), -1);
        EXPECT_THAT(mLog.texts(), ElementsAre(refused.message));
        EXPECT_EQ(callCount("clone"), 0);
        EXPECT_EQ(Peer::childPid(keeper), -1);
        EXPECT_TRUE(leftNothingOpen(before));
        ASSERT_NE(keeper.createChild(cmd.file(), cmd.argv(), nullptr, nullptr), -1);
        EXPECT_EQ(keeper.waitChildExitStatus(), 5);
        // The Reaper logs the reap after the status: the next case's log
        // starts once it has closed its ends.
        ASSERT_TRUE(wktest::waitReadable(Peer::killerFromReaperFd(keeper)));
    }
}

// With SIGCHLD ignored the kernel would reap the child and its status would
// be lost: the launch is refused, and works once SIGCHLD is back.
TEST_F(LaunchTest, HostIgnoringSigchldIsRefused) {
    wktest::HelperCommand cmd("exit", {"6"});
    struct Ignoring {
        const char* name;
        void (*handler)(int);
        int flags;
    };
    const Ignoring cases[] = {
        {"SIG_IGN", SIG_IGN, 0},
        {"SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT},
        {"SA_NOCLDWAIT with a handler", [](int) {}, SA_NOCLDWAIT},
    };
    for (const Ignoring& host : cases) {
        SCOPED_TRACE(host.name);
        struct sigaction ignoring = {};
        ignoring.sa_handler = host.handler;
        ignoring.sa_flags = host.flags;
        struct sigaction saved;
        ASSERT_EQ(sigaction(SIGCHLD, &ignoring, &saved), 0);
        const std::vector<int> before = wktest::openFds();
        Wardkeeper keeper;
        clearFaults();
        mLog.clear();
        EXPECT_EQ(keeper.createChild(cmd.file(), cmd.argv(), nullptr, nullptr), -1);
        sigaction(SIGCHLD, &saved, nullptr);
        EXPECT_THAT(mLog.texts(),
                    ElementsAre("SIGCHLD is ignored (SIG_IGN or SA_NOCLDWAIT): the kernel would "
                                "reap the child and its status would be lost"));
        EXPECT_EQ(callCount("clone"), 0);
        EXPECT_TRUE(leftNothingOpen(before));
        ASSERT_NE(keeper.createChild(cmd.file(), cmd.argv(), nullptr, nullptr), -1);
        EXPECT_EQ(keeper.waitChildExitStatus(), 6);
        // The Reaper logs the reap after the status: the next case's log
        // starts once it has closed its ends.
        ASSERT_TRUE(wktest::waitReadable(Peer::killerFromReaperFd(keeper)));
    }
}

TEST_F(LaunchTest, FailedCloneLeavesTheObjectReusable) {
    wktest::HelperCommand cmd("exit", {"4"});
    const std::vector<int> before = wktest::openFds();
    injectFault("clone", EAGAIN, 1);
    EXPECT_EQ(mKeeper.createChild(cmd.file(), cmd.argv(), nullptr, nullptr), -1);
    EXPECT_THAT(mLog.texts(), Contains("fork() failed; errno=11"));
    EXPECT_EQ(Peer::childPid(mKeeper), -1);
    EXPECT_EQ(Peer::userFromReaperFd(mKeeper), -1);
    EXPECT_TRUE(leftNothingOpen(before));

    ASSERT_NE(mKeeper.createChild(cmd.file(), cmd.argv(), nullptr, nullptr), -1);
    EXPECT_EQ(mKeeper.waitChildExitStatus(), 4);
}

struct FewFdsCase {
    int freeFds;
    const char* message;
};

void PrintTo(const FewFdsCase& few, std::ostream* out) {
    *out << few.freeFds << " free";
}

class FewFreeFdsTest : public LaunchTest, public ::testing::WithParamInterface<FewFdsCase> {};

// Too few free descriptors (a real limit) for the watchers and the child's
// pidfd: -1 before any program runs, and nothing left open.
TEST_P(FewFreeFdsTest, FailBeforeAnyProgramRuns) {
    wktest::HelperCommand cmd("report_fds", {std::to_string(kReportFd)});
    const int keep[] = {kReportFd, -1};
    const std::vector<int> before = wktest::openFds();
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(before.back()) + 16;
    ASSERT_LE(lowered.rlim_cur, saved.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> fillers;
    for (int fd; (fd = fcntl(0, F_DUPFD_CLOEXEC, 0)) != -1;) {
        fillers.push_back(fd);
    }
    for (int i = 0; i < GetParam().freeFds; ++i) {
        close(fillers.back());
        fillers.pop_back();
    }
    const int result = mKeeper.createChild(cmd.file(), cmd.argv(), keep, keep);
    for (int fd : fillers) {
        close(fd);
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(result, -1);
    EXPECT_THAT(mLog.texts(), Contains(GetParam().message));
    EXPECT_EQ(Peer::childPid(mKeeper), -1);
    mReport.write.reset();
    EXPECT_EQ(wktest::readAll(mReport.read.get()), "");  // the program never ran
    EXPECT_TRUE(leftNothingOpen(before));
}

// Two watcher pipes and a duplicate take five; the clone's pidfd one more.
INSTANTIATE_TEST_SUITE_P(Limits, FewFreeFdsTest,
                         ::testing::Values(FewFdsCase{2, "dup() failed; errno=24"},
                                           FewFdsCase{3, "pipe() failed; errno=24"},
                                           FewFdsCase{4, "pipe() failed; errno=24"},
                                           FewFdsCase{5, "fork() failed; errno=24"}),
                         [](const ::testing::TestParamInfo<FewFdsCase>& few) {
                             return std::to_string(few.param.freeFds) + "Free";
                         });

// As a user-mode emulator refuses CLONE_PIDFD and CLONE_FILES: the launch is
// made without them, with nothing lost; a refused plain clone is the end.
// (RefusedCloneFlagsTest.cpp: the same through a real filter, and what later
// launches keep of it.)
TEST_F(LaunchTest, CloneRefusingItsOptionalFlagsIsMadeWithoutThem) {
    wktest::HelperCommand cmd("exit", {"0"});
    const std::vector<int> before = wktest::openFds();
    injectFault("clone", EINVAL, 1, 2);
    EXPECT_EQ(mKeeper.createChild(cmd.file(), cmd.argv(), nullptr, nullptr), -1);
    EXPECT_EQ(callCount("clone"), 2);
    EXPECT_THAT(mLog.texts(), Contains("fork() failed; errno=22"));
    EXPECT_TRUE(leftNothingOpen(before));

    injectFault("clone", EINVAL, 1);
    const std::vector<int> from = wktest::fdList({kFdA});
    const std::vector<int> to = wktest::fdList({0, kReportFd});
    const std::map<int, std::string> expected = targetsOf({{0, kFdA}, {kReportFd, kReportFd}});
    EXPECT_EQ(reportedFds(from.data(), to.data()), expected);
    EXPECT_EQ(callCount("clone"), 4);
    EXPECT_NE(Peer::childPidFd(mKeeper), -1);  // opened after the clone instead
}

TEST_F(LaunchTest, FailedWatcherSetUpKillsAndReapsTheChild) {
    // A program that never ends by itself: only the SIGKILL ends it, and the
    // reaping waits for that end.
    wktest::HelperCommand cmd("ignore_term_quit");
    const std::vector<int> before = wktest::openFds();
    // The launch's one pthread_create is its Reaper's, after the clone.
    injectFault("pthread_create", EAGAIN, 1);
    EXPECT_EQ(mKeeper.createChild(cmd.file(), cmd.argv(), nullptr, nullptr), -1);
    const pid_t child = Peer::childPid(mKeeper);
    EXPECT_GT(child, 0);
    EXPECT_EQ(callCount("kill"), 1);
    EXPECT_THAT(mLog.texts(), Contains("pthread_create() failed; errno=11"));
    int status;
    errno = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);  // already reaped: no zombie left
    EXPECT_EQ(Peer::userFromReaperFd(mKeeper), -1);
    EXPECT_EQ(Peer::killerToUserFd(mKeeper), -1);
    EXPECT_EQ(Peer::killerFromReaperFd(mKeeper), -1);
    EXPECT_TRUE(leftNothingOpen(before));

    mLog.clear();
    EXPECT_EQ(mKeeper.createChild(cmd.file(), cmd.argv(), nullptr, nullptr), -1);
    EXPECT_THAT(mLog.texts(), ElementsAre("Invalid attempt to reuse Wardkeeper on another child"));
}

}  // namespace
