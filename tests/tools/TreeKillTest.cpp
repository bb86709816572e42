// Both tools against processes that leave the program's process group: the
// time-out and the end of the program reach them, the tools reap every orphan
// as it ends, and as PID 1 of a PID namespace they reap, relay and exit with
// the program's status. This test process is the subreaper of whatever the
// tools leave behind, so that a survivor (or an unreaped one) becomes its
// child, where it is seen.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "Fds.h"
#include "Helpers.h"
#include "ToolProcess.h"

#if !defined(WK_TOOL_PATH) || !defined(WK_TIMEOUT_TOOL_PATH)
#error "WK_TOOL_PATH and WK_TIMEOUT_TOOL_PATH must name the built tools"
#endif

namespace {

// Process ids of what `pid` has as children, from its threads' lists.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    std::ifstream threads(tasks + std::to_string(pid) + "/children");
    for (pid_t child; threads >> child;) {
        children.push_back(child);
    }
    return children;
}

// The state letter of /proc/PID/stat ('Z' for a zombie); 0 when it is gone.
char stateOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

// Polls `done` every 10 ms until it holds or the patience runs out: the
// kernel tells no one when another process reaps.
template <typename Condition>
bool becomesTrue(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + wktest::kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        const struct timespec look = {0, 10 * 1000 * 1000};
        nanosleep(&look, nullptr);
    }
    return true;
}

// Makes `count` processes whose parent ends before them, at once: orphans for
// the nearest subreaper (or PID 1), each ending right away.
bool makeOrphans(int count) {
    for (int i = 0; i < count; ++i) {
        const pid_t parent = fork();
        if (parent < 0) {
            return false;
        }
        if (parent == 0) {
            if (fork() == 0) {
                _exit(0);
            }
            _exit(0);
        }
        waitpid(parent, nullptr, 0);
    }
    return true;
}

// The helpers take the signals they wait for as blocked ones, by sigwait,
// rather than by a handler: under ThreadSanitizer a handler runs only when
// the runtime next gets control, and one whose signal came as the helper went
// to sleep in pause() was seen never to run.
sigset_t signalSet(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : signals) {
        sigaddset(&set, signal);
    }
    return set;
}

// The next of `blocked` to arrive.
int nextSignal(const sigset_t& blocked) {
    int signal = 0;
    while (sigwait(&blocked, &signal) != 0) {
    }
    return signal;
}

// Standard descriptors to /dev/null: a survivor must not hold the tool's
// pipes open.
void leaveTheToolsPipes() {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
}

}  // namespace

// escape KIND wait|exit: starts a process that leaves the program's group as
// KIND says (setsid, setpgid, daemon: a double fork and setsid, term-reporter:
// setsid, and each SIGTERM it receives written as "TERM\n" to standard output
// instead of ending it), writes its pid and "\n" once it is in place, then
// waits to be killed ("wait") or exits with 3 ("exit").
WK_TEST_HELPER(escape) {
    const std::string kind = argc > 0 ? argv[0] : "";
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        return 2;
    }
    const pid_t child = fork();
    if (child == 0) {
        if (kind == "setpgid") {
            setpgid(0, 0);
        } else {
            setsid();
        }
        if (kind == "daemon" && fork() != 0) {
            _exit(0);
        }
        const sigset_t term = signalSet({SIGTERM});
        if (kind == "term-reporter") {
            sigprocmask(SIG_BLOCK, &term, nullptr);
            const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
            dup2(null, 0);
            dup2(null, 2);
        } else {
            leaveTheToolsPipes();
        }
        wktest::writeAll(ready[1], std::to_string(getpid()) + "\n");
        close(ready[1]);
        while (kind == "term-reporter" && nextSignal(term) == SIGTERM) {
            wktest::writeAll(1, "TERM\n");
        }
        for (;;) {
            pause();
        }
    }
    close(ready[1]);
    const std::string line = wktest::readAll(ready[0]);
    if (kind == "daemon") {
        waitpid(child, nullptr, 0);
    }
    wktest::writeAll(1, line);
    if (argc > 1 && strcmp(argv[1], "exit") == 0) {
        return 3;
    }
    for (;;) {
        pause();
    }
}

// orphans N [STATUS]: makes N orphans that end at once, then exits with
// STATUS at once, or writes "done\n" and waits to be killed.
WK_TEST_HELPER(orphans) {
    if (!makeOrphans(atoi(argv[0]))) {
        return 2;
    }
    if (argc > 1) {
        return atoi(argv[1]);
    }
    wktest::writeAll(1, "done\n");
    for (;;) {
        pause();
    }
}

// orphans_then_no_zombie N STATUS, as the program of PID 1 in a PID
// namespace with its own /proc: makes N orphans that end at once, then exits
// with STATUS once no process of the namespace is a zombie, with 99 if one
// stays one.
WK_TEST_HELPER(orphans_then_no_zombie) {
    if (!makeOrphans(atoi(argv[0]))) {
        return 2;
    }
    const bool none = becomesTrue([] {
        DIR* dir = opendir("/proc");
        bool zombie = false;
        while (const struct dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
            const pid_t pid = atoi(entry->d_name);
            zombie = zombie || (pid > 0 && stateOf(pid) == 'Z');
        }
        if (dir != nullptr) {
            closedir(dir);
        }
        return !zombie;
    });
    return none ? atoi(argv[1]) : 99;
}

// exit_on_signal: writes "ready\n", then exits with 40 + the number of the
// first SIGTERM or SIGINT it receives.
WK_TEST_HELPER(exit_on_signal) {
    const sigset_t stops = signalSet({SIGTERM, SIGINT});
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    wktest::writeAll(1, "ready\n");
    return 40 + nextSignal(stops);
}

namespace {

std::vector<std::string> helper(const std::string& name, std::vector<std::string> args) {
    std::vector<std::string> words = {wktest::selfExe(), "--helper=" + name};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A tool and its options before the program.
struct ToolRun {
    const char* path;
    std::vector<std::string> options;
};

const ToolRun kRunTimesOut = {WK_TOOL_PATH, {"-t", "0.5", "-k", "TERM:300ms,KILL:300ms", "--"}};
const ToolRun kTimeoutTreeTimesOut = {WK_TIMEOUT_TOOL_PATH, {"--kill-tree", "-k", "0.3", "0.5"}};

class TreeKillTest : public ::testing::Test {
  protected:
    TreeKillTest() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~TreeKillTest() override {
        for (pid_t pid : childrenOf(getpid())) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    // What the escape helper reported.
    static pid_t escapee(const Finished& run) { return atoi(run.out.c_str()); }

    // Reaped by the tool before it exited: a survivor, or an ended one left
    // unreaped, would be this process's child now.
    static bool reapedByTheTool(pid_t pid) {
        int status;
        return waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
    }
};

struct EscapeCase {
    const char* name;
    ToolRun tool;
    const char* kind;
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class EscapeeTest : public TreeKillTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(EscapeeTest, NoneOutlivesTheTimeOutAndTheToolReapsIt) {
    const EscapeCase& c = GetParam();
    ToolProcess tool(c.tool.path, concat(c.tool.options, helper("escape", {c.kind, "wait"})));
    const Finished run = tool.finish();
    EXPECT_EQ(run.exitCode, 124) << run.err;
    const pid_t pid = escapee(run);
    ASSERT_GT(pid, 0) << run.out;
    EXPECT_TRUE(reapedByTheTool(pid)) << c.kind << " " << pid << " state " << stateOf(pid);
    // The kill's first step reached it too, before the last.
    if (std::string(c.kind) == "term-reporter") {
        EXPECT_NE(run.out.find("\nTERM\n"), std::string::npos) << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EscapeeTest,
    ::testing::Values(EscapeCase{"RunSetsid", kRunTimesOut, "setsid"},
                      EscapeCase{"RunSetpgid", kRunTimesOut, "setpgid"},
                      EscapeCase{"RunDaemon", kRunTimesOut, "daemon"},
                      EscapeCase{"RunTermReporter", kRunTimesOut, "term-reporter"},
                      EscapeCase{"TimeoutSetsid", kTimeoutTreeTimesOut, "setsid"},
                      EscapeCase{"TimeoutSetpgid", kTimeoutTreeTimesOut, "setpgid"},
                      EscapeCase{"TimeoutDaemon", kTimeoutTreeTimesOut, "daemon"},
                      EscapeCase{"TimeoutTermReporter", kTimeoutTreeTimesOut, "term-reporter"}),
    [](const ::testing::TestParamInfo<EscapeCase>& p) { return std::string(p.param.name); });

// A signal that ends wardkeep-run (one it does not take as a stop) takes the
// escapees with it, as it takes the program's group.
TEST_F(TreeKillTest, DyingOfASignalTheToolKillsAndReapsTheEscapeesFirst) {
    ToolProcess tool(WK_TOOL_PATH, concat({"--"}, helper("escape", {"daemon", "wait"})));
    ASSERT_TRUE(tool.waitForOutput("\n"));
    ASSERT_EQ(kill(tool.pid(), SIGUSR1), 0);
    const Finished run = tool.finish();
    EXPECT_EQ(run.signal, SIGUSR1) << run.err;
    const pid_t pid = escapee(run);
    ASSERT_GT(pid, 0) << run.out;
    EXPECT_TRUE(reapedByTheTool(pid)) << pid << " state " << stateOf(pid);
}

// As a time-out tool: without --kill-tree the time-out reaches the group only.
TEST_F(TreeKillTest, TimeoutToolWithoutKillTreeLeavesTheEscapee) {
    ToolProcess tool(WK_TIMEOUT_TOOL_PATH, concat({"0.5"}, helper("escape", {"setsid", "wait"})));
    const Finished run = tool.finish();
    EXPECT_EQ(run.exitCode, 124) << run.err;
    const pid_t pid = escapee(run);
    ASSERT_GT(pid, 0) << run.out;
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
    EXPECT_EQ(stateOf(pid), 'S');
}

// What the program leaves when it exits by itself: ended with the kill steps
// under --kill-leftovers, the program's status kept; left running without.
struct LeftoverCase {
    const char* name;
    const char* path;
    std::vector<std::string> options;
    bool ended;
};

void PrintTo(const LeftoverCase& c, std::ostream* os) {
    *os << c.name;
}

class LeftoverTest : public TreeKillTest, public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(LeftoverTest, EndedOnlyWhenAskedAndTheStatusIsTheProgramsOwn) {
    const LeftoverCase& c = GetParam();
    ToolProcess tool(c.path, concat(c.options, helper("escape", {"daemon", "exit"})));
    const Finished run = tool.finish();
    EXPECT_EQ(run.exitCode, 3) << run.err;
    const pid_t pid = escapee(run);
    ASSERT_GT(pid, 0) << run.out;
    if (c.ended) {
        EXPECT_TRUE(reapedByTheTool(pid)) << pid;
    } else {
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, LeftoverTest,
    ::testing::Values(
        LeftoverCase{"RunKillLeftovers", WK_TOOL_PATH, {"--kill-leftovers", "--"}, true},
        LeftoverCase{"RunByDefaultLeavesThem", WK_TOOL_PATH, {"--"}, false},
        LeftoverCase{"TimeoutKillLeftovers", WK_TIMEOUT_TOOL_PATH, {"--kill-leftovers", "5"}, true},
        LeftoverCase{"TimeoutByDefaultLeavesThem", WK_TIMEOUT_TOOL_PATH, {"5"}, false}),
    [](const ::testing::TestParamInfo<LeftoverCase>& p) { return std::string(p.param.name); });

// While the program runs, each orphan handed to the tool is reaped as soon as
// it ends, and the program's own status still reaches the tool.
struct ToolCase {
    const char* name;
    const char* path;
    std::vector<std::string> options;
};

void PrintTo(const ToolCase& c, std::ostream* os) {
    *os << c.name;
}

class OrphanTest : public TreeKillTest, public ::testing::WithParamInterface<ToolCase> {};

// The TERM that ends the run: the supervisor passes the program's death on
// as 143, the time-out tool dies of the same signal as the program.
void expectEndedByTerm(const ToolCase& c, const Finished& run) {
    if (std::string(c.path) == WK_TOOL_PATH) {
        EXPECT_EQ(run.exitCode, 128 + SIGTERM) << run.err;
    } else {
        EXPECT_EQ(run.signal, SIGTERM) << run.err;
    }
}

TEST_P(OrphanTest, EachIsReapedAsItEndsAndTheProgramsStatusStaysTheLibrarys) {
    const ToolCase& c = GetParam();
    ToolProcess tool(c.path, concat(c.options, helper("orphans", {"20"})));
    ASSERT_TRUE(tool.waitForOutput("done\n"));
    const pid_t toolPid = tool.pid();
    EXPECT_TRUE(becomesTrue([&] {
        for (pid_t child : childrenOf(toolPid)) {
            if (stateOf(child) == 'Z') {
                return false;
            }
        }
        return true;
    }));
    ASSERT_EQ(kill(toolPid, SIGTERM), 0);
    expectEndedByTerm(c, tool.finish());
}

// The program ends while its orphans do: the tool, reaping them, never takes
// the program's status from the library's reaper (which would leave it none).
TEST_P(OrphanTest, TheProgramsStatusArrivesWhileItsOrphansEnd) {
    const ToolCase& c = GetParam();
    ToolProcess tool(c.path, concat(c.options, helper("orphans", {"50", "42"})));
    const Finished run = tool.finish();
    EXPECT_EQ(run.exitCode, 42) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, OrphanTest,
    ::testing::Values(ToolCase{"Run", WK_TOOL_PATH, {"--"}},
                      ToolCase{"TimeoutKillTree", WK_TIMEOUT_TOOL_PATH, {"--kill-tree", "0"}}),
    [](const ::testing::TestParamInfo<ToolCase>& p) { return std::string(p.param.name); });

// PID 1 of a new PID namespace, with its own /proc, as unshare(1) makes it
// (a user namespace too, so that no privilege is needed).
bool pidNamespacesWork() {
    const pid_t pid = fork();
    if (pid == 0) {
        leaveTheToolsPipes();
        execlp("unshare", "unshare", "-fp", "--mount-proc", "-r", "true", nullptr);
        _exit(97);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

std::vector<std::string> asInit(const ToolCase& c, const std::vector<std::string>& program) {
    return concat(concat({"-fp", "--mount-proc", "-r", c.path}, c.options), program);
}

class InitTest : public TreeKillTest, public ::testing::WithParamInterface<ToolCase> {
  protected:
    void SetUp() override {
        if (!pidNamespacesWork()) {
            GTEST_SKIP() << "this host refuses an unprivileged PID namespace "
                            "('unshare -fp --mount-proc -r true' fails)";
        }
    }
};

TEST_P(InitTest, ReapsEveryOrphanAndExitsWithTheProgramsStatus) {
    ToolProcess unshare("/usr/bin/unshare",
                        asInit(GetParam(), helper("orphans_then_no_zombie", {"20", "7"})));
    const Finished run = unshare.finish();
    EXPECT_EQ(run.exitCode, 7) << run.err;
}

// TERM and INT, as a container's stop sends them: the time-out tool passes
// each on; wardkeep-run takes each as a stop, whose kill sends its first
// step's TERM.
TEST_P(InitTest, PassesTermAndIntOnAndExitsWithTheProgramsStatus) {
    for (int signal : {SIGTERM, SIGINT}) {
        ToolProcess unshare("/usr/bin/unshare", asInit(GetParam(), helper("exit_on_signal", {})));
        ASSERT_TRUE(unshare.waitForOutput("ready\n"));
        // unshare's one child is the tool, PID 1 inside.
        const std::vector<pid_t> tool = childrenOf(unshare.pid());
        ASSERT_EQ(tool.size(), 1u);
        ASSERT_EQ(kill(tool.front(), signal), 0);
        const Finished run = unshare.finish();
        const bool passedOn = std::string(GetParam().path) == WK_TIMEOUT_TOOL_PATH;
        EXPECT_EQ(run.exitCode, 40 + (passedOn ? signal : SIGTERM)) << signal << " " << run.err;
    }
}

// What the program left running is ended by the kill's steps, TERM first
// (the kernel's own end of the namespace would send SIGKILL alone), then the
// tool exits with the program's status.
TEST_P(InitTest, EndsWhatTheProgramLeftWithTheStepsAndExitsWithItsStatus) {
    ToolProcess unshare("/usr/bin/unshare",
                        asInit(GetParam(), helper("escape", {"term-reporter", "exit"})));
    const Finished run = unshare.finish();
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_NE(run.out.find("\nTERM\n"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, InitTest,
    ::testing::Values(ToolCase{"Run", WK_TOOL_PATH, {"-k", "TERM:300ms,KILL:300ms", "--"}},
                      ToolCase{"Timeout", WK_TIMEOUT_TOOL_PATH, {"-k", "0.3", "50"}}),
    [](const ::testing::TestParamInfo<ToolCase>& p) { return std::string(p.param.name); });

}  // namespace
