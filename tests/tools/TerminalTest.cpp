// Both tools run from an interactive shell in a real terminal (tmux), with the
// keys a user presses: the program reads the terminal, Ctrl-C and Ctrl-Z reach
// the whole job, fg continues it, a time-out that passes while it is stopped
// ends it once it runs again, and the shell gets its terminal back as it was.
// Each case runs through coreutils timeout too, where installed, so that the
// same assertions are shown to hold for the tool the drop-in follows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <sstream>
#include <string>

#include "TmuxSession.h"

#ifndef WK_TOOL_PATH
#error "WK_TOOL_PATH must name the built wardkeep-run"
#endif
#ifndef WK_TIMEOUT_TOOL_PATH
#error "WK_TIMEOUT_TOOL_PATH must name the built wardkeep-timeout"
#endif

namespace {

enum class Tool { WardkeepTimeout, WardkeepRun, CoreutilsTimeout };

void PrintTo(Tool tool, std::ostream* os) {
    *os << (tool == Tool::WardkeepRun       ? "wardkeep-run"
            : tool == Tool::WardkeepTimeout ? "wardkeep-timeout"
                                            : "timeout");
}

// What the shell and its terminal look like between two commands.
struct ShellState {
    int lastStatus = -1;  // $?
    std::string modes;    // stty -g
    bool ownsTerminal{};  // the shell's group is the terminal's foreground group
};

class Terminal : public ::testing::TestWithParam<Tool> {
  protected:
    void SetUp() override {
        if (findOnPath("tmux").empty()) {
            GTEST_SKIP() << "tmux is not installed";
        }
        if (GetParam() == Tool::CoreutilsTimeout) {
            mTimeout = findOnPath("timeout");
            if (mTimeout.empty()) {
                GTEST_SKIP() << "coreutils timeout is not installed";
            }
        }
        ASSERT_TRUE(mShell.started());
        mBefore = state();
        ASSERT_EQ(mBefore.lastStatus, 0);
        ASSERT_TRUE(mBefore.ownsTerminal);
    }

    // The tool's command line that runs `script` under `sh -c` with a
    // time-out of `seconds`.
    std::string underTool(int seconds, const std::string& script) const {
        const std::string command = "sh -c '" + script + "'";
        switch (GetParam()) {
            case Tool::WardkeepRun:
                return std::string(WK_TOOL_PATH) + " -t " + std::to_string(seconds) + " -- " +
                       command;
            case Tool::WardkeepTimeout:
                return std::string(WK_TIMEOUT_TOOL_PATH) + " " + std::to_string(seconds) + " " +
                       command;
            case Tool::CoreutilsTimeout:
                break;
        }
        return mTimeout + " " + std::to_string(seconds) + " " + command;
    }

    // Asks the shell for its state, with a line of output only the answer
    // begins with (the echoed command line begins with the prompt).
    ShellState state() {
        const std::string tag = "@@" + std::to_string(++mQueries) + " ";
        mShell.typeLine("echo \"" + tag + "$? $(stty -g) $(cut -d\" \" -f5,8 /proc/$$/stat)\"");
        const std::string line = mShell.waitForLine(tag);
        ShellState result;
        std::istringstream fields(line.substr(tag.size()));
        std::string group;
        std::string foreground;
        fields >> result.lastStatus >> result.modes >> group >> foreground;
        result.ownsTerminal = !group.empty() && group == foreground;
        return result;
    }

    // The job has ended and the shell is as it was before it.
    void expectShellRestored(int status) {
        const ShellState after = state();
        EXPECT_EQ(after.lastStatus, status) << mShell.screenText();
        EXPECT_EQ(after.modes, mBefore.modes);
        EXPECT_TRUE(after.ownsTerminal) << mShell.screenText();
    }

    // The pid that the script printed after "ready ".
    pid_t readyPid() {
        const std::string line = mShell.waitForLine("ready ");
        return line.empty() ? -1 : atoi(line.c_str() + 6);
    }

    TmuxSession mShell;
    ShellState mBefore;
    std::string mTimeout;
    int mQueries = 0;
};

// The fields of /proc/PID/stat after the name, from the state on; empty when
// the process is gone (also while it is read).
std::string statAfterName(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return "";
    }
    char text[512];
    const ssize_t got = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (got <= 0) {
        return "";
    }
    const std::string stat(text, static_cast<size_t>(got));
    const size_t end = stat.rfind(") ");
    return end == std::string::npos ? "" : stat.substr(end + 2);
}

// The state letter of /proc/PID/stat; 0 when the process is gone.
char processState(pid_t pid) {
    const std::string fields = statAfterName(pid);
    return fields.empty() ? 0 : fields[0];
}

// Until the program sleeps (in its read, or waiting for its own child) with
// its group in the terminal's foreground. The program can print its pid
// before the tool has handed it the terminal; under an emulator it can even
// get to its read first, stop, and be continued by the tool. A key pressed
// before then sends its signal to the tool's group, or its Ctrl-Z is dropped
// by that SIGCONT.
bool sleepsInTheForeground(pid_t pid) {
    return TmuxSession::waitUntil([&] {
        std::istringstream fields(statAfterName(pid));
        char state = 0;
        long parent = 0;
        long group = 0;
        long session = 0;
        long terminal = 0;
        long foreground = 0;
        fields >> state >> parent >> group >> session >> terminal >> foreground;
        return state == 'S' && group > 0 && group == foreground;
    });
}

bool becomes(pid_t pid, char wanted) {
    return TmuxSession::waitUntil([&] {
        const char now = processState(pid);
        return now == wanted || (wanted == 0 && (now == 'Z' || now == 'X'));
    });
}

const char kReadsALine[] = "echo ready $$; read x; echo \"got:$x\"";

TEST_P(Terminal, TheProgramReadsTheTerminal) {
    mShell.typeLine(underTool(30, kReadsALine));
    ASSERT_GT(readyPid(), 1);
    mShell.typeLine("hello");
    EXPECT_FALSE(mShell.waitForLine("got:hello").empty());
    expectShellRestored(0);
}

TEST_P(Terminal, CtrlCEndsTheJob) {
    mShell.typeLine(underTool(30, "echo ready $$; sleep 30; echo not-reached"));
    const pid_t program = readyPid();
    ASSERT_GT(program, 1);
    ASSERT_TRUE(sleepsInTheForeground(program));
    mShell.pressKey("C-c");
    EXPECT_TRUE(becomes(program, 0));
    expectShellRestored(128 + SIGINT);
    EXPECT_EQ(mShell.screenText().find("\nnot-reached"), std::string::npos);
}

TEST_P(Terminal, CtrlZStopsTheWholeJobAndFgContinuesIt) {
    mShell.typeLine(underTool(60, kReadsALine));
    const pid_t program = readyPid();
    ASSERT_GT(program, 1);
    ASSERT_TRUE(sleepsInTheForeground(program));
    mShell.pressKey("C-z");
    ASSERT_TRUE(mShell.waitForText("Stopped"));
    EXPECT_TRUE(becomes(program, 'T')) << "the program runs on while the job is stopped";
    // The shell has the terminal while the job is stopped.
    const ShellState stopped = state();
    EXPECT_TRUE(stopped.ownsTerminal);
    EXPECT_EQ(stopped.modes, mBefore.modes);

    mShell.typeLine("fg");
    EXPECT_TRUE(becomes(program, 'S')) << "fg did not continue the program";
    mShell.typeLine("again");
    EXPECT_FALSE(mShell.waitForLine("got:again").empty());
    expectShellRestored(0);
}

TEST_P(Terminal, ATimeOutThatPassedWhileStoppedEndsTheJobOnFg) {
    const int seconds = 3;
    const auto start = std::chrono::steady_clock::now();
    mShell.typeLine(underTool(seconds, kReadsALine));
    const pid_t program = readyPid();
    ASSERT_GT(program, 1);
    ASSERT_TRUE(sleepsInTheForeground(program));
    mShell.pressKey("C-z");
    ASSERT_TRUE(mShell.waitForText("Stopped"));
    ASSERT_TRUE(becomes(program, 'T'));
    // The time-out passes while the job is stopped: it stays stopped.
    const auto due = start + std::chrono::milliseconds(seconds * 1000 + 500);
    EXPECT_TRUE(TmuxSession::waitUntil(
        [&] { return std::chrono::steady_clock::now() >= due || processState(program) != 'T'; }));
    EXPECT_EQ(processState(program), 'T');

    mShell.typeLine("fg");
    EXPECT_TRUE(becomes(program, 0)) << "the time-out did not end the program";
    expectShellRestored(124);
}

INSTANTIATE_TEST_SUITE_P(Tools, Terminal,
                         ::testing::Values(Tool::WardkeepTimeout, Tool::WardkeepRun,
                                           Tool::CoreutilsTimeout),
                         [](const ::testing::TestParamInfo<Tool>& param) {
                             return param.param == Tool::WardkeepRun       ? "WardkeepRun"
                                    : param.param == Tool::WardkeepTimeout ? "WardkeepTimeout"
                                                                           : "CoreutilsTimeout";
                         });

}  // namespace
