// What both tools do as a time-out tool does, each row run through each: the
// dispositions the program starts with when the caller ignored signals, ALRM
// as the time-out now, the idle time-out, the signal the program gets when the
// tool dies.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ToolProcess.h"

#ifndef WK_TOOL_PATH
#error "WK_TOOL_PATH must name the built wardkeep-run"
#endif
#ifndef WK_TIMEOUT_TOOL_PATH
#error "WK_TIMEOUT_TOOL_PATH must name the built wardkeep-timeout"
#endif

namespace {

enum class Tool { Run, Timeout };

struct ParityCase {
    const char* name;
    std::string duration;
    // The options that ask for the same thing in each tool's words.
    std::vector<std::string> runOptions;
    std::vector<std::string> timeoutOptions;
    std::vector<std::string> command;
    std::vector<int> ignoredByTheCaller;
    // Signals sent to the tool, each once the output holds the text before it.
    std::vector<std::pair<std::string, int>> signalsToTool;
    int exitCode;  // -1: the tool must end by `endSignal`
    int endSignal;
    std::string out;  // the whole standard output
};

void PrintTo(const ParityCase& c, std::ostream* os) {
    *os << c.name;
}

// The line of /proc/PID/status that lists the ignored signals, for `signals`.
std::string ignoredLine(const std::vector<int>& signals) {
    unsigned long long mask = 0;
    for (int signal : signals) {
        mask |= 1ULL << (signal - 1);
    }
    char line[64];
    snprintf(line, sizeof(line), "SigIgn:\t%016llx\n", mask);
    return line;
}

// What the program (grep, as the shell started it) and the tool (the
// shell's parent) ignore.
const std::vector<std::string> kReportsIgnored = {
    "sh", "-c", "grep SigIgn /proc/self/status; grep SigIgn /proc/$PPID/status"};

// A shell that says "ready" and waits; on `signal` it says so, ends its
// background child and exits 3.
std::vector<std::string> trapping(const std::string& signal) {
    return {"sh", "-c",
            "trap 'trap \"\" " + signal + "; echo got " + signal +
                "; kill -9 $! 2>/dev/null; exit 3' " + signal + "; sleep 30 & echo ready; wait"};
}

std::string numbersUpTo(int last) {
    std::string text;
    for (int i = 1; i <= last; ++i) {
        text += std::to_string(i) + "\n";
    }
    return text;
}

class Parity : public ::testing::TestWithParam<std::tuple<ParityCase, Tool>> {};

TEST_P(Parity, AsATimeOutTool) {
    const ParityCase& c = std::get<0>(GetParam());
    const Tool tool = std::get<1>(GetParam());
    std::vector<std::string> args;
    if (tool == Tool::Run) {
        args = {"-t", c.duration};
        args.insert(args.end(), c.runOptions.begin(), c.runOptions.end());
        args.push_back("--");
    } else {
        args = c.timeoutOptions;
        args.push_back(c.duration);
    }
    args.insert(args.end(), c.command.begin(), c.command.end());
    ToolSetup setup;
    setup.ignoredSignals = c.ignoredByTheCaller;
    ToolProcess run(tool == Tool::Run ? WK_TOOL_PATH : WK_TIMEOUT_TOOL_PATH, args, setup);
    for (const auto& [after, signal] : c.signalsToTool) {
        ASSERT_TRUE(run.waitForOutput(after));
        ASSERT_EQ(kill(run.pid(), signal), 0);
    }
    const Finished finished = run.finish();
    if (c.exitCode >= 0) {
        EXPECT_EQ(finished.exitCode, c.exitCode) << "ended by signal " << finished.signal << "\n"
                                                 << finished.err;
    } else {
        EXPECT_EQ(finished.signal, c.endSignal) << "exit code " << finished.exitCode << "\n"
                                                << finished.err;
    }
    EXPECT_EQ(finished.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, Parity,
    ::testing::Combine(
        ::testing::Values(
            // The library's own SIGPIPE (ignored in the tool) does not reach
            // the program.
            ParityCase{"NothingIgnored",
                       "20",
                       {},
                       {},
                       kReportsIgnored,
                       {},
                       {},
                       0,
                       0,
                       ignoredLine({}) + ignoredLine({SIGPIPE})},
            // Ignored signals that the tool has no need of stay ignored, in
            // the tool (so nothing is relayed) and in the program.
            ParityCase{"IgnoredSignalsStayIgnored",
                       "20",
                       {},
                       {},
                       kReportsIgnored,
                       {SIGPIPE, SIGUSR2, SIGXFSZ},
                       {},
                       0,
                       0,
                       ignoredLine({SIGPIPE, SIGUSR2, SIGXFSZ}) +
                           ignoredLine({SIGPIPE, SIGUSR2, SIGXFSZ})},
            // Those a time-out tool handles start at their default action,
            // and so do the terminal's stop signals.
            ParityCase{"ATimeOutToolsOwnSignalsAreHandled",
                       "20",
                       {},
                       {},
                       kReportsIgnored,
                       {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGTTIN, SIGTTOU},
                       {},
                       0,
                       0,
                       ignoredLine({}) + ignoredLine({SIGPIPE, SIGTTIN, SIGTTOU})},
            ParityCase{"TheKillSignalIsHandled",
                       "20",
                       {"-k", "USR1:1s"},
                       {"-s", "USR1"},
                       kReportsIgnored,
                       {SIGUSR1, SIGUSR2},
                       {},
                       0,
                       0,
                       ignoredLine({SIGUSR2}) + ignoredLine({SIGPIPE, SIGUSR2})},
            // ALRM sent to the tool is the time-out, now.
            ParityCase{"AlrmIsTheTimeOutNow",
                       "20",
                       {"-k", "TERM:10s"},
                       {},
                       trapping("TERM"),
                       {},
                       {{"ready\n", SIGALRM}},
                       124,
                       0,
                       "ready\ngot TERM\n"},
            // With -i the time-out counts from the last output, which is
            // passed on unchanged.
            ParityCase{"IdleTimeOutStartsAgainWithEachOutput",
                       "2",
                       {"-i"},
                       {"-i"},
                       {"sh", "-c", "for i in 1 2 3 4 5 6 7 8 9 10; do echo $i; sleep 0.3; done"},
                       {},
                       {},
                       0,
                       0,
                       "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n"},
            ParityCase{"IdleTimeOutEndsASilentProgram",
                       "0.5",
                       {"-i"},
                       {"-i"},
                       {"sh", "-c", "echo one; exec sleep 30"},
                       {},
                       {},
                       124,
                       0,
                       "one\n"},
            ParityCase{"IdleTimeOutPassesMuchOutputOn",
                       "20",
                       {"-i"},
                       {"-i"},
                       {"seq", "1", "30000"},
                       {},
                       {},
                       0,
                       0,
                       numbersUpTo(30000)},
            // When the tool dies, the program gets the time-out's signal.
            ParityCase{"TheProgramGetsItsSignalWhenTheToolDies",
                       "20",
                       {"--parent-death-signal", "USR1"},
                       {"-s", "USR1"},
                       trapping("USR1"),
                       {},
                       {{"ready\n", SIGKILL}},
                       -1,
                       SIGKILL,
                       "ready\ngot USR1\n"}),
        ::testing::Values(Tool::Run, Tool::Timeout)),
    [](const ::testing::TestParamInfo<std::tuple<ParityCase, Tool>>& param) {
        return std::string(std::get<0>(param.param).name) +
               (std::get<1>(param.param) == Tool::Run ? "_WardkeepRun" : "_WardkeepTimeout");
    });

}  // namespace
