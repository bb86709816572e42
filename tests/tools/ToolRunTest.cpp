// wardkeep-run as a user runs it: the built tool, a process of its own,
// against real programs and helper programs of this test binary.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "Fds.h"
#include "Helpers.h"
#include "ToolProcess.h"

#ifndef WK_TOOL_PATH
#error "WK_TOOL_PATH must name the built wardkeep-run"
#endif

// Starts the built tool as a separate process and checks its exit status, its two output streams
// and the files it leaves. A test joins the tool's options to a program with concat(); helper()
// names this same test binary as that program, which then acts as one of the WK_TEST_HELPER
// bodies. runTool() serves the tests that need just the final result, while ToolProcess is used
// directly where a test has to act during the run. Tests that signal the tool first wait for
// "ready", so that the program is known to be up. ToolGroup also adopts the orphans a program
// leaves, and counts them once the tool itself has been reaped.
extern char** environ;

namespace {

using wktest::writeAll;

// Writes "ready\n" to standard output, then waits to be killed. With the
// argument "ignore-term", ignores SIGTERM first.
WK_TEST_HELPER(ready_then_wait) {
    // argv[0] is the first word after --helper=NAME, not a program name, so argc is 0 when the
    // helper is started without arguments.
    if (argc > 0 && strcmp(argv[0], "ignore-term") == 0) {
        signal(SIGTERM, SIG_IGN);
    }
    // Written after the signal() call above, so a test that has read "ready" knows that SIGTERM is
    // already ignored.
    writeAll(1, "ready\n");
    for (;;) {
        // pause() returns when a caught signal has been handled; the loop puts the helper back to
        // waiting.
        pause();
    }
}

// Writes its whole command line, argument 0 included, one argument a line.
WK_TEST_HELPER(report_cmdline) {
    // The kernel gives the arguments with a NUL after each one, so "a\0b\0" becomes "a\nb\n" below
    // and an empty argument shows as an empty line.
    const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    std::string text = wktest::readAll(fd);
    close(fd);
    for (char& c : text) {
        if (c == '\0') {
            c = '\n';
        }
    }
    writeAll(1, text);
    return 0;
}

// Copies standard input to standard output, then writes "to stderr" to
// standard error.
WK_TEST_HELPER(copy_stdin) {
    // Reads to end of file before it writes anything, so the copy appears only once standard input
    // has ended.
    writeAll(1, wktest::readAll(0));
    writeAll(2, "to stderr\n");
    return 0;
}

std::string selfExe() {
    return wktest::selfExe();
}

// Runs the tool to its end. finish() reads both pipes to end of file before it reaps the tool, so
// a surviving process that still holds one of them delays the return.
Finished runTool(std::vector<std::string> args, ToolSetup setup = ToolSetup()) {
    ToolProcess tool(WK_TOOL_PATH, std::move(args), setup);
    return tool.finish();
}

// Builds the words of a program, not of the tool: helper("exit", {"255"}) gives the path of this
// binary, "--helper=exit" and "255".
std::vector<std::string> helper(const std::string& name, std::vector<std::string> args = {}) {
    std::vector<std::string> words = {selfExe(), "--helper=" + name};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// Takes `a` by value, so the caller's list stays as it was and a braced list can be passed.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Splits at newlines without an empty last entry: "a\nb\n" and "a\nb" both give {"a", "b"}. Empty
// lines in between are kept, and empty text gives an empty list, which the environment case
// "Nothing" relies on.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // Without a closing newline `end` is npos; the count is then larger than what is left, and
        // substr() stops at the end of the text.
        result.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return result;
}

// A scratch directory, removed with what is in it.
class ScratchDir {
  public:
    ScratchDir() {
        // mkdtemp() writes the chosen name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/wardkeep-run-test-XXXXXX";
        EXPECT_NE(mkdtemp(pattern), nullptr);
        mPath = pattern;
    }
    ~ScratchDir() {
        const std::string command = "rm -rf '" + mPath + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
    std::string path(const std::string& name) const { return mPath + "/" + name; }
    const std::string& path() const { return mPath; }
    bool exists(const std::string& name) const {
        struct stat info;
        return stat(path(name).c_str(), &info) == 0;
    }
    // A missing file reads as "<missing>", so that a failed comparison tells it from an empty one.
    std::string read(const std::string& name) const {
        const int fd = open(path(name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return "<missing>";
        }
        std::string text = wktest::readAll(fd);
        close(fd);
        return text;
    }
    void write(const std::string& name, const std::string& text, mode_t mode = 0644) const {
        const int fd = open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        writeAll(fd, text);
        close(fd);
        // The mode given to open() is reduced by the umask and ignored for a file that already
        // exists; chmod() sets it exactly. Under umask 077, a script asked for as 0755 would
        // otherwise end up 0700.
        chmod(path(name).c_str(), mode);
    }

  private:
    std::string mPath;
};

// ---- statuses passed through

struct StatusCase {
    // The words put after `--`: a system program as well as a helper of this binary.
    std::vector<std::string> helperWords;
    // The program's own exit status, or 128 plus the number of the signal that ended it.
    int expected;
};

// Found by googletest when it prints a parameter. The path of this binary is shown as <self>, so
// the text does not depend on where the binary was built.
void PrintTo(const StatusCase& c, std::ostream* os) {
    for (const std::string& word : c.helperWords) {
        *os << (word == wktest::selfExe() ? std::string("<self>") : word) << " ";
    }
}

class StatusPassedThrough : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusPassedThrough, AsTheToolsOwnExitCode) {
    const Finished run = runTool(concat({"--"}, GetParam().helperWords));
    EXPECT_EQ(run.exitCode, GetParam().expected) << run.err;
    EXPECT_EQ(run.err, "");  // nothing to say at the default level
}

// Signals 9, 15 and 2 give 137, 143 and 130. The case of 124 shows that a program's own 124 passes
// through, although the tool uses the same number for a time-out.
INSTANTIATE_TEST_SUITE_P(Tool, StatusPassedThrough,
                         ::testing::Values(StatusCase{{"/bin/true"}, 0},
                                           StatusCase{{"/bin/false"}, 1},
                                           StatusCase{{"sh", "-c", "exit 3"}, 3},
                                           StatusCase{helper("exit", {"255"}), 255},
                                           StatusCase{helper("exit", {"124"}), 124},
                                           StatusCase{helper("raise", {"9"}), 128 + SIGKILL},
                                           StatusCase{helper("raise", {"15"}), 128 + SIGTERM},
                                           StatusCase{helper("raise", {"2"}), 128 + SIGINT}));

TEST(Tool, ProgramOutputPassesThroughAndArgumentsStayIntact) {
    // There is no `--` here: the tool's options end at the first word that is not one, so "-c"
    // goes to sh. "zero" becomes $0, and "$@" is then "a b", "" and "*", printed as "a b||*|". The
    // bare * shows that no shell expanded it on the way.
    const Finished run = runTool({"sh", "-c", "printf '%s|' \"$@\"", "zero", "a b", "", "*"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "a b||*|");
}

// ---- time-outs and kills

TEST(Tool, TimeOutKillsTheProgramAndGives124) {
    // The helper would wait without end, so it is the tool's own timer that ends this run. What
    // the program wrote before it was killed still arrives.
    const Finished run = runTool(concat({"-t", "300ms", "--"}, helper("ready_then_wait")));
    EXPECT_EQ(run.exitCode, 124) << run.err;
    EXPECT_EQ(run.out, "ready\n");
}

// The program dies of the first signal, TERM, which gives 128 + 15 = 143 where the same run
// without the option gives 124.
TEST(Tool, PreserveStatusGivesTheProgramsStatusAfterATimeOut) {
    const Finished run =
        runTool(concat({"-t", "1s", "--preserve-status", "--"}, helper("ready_then_wait")));
    EXPECT_EQ(run.exitCode, 128 + SIGTERM) << run.err;
}

TEST(Tool, ProgramEndingInTimeIsNotATimeOut) {
    const Finished run = runTool({"-t", "60s", "--", "sh", "-c", "exit 7"});
    EXPECT_EQ(run.exitCode, 7) << run.err;
}

// Started with SIGCHLD ignored, the tool still gets the program's status.
TEST(Tool, IgnoredSigchldIsResetAtTheStart) {
    ToolSetup ignoring;
    // An ignored signal stays ignored across exec. With SIGCHLD ignored the kernel discards the
    // status of ended children, and the 3 would be lost unless the tool restored the default.
    ignoring.ignoreSigchld = true;
    const Finished run = runTool({"--", "sh", "-c", "exit 3"}, ignoring);
    EXPECT_EQ(run.exitCode, 3) << run.err;
}

TEST(Tool, ProgramIgnoringTermEndsByKillAtTheGivenStep) {
    // The escalation starts on SIGINT once the program ignores SIGTERM, so
    // that the order of the two does not depend on timing.
    ToolProcess tool(WK_TOOL_PATH, concat({"-v", "-k", "TERM:200ms,KILL:30s", "--"},
                                          helper("ready_then_wait", {"ignore-term"})));
    // "ready" comes after the helper has ignored SIGTERM. A signal sent earlier could let TERM end
    // the program, giving 143 instead of 137.
    ASSERT_TRUE(tool.waitForOutput("ready\n"));
    ASSERT_EQ(kill(tool.pid(), SIGINT), 0);
    const Finished run = tool.finish();
    EXPECT_EQ(run.exitCode, 128 + SIGKILL) << run.err;
    // Both positions are offsets into the verbose log, so comparing them checks that TERM (15) was
    // sent before KILL (9).
    const size_t term = run.err.find("signal=15); profile=TERM");
    const size_t killed = run.err.find("signal=9); profile=KILL");
    EXPECT_NE(term, std::string::npos) << run.err;
    EXPECT_NE(killed, std::string::npos) << run.err;
    EXPECT_LT(term, killed) << run.err;
    EXPECT_NE(run.err.find("wardkeep-run: got SIGINT; killing"), std::string::npos) << run.err;
}

TEST(Tool, TimeOutEscalatesPastAnIgnoredTermAndStillGives124) {
    // Nothing waits for "ready" here, so the 2s must cover the helper's start. If TERM came before
    // the helper ignored it, the logged status would be 143 and not 137. The exit code is 124
    // either way, which is why the log is checked too.
    const Finished run = runTool(concat({"-v", "-t", "2s", "-k", "TERM:200ms,KILL:30s", "--"},
                                        helper("ready_then_wait", {"ignore-term"})));
    EXPECT_EQ(run.exitCode, 124) << run.err;
    EXPECT_NE(run.err.find("time-out of 2s expired"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("exit status 137 (signal 9, KILL); exiting with 124"), std::string::npos)
        << run.err;
}

// The test process as the subreaper of the programs' orphans, which it can
// then count.
class ToolGroup : public ::testing::Test {
  protected:
    // From here on a descendant whose parent ends becomes a child of this process instead of
    // init's, so it can be listed and waited for below.
    ToolGroup() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~ToolGroup() override {
        // Ends what a test left running, such as the sleeps that survive --foreground. The test's
        // own ToolProcess objects are gone by now, since they are locals of the test body.
        for (pid_t pid : runningChildren()) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    // Children of this process still running, the ended ones reaped first.
    static std::vector<pid_t> runningChildren() {
        std::vector<pid_t> running;
        // The kernel keeps this list per thread, so it is the calling thread's children that are
        // read.
        std::ifstream list("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/children");
        for (pid_t pid; list >> pid;) {
            // 0 means still running. An ended child is reaped by this very call, so a ToolProcess
            // must have finished first, or its exit status would be lost here.
            if (waitpid(pid, nullptr, WNOHANG) == 0) {
                running.push_back(pid);
            }
        }
        return running;
    }

    // Waits for every child of this process to end (reaping it); false when
    // one is still running after the patience, a survivor.
    static bool allChildrenEnd() {
        // One deadline for all children together, not one for each.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
        // The list is read anew in each round, because an ended child may have handed over
        // children of its own.
        for (std::vector<pid_t> left = runningChildren(); !left.empty(); left = runningChildren()) {
            // A pidfd becomes readable when its process ends. Waiting for the first child is
            // enough, as the rest get their turn in later rounds.
            const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, left.front(), 0));
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            struct pollfd ended = {pidFd, POLLIN, 0};
            // A negative time-out would make poll() wait without limit, so a deadline passed by 5
            // ms gives 0 and not -5. If no pidfd could be opened, the round counts as ready and
            // the list is simply read again.
            const int ready =
                pidFd != -1 ? poll(&ended, 1, std::max(0, static_cast<int>(wait.count()))) : 1;
            if (pidFd != -1) {
                close(pidFd);
            }
            if (ready <= 0) {
                return false;
            }
        }
        return true;
    }

    // The kernel's short name of the process, cut to 15 characters; empty when the process is
    // already gone.
    static std::string commandOf(pid_t pid) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        return name;
    }
};

// As `timeout`: the time-out reaches the program's whole group, and with
// --foreground the program alone.
TEST_F(ToolGroup, TimeOutLeavesNothingOfTheProgramsGroupAndForegroundLeavesWhatItStarted) {
    // Elsewhere than the tool's pipes, which a survivor would hold open.
    const std::vector<std::string> program = {
        "--stdout", "/dev/null", "--stderr", "/dev/null",
        "--",       "sh",        "-c",       "sleep 100 & sleep 100"};
    // The shell starts one sleep in the background and stays with the other, so a signal to the
    // shell alone would leave a sleep behind.
    ToolProcess grouped(WK_TOOL_PATH, concat({"-t", "1"}, program));
    const Finished run = grouped.finishReapingOrphans();
    EXPECT_EQ(run.exitCode, 124) << run.err;
    // Signalled members may still be on their way out when the tool ends.
    EXPECT_TRUE(allChildrenEnd());

    ToolProcess foreground(WK_TOOL_PATH, concat({"-t", "1", "--foreground"}, program));
    const Finished alone = foreground.finishReapingOrphans();
    EXPECT_EQ(alone.exitCode, 124) << alone.err;
    const std::vector<pid_t> left = runningChildren();
    // Without this check an empty list would pass the loop below without testing anything.
    EXPECT_FALSE(left.empty());
    for (pid_t pid : left) {
        EXPECT_EQ(commandOf(pid), "sleep") << pid;
    }
}

// The time-out's TERM ends the whole group, and the orphaned member stays a
// zombie of the test, which reaps nothing while the tool runs: the tool ends
// then, long before the KILL step would have come.
TEST_F(ToolGroup, EndedMembersThatNobodyReapsDoNotHoldTheToolBack) {
    const auto start = std::chrono::steady_clock::now();
    ToolProcess tool(WK_TOOL_PATH,
                     {"-t", "1", "-k", "TERM:25s,KILL:1s", "--stdout", "/dev/null", "--stderr",
                      "/dev/null", "--", "sh", "-c", "sleep 100 & sleep 100"});
    // finish() and not finishReapingOrphans(): the orphaned sleep has to remain an unreaped zombie
    // for as long as the tool runs.
    const Finished run = tool.finish();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(run.exitCode, 124) << run.err;
    // The TERM step alone lasts 25 s, so a tool that waited it out because of the zombie could not
    // stay under 20.
    EXPECT_LT(seconds.count(), 20.0);
    EXPECT_TRUE(allChildrenEnd());
}

// A signal that ends the tool (other than the three that start the kill)
// takes the program's group with it.
TEST_F(ToolGroup, DyingOfASignalTheToolKillsTheProgramsGroupFirst) {
    // The sleep writes elsewhere, so that a survivor would not hold the tool's pipes open. It is
    // started before "ready" is printed and is therefore in the group when the signal is sent;
    // `wait` keeps the shell alive until then.
    ToolProcess tool(WK_TOOL_PATH,
                     {"--", "sh", "-c", "sleep 100 >/dev/null 2>&1 & echo ready; wait"});
    ASSERT_TRUE(tool.waitForOutput("ready\n"));
    ASSERT_EQ(kill(tool.pid(), SIGUSR1), 0);
    const Finished run = tool.finishReapingOrphans();
    // Set only when the tool itself died of a signal; an exit with 128 plus the number would leave
    // it 0.
    EXPECT_EQ(run.signal, SIGUSR1) << run.err;
    EXPECT_TRUE(allChildrenEnd());
}

class StopSignal : public ::testing::TestWithParam<int> {};

TEST_P(StopSignal, ToTheToolEndsTheProgramAndReportsItsStatus) {
    ToolProcess tool(WK_TOOL_PATH, concat({"--"}, helper("ready_then_wait")));
    // Makes sure the program runs before the signal goes out, so that there is something to end
    // and a status to report.
    ASSERT_TRUE(tool.waitForOutput("ready\n"));
    ASSERT_EQ(kill(tool.pid(), GetParam()), 0);
    const Finished run = tool.finish();
    // The escalation's first signal, TERM, ends the program.
    EXPECT_EQ(run.exitCode, 128 + SIGTERM) << run.err;
}

// The signal sent to the tool does not show in its status: SIGHUP gives 128 + 15 = 143 as well,
// not 129.
INSTANTIATE_TEST_SUITE_P(Tool, StopSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

// ---- the tool's own errors, and programs that cannot run

struct RefusedRun {
    // The tool's words. A case without `--` gets a program added by the test; a case with it
    // brings its own, or none for "missing PROGRAM".
    std::vector<std::string> options;
    // In these cases 125 is an error in the tool's options or set-up, 126 a program that was found
    // but cannot be run, and 127 one that was not found.
    int exitCode;
    // Without the "wardkeep-run: " in front and the newline at the end, which the test adds.
    const char* message;
};

// The quotes make an empty word visible, as in the case of --unset with ''.
void PrintTo(const RefusedRun& c, std::ostream* os) {
    for (const std::string& word : c.options) {
        *os << "'" << word << "' ";
    }
}

class Refused : public ::testing::TestWithParam<RefusedRun> {};

TEST_P(Refused, BeforeAnythingRunsWithOneLine) {
    ScratchDir dir;
    // Not executable, which gives "Permission denied" when it is run, and not a directory, which
    // makes it fail for --chdir as well.
    dir.write("plain", "echo should not run\n", 0644);
    ASSERT_EQ(mkdir(dir.path("subdir").c_str(), 0755), 0);
    std::vector<std::string> args;
    for (const std::string& word : GetParam().options) {
        args.push_back(word == "@" ? dir.path() : word);
    }
    // An absolute path, so a program started by mistake would leave its mark here whatever
    // directory it runs in.
    const std::string marker = dir.path("started");
    if (std::find(args.begin(), args.end(), "--") == args.end()) {
        args = concat(args, {"--", "sh", "-c", "touch '" + marker + "'"});
    }
    ToolSetup setup;
    // The relative names in the cases, such as "out", "subdir" and "./plain", are looked up from
    // this directory.
    setup.cwd = dir.path();
    const Finished run = runTool(args, setup);
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.err;
    // Compares the whole text, so a second line or any log output would fail the case.
    EXPECT_EQ(run.err, std::string("wardkeep-run: ") + GetParam().message + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(dir.exists("started"));
    EXPECT_FALSE(dir.exists("out"));  // no redirection was opened either
}

// Many cases name "out" for --stdout beside the faulty option, which shows that the file is not
// created before the refusal. In the case with control characters the input holds a single escape
// byte, while the message spells it out as the four characters \x1b.
INSTANTIATE_TEST_SUITE_P(
    Tool, Refused,
    ::testing::Values(
        RefusedRun{{"-t", "1x", "--stdout", "out"},
                   125,
                   "invalid duration '1x' for --timeout: unknown unit (use s, ms, m, h or d)"},
        RefusedRun{
            {"-t", "-5", "--stdout", "out"}, 125, "invalid duration '-5' for --timeout: negative"},
        RefusedRun{{"--stdout", "out", "-k", "TERM:1s,SIGBOGUS:1s"},
                   125,
                   "unknown signal 'SIGBOGUS' in kill step 'SIGBOGUS:1s' (--kill wants e.g. "
                   "TERM:2s,QUIT:2s,KILL:2s)"},
        RefusedRun{{"--stdout", "out", "-k", "TERM:0"},
                   125,
                   "kill step 'TERM:0' must wait at least 1ms (--kill wants e.g. "
                   "TERM:2s,QUIT:2s,KILL:2s)"},
        RefusedRun{{"--stdout", "out", "--parent-death-signal", "NOPE"},
                   125,
                   "unknown signal 'NOPE' for --parent-death-signal"},
        RefusedRun{
            {"--stdout", "out", "--frobnicate"}, 125, "unknown option '--frobnicate' (try --help)"},
        // A value's control characters are escaped: the message stays one line.
        RefusedRun{{"--stdout", "out", "-t", "1\n2\t\x1b"},
                   125,
                   "invalid duration '1\\n2\\t\\x1b' for --timeout: unknown unit (use s, ms, m, h "
                   "or d)"},
        RefusedRun{
            {"--", "./no\nsuch"}, 127, "cannot run './no\\nsuch': No such file or directory"},
        RefusedRun{{"--stdout", "out", "--"}, 125, "missing PROGRAM (try --help)"},
        RefusedRun{{"--stdin", "absent"},
                   125,
                   "cannot open 'absent' for --stdin: No such file or directory"},
        RefusedRun{
            {"--stdout", "subdir"}, 125, "cannot open 'subdir' for --stdout: Is a directory"},
        RefusedRun{{"--keep-fd", "250"}, 125, "--keep-fd 250: descriptor 250 is not open"},
        RefusedRun{{"--stdout", "out", "--env", "NAME"},
                   125,
                   "invalid variable 'NAME' for --env: NAME=VALUE expected"},
        RefusedRun{{"--stdout", "out", "--env", "=value"},
                   125,
                   "invalid variable '=value' for --env: NAME=VALUE expected"},
        RefusedRun{
            {"--stdout", "out", "--unset", "A=1"}, 125, "invalid variable name 'A=1' for --unset"},
        RefusedRun{{"--stdout", "out", "--unset", ""}, 125, "invalid variable name '' for --unset"},
        RefusedRun{{"--stdout", "out", "--chdir", "absent"},
                   125,
                   "cannot change to directory 'absent': No such file or directory"},
        RefusedRun{{"--stdout", "out", "--chdir", "plain"},
                   125,
                   "cannot change to directory 'plain': Not a directory"},
        // Where the program will start, not where the tool is.
        RefusedRun{{"--chdir", "subdir", "--", "./plain"},
                   127,
                   "cannot run './plain': No such file or directory"},
        RefusedRun{{"--", "./absent"}, 127, "cannot run './absent': No such file or directory"},
        RefusedRun{{"--", "wardkeep-no-such-program"},
                   127,
                   "cannot run 'wardkeep-no-such-program': command not found"},
        RefusedRun{{"--", "./plain"}, 126, "cannot run './plain': Permission denied"},
        RefusedRun{{"--", "./subdir"}, 126, "cannot run './subdir': Is a directory"}));

TEST(Tool, HelpAndVersion) {
    const Finished help = runTool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // rfind() with position 0 can match only at the start of the text, so this is a test for a
    // prefix.
    EXPECT_EQ(help.out.rfind("Usage: wardkeep-run ", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    const Finished version = runTool({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("wardkeep-run (libwardkeep) ", 0), 0u) << version.out;
}

// ---- descriptors seen from inside the program

TEST(Tool, RedirectionsReachTheProgramAndOutputFilesAreCreatedLikeAShellDoes) {
    ScratchDir dir;
    dir.write("in", "input text\n");
    dir.write("out", "old content that is longer than the new one\n", 0600);
    ToolSetup setup;
    // The file created for --stderr gets 0666 & ~027 = 0640. If the program's mask of 077 were
    // used instead, it would be 0600.
    setup.umask = 027;
    // The program's own mask does not apply to the files the tool opens.
    const Finished run = runTool(concat({"--umask", "077", "--stdin", dir.path("in"), "--stdout",
                                         dir.path("out"), "--stderr", dir.path("err"), "--"},
                                        helper("copy_stdin")),
                                 setup);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(dir.read("out"), "input text\n");  // truncated, not overwritten in place
    EXPECT_EQ(dir.read("err"), "to stderr\n");
    struct stat info;
    // "err" is the file to look at, since the tool creates it; "out" existed before and keeps its
    // mode when opened.
    ASSERT_EQ(stat(dir.path("err").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);  // 0666 less the tool's mask
}

TEST(Tool, SameFileForStdoutAndStderrIsSharedLikeTwoGreaterThanAmpersandOne) {
    ScratchDir dir;
    // With two separate opens each descriptor would have its own offset: "two" would be written
    // over "one", and the file would hold "two\nthree\n".
    const Finished run = runTool({"--stdout", dir.path("both"), "--stderr", dir.path("both"), "--",
                                  "sh", "-c", "echo one; echo two >&2; echo three"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(dir.read("both"), "one\ntwo\nthree\n");
}

TEST(Tool, UmaskReachesTheProgram) {
    // The "1" is the descriptor the helper reports on. It prints the mask in octal without a
    // leading zero, hence "27".
    const Finished run = runTool(concat({"--umask", "027", "--"}, helper("report_umask", {"1"})));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "27");
}

// A line starts with the descriptor's number and goes on with what it refers to, as in "9 pipe:".
// atoi() stops after the number.
std::vector<int> reportedFds(const std::string& report) {
    std::vector<int> fds;
    for (const std::string& line : lines(report)) {
        if (!line.empty()) {
            fds.push_back(atoi(line.c_str()));
        }
    }
    return fds;
}

TEST(Tool, ByDefaultTheProgramInheritsOnlyTheStandardDescriptors) {
    int extra[2];
    ASSERT_EQ(pipe2(extra, O_CLOEXEC), 0);
    ToolSetup setup;
    // Both ends are close-on-exec, but the dup2() in the child makes a copy without that flag. The
    // tool therefore starts with 7 open and without the original.
    setup.extraFd = extra[1];
    setup.extraFdAt = 7;  // open in the tool, not asked for
    const Finished run = runTool(concat({"--"}, helper("report_fds", {"1"})), setup);
    close(extra[0]);
    close(extra[1]);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Compared as a list, so an additional descriptor fails the test just as a missing one does.
    EXPECT_EQ(reportedFds(run.out), (std::vector<int>{0, 1, 2})) << run.out;
}

TEST(Tool, KeepFdPassesADescriptorOnUnchanged) {
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    ToolSetup setup;
    setup.extraFd = report[1];
    setup.extraFdAt = 9;
    // The descriptor is named twice to show that a repetition is accepted and changes nothing.
    ToolProcess tool(
        WK_TOOL_PATH,
        concat({"--keep-fd", "9", "--keep-fd", "9", "--"}, helper("report_fds", {"9"})), setup);
    // As long as this process held a write end itself, the read below would not come to end of
    // file.
    close(report[1]);
    const std::string fds = wktest::readAll(report[0]);  // end of file once the program ends
    close(report[0]);
    const Finished run = tool.finish();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(reportedFds(fds), (std::vector<int>{0, 1, 2, 9})) << fds;
    EXPECT_NE(fds.find("9 pipe:"), std::string::npos) << fds;
}

TEST(Tool, ClosedStandardInputStaysClosedAndNoFileTakesItsPlace) {
    ScratchDir dir;
    ToolSetup setup;
    // open() returns the lowest free number, so with 0 closed the next file opened in the tool
    // could land on standard input. The report must list neither that file nor anything else at 0.
    setup.closeStdin = true;
    const Finished run =
        runTool(concat({"--stdout", dir.path("out"), "--"}, helper("report_fds", {"1"})), setup);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string report = dir.read("out");
    EXPECT_EQ(reportedFds(report), (std::vector<int>{1, 2})) << report;
    EXPECT_NE(report.find("1 " + dir.path("out")), std::string::npos) << report;
}

// ---- the program's environment, directory and signals

TEST(Tool, ProgramWritingIntoAClosedPipeEndsQuietlyBySigpipe) {
    // `head` leaves after one line and SIGPIPE ends `yes`. Were the signal still ignored in the
    // program, `yes` would get a write error and complain on standard error. The status is that of
    // `head`, the last command of the pipeline.
    const Finished run = runTool({"--", "sh", "-c", "yes | head -1"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "y\n");
    EXPECT_EQ(run.err, "");
}

TEST(Tool, ChdirRunsTheProgramThereAndFindsARelativeProgramThere) {
    ScratchDir dir;
    dir.write("prog", "#!/bin/sh\npwd -P\n", 0755);
    char real[PATH_MAX];
    // `pwd -P` prints the path with symbolic links resolved, so the expected path is resolved too,
    // in case /tmp is a link.
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    ToolSetup setup;
    // The tool starts where there is no ./prog, so the program can be found only from the
    // directory given with --chdir.
    setup.cwd = "/";
    const Finished run = runTool({"--chdir", dir.path(), "--", "./prog"}, setup);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, std::string(real) + "\n");
}

// Environments made from nothing (--clear-env), seen by env(1), which the
// tool still finds along its own PATH.
struct EnvironmentRun {
    // Also the last part of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::vector<std::string> options;
    // The lines env prints, in their order; nothing else may appear.
    std::vector<std::string> expected;
};

void PrintTo(const EnvironmentRun& c, std::ostream* os) {
    *os << c.name;
}

class EnvironmentOptions : public ::testing::TestWithParam<EnvironmentRun> {};

TEST_P(EnvironmentOptions, GiveTheProgramExactlyTheirEnvironment) {
    const Finished run = runTool(concat(GetParam().options, {"--", "env"}));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(lines(run.out), GetParam().expected) << run.out;
}

// In "InOrderTheLaterWinning" A=1 is replaced by A=3=4, which is split at the first = only, B is
// added and removed again, and removing the absent C is no error. "ClearWhereverItStands" shows
// that --clear-env drops the inherited variables but not an --env given before it.
INSTANTIATE_TEST_SUITE_P(
    Tool, EnvironmentOptions,
    ::testing::Values(
        EnvironmentRun{
            "OnlyTheGiven", {"--clear-env", "--env", "A=1", "--env", "B=x y"}, {"A=1", "B=x y"}},
        EnvironmentRun{"ClearWhereverItStands", {"--env", "A=1", "--clear-env"}, {"A=1"}},
        EnvironmentRun{"InOrderTheLaterWinning",
                       {"--clear-env", "--env", "A=1", "--env", "B=2", "--env", "A=3=4", "--unset",
                        "B", "--unset", "C"},
                       {"A=3=4"}},
        EnvironmentRun{"EmptyValue", {"--clear-env", "--env", "A="}, {"A="}},
        EnvironmentRun{"Nothing", {"--clear-env"}, {}}),
    [](const ::testing::TestParamInfo<EnvironmentRun>& p) { return std::string(p.param.name); });

TEST(Tool, WithoutClearEnvTheToolsOwnEnvironmentIsEdited) {
    // Changes this process's own environment, which the tool inherits through execv(). The
    // variables stay set for tests that run later in the same process.
    ASSERT_EQ(setenv("WK_KEPT", "1", 1), 0);
    ASSERT_EQ(setenv("WK_DROPPED", "1", 1), 0);
    ASSERT_EQ(setenv("WK_CHANGED", "old", 1), 0);
    std::vector<std::string> expected;
    // Walks the environment in its own order, because the result is compared in order: a changed
    // variable keeps its place, a removed one is left out and a new one comes last.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text == "WK_CHANGED=old") {
            expected.push_back("WK_CHANGED=new");
        } else if (text != "WK_DROPPED=1") {
            expected.push_back(text);
        }
    }
    expected.push_back("WK_ADDED=2");
    const Finished run = runTool(
        {"--unset", "WK_DROPPED", "--env", "WK_CHANGED=new", "--env", "WK_ADDED=2", "--", "env"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(lines(run.out), expected);
}

// ---- argument vectors

TEST(Tool, ParamsSplitAtSpacesOnlyWithShellCharactersPassedLiterally) {
    // Neither the double space nor the one at the end makes an empty argument. The tab does not
    // split, so "*\t|x" stays one word, and the quotes are plain characters, giving "'q" and "r'".
    const Finished run = runTool({"--params", "--helper=report_cmdline  a;b $HOME 'q r' *\t|x ",
                                  "--argv0", "zero word", selfExe()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(lines(run.out), (std::vector<std::string>{"zero word", "--helper=report_cmdline",
                                                        "a;b", "$HOME", "'q", "r'", "*\t|x"}));
}

// Argument 0 is then the program's path just as it was given.
TEST(Tool, ParamsWithoutArgv0UseTheProgramAsArgumentZero) {
    const Finished run = runTool({"--params", "--helper=report_cmdline", selfExe()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(lines(run.out), (std::vector<std::string>{selfExe(), "--helper=report_cmdline"}));
}

TEST(Tool, Argv0ReplacesArgumentZero) {
    // With no words after the command string, sh takes $0 from its argument 0, so the echo shows
    // what the tool passed.
    const Finished run = runTool({"--argv0", "shown", "--", "sh", "-c", "echo \"$0\""});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "shown\n");
}

// ---- logging

TEST(Tool, VerbosityLadder) {
    const Finished quiet = runTool({"-q", "--", "/bin/true"});
    EXPECT_EQ(quiet.err, "");
    const Finished normal = runTool({"--", "/bin/true"});
    EXPECT_EQ(normal.err, "");
    // -v adds the log lines and the closing summary of the status, and the given tag has to appear
    // in them.
    const Finished verbose = runTool({"-v", "--log-tag", "mytag", "--", "/bin/true"});
    EXPECT_EQ(verbose.exitCode, 0);
    EXPECT_NE(verbose.err.find("Running /bin/true"), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.err.find("User got exitStatus=0 from Reaper"), std::string::npos)
        << verbose.err;
    EXPECT_NE(verbose.err.find("mytag"), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.err.find("wardkeep-run: '/bin/true': exit status 0; exiting with 0"),
              std::string::npos)
        << verbose.err;
    // This detail belongs to the next level: it must be absent with -v and present with -vv.
    EXPECT_EQ(verbose.err.find("userFromReaperFd="), std::string::npos) << verbose.err;
    const Finished veryVerbose = runTool({"-vv", "--", "/bin/true"});
    EXPECT_NE(veryVerbose.err.find("userFromReaperFd="), std::string::npos) << veryVerbose.err;
}

}  // namespace
