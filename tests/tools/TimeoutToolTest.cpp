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
#include <utility>
#include <vector>

#include "ToolProcess.h"

#ifndef WK_TIMEOUT_TOOL_PATH
#error "WK_TIMEOUT_TOOL_PATH must name the built wardkeep-timeout"
#endif

namespace {

// What the command's own background child is expected to do.
enum class Background { None, Killed, LeftAlone };

// One command line and what it must give, each part named where the row
// sets it: TimeoutCase("Name", args).signalling("ready\n", SIGTERM)
// .exitsWith(3).printing("ready\n").lasting(0, 10).
struct TimeoutCase {
    TimeoutCase(const char* rowName, std::vector<std::string> commandLine)
        : name(rowName), args(std::move(commandLine)) {}

    // A signal sent to the tool once the output holds `after`.
    TimeoutCase& signalling(std::string after, int signal) {
        signalsToTool.emplace_back(std::move(after), signal);
        return *this;
    }
    TimeoutCase& exitsWith(int code) {
        exitCode = code;
        return *this;
    }
    // The tool must end by `signal` instead of exiting.
    TimeoutCase& endsBy(int signal) {
        exitCode = -1;
        endSignal = signal;
        return *this;
    }
    // The whole standard output.
    TimeoutCase& printing(std::string text) {
        out = std::move(text);
        return *this;
    }
    // The whole standard error.
    TimeoutCase& saying(std::string text) {
        err = std::move(text);
        return *this;
    }
    // The run's least and (generous) greatest duration, in seconds.
    TimeoutCase& lasting(double least, double most) {
        minSeconds = least;
        maxSeconds = most;
        return *this;
    }
    // What the command's own background child must be left as.
    TimeoutCase& leaving(Background what) {
        background = what;
        return *this;
    }
    TimeoutCase& setUp(ToolSetup how) {
        setup = how;
        return *this;
    }

    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, int>> signalsToTool;
    int exitCode = 0;  // -1: the tool must end by `endSignal`
    int endSignal = 0;
    std::string out;
    std::string err;
    double minSeconds = 0;
    double maxSeconds = 0;
    // With Killed or LeftAlone, the command must print its child's pid as its first line, since
    // the test reads it from there.
    Background background = Background::None;
    ToolSetup setup = ToolSetup();
};

// GoogleTest finds this by argument type when it describes a row; without it a failure would show
// the struct's raw bytes.
void PrintTo(const TimeoutCase& c, std::ostream* os) {
    *os << c.name;
}

// A shell that says "ready" and waits; on `signal` it says so, ends its
// background child (started before "ready", so that the trap knows it) and
// exits 3. It ignores the signal once trapped: a signal to the group reaches
// the shell twice, through its pidfd and through its group, as under timeout.
std::vector<std::string> trapping(const std::string& signal) {
    // For "INT" the script reads: trap 'trap "" INT; echo got INT; kill -9 $! 2>/dev/null; exit 3'
    // INT; sleep 30 & echo ready; wait. The sleep runs in the background because a shell puts off
    // a trap until its foreground command ends, whereas `wait` is interrupted at once.
    return {"sh", "-c",
            "trap 'trap \"\" " + signal + "; echo got " + signal +
                "; kill -9 $! 2>/dev/null; exit 3' " + signal + "; sleep 30 & echo ready; wait"};
}

// Both lists are taken by value, so the shared constants stay as they are. with({"0.2"}, kSleep)
// gives "0.2", "sleep", "30".
std::vector<std::string> with(std::vector<std::string> options, std::vector<std::string> command) {
    options.insert(options.end(), command.begin(), command.end());
    return options;
}

// A shell that prints the pid of its background child, then waits for it.
// The child does not hold the tool's output open, so that the output ends
// with the tool even when the child lives on.
const std::vector<std::string> kWithBackgroundChild = {"sh", "-c",
                                                       "sleep 300 >/dev/null 2>&1 & echo $!; wait"};

// Starts each line the table expects on standard error, so that a row spells out just the rest of
// the message.
const std::string kTool = "wardkeep-timeout: ";

// The line expected under -v for one signal sent, newline included: sending("KILL", "sleep") gives
// "wardkeep-timeout: sending signal KILL to command 'sleep'". Signal 0 is expected under the name
// EXIT. The command is named by its first word alone, without its arguments.
std::string sending(const std::string& signal, const std::string& command) {
    return kTool + "sending signal " + signal + " to command '" + command + "'\n";
}

// The pid on the first line of `out`, and a pidfd for it (-1 when there is
// none to be had).
int pidfdOfFirstLine(const std::string& out) {
    // atoi stops at the newline, and gives 0 for an output that is empty or does not start with a
    // number; the next check turns that into -1.
    const pid_t pid = atoi(out.c_str());
    // The caller sends SIGKILL through the descriptor, so neither 0 (no number read) nor 1 (the
    // init process) may get that far.
    if (pid <= 1) {
        return -1;
    }
    // A pidfd keeps naming the same process even if its pid is used again, so polling and
    // signalling through it cannot hit a stranger. The caller has to close it.
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Holds nothing itself: each row gets a fresh fixture and starts its own tool process.
class Timeout : public ::testing::TestWithParam<TimeoutCase> {};

// Starts the tool, sends the row's signals one by one, waits for the end and then compares. The
// comparisons use EXPECT, so that a failing row shows its exit, output and time together; ASSERT
// stands where the steps after it would make no sense.
TEST_P(Timeout, BehavesAsATimeOutTool) {
    const TimeoutCase& c = GetParam();
    // Taken before the tool is started and read again after finish(), so the time includes the
    // tool's start-up. That can only lengthen it: a tool that waits as long as it should cannot
    // miss minSeconds, and the wide maxSeconds leaves room for a slow machine.
    const auto start = std::chrono::steady_clock::now();
    ToolProcess tool(WK_TIMEOUT_TOOL_PATH, c.args, c.setup);
    int background = -1;
    if (c.background != Background::None) {
        // The first full line is the child's pid. Once it is there, the child has been started,
        // and the row has a process to look at later.
        ASSERT_TRUE(tool.waitForOutput("\n"));
    }
    // The order matters. The scripts print "ready" after setting their traps, so a signal sent
    // then cannot find the default action still in place. In RelaysASecondSignal, TERM likewise
    // waits for "got USR1", which proves that the first signal has been handled before the second
    // is sent.
    for (const auto& [after, signal] : c.signalsToTool) {
        ASSERT_TRUE(tool.waitForOutput(after));
        // Goes to the tool's process alone, not to a group, so the command's "got ..." line shows
        // that the tool passed the signal on.
        ASSERT_EQ(kill(tool.pid(), signal), 0);
    }
    const Finished run = tool.finish();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The message names the other way of ending too: a tool that died by a signal where an exit
    // code was expected shows which signal it was, along with what it wrote on standard error.
    if (c.exitCode >= 0) {
        EXPECT_EQ(run.exitCode, c.exitCode) << "ended by signal " << run.signal << "\n" << run.err;
    } else {
        EXPECT_EQ(run.signal, c.endSignal) << "exit code " << run.exitCode << "\n" << run.err;
    }
    // Without a background child the output is known in full and compared whole, so a stray line
    // fails the row as well.
    if (c.background == Background::None) {
        EXPECT_EQ(run.out, c.out);
    } else {
        background = pidfdOfFirstLine(run.out);
    }
    EXPECT_EQ(run.err, c.err);
    EXPECT_GE(seconds, c.minSeconds);
    EXPECT_LE(seconds, c.maxSeconds);

    if (c.background != Background::None) {
        // This has to stop the test. poll() skips negative descriptors, so with -1 the LeftAlone
        // check below would see 0 and pass without having looked at a process.
        ASSERT_GE(background, 0) << "no pidfd for '" << run.out << "'";
        // A pidfd becomes readable when its process ends, so POLLIN here means that the child is
        // gone.
        struct pollfd gone = {background, POLLIN, 0};
        if (c.background == Background::Killed) {
            // Waits up to the tests' patience, because the child's death may become visible a
            // little after the tool's own end.
            EXPECT_EQ(poll(&gone, 1, kPatienceMs), 1) << "the background child outlived the tool";
        } else {
            // A time-out of 0 just looks at the present state. The child sleeps for 300 seconds,
            // far beyond the row's 20, so if it is gone it did not end by itself.
            EXPECT_EQ(poll(&gone, 1, 0), 0) << "the background child was killed";
        }
        // Ends a child that was left alone, which would otherwise sleep on long after the test.
        // For a child that is already dead the call has no effect, and its result is not looked
        // at.
        syscall(SYS_pidfd_send_signal, background, SIGKILL, nullptr, 0);
        close(background);
    }
}

// Thirty seconds is well above the 10 that the rows using it allow, so a tool that fails to end
// the command fails the row on time as well.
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
        TimeoutCase("ExitCodePassesThrough", {"10", "sh", "-c", "exit 7"})
            .exitsWith(7)
            .lasting(0, 10),
        TimeoutCase("StatusKeptUnderAHostIgnoringSigchld", {"10", "sh", "-c", "exit 3"})
            .exitsWith(3)
            .lasting(0, 10)
            .setUp([] {
                ToolSetup ignoring;
                ignoring.ignoreSigchld = true;
                return ignoring;
            }()),
        // Descriptors the tool was started with reach the command, as through exec.
        TimeoutCase("InheritedDescriptorReachesTheCommand",
                    {"10", "sh", "-c", "echo to-nine >&9 && echo kept"})
            .exitsWith(0)
            .printing("kept\n")
            .lasting(0, 10)
            .setUp([] {
                ToolSetup withNine;
                withNine.extraFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
                withNine.extraFdAt = 9;
                return withNine;
            }()),
        TimeoutCase("TimeOutGives124", with({"0.2"}, kSleep)).exitsWith(124).lasting(0.2, 10),
        TimeoutCase("NotExecutableGives126", {"10", "/"})
            .exitsWith(126)
            .saying(kTool + "cannot run '/': Is a directory\n")
            .lasting(0, 10),
        TimeoutCase("NotFoundGives127", {"10", "wardkeep-no-such-program"})
            .exitsWith(127)
            .saying(kTool + "cannot run 'wardkeep-no-such-program': command not found\n")
            .lasting(0, 10),
        // The tool ends by the command's signal, as its process group's leader would.
        TimeoutCase("DeathBySignalEndsTheToolBySignal", {"10", "sh", "-c", "kill -USR1 $$"})
            .endsBy(SIGUSR1)
            .lasting(0, 10),
        // 128 + the number of a signal that only stops a process: no signal ends
        // the tool then (it would stop it).
        TimeoutCase("StopSignalNumberIsAnExitCode", {"10", "sh", "-c", "exit 148"})
            .exitsWith(148)
            .lasting(0, 10),
        TimeoutCase("DeathBySignalInTheForegroundGives128PlusN",
                    {"--foreground", "10", "sh", "-c", "kill -USR1 $$"})
            .exitsWith(128 + SIGUSR1)
            .lasting(0, 10),
        // KILL after --kill-after: 137, by the tool's own death when it
        // signals the group.
        TimeoutCase("KillAfterEndsTheToolByKill", with({"-k", "0.2", "0.1"}, kIgnoresTerm))
            .endsBy(SIGKILL)
            .lasting(0.3, 10),
        TimeoutCase("KillAfterInTheForegroundGives137",
                    with({"--foreground", "-k", "0.2", "0.1"}, kIgnoresTerm))
            .exitsWith(137)
            .lasting(0.3, 10),
        TimeoutCase("PreserveStatusGivesTheCommandsStatus",
                    with({"--preserve-status", "0.1"}, kSleep))
            .exitsWith(128 + SIGTERM)
            .lasting(0.1, 10),
        TimeoutCase("PreserveStatusAfterKill",
                    with({"--preserve-status", "--foreground", "-k", "0.1", "0.1"}, kIgnoresTerm))
            .exitsWith(137)
            .lasting(0.2, 10),
        // The signal of -s, by name and by number; 0 sends nothing.
        TimeoutCase("SignalByName", with({"-s", "INT", "--preserve-status", "1"}, trapping("INT")))
            .exitsWith(3)
            .printing("ready\ngot INT\n")
            .lasting(1, 10),
        TimeoutCase("SignalByNumber", with({"-s", "10", "1"}, trapping("USR1")))
            .exitsWith(124)
            .printing("ready\ngot USR1\n")
            .lasting(1, 10),
        TimeoutCase("SignalZeroSendsNothing", {"-s", "0", "0.1", "sh", "-c", "sleep 1; exit 4"})
            .exitsWith(124)
            .lasting(1, 10),
        TimeoutCase("SignalZeroThenKillAfter", with({"-v", "-s", "0", "-k", "0.2", "0.1"}, kSleep))
            .endsBy(SIGKILL)
            .saying(sending("0", "sleep") + sending("KILL", "sleep"))
            .lasting(0.3, 10),
        // Signals the tool receives reach the command, which traps them.
        TimeoutCase("RelaysInt", with({"10"}, trapping("INT")))
            .signalling("ready\n", SIGINT)
            .exitsWith(3)
            .printing("ready\ngot INT\n")
            .lasting(0, 10),
        TimeoutCase("RelaysTerm", with({"10"}, trapping("TERM")))
            .signalling("ready\n", SIGTERM)
            .exitsWith(3)
            .printing("ready\ngot TERM\n")
            .lasting(0, 10),
        TimeoutCase("RelaysHup", with({"10"}, trapping("HUP")))
            .signalling("ready\n", SIGHUP)
            .exitsWith(3)
            .printing("ready\ngot HUP\n")
            .lasting(0, 10),
        TimeoutCase("RelaysUsr1", with({"-v", "10"}, trapping("USR1")))
            .signalling("ready\n", SIGUSR1)
            .exitsWith(3)
            .printing("ready\ngot USR1\n")
            .saying(sending("USR1", "sh"))
            .lasting(0, 10),
        // A signal after the first goes straight to the command (alone, so
        // that its background child outlives the first).
        TimeoutCase("RelaysASecondSignal", with({"--foreground", "-v", "10"}, kTrapsUsr1AndTerm))
            .signalling("ready\n", SIGUSR1)
            .signalling("got USR1\n", SIGTERM)
            .exitsWith(3)
            .printing("ready\ngot USR1\ngot TERM\n")
            .saying(sending("USR1", "sh") + sending("TERM", "sh"))
            .lasting(0, 10),
        // The time-out after a relayed signal still sends its own.
        TimeoutCase("TimeOutAfterARelayedSignal",
                    with({"--foreground", "-v", "2"}, kTrapsUsr1AndTerm))
            .signalling("ready\n", SIGUSR1)
            .exitsWith(124)
            .printing("ready\ngot USR1\ngot TERM\n")
            .saying(sending("USR1", "sh") + sending("TERM", "sh"))
            .lasting(2, 10),
        // ALRM is the time-out, now: the -s signal, and 124.
        TimeoutCase("AlrmIsTheTimeOutNow", with({"-v", "-s", "INT", "20"}, trapping("INT")))
            .signalling("ready\n", SIGALRM)
            .exitsWith(124)
            .printing("ready\ngot INT\n")
            .saying(sending("INT", "sh"))
            .lasting(0, 10),
        // The first relayed signal starts the --kill-after clock.
        TimeoutCase("RelayedSignalStartsKillAfter",
                    with({"--foreground", "-v", "-k", "0.2", "20"},
                         {"sh", "-c", "trap '' TERM; echo ready; exec sleep 30"}))
            .signalling("ready\n", SIGTERM)
            .exitsWith(137)
            .printing("ready\n")
            .saying(sending("TERM", "sh") + sending("KILL", "sh"))
            .lasting(0.2, 10),
        // The process group.
        TimeoutCase("TheGroupIsKilled", with({"0.5"}, kWithBackgroundChild))
            .exitsWith(124)
            .lasting(0.5, 10)
            .leaving(Background::Killed),
        TimeoutCase("ForegroundLeavesBackgroundChildrenAlone",
                    with({"--foreground", "0.5"}, kWithBackgroundChild))
            .exitsWith(124)
            .lasting(0.5, 20)
            .leaving(Background::LeftAlone),
        // Durations.
        TimeoutCase("Exponent", with({"1e-1"}, kSleep)).exitsWith(124).lasting(0.1, 10),
        TimeoutCase("Hexadecimal", with({"0x1p-3"}, kSleep)).exitsWith(124).lasting(0.125, 10),
        TimeoutCase("Infinity", {"inf", "true"}).exitsWith(0).lasting(0, 10),
        TimeoutCase("Huge", {"1e400", "true"}).exitsWith(0).lasting(0, 10),
        TimeoutCase("TinyIsNotNoLimit", with({"0.0000000009"}, kSleep))
            .exitsWith(124)
            .lasting(0, 10),
        TimeoutCase("Suffix", with({"0.005m"}, kSleep)).exitsWith(124).lasting(0.3, 10),
        TimeoutCase("DaysSuffix", {"1d", "true"}).exitsWith(0).lasting(0, 10),
        TimeoutCase("ZeroIsNoTimeOut", {"0", "sh", "-c", "sleep 0.3; exit 5"})
            .exitsWith(5)
            .lasting(0.3, 10),
        // Option syntax.
        TimeoutCase("CombinedShortOptions", with({"-vsKILL", "0.1"}, kSleep))
            .endsBy(SIGKILL)
            .saying(sending("KILL", "sleep"))
            .lasting(0.1, 10),
        TimeoutCase("CombinedWithAValueAfter",
                    with({"-vk", "0.1", "-s0", "--foreground", "0.1"}, kSleep))
            .exitsWith(137)
            .saying(sending("0", "sleep") + sending("KILL", "sleep"))
            .lasting(0.2, 10),
        TimeoutCase("ShortForegroundAndPreserveStatus", with({"-fpk", "0.1", "0.1"}, kIgnoresTerm))
            .exitsWith(137)
            .lasting(0.2, 10),
        TimeoutCase("SignalAsAShellStatus", with({"-v", "-s", "137", "0.1"}, kSleep))
            .endsBy(SIGKILL)
            .saying(sending("KILL", "sleep"))
            .lasting(0.1, 10),
        TimeoutCase("LongOptionsShortenedAndWithEquals",
                    with({"--fore", "--kill=0.1", "--sig=0", "0.1"}, kSleep))
            .exitsWith(137)
            .lasting(0.2, 10),
        TimeoutCase("DoubleDashEndsTheOptions", {"--", "10", "sh", "-c", "exit 4"})
            .exitsWith(4)
            .lasting(0, 10),
        TimeoutCase("OptionsEndAtTheDuration", {"10", "--", "-v"})
            .exitsWith(127)
            .saying(kTool + "cannot run '--': command not found\n")
            .lasting(0, 10),
        TimeoutCase("PipelineOutputAndNothingOnStandardError", {"5", "sh", "-c", "yes | head -1"})
            .exitsWith(0)
            .printing("y\n")
            .lasting(0, 10),
        // The tool's own errors: 125 and one line.
        TimeoutCase("UnknownOption", {"-x", "1", "true"})
            .exitsWith(125)
            .saying(kTool + "unknown option '-x' (try --help)\n")
            .lasting(0, 10),
        TimeoutCase("UnknownLongOption", {"--bogus", "1", "true"})
            .exitsWith(125)
            .saying(kTool + "unknown option '--bogus' (try --help)\n")
            .lasting(0, 10),
        TimeoutCase("AmbiguousLongOption", {"--ver", "1", "true"})
            .exitsWith(125)
            .saying(kTool + "ambiguous option '--ver' (try --help)\n")
            .lasting(0, 10),
        TimeoutCase("MissingValue", {"-k"})
            .exitsWith(125)
            .saying(kTool + "option '-k' needs a value\n")
            .lasting(0, 10),
        TimeoutCase("ValueNotTaken", {"--foreground=yes", "1", "true"})
            .exitsWith(125)
            .saying(kTool + "option '--foreground' takes no value\n")
            .lasting(0, 10),
        TimeoutCase("BadSignal", {"-s", "BOGUS", "1", "true"})
            .exitsWith(125)
            .saying(kTool + "invalid signal 'BOGUS' for --signal\n")
            .lasting(0, 10),
        TimeoutCase("BadDuration", {"1x", "true"})
            .exitsWith(125)
            .saying(kTool + "invalid duration '1x': unknown unit (use s, ms, m, h or d)\n")
            .lasting(0, 10),
        TimeoutCase("ControlCharactersEscaped", {"1\n2", "true"})
            .exitsWith(125)
            .saying(kTool + "invalid duration '1\\n2': unknown unit (use s, ms, m, h or d)\n")
            .lasting(0, 10),
        TimeoutCase("NegativeDuration", {"--", "-1", "true"})
            .exitsWith(125)
            .saying(kTool + "invalid duration '-1': negative\n")
            .lasting(0, 10),
        TimeoutCase("MissingCommand", {"1"})
            .exitsWith(125)
            .saying(kTool + "missing COMMAND after '1' (try --help)\n")
            .lasting(0, 10)),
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

// Both options end the tool with status 0, although no duration or command is given.
TEST(TimeoutTool, HelpAndVersion) {
    // The unknown option after --help must not matter: the tool answers before it gets there,
    // instead of failing with 125.
    ToolProcess help(WK_TIMEOUT_TOOL_PATH, {"--help", "--bogus"});
    const Finished helped = help.finish();
    EXPECT_EQ(helped.exitCode, 0);
    // rfind() with position 0 can match at the very start only, so this checks a prefix. The rest
    // of the help text may change freely.
    EXPECT_EQ(helped.out.rfind("Usage: wardkeep-timeout [OPTION]... DURATION COMMAND", 0), 0u)
        << helped.out;
    // Help that was asked for belongs on standard output, with nothing on standard error.
    EXPECT_EQ(helped.err, "");
    ToolProcess version(WK_TIMEOUT_TOOL_PATH, {"--version"});
    const Finished versioned = version.finish();
    EXPECT_EQ(versioned.exitCode, 0);
    // The check stops after the space, so the version number itself can change without touching
    // this test.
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
