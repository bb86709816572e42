// wardkeep-timeout as a time-out tool's user runs it: one table of command
// lines, each with the exit (or the signal that ends the tool), the output
// and a generous bound on the time.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "ToolProcess.h"

#ifndef WK_TIMEOUT_TOOL_PATH
#error "WK_TIMEOUT_TOOL_PATH must name the built wardkeep-timeout"
#endif

namespace {

// What the command's own background child is expected to do.
enum class Background { None, Killed, LeftAlone };

struct TimeoutCase {
    const char* name;
    std::vector<std::string> args;
    // Signals sent to the tool, each once the output holds the text before it.
    std::vector<std::pair<std::string, int>> signalsToTool;
    int exitCode;  // -1: the tool must end by `endSignal`
    int endSignal;
    std::string out;  // the whole standard output
    std::string err;  // the whole standard error
    double minSeconds;
    double maxSeconds;
    Background background = Background::None;
    ToolSetup setup = ToolSetup();
};

void PrintTo(const TimeoutCase& c, std::ostream* os) {
    *os << c.name;
}

// A shell that says "ready" and waits; on `signal` it says so, ends its
// background child (started before "ready", so that the trap knows it) and
// exits 3. It ignores the signal once trapped: a signal to the group reaches
// the shell twice, through its pidfd and through its group, as under timeout.
std::vector<std::string> trapping(const std::string& signal) {
    return {"sh", "-c",
            "trap 'trap \"\" " + signal + "; echo got " + signal +
                "; kill -9 $! 2>/dev/null; exit 3' " + signal + "; sleep 30 & echo ready; wait"};
}

std::vector<std::string> with(std::vector<std::string> options, std::vector<std::string> command) {
    options.insert(options.end(), command.begin(), command.end());
    return options;
}

// A shell that prints the pid of its background child, then waits for it.
// The child does not hold the tool's output open, so that the output ends
// with the tool even when the child lives on.
const std::vector<std::string> kWithBackgroundChild = {"sh", "-c",
                                                       "sleep 300 >/dev/null 2>&1 & echo $!; wait"};

const std::string kTool = "wardkeep-timeout: ";

std::string sending(const std::string& signal, const std::string& command) {
    return kTool + "sending signal " + signal + " to command '" + command + "'\n";
}

// The pid on the first line of `out`, and a pidfd for it (-1 when there is
// none to be had).
int pidfdOfFirstLine(const std::string& out) {
    const pid_t pid = atoi(out.c_str());
    if (pid <= 1) {
        return -1;
    }
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

class Timeout : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(Timeout, BehavesAsATimeOutTool) {
    const TimeoutCase& c = GetParam();
    const auto start = std::chrono::steady_clock::now();
    ToolProcess tool(WK_TIMEOUT_TOOL_PATH, c.args, c.setup);
    int background = -1;
    if (c.background != Background::None) {
        ASSERT_TRUE(tool.waitForOutput("\n"));
    }
    for (const auto& [after, signal] : c.signalsToTool) {
        ASSERT_TRUE(tool.waitForOutput(after));
        ASSERT_EQ(kill(tool.pid(), signal), 0);
    }
    const Finished run = tool.finish();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (c.exitCode >= 0) {
        EXPECT_EQ(run.exitCode, c.exitCode) << "ended by signal " << run.signal << "\n" << run.err;
    } else {
        EXPECT_EQ(run.signal, c.endSignal) << "exit code " << run.exitCode << "\n" << run.err;
    }
    if (c.background == Background::None) {
        EXPECT_EQ(run.out, c.out);
    } else {
        background = pidfdOfFirstLine(run.out);
    }
    EXPECT_EQ(run.err, c.err);
    EXPECT_GE(seconds, c.minSeconds);
    EXPECT_LE(seconds, c.maxSeconds);

    if (c.background != Background::None) {
        ASSERT_GE(background, 0) << "no pidfd for '" << run.out << "'";
        struct pollfd gone = {background, POLLIN, 0};
        if (c.background == Background::Killed) {
            EXPECT_EQ(poll(&gone, 1, kPatienceMs), 1) << "the background child outlived the tool";
        } else {
            EXPECT_EQ(poll(&gone, 1, 0), 0) << "the background child was killed";
        }
        syscall(SYS_pidfd_send_signal, background, SIGKILL, nullptr, 0);
        close(background);
    }
}

const std::vector<std::string> kSleep = {"sleep", "30"};
// Says "got USR1" on USR1 and goes on; on TERM, says so and exits 3.
const std::vector<std::string> kTrapsUsr1AndTerm = {
    "sh", "-c",
    "trap 'echo got USR1' USR1; trap 'echo got TERM; kill -9 $! 2>/dev/null; exit 3' TERM; "
    "sleep 30 & echo ready; while kill -0 $! 2>/dev/null; do wait; done"};
// Ignores TERM for good: only a KILL ends it.
const std::vector<std::string> kIgnoresTerm = {"sh", "-c", "trap '' TERM; exec sleep 30"};

INSTANTIATE_TEST_SUITE_P(
    Tool, Timeout,
    ::testing::Values(
        // Exit statuses.
        TimeoutCase{"ExitCodePassesThrough", {"10", "sh", "-c", "exit 7"}, {}, 7, 0, "", "", 0, 10},
        TimeoutCase{"StatusKeptUnderAHostIgnoringSigchld",
                    {"10", "sh", "-c", "exit 3"},
                    {},
                    3,
                    0,
                    "",
                    "",
                    0,
                    10,
                    Background::None,
                    [] {
                        ToolSetup ignoring;
                        ignoring.ignoreSigchld = true;
                        return ignoring;
                    }()},
        // Descriptors the tool was started with reach the command, as through exec.
        TimeoutCase{"InheritedDescriptorReachesTheCommand",
                    {"10", "sh", "-c", "echo to-nine >&9 && echo kept"},
                    {},
                    0,
                    0,
                    "kept\n",
                    "",
                    0,
                    10,
                    Background::None,
                    [] {
                        ToolSetup withNine;
                        withNine.extraFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
                        withNine.extraFdAt = 9;
                        return withNine;
                    }()},
        TimeoutCase{"TimeOutGives124", with({"0.2"}, kSleep), {}, 124, 0, "", "", 0.2, 10},
        TimeoutCase{"NotExecutableGives126",
                    {"10", "/"},
                    {},
                    126,
                    0,
                    "",
                    kTool + "cannot run '/': Is a directory\n",
                    0,
                    10},
        TimeoutCase{"NotFoundGives127",
                    {"10", "wardkeep-no-such-program"},
                    {},
                    127,
                    0,
                    "",
                    kTool + "cannot run 'wardkeep-no-such-program': command not found\n",
                    0,
                    10},
        // The tool ends by the command's signal, as its process group's leader would.
        TimeoutCase{"DeathBySignalEndsTheToolBySignal",
                    {"10", "sh", "-c", "kill -USR1 $$"},
                    {},
                    -1,
                    SIGUSR1,
                    "",
                    "",
                    0,
                    10},
        // 128 + the number of a signal that only stops a process: no signal ends
        // the tool then (it would stop it).
        TimeoutCase{"StopSignalNumberIsAnExitCode",
                    {"10", "sh", "-c", "exit 148"},
                    {},
                    148,
                    0,
                    "",
                    "",
                    0,
                    10},
        TimeoutCase{"DeathBySignalInTheForegroundGives128PlusN",
                    {"--foreground", "10", "sh", "-c", "kill -USR1 $$"},
                    {},
                    128 + SIGUSR1,
                    0,
                    "",
                    "",
                    0,
                    10},
        // KILL after --kill-after: 137, by the tool's own death when it
        // signals the group.
        TimeoutCase{"KillAfterEndsTheToolByKill",
                    with({"-k", "0.2", "0.1"}, kIgnoresTerm),
                    {},
                    -1,
                    SIGKILL,
                    "",
                    "",
                    0.3,
                    10},
        TimeoutCase{"KillAfterInTheForegroundGives137",
                    with({"--foreground", "-k", "0.2", "0.1"}, kIgnoresTerm),
                    {},
                    137,
                    0,
                    "",
                    "",
                    0.3,
                    10},
        TimeoutCase{"PreserveStatusGivesTheCommandsStatus",
                    with({"--preserve-status", "0.1"}, kSleep),
                    {},
                    128 + SIGTERM,
                    0,
                    "",
                    "",
                    0.1,
                    10},
        TimeoutCase{"PreserveStatusAfterKill",
                    with({"--preserve-status", "--foreground", "-k", "0.1", "0.1"}, kIgnoresTerm),
                    {},
                    137,
                    0,
                    "",
                    "",
                    0.2,
                    10},
        // The signal of -s, by name and by number; 0 sends nothing.
        TimeoutCase{"SignalByName",
                    with({"-s", "INT", "--preserve-status", "1"}, trapping("INT")),
                    {},
                    3,
                    0,
                    "ready\ngot INT\n",
                    "",
                    1,
                    10},
        TimeoutCase{"SignalByNumber",
                    with({"-s", "10", "1"}, trapping("USR1")),
                    {},
                    124,
                    0,
                    "ready\ngot USR1\n",
                    "",
                    1,
                    10},
        TimeoutCase{"SignalZeroSendsNothing",
                    {"-s", "0", "0.1", "sh", "-c", "sleep 1; exit 4"},
                    {},
                    124,
                    0,
                    "",
                    "",
                    1,
                    10},
        TimeoutCase{"SignalZeroThenKillAfter",
                    with({"-v", "-s", "0", "-k", "0.2", "0.1"}, kSleep),
                    {},
                    -1,
                    SIGKILL,
                    "",
                    sending("0", "sleep") + sending("KILL", "sleep"),
                    0.3,
                    10},
        // Signals the tool receives reach the command, which traps them.
        TimeoutCase{"RelaysInt",
                    with({"10"}, trapping("INT")),
                    {{"ready\n", SIGINT}},
                    3,
                    0,
                    "ready\ngot INT\n",
                    "",
                    0,
                    10},
        TimeoutCase{"RelaysTerm",
                    with({"10"}, trapping("TERM")),
                    {{"ready\n", SIGTERM}},
                    3,
                    0,
                    "ready\ngot TERM\n",
                    "",
                    0,
                    10},
        TimeoutCase{"RelaysHup",
                    with({"10"}, trapping("HUP")),
                    {{"ready\n", SIGHUP}},
                    3,
                    0,
                    "ready\ngot HUP\n",
                    "",
                    0,
                    10},
        TimeoutCase{"RelaysUsr1",
                    with({"-v", "10"}, trapping("USR1")),
                    {{"ready\n", SIGUSR1}},
                    3,
                    0,
                    "ready\ngot USR1\n",
                    sending("USR1", "sh"),
                    0,
                    10},
        // A signal after the first goes straight to the command (alone, so
        // that its background child outlives the first).
        TimeoutCase{"RelaysASecondSignal",
                    with({"--foreground", "-v", "10"}, kTrapsUsr1AndTerm),
                    {{"ready\n", SIGUSR1}, {"got USR1\n", SIGTERM}},
                    3,
                    0,
                    "ready\ngot USR1\ngot TERM\n",
                    sending("USR1", "sh") + sending("TERM", "sh"),
                    0,
                    10},
        // The time-out after a relayed signal still sends its own.
        TimeoutCase{"TimeOutAfterARelayedSignal",
                    with({"--foreground", "-v", "2"}, kTrapsUsr1AndTerm),
                    {{"ready\n", SIGUSR1}},
                    124,
                    0,
                    "ready\ngot USR1\ngot TERM\n",
                    sending("USR1", "sh") + sending("TERM", "sh"),
                    2,
                    10},
        // ALRM is the time-out, now: the -s signal, and 124.
        TimeoutCase{"AlrmIsTheTimeOutNow",
                    with({"-v", "-s", "INT", "20"}, trapping("INT")),
                    {{"ready\n", SIGALRM}},
                    124,
                    0,
                    "ready\ngot INT\n",
                    sending("INT", "sh"),
                    0,
                    10},
        // The first relayed signal starts the --kill-after clock.
        TimeoutCase{"RelayedSignalStartsKillAfter",
                    with({"--foreground", "-v", "-k", "0.2", "20"},
                         {"sh", "-c", "trap '' TERM; echo ready; exec sleep 30"}),
                    {{"ready\n", SIGTERM}},
                    137,
                    0,
                    "ready\n",
                    sending("TERM", "sh") + sending("KILL", "sh"),
                    0.2,
                    10},
        // The process group.
        TimeoutCase{"TheGroupIsKilled",
                    with({"0.5"}, kWithBackgroundChild),
                    {},
                    124,
                    0,
                    "",
                    "",
                    0.5,
                    10,
                    Background::Killed},
        TimeoutCase{"ForegroundLeavesBackgroundChildrenAlone",
                    with({"--foreground", "0.5"}, kWithBackgroundChild),
                    {},
                    124,
                    0,
                    "",
                    "",
                    0.5,
                    20,
                    Background::LeftAlone},
        // Durations.
        TimeoutCase{"Exponent", with({"1e-1"}, kSleep), {}, 124, 0, "", "", 0.1, 10},
        TimeoutCase{"Hexadecimal", with({"0x1p-3"}, kSleep), {}, 124, 0, "", "", 0.125, 10},
        TimeoutCase{"Infinity", {"inf", "true"}, {}, 0, 0, "", "", 0, 10},
        TimeoutCase{"Huge", {"1e400", "true"}, {}, 0, 0, "", "", 0, 10},
        TimeoutCase{"TinyIsNotNoLimit", with({"0.0000000009"}, kSleep), {}, 124, 0, "", "", 0, 10},
        TimeoutCase{"Suffix", with({"0.005m"}, kSleep), {}, 124, 0, "", "", 0.3, 10},
        TimeoutCase{"DaysSuffix", {"1d", "true"}, {}, 0, 0, "", "", 0, 10},
        TimeoutCase{
            "ZeroIsNoTimeOut", {"0", "sh", "-c", "sleep 0.3; exit 5"}, {}, 5, 0, "", "", 0.3, 10},
        // Option syntax.
        TimeoutCase{"CombinedShortOptions",
                    with({"-vsKILL", "0.1"}, kSleep),
                    {},
                    -1,
                    SIGKILL,
                    "",
                    sending("KILL", "sleep"),
                    0.1,
                    10},
        TimeoutCase{"CombinedWithAValueAfter",
                    with({"-vk", "0.1", "-s0", "--foreground", "0.1"}, kSleep),
                    {},
                    137,
                    0,
                    "",
                    sending("0", "sleep") + sending("KILL", "sleep"),
                    0.2,
                    10},
        TimeoutCase{"ShortForegroundAndPreserveStatus",
                    with({"-fpk", "0.1", "0.1"}, kIgnoresTerm),
                    {},
                    137,
                    0,
                    "",
                    "",
                    0.2,
                    10},
        TimeoutCase{"SignalAsAShellStatus",
                    with({"-v", "-s", "137", "0.1"}, kSleep),
                    {},
                    -1,
                    SIGKILL,
                    "",
                    sending("KILL", "sleep"),
                    0.1,
                    10},
        TimeoutCase{"LongOptionsShortenedAndWithEquals",
                    with({"--fore", "--kill=0.1", "--sig=0", "0.1"}, kSleep),
                    {},
                    137,
                    0,
                    "",
                    "",
                    0.2,
                    10},
        TimeoutCase{"DoubleDashEndsTheOptions",
                    {"--", "10", "sh", "-c", "exit 4"},
                    {},
                    4,
                    0,
                    "",
                    "",
                    0,
                    10},
        TimeoutCase{"OptionsEndAtTheDuration",
                    {"10", "--", "-v"},
                    {},
                    127,
                    0,
                    "",
                    kTool + "cannot run '--': command not found\n",
                    0,
                    10},
        TimeoutCase{"PipelineOutputAndNothingOnStandardError",
                    {"5", "sh", "-c", "yes | head -1"},
                    {},
                    0,
                    0,
                    "y\n",
                    "",
                    0,
                    10},
        // The tool's own errors: 125 and one line.
        TimeoutCase{"UnknownOption",
                    {"-x", "1", "true"},
                    {},
                    125,
                    0,
                    "",
                    kTool + "unknown option '-x' (try --help)\n",
                    0,
                    10},
        TimeoutCase{"UnknownLongOption",
                    {"--bogus", "1", "true"},
                    {},
                    125,
                    0,
                    "",
                    kTool + "unknown option '--bogus' (try --help)\n",
                    0,
                    10},
        TimeoutCase{"AmbiguousLongOption",
                    {"--ver", "1", "true"},
                    {},
                    125,
                    0,
                    "",
                    kTool + "ambiguous option '--ver' (try --help)\n",
                    0,
                    10},
        TimeoutCase{
            "MissingValue", {"-k"}, {}, 125, 0, "", kTool + "option '-k' needs a value\n", 0, 10},
        TimeoutCase{"ValueNotTaken",
                    {"--foreground=yes", "1", "true"},
                    {},
                    125,
                    0,
                    "",
                    kTool + "option '--foreground' takes no value\n",
                    0,
                    10},
        TimeoutCase{"BadSignal",
                    {"-s", "BOGUS", "1", "true"},
                    {},
                    125,
                    0,
                    "",
                    kTool + "invalid signal 'BOGUS' for --signal\n",
                    0,
                    10},
        TimeoutCase{"BadDuration",
                    {"1x", "true"},
                    {},
                    125,
                    0,
                    "",
                    kTool + "invalid duration '1x': unknown unit (use s, ms, m, h or d)\n",
                    0,
                    10},
        TimeoutCase{"ControlCharactersEscaped",
                    {"1\n2", "true"},
                    {},
                    125,
                    0,
                    "",
                    kTool + "invalid duration '1\\n2': unknown unit (use s, ms, m, h or d)\n",
                    0,
                    10},
        TimeoutCase{"NegativeDuration",
                    {"--", "-1", "true"},
                    {},
                    125,
                    0,
                    "",
                    kTool + "invalid duration '-1': negative\n",
                    0,
                    10},
        TimeoutCase{"MissingCommand",
                    {"1"},
                    {},
                    125,
                    0,
                    "",
                    kTool + "missing COMMAND after '1' (try --help)\n",
                    0,
                    10}),
    [](const ::testing::TestParamInfo<TimeoutCase>& param) { return param.param.name; });

// Installed under another name (as `timeout`, say), the tool's messages
// carry that name.
TEST(TimeoutTool, MessagesNameTheToolAsItWasRun) {
    char dir[] = "/tmp/wk-timeout-name-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/timeout";
    ASSERT_EQ(symlink(WK_TIMEOUT_TOOL_PATH, link.c_str()), 0);
    ToolProcess tool(link.c_str(), {"-x", "1", "true"});
    const Finished run = tool.finish();
    EXPECT_EQ(run.exitCode, 125);
    EXPECT_EQ(run.err, "timeout: unknown option '-x' (try --help)\n");
    unlink(link.c_str());
    rmdir(dir);
}

TEST(TimeoutTool, HelpAndVersion) {
    ToolProcess help(WK_TIMEOUT_TOOL_PATH, {"--help", "--bogus"});
    const Finished helped = help.finish();
    EXPECT_EQ(helped.exitCode, 0);
    EXPECT_EQ(helped.out.rfind("Usage: wardkeep-timeout [OPTION]... DURATION COMMAND", 0), 0u)
        << helped.out;
    EXPECT_EQ(helped.err, "");
    ToolProcess version(WK_TIMEOUT_TOOL_PATH, {"--version"});
    const Finished versioned = version.finish();
    EXPECT_EQ(versioned.exitCode, 0);
    EXPECT_EQ(versioned.out.rfind("wardkeep-timeout (libwardkeep) ", 0), 0u) << versioned.out;
}

// The test process is the subreaper of the command's orphan and reaps
// nothing while the tool runs: once the time-out's TERM has ended the group,
// the orphan's zombie is all that is left of it, and the tool ends then, as
// timeout does, not after its -k wait.
TEST(TimeoutTool, AZombieThatNobodyReapsDoesNotHoldTheToolBack) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const auto start = std::chrono::steady_clock::now();
    ToolProcess tool(WK_TIMEOUT_TOOL_PATH,
                     {"-k", "25", "1", "sh", "-c", "sleep 100 >/dev/null 2>&1 & sleep 100"});
    const Finished run = tool.finish();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.exitCode, 124) << run.err;
    EXPECT_LT(seconds, 20.0);
    // The orphans (the shell's children: one or both sleeps), ended by TERM.
    int orphans = 0;
    for (int status = 0; waitpid(-1, &status, WNOHANG) > 0; ++orphans) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    }
    EXPECT_GT(orphans, 0) << "no zombie was left";
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a member survived";
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
