// The launch settings a program starts with: its environment, its working
// directory, the signals at their default action; alone and together with
// the descriptor remapping and the umask.
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Fds.h"
#include "Helpers.h"
#include "LaunchSupport.h"
#include "LibraryTest.h"
#include "Wardkeeper.h"
#include "WardkeeperTestPeer.h"

extern char** environ;

using namespace NsWardkeeper;
using Peer = NsWardkeeper::WardkeeperTestPeer;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// report_launch_state FD: one line each for the working directory, the
// umask (octal) and SIGPIPE's action (d, i or h), then "env ENTRY" for each
// variable and "fd N" for each open descriptor.
WK_TEST_HELPER(report_launch_state) {
    std::string report;
    char cwd[PATH_MAX];
    report += std::string("cwd ") + (getcwd(cwd, sizeof(cwd)) != nullptr ? cwd : "?") + "\n";
    const mode_t mask = umask(0);
    char octal[16];
    snprintf(octal, sizeof(octal), "%o", static_cast<unsigned>(mask));
    report += std::string("umask ") + octal + "\n";
    struct sigaction pipeAction;
    sigaction(SIGPIPE, nullptr, &pipeAction);
    report += std::string("pipe ") +
              (pipeAction.sa_handler == SIG_DFL   ? "d"
               : pipeAction.sa_handler == SIG_IGN ? "i"
                                                  : "h") +
              "\n";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        report += std::string("env ") + *entry + "\n";
    }
    for (int fd : wktest::openFds()) {
        report += "fd " + std::to_string(fd) + "\n";
    }
    const int out = atoi(argv[0]);
    return wktest::writeAll(out, report) ? 0 : 2;
}

namespace {

constexpr int kReportFd = 60;
// What liblog keeps of a message.
constexpr size_t kLogKeeps = 1023;

struct LaunchState {
    std::string cwd;
    std::string umask;
    std::string pipe;
    std::vector<std::string> environment;
    std::set<int> fds;
};

LaunchState parseState(const std::string& report) {
    LaunchState state;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "cwd") {
            state.cwd = value;
        } else if (key == "umask") {
            state.umask = value;
        } else if (key == "pipe") {
            state.pipe = value;
        } else if (key == "env") {
            state.environment.push_back(value);
        } else if (key == "fd") {
            state.fds.insert(atoi(value.c_str()));
        }
    }
    return state;
}

// A null-terminated array over `entries`, which must outlive it.
std::vector<char*> nullTerminated(const std::vector<std::string>& entries) {
    std::vector<char*> pointers;
    for (const std::string& entry : entries) {
        pointers.push_back(const_cast<char*>(entry.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// A scratch directory, the caller's PATH, working directory and one variable
// put back afterwards.
class LaunchSettingsTest : public wktest::LibraryTest {
  protected:
    LaunchSettingsTest() : mReport(kReportFd) {
        char resolved[PATH_MAX];
        mRealRoot = realpath(mRoot.c_str(), resolved) != nullptr ? resolved : mRoot;
    }
    ~LaunchSettingsTest() override { unsetenv("WARDKEEP_INHERITED"); }

    void SetUp() override { ASSERT_FALSE(mRoot.empty()); }

    // '@' stands for the scratch directory.
    std::string expand(const std::string& text) const { return mScratch.expand(text); }

    // The state helper, run as `file` (its absolute path when empty), keeping
    // the report descriptor.
    wktest::LaunchOutcome launchState(const std::string& file = "") {
        wktest::HelperCommand cmd("report_launch_state", {std::to_string(kReportFd)});
        const std::string name = file.empty() ? cmd.file() : file;
        const int keep[] = {kReportFd, -1};
        return wktest::launchAndCollect(mKeeper, name.c_str(), cmd.argv(), nullptr, keep, mReport);
    }

    Wardkeeper mKeeper;
    wktest::Pipe mReport;
    wktest::ScratchDirectory mScratch{"wardkeep-settings"};
    const std::string mRoot = mScratch.path();
    std::string mRealRoot;
};

// The program is looked for, by its bare name, along the caller's PATH in
// every case, whatever the environment it is given holds.
struct EnvironmentCase {
    const char* name;
    bool inherit;                          // no setEnvironment at all
    std::vector<std::string> environment;  // given otherwise
};

void PrintTo(const EnvironmentCase& c, std::ostream* os) {
    *os << c.name;
}

class EnvironmentTest : public LaunchSettingsTest,
                        public ::testing::WithParamInterface<EnvironmentCase> {};

TEST_P(EnvironmentTest, ProgramSeesExactlyItsEnvironmentAndIsFoundAlongTheCallersPath) {
    const EnvironmentCase& c = GetParam();
    const std::string self = wktest::selfExe();
    const size_t slash = self.rfind('/');
    ASSERT_EQ(setenv("PATH", (mRoot + ":" + self.substr(0, slash)).c_str(), 1), 0);
    ASSERT_EQ(setenv("WARDKEEP_INHERITED", "yes", 1), 0);
    std::vector<char*> envp = nullTerminated(c.environment);
    if (!c.inherit) {
        mKeeper.setEnvironment(envp.data());
    }
    std::vector<std::string> expected = c.environment;
    if (c.inherit) {
        for (char** entry = environ; *entry != nullptr; ++entry) {
            expected.push_back(*entry);
        }
        ASSERT_THAT(expected, ::testing::Contains("WARDKEEP_INHERITED=yes"));
    }

    const wktest::LaunchOutcome outcome = launchState(self.substr(slash + 1));
    ASSERT_EQ(outcome.status, 0);
    EXPECT_THAT(parseState(outcome.report).environment, ElementsAreArray(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvironmentTest,
    ::testing::Values(EnvironmentCase{"ExactlyTheTwoGiven", false, {"ALPHA=1", "BETA=two words"}},
                      EnvironmentCase{"EmptyArrayGivesNone", false, {}},
                      EnvironmentCase{"ItsOwnPathIsNotSearched", false, {"PATH=/nonexistent"}},
                      EnvironmentCase{"NullInheritsTheCallers", true, {}}),
    [](const ::testing::TestParamInfo<EnvironmentCase>& p) { return std::string(p.param.name); });

// The working directory: '@' stands for the scratch directory, which holds
// "bin/prog" (exits with 7) and a plain file "file".
struct DirectoryCase {
    const char* name;
    const char* directory;
    const char* file;  // null: the state helper by its absolute path
    int status;
    int error;  // of the FATAL chdir line; 0: none
};

void PrintTo(const DirectoryCase& c, std::ostream* os) {
    *os << c.name;
}

class DirectoryTest : public LaunchSettingsTest,
                      public ::testing::WithParamInterface<DirectoryCase> {};

TEST_P(DirectoryTest, ProgramRunsInTheDirectoryOrTheChildEndsWithItsFatalLine) {
    const DirectoryCase& c = GetParam();
    ASSERT_EQ(mkdir((mRoot + "/bin").c_str(), 0755), 0);
    ASSERT_TRUE(mScratch.writeFile("bin/prog", "#!/bin/sh\nexit 7\n", 0755));
    ASSERT_TRUE(mScratch.writeFile("file", "", 0644));
    // Not where the relative program lies.
    ASSERT_EQ(chdir("/"), 0);
    const std::string directory = expand(c.directory);
    mKeeper.setWorkingDirectory(directory.c_str());
    const std::vector<int> before = wktest::openFds();

    const wktest::LaunchOutcome outcome = launchState(c.file != nullptr ? c.file : "");
    EXPECT_EQ(outcome.status, c.status);
    // The child's working directory was its own.
    char callers[PATH_MAX];
    EXPECT_STREQ(getcwd(callers, sizeof(callers)), "/");
    if (c.error == 0) {
        EXPECT_THAT(mLog.texts(), ::testing::Each(::testing::Not(::testing::StartsWith("chdir("))));
        if (c.file == nullptr) {
            EXPECT_EQ(parseState(outcome.report).cwd, mRealRoot);
        }
        return;
    }
    // The FATAL line, the last of the child's before "childPid=%d created";
    // the program never ran; the child reaped by the Reaper; nothing of the
    // launch open but what the object holds.
    const std::vector<std::string> texts = mLog.texts();
    const std::string end = ") failed; errno=" + std::to_string(c.error);
    const std::string fatal = "chdir(" + directory + end;
    // A path too long for the line is shortened in its middle, so that the
    // line keeps its end.
    const auto isTheFatalLine = [&](const std::string& text) {
        if (fatal.size() <= kLogKeeps) {
            return text == fatal;
        }
        const size_t cut = text.find("...");
        return text.size() <= kLogKeeps && cut != std::string::npos &&
               text.size() >= kLogKeeps - 20 && text.compare(0, cut, fatal, 0, cut) == 0 &&
               text.compare(cut + 3, std::string::npos, fatal,
                            fatal.size() - (text.size() - cut - 3), std::string::npos) == 0;
    };
    const auto at = std::find_if(texts.begin(), texts.end(), isTheFatalLine);
    ASSERT_NE(at, texts.end()) << ::testing::PrintToString(texts);
    ASSERT_NE(at + 1, texts.end());
    EXPECT_EQ(*(at + 1), "childPid=" + std::to_string(Peer::childPid(mKeeper)) + " created");
    EXPECT_THAT(outcome.report, IsEmpty());
    // The reaper reaps after writing the status and closes its ends after
    // the reap: the end of file on the killer's end comes after both.
    ASSERT_TRUE(
        wktest::waitReadableFor(Peer::killerFromReaperFd(mKeeper), std::chrono::seconds(60)));
    char byte;
    ASSERT_EQ(read(Peer::killerFromReaperFd(mKeeper), &byte, 1), 0);
    int waitStatus;
    EXPECT_EQ(waitpid(Peer::childPid(mKeeper), &waitStatus, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    std::set<int> allowed(before.begin(), before.end());
    allowed.insert({Peer::killerFromReaperFd(mKeeper), Peer::userFromReaperFd(mKeeper),
                    Peer::killerToUserFd(mKeeper), Peer::childPidFd(mKeeper)});
    for (int fd : wktest::openFds()) {
        EXPECT_EQ(allowed.count(fd), 1u) << "fd " << fd;
    }
}

// Over 1,600 bytes: with it whole, the FATAL line would be longer than the
// log keeps, and lose its errno.
const std::string kLongMissingDirectory = [] {
    std::string path = "@/missing";
    for (char name = 'a'; name < 'i'; ++name) {
        path += "/" + std::string(200, name);
    }
    return path;
}();

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectoryTest,
    ::testing::Values(DirectoryCase{"ProgramSeesIt", "@", nullptr, 0, 0},
                      DirectoryCase{"RelativeProgramPathIsResolvedInIt", "@/bin", "./prog", 7, 0},
                      DirectoryCase{"MissingDirectory", "@/missing", nullptr, 1, ENOENT},
                      DirectoryCase{"PlainFile", "@/file", nullptr, 1, ENOTDIR},
                      DirectoryCase{"LongMissingDirectory", kLongMissingDirectory.c_str(), nullptr,
                                    1, ENOENT}),
    [](const ::testing::TestParamInfo<DirectoryCase>& p) { return std::string(p.param.name); });

// Signals at their default: the caller handles SIGUSR1, ignores SIGUSR2 (and
// SIGPIPE, as every process with a Wardkeeper does) and blocks SIGINT. The
// report_signals helper gives "N:" then d, i or h, then b (blocked) or -.
struct SignalCase {
    const char* name;
    bool set;  // setDefaultSignals called at all
    std::vector<int> signals;
    const char* report;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class DefaultSignalsTest : public LaunchSettingsTest,
                           public ::testing::WithParamInterface<SignalCase> {};

void ignoreHandledSignal(int) {}

TEST_P(DefaultSignalsTest, ProgramStartsWithTheSetAtDefaultAndTheCallerKeepsItsOwn) {
    const SignalCase& c = GetParam();
    wktest::CallerSignals callerSignals(ignoreHandledSignal);
    sigset_t toDefault;
    sigemptyset(&toDefault);
    for (int sig : c.signals) {
        sigaddset(&toDefault, sig);
    }
    if (c.set) {
        mKeeper.setDefaultSignals(&toDefault);
    }
    // Copied: what the caller does with its set afterwards does not count.
    sigemptyset(&toDefault);

    wktest::HelperCommand cmd("report_signals", {std::to_string(kReportFd)});
    const int keep[] = {kReportFd, -1};
    const wktest::LaunchOutcome outcome =
        wktest::launchAndCollect(mKeeper, cmd.file(), cmd.argv(), nullptr, keep, mReport);

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.report, c.report);
    struct sigaction after;
    sigaction(SIGPIPE, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    sigaction(SIGUSR2, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    sigaction(SIGUSR1, nullptr, &after);
    EXPECT_EQ(after.sa_handler, ignoreHandledSignal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultSignalsTest,
    ::testing::Values(
        SignalCase{"NotSetKeepsIgnoredSignalsIgnored", false, {}, "10:d- 12:i- 13:i- 2:db 15:d- "},
        SignalCase{"EmptySetChangesNothing", true, {}, "10:d- 12:i- 13:i- 2:db 15:d- "},
        SignalCase{"PipeAtDefault", true, {SIGPIPE}, "10:d- 12:i- 13:d- 2:db 15:d- "},
        SignalCase{"IgnoredHandledAndBlockedAtDefaultTheMaskKept",
                   true,
                   {SIGPIPE, SIGUSR2, SIGUSR1, SIGINT, SIGKILL, SIGSTOP},
                   "10:d- 12:d- 13:d- 2:db 15:d- "}),
    [](const ::testing::TestParamInfo<SignalCase>& p) { return std::string(p.param.name); });

TEST_F(LaunchSettingsTest, NullSetAfterASetOneChangesNothing) {
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    mKeeper.setDefaultSignals(&pipeOnly);
    mKeeper.setDefaultSignals(nullptr);
    const wktest::LaunchOutcome outcome = launchState();
    ASSERT_EQ(outcome.status, 0);
    EXPECT_EQ(parseState(outcome.report).pipe, "i");
}

// Every setting at once, with a remapped descriptor and the umask.
TEST_F(LaunchSettingsTest, AllSettingsTogetherWithRemappingAndUmask) {
    std::string only = "ONLY=1";
    char* const envp[] = {&only[0], nullptr};
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    mKeeper.setEnvironment(envp);
    mKeeper.setWorkingDirectory(mRoot.c_str());
    mKeeper.setDefaultSignals(&pipeOnly);
    mKeeper.setUmask(027);

    wktest::HelperCommand cmd("report_launch_state", {"3"});
    const int from[] = {kReportFd, -1};
    const int to[] = {3, -1};
    const wktest::LaunchOutcome outcome =
        wktest::launchAndCollect(mKeeper, cmd.file(), cmd.argv(), from, to, mReport);
    ASSERT_EQ(outcome.status, 0);
    const LaunchState state = parseState(outcome.report);
    EXPECT_EQ(state.cwd, mRealRoot);
    EXPECT_EQ(state.umask, "27");
    EXPECT_EQ(state.pipe, "d");
    EXPECT_THAT(state.environment, ElementsAreArray({"ONLY=1"}));
    EXPECT_EQ(state.fds, std::set<int>{3});
}

}  // namespace
