// What the launched child does without a C library: its messages, logged by
// the caller; the program search it runs from the caller's candidates; the
// signal state its program starts with.
#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Fds.h"
#include "Helpers.h"
#include "LaunchSupport.h"
#include "LibraryTest.h"
#include "SyscallFilter.h"
#include "Wardkeeper.h"
#include "WardkeeperTestPeer.h"

using namespace NsWardkeeper;
using Peer = NsWardkeeper::WardkeeperTestPeer;
using ::testing::Contains;
using ::testing::IsEmpty;

// report_signals FD: for SIGUSR1, SIGUSR2, SIGPIPE, SIGINT and SIGTERM, "N:"
// then d (default), i (ignored) or h (handled), then b (blocked) or -.
WK_TEST_HELPER(report_signals) {
    // sigprocmask() and sigaction() are called without a new mask or action, so they just read the
    // state this program started with and leave it as it was.
    const int out = atoi(argv[0]);
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    std::string report;
    for (int sig : {SIGUSR1, SIGUSR2, SIGPIPE, SIGINT, SIGTERM}) {
        struct sigaction current;
        sigaction(sig, nullptr, &current);
        report += std::to_string(sig) + ":";
        // Any handler other than SIG_DFL and SIG_IGN counts as 'h'. The space added below follows
        // the last entry too, so the expected text must end in one.
        report += current.sa_handler == SIG_DFL ? 'd' : current.sa_handler == SIG_IGN ? 'i' : 'h';
        report += sigismember(&blocked, sig) ? 'b' : '-';
        report += ' ';
    }
    // A short or failed write makes the status 2, so a truncated report is not taken for a
    // complete one when the test also checks the status.
    return write(out, report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 2;
}

namespace {

// The expected messages below spell this number out, as in "Duplicating fd=50 to fd=0", so
// changing it means changing those texts too.
constexpr int kSourceFd = 50;
constexpr int kReportFd = 60;
// The name has no slash, so it goes through the PATH search and ends with errno 2 (ENOENT).
const char* const kMissing = "wardkeep-no-such-program";

class LaunchChildTest : public wktest::LibraryTest {
  protected:
    // Faults and call counts live outside the fixture, so they are cleared before each test rather
    // than left to the one that set them.
    LaunchChildTest() : mReport(kReportFd), mSource(kSourceFd) { wktest::clearFaults(); }

    // The launch's lines, from "Running" to "childPid=%d created".
    std::vector<std::string> launchLines() const {
        // Lines before "Running " are dropped, and the "childPid=" line is still included because
        // it is pushed before the loop ends. If that line never comes, the result runs to the end
        // of the log, and the caller has to check for it.
        std::vector<std::string> lines;
        bool in = false;
        for (const std::string& text : mLog.texts()) {
            in = in || text.rfind("Running ", 0) == 0;
            if (in) {
                lines.push_back(text);
            }
            if (text.rfind("childPid=", 0) == 0) {
                break;
            }
        }
        return lines;
    }

    // Compares the whole text and takes the first match. The -1 for a missing line equals no
    // Android priority, so an expectation on an absent line fails.
    int priorityOf(const std::string& text) const {
        for (const wktest::LogRecord& record : mLog.records()) {
            if (record.text == text) {
                return record.priority;
            }
        }
        return -1;
    }

    Wardkeeper mKeeper;
    wktest::Pipe mReport;
    wktest::Pipe mSource;
};

// Matches by prefix, so "childPid=" finds the line whatever the pid. A missing line gives
// lines.size(), one past the last index, which makes it compare as later than any line found.
size_t indexOf(const std::vector<std::string>& lines, const std::string& prefix) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(prefix, 0) == 0) {
            return i;
        }
    }
    return lines.size();
}

TEST_F(LaunchChildTest, ChildMessagesAreLoggedByTheCallerInTheChildsOrderBeforeTheChildLine) {
    // The "Duplicating" lines are VERBOSE, so they appear only at this threshold.
    Utils::mMinLogPri.store(LOG_PRI_VERBOSE);
    // The old umask is logged in decimal: octal 022 is 2 * 8 + 2 = 18, hence "oldUmask=18" below.
    // The umask belongs to the whole process, so it is fixed here to make that number predictable.
    const mode_t saved = umask(022);
    mKeeper.setUmask(027);
    // Entries pair up by position until -1: 50 goes to 0, then 0 goes to 1. The second pair reads
    // the 0 that the first has just replaced, so order matters. The extra 60 in `to` has no source
    // and is simply kept, while 50 is not in `to` and gets closed.
    const int from[] = {kSourceFd, 0, -1};
    const int to[] = {0, 1, kReportFd, -1};
    char* const argv[] = {const_cast<char*>(kMissing), nullptr};
    const int fd = mKeeper.createChild(kMissing, argv, from, to);
    // Restored before the first assertion, since a failing ASSERT leaves the test at once and
    // would leave the umask changed.
    umask(saved);
    // The launch itself succeeds even though the program does not exist: the exec fails in the
    // child, which shows up as status 1 and a logged line.
    ASSERT_NE(fd, -1);
    EXPECT_EQ(mKeeper.waitChildExitStatus(), 1);

    const std::vector<std::string> lines = launchLines();
    const size_t umaskLine = indexOf(lines, "oldUmask=18");
    const size_t first = indexOf(lines, "Duplicating fd=50 to fd=0");
    const size_t second = indexOf(lines, "Duplicating fd=0 to fd=1");
    const size_t preserving = indexOf(lines, "Preserving fd=");
    const size_t closing = indexOf(lines, "Closing fd=");
    const size_t fatal = indexOf(lines, "execvp() failed; errno=2");
    const size_t created = indexOf(lines, "childPid=");
    // This anchors the order checks below. They form a chain of strict comparisons ending at
    // `created`, so a line that is missing, and thus has index lines.size(), breaks one of them.
    ASSERT_LT(created, lines.size()) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[created], "childPid=" + std::to_string(Peer::childPid(mKeeper)) + " created");
    EXPECT_LT(umaskLine, first);
    EXPECT_LT(first, second);
    // Whether preserving or closing comes first is left open. Both must fall between the last
    // duplication and the exec, so min() is checked against the former and max() against the
    // latter.
    EXPECT_LT(second, std::min(preserving, closing));
    EXPECT_LT(std::max(preserving, closing), fatal);
    // Nothing may come between the child's last message and the caller's own line: the caller logs
    // all that the child sent before it reports the child as created.
    EXPECT_EQ(fatal + 1, created);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Preserving fd=" + std::to_string(kReportFd)),
              1);
    EXPECT_THAT(lines, Contains("Closing fd=" + std::to_string(kSourceFd)));

    EXPECT_EQ(priorityOf("oldUmask=18"), ANDROID_LOG_DEBUG);
    EXPECT_EQ(priorityOf("Duplicating fd=50 to fd=0"), ANDROID_LOG_VERBOSE);
    EXPECT_EQ(priorityOf("execvp() failed; errno=2"), ANDROID_LOG_ERROR);
    // Nothing was logged by another process.
    EXPECT_THAT(mLog.childTexts(), IsEmpty());
}

TEST_F(LaunchChildTest, SuppressedLevelsAreNotRelayedAndTheFatalLineAlwaysIs) {
    // At this threshold the umask and "Duplicating" lines, which the launch would otherwise log,
    // are held back.
    Utils::mMinLogPri.store(LOG_PRI_FATAL);
    mKeeper.setUmask(022);
    // 50 to 0 succeeds, then 77, which is expected not to be open, makes dup2() fail with errno 9
    // (EBADF). The child ends with status 1 before the helper could return its 0.
    const int from[] = {kSourceFd, 77, -1};
    const int to[] = {0, 1, -1};
    wktest::HelperCommand cmd("exit", {"0"});
    ASSERT_NE(mKeeper.createChild(cmd.file(), cmd.argv(), from, to), -1);
    EXPECT_EQ(mKeeper.waitChildExitStatus(), 1);
    // The whole log is compared, so a single relayed line of a lower level fails the test.
    EXPECT_EQ(mLog.texts(), std::vector<std::string>{"dup2() failed; errno=9"});
}

// The launch holds no descriptor of its own while the child remaps: the two
// lowest free numbers, named by the lists, behave as they did before the
// launch (not open as sources, free as targets). One launch per test, so
// that no earlier child's watchers hold numbers meanwhile.
enum class FreeNumber { kLowestAsSource, kNextAsSource, kNextAsTarget };

void PrintTo(FreeNumber number, std::ostream* os) {
    *os << static_cast<int>(number);
}

class FreeNumberTest : public LaunchChildTest, public ::testing::WithParamInterface<FreeNumber> {};

TEST_P(FreeNumberTest, BehavesAsBeforeTheLaunch) {
    // open() returns the lowest free number, so two calls in a row find the two lowest. Both are
    // closed again so that the numbers are free when the launch starts.
    const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int next = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    ASSERT_GE(next, 0);
    close(lowest);
    close(next);
    if (GetParam() != FreeNumber::kNextAsTarget) {
        wktest::HelperCommand cmd("exit", {"0"});
        // The chosen number is closed in the caller, so dup2() must fail with errno 9. If the
        // launch had a descriptor of its own there, dup2() would succeed and the helper would end
        // with 0 instead of 1.
        const int from[] = {GetParam() == FreeNumber::kLowestAsSource ? lowest : next, -1};
        const int to[] = {0, -1};
        ASSERT_NE(mKeeper.createChild(cmd.file(), cmd.argv(), from, to), -1);
        EXPECT_EQ(mKeeper.waitChildExitStatus(), 1);
        EXPECT_THAT(mLog.texts(), Contains("dup2() failed; errno=9"));
        return;
    }
    // What the descriptors refer to is noted before the launch, to be compared with what the child
    // finds under its own numbers.
    const std::string source = wktest::fdTarget(kSourceFd);
    const std::string report = wktest::fdTarget(kReportFd);
    wktest::HelperCommand cmd("report_fds", {std::to_string(kReportFd)});
    // 50 goes to `next` and 60 is kept. A descriptor of the launch sitting on `next` would be
    // overwritten by this.
    const int from[] = {kSourceFd, -1};
    const int to[] = {next, kReportFd, -1};
    const wktest::LaunchOutcome outcome =
        wktest::launchAndCollect(mKeeper, cmd.file(), cmd.argv(), from, to, mReport);
    EXPECT_EQ(outcome.status, 0);
    // The maps must be equal, so the child may have these two descriptors and no others, not even
    // 0, 1 or 2.
    EXPECT_EQ(wktest::parseFdReport(outcome.report),
              (std::map<int, std::string>{{next, source}, {kReportFd, report}}));
}

INSTANTIATE_TEST_SUITE_P(Numbers, FreeNumberTest,
                         ::testing::Values(FreeNumber::kLowestAsSource, FreeNumber::kNextAsSource,
                                           FreeNumber::kNextAsTarget),
                         [](const ::testing::TestParamInfo<FreeNumber>& p) {
                             switch (p.param) {
                                 case FreeNumber::kLowestAsSource:
                                     return std::string("LowestAsSource");
                                 case FreeNumber::kNextAsSource:
                                     return std::string("NextAsSource");
                                 default:
                                     return std::string("NextAsTarget");
                             }
                         });

// The highest number the limit allows is a target like any other: the launch
// needs no number above the lists'.
TEST_F(LaunchChildTest, TargetAtTheDescriptorLimitLaunches) {
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const std::vector<int> open = wktest::openFds();
    // RLIMIT_NOFILE is one more than the highest number allowed. If the highest open descriptor is
    // 60, the limit becomes 68 and `top` 67, which is free and the last valid target.
    const rlim_t limit = static_cast<rlim_t>(open.back()) + 8;
    // The soft limit may not exceed the hard one, or setrlimit() would fail. Only the soft limit
    // is lowered, so it can be raised back without privileges.
    ASSERT_LE(limit, saved.rlim_max);
    struct rlimit lowered = saved;
    lowered.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    const int top = static_cast<int>(limit) - 1;
    const std::map<int, std::string> expected = {{top, wktest::fdTarget(kSourceFd)},
                                                 {kReportFd, wktest::fdTarget(kReportFd)}};
    wktest::HelperCommand cmd("report_fds", {std::to_string(kReportFd)});
    const int from[] = {kSourceFd, -1};
    const int to[] = {top, kReportFd, -1};
    const wktest::LaunchOutcome outcome =
        wktest::launchAndCollect(mKeeper, cmd.file(), cmd.argv(), from, to, mReport);
    // Restored before the results are checked, so that a failed expectation is reported under the
    // normal limit.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(outcome.status, 0) << ::testing::PrintToString(mLog.texts());
    EXPECT_EQ(wktest::parseFdReport(outcome.report), expected);
}

// What the launch prepares for the child can fail before anything starts:
// the error, -1, no clone, and an object that launches afterwards.
struct PreparationFailure {
    const char* name;
    const char* function;
    int err;
    int nth;       // which call of `function` in the launch fails
    size_t pairs;  // pairs of 0 onto itself, also the keep list
    const char* error;
};

void PrintTo(const PreparationFailure& c, std::ostream* os) {
    *os << c.name;
}

class PreparationFailureTest : public LaunchChildTest,
                               public ::testing::WithParamInterface<PreparationFailure> {};

TEST_P(PreparationFailureTest, RefusesWithoutAChildAndStaysUsable) {
    const PreparationFailure& c = GetParam();
    // Only the ERROR gets through, so that the calls counted are the
    // launch's: the search's one allocation (the keep list is short), then,
    // for dozens of pairs, the relay's.
    Utils::mMinLogPri.store(LOG_PRI_ERROR);
    // The command, its argv and the lists are all built before the fault is set, because their own
    // allocations would otherwise shift which call is the nth.
    wktest::HelperCommand cmd("exit", {"3"});
    char* const* argv = cmd.argv();
    const std::vector<int> pairs = wktest::fdList(std::vector<int>(c.pairs, 0));
    const std::vector<int> standard = wktest::fdList({0, 1, 2});
    // Without pairs there is no source list and 0, 1 and 2 are kept. With 40 pairs the same list
    // serves as both, so every entry maps 0 onto itself.
    const int* from = c.pairs > 0 ? pairs.data() : nullptr;
    const int* keep = c.pairs > 0 ? pairs.data() : standard.data();
    wktest::clearFaults();
    wktest::injectFault(c.function, c.err, c.nth);
    EXPECT_EQ(mKeeper.createChild(cmd.file(), argv, from, keep), -1);
    // The failure must come before the clone, so there is no child to end or wait for.
    EXPECT_EQ(wktest::callCount("clone"), 0);
    wktest::clearFaults();
    EXPECT_EQ(mLog.texts(), std::vector<std::string>{c.error});
    // Unlike a launch whose Reaper cannot start, where the object still stores the pid of the
    // killed child, no child existed here and the stored pid is untouched.
    EXPECT_EQ(Peer::childPid(mKeeper), -1);
    // The same lists are used again without the fault. Status 3 can only be the helper's, since a
    // launch step failing in the child gives 1.
    ASSERT_NE(mKeeper.createChild(cmd.file(), argv, from, keep), -1);
    EXPECT_EQ(mKeeper.waitChildExitStatus(), 3);
}

INSTANTIATE_TEST_SUITE_P(Failures, PreparationFailureTest,
                         ::testing::Values(PreparationFailure{"SearchAllocation", "malloc", ENOMEM,
                                                              1, 0, "malloc() failed"},
                                           PreparationFailure{"RelayAllocation", "malloc", ENOMEM,
                                                              2, 40, "malloc() failed"}),
                         [](const ::testing::TestParamInfo<PreparationFailure>& p) {
                             return std::string(p.param.name);
                         });

// The program starts with the signal state it would have after a fork and
// exec: handlers back to default, ignored signals still ignored, the
// caller's mask; and the caller's own state is untouched.
TEST_F(LaunchChildTest, ProgramStartsWithDefaultHandlersTheIgnoredSignalsAndTheCallersMask) {
    // The lambda captures nothing, so it converts to a plain function pointer, which is kept to
    // check at the end that the caller's handler is still the same one.
    void (*const handler)(int) = [](int) {};
    wktest::CallerSignals callerSignals(handler);

    wktest::HelperCommand cmd("report_signals", {std::to_string(kReportFd)});
    const int keep[] = {kReportFd, -1};
    const wktest::LaunchOutcome outcome =
        wktest::launchAndCollect(mKeeper, cmd.file(), cmd.argv(), nullptr, keep, mReport);

    // Read before restore(), while the handler set for this test should still be in place.
    struct sigaction stillHandled;
    sigaction(SIGUSR1, nullptr, &stillHandled);
    const sigset_t after = callerSignals.restore();

    EXPECT_EQ(outcome.status, 0);
    // Signal by signal: 10 (SIGUSR1), handled by the caller, is back to default; 12 (SIGUSR2) and
    // 13 (SIGPIPE) stay ignored; 2 (SIGINT) is default but still blocked; 15 (SIGTERM) is default
    // and unblocked.
    EXPECT_EQ(outcome.report, "10:d- 12:i- 13:i- 2:db 15:d- ");
    EXPECT_TRUE(sigismember(&after, SIGINT));
    EXPECT_FALSE(sigismember(&after, SIGTERM));
    EXPECT_EQ(stillHandled.sa_handler, handler);
}

// execvp's search, run by the caller, tried by the child.
class ExecSearchTest : public wktest::LibraryTest {
  public:
    // Members are initialised before this body runs, so mRoot is already set when the directories
    // are made.
    ExecSearchTest() {
        for (const char* dir : {"/a", "/b", "/c"}) {
            mkdir((mRoot + dir).c_str(), 0755);
        }
    }

    // ASSERT_TRUE needs a function returning void and leaves just this one: the caller goes on
    // after a failed write, with the failure recorded.
    void file(const std::string& relative, const std::string& text, mode_t mode) {
        ASSERT_TRUE(mScratch.writeFile(relative, text, mode)) << relative;
    }
    // '@' stands for the test's directory.
    void path(const std::string& value) { setenv("PATH", mScratch.expand(value).c_str(), 1); }

    // Must stay declared before mRoot, which is initialised from its path.
    wktest::ScratchDirectory mScratch{"wardkeep-exec"};
    const std::string mRoot = mScratch.path();
};

struct SearchCase {
    const char* name;
    // Runs in the test body, after the constructor has written the files. It sets PATH and, where
    // needed, the current directory, through the public members of ExecSearchTest.
    std::function<void(ExecSearchTest&)> setUp;
    std::string file;  // '@' stands for the test's directory
    std::vector<std::string> args;
    int status;
    // Null means that the program must run without any logged line mentioning execvp(), even if
    // entries were skipped on the way.
    const char* fatal;  // the FATAL line, or null
};

void PrintTo(const SearchCase& c, std::ostream* os) {
    *os << c.name;
}

class ExecSearchCaseTest : public ExecSearchTest, public ::testing::WithParamInterface<SearchCase> {
  protected:
    // Each script has its own exit status, so the status tells which file ran: "denied" gives 3, 8
    // or 9 for a, b or c. None uses 1, the status of a failed exec. Mode 0644 makes a file that is
    // found but may not be executed.
    ExecSearchCaseTest() {
        file("b/prog", "#!/bin/sh\nexit 7\n", 0755);
        // Without a "#!" line the kernel refuses the file as a program, so a shell has to run it.
        // It exits with its first argument, or with 5 if there is none.
        file("b/headerless", "exit ${1:-5}\n", 0755);
        file("a/denied", "#!/bin/sh\nexit 3\n", 0644);
        file("b/denied", "#!/bin/sh\nexit 8\n", 0755);
        file("c/denied", "#!/bin/sh\nexit 9\n", 0644);
        // A link to itself cannot be resolved, so executing it fails with errno 40 (ELOOP),
        // neither "missing" nor "denied".
        symlink((mRoot + "/a/loop").c_str(), (mRoot + "/a/loop").c_str());
        file("b/loop", "#!/bin/sh\nexit 4\n", 0755);
    }
};

TEST_P(ExecSearchCaseTest, RunsWhatExecvpWouldRunOrFailsWithItsError) {
    const SearchCase& c = GetParam();
    c.setUp(*this);
    // `name` and the case's arguments own the text that argv points into, so they must outlive the
    // launch. '@' is expanded in the file name but not in the arguments.
    std::string name;
    for (char ch : c.file) {
        name += ch == '@' ? mRoot : std::string(1, ch);
    }
    std::vector<char*> argv = {const_cast<char*>(name.c_str())};
    for (const std::string& arg : c.args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const int keep[] = {0, 1, 2, -1};
    Wardkeeper keeper;
    // The launch succeeds in every case, also when nothing can be run, because the candidates are
    // tried in the child. The outcome is in its status.
    ASSERT_NE(keeper.createChild(name.c_str(), argv.data(), nullptr, keep), -1);
    EXPECT_EQ(keeper.waitChildExitStatus(), c.status);
    if (c.fatal != nullptr) {
        EXPECT_THAT(mLog.texts(), Contains(c.fatal));
    } else {
        for (const std::string& text : mLog.texts()) {
            EXPECT_EQ(text.find("execvp()"), std::string::npos) << text;
        }
    }
}

// With PATH a:b, a/denied fails with EACCES, the search goes on and b/denied exits 8. With a:c
// both are denied and 13 is reported, whereas "prog", in neither, gives 2. a/loop ends the search
// with 40 although b/loop would have exited 4. The 300 letters exceed Linux's limit of 255 for a
// file name, hence 36.
INSTANTIATE_TEST_SUITE_P(
    Rules, ExecSearchCaseTest,
    ::testing::Values(SearchCase{"FoundInALaterEntry",
                                 [](ExecSearchTest& test) { test.path("@/a:@/b"); },
                                 "prog",
                                 {},
                                 7,
                                 nullptr},
                      SearchCase{"DeniedEntryIsSkippedForALaterOne",
                                 [](ExecSearchTest& test) { test.path("@/a:@/b"); },
                                 "denied",
                                 {},
                                 8,
                                 nullptr},
                      SearchCase{"OnlyDeniedIsReportedAsDenied",
                                 [](ExecSearchTest& test) { test.path("@/a:@/c"); },
                                 "denied",
                                 {},
                                 1,
                                 "execvp() failed; errno=13"},
                      SearchCase{"MissingEverywhere",
                                 [](ExecSearchTest& test) { test.path("@/a:@/c"); },
                                 "prog",
                                 {},
                                 1,
                                 "execvp() failed; errno=2"},
                      SearchCase{"OtherErrorEndsTheSearch",
                                 [](ExecSearchTest& test) { test.path("@/a:@/b"); },
                                 "loop",
                                 {},
                                 1,
                                 "execvp() failed; errno=40"},
                      SearchCase{"EmptyEntryIsTheCurrentDirectory",
                                 [](ExecSearchTest& test) {
                                     // The empty entry between the colons stands for the current
                                     // directory, which is b. Neither a nor c has "prog", so
                                     // status 7 proves that the empty entry was used.
                                     test.path("@/a::@/c");
                                     ASSERT_EQ(chdir((test.mRoot + "/b").c_str()), 0);
                                 },
                                 "prog",
                                 {},
                                 7,
                                 nullptr},
                      SearchCase{"UnsetPathIsTheDefaultPath",
                                 [](ExecSearchTest&) { unsetenv("PATH"); },
                                 "true",
                                 {},
                                 0,
                                 nullptr},
                      SearchCase{"NameWithASlashIsNotSearched",
                                 [](ExecSearchTest& test) {
                                     // PATH holds b, which has "prog", but the current directory
                                     // is a, which does not. Had "./prog" been searched for, b's
                                     // script would run and give 7 instead of errno 2.
                                     test.path("@/b");
                                     ASSERT_EQ(chdir((test.mRoot + "/a").c_str()), 0);
                                 },
                                 "./prog",
                                 {},
                                 1,
                                 "execvp() failed; errno=2"},
                      SearchCase{"AbsoluteName",
                                 [](ExecSearchTest& test) { test.path("@/a"); },
                                 "@/b/prog",
                                 {},
                                 7,
                                 nullptr},
                      SearchCase{"NoFormatHeaderRunsThroughTheShell",
                                 [](ExecSearchTest& test) { test.path("@/a:@/b"); },
                                 "headerless",
                                 {},
                                 5,
                                 nullptr},
                      SearchCase{"ShellGetsTheArguments",
                                 [](ExecSearchTest& test) { test.path("@/b"); },
                                 "headerless",
                                 {"6"},
                                 6,
                                 nullptr},
                      SearchCase{"EmptyName",
                                 [](ExecSearchTest& test) { test.path("@/b"); },
                                 "",
                                 {},
                                 1,
                                 "execvp() failed; errno=2"},
                      SearchCase{"NameLongerThanNameMax",
                                 [](ExecSearchTest& test) { test.path("@/b"); },
                                 std::string(300, 'n'),
                                 {},
                                 1,
                                 "execvp() failed; errno=36"}),
    [](const ::testing::TestParamInfo<SearchCase>& p) { return std::string(p.param.name); });

}  // namespace
