// A program that the tools' look-up finds but that the kernel will not
// execute, run through both tools and, where it is installed, coreutils
// timeout: the same exit status (127 for ENOENT, 126 otherwise) and one line
// of the tool's own, against a program that exits with 1 itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "Fds.h"
#include "ToolProcess.h"

#ifndef WK_TOOL_PATH
#error "WK_TOOL_PATH must name the built wardkeep-run"
#endif
#ifndef WK_TIMEOUT_TOOL_PATH
#error "WK_TIMEOUT_TOOL_PATH must name the built wardkeep-timeout"
#endif

namespace {

constexpr const char* kCoreutilsTimeout = "/usr/bin/timeout";

// One way to run a program with a time-out.
struct Tool {
    const char* name;  // as its messages begin
    const char* path;
    std::vector<std::string> before;  // the arguments before the program
};

void PrintTo(const Tool& t, std::ostream* os) {
    *os << t.name;
}

const Tool kTools[] = {
    {"wardkeep-timeout", WK_TIMEOUT_TOOL_PATH, {"10"}},
    {"wardkeep-run", WK_TOOL_PATH, {"-t", "10", "--"}},
    // Named "timeout" in its messages, and in the C locale, which quotes
    // with plain apostrophes.
    {"timeout", "/bin/sh", {"-c", "PATH=/usr/bin LC_ALL=C exec timeout 10 \"$0\""}},
};

struct ExecCase {
    const char* name;
    const char* program;  // in the scratch directory
    int exitCode;
    const char* reason;  // of "failed to run command"; null: no message
};

void PrintTo(const ExecCase& c, std::ostream* os) {
    *os << c.name;
}

class ExecFailureTest : public ::testing::TestWithParam<std::tuple<ExecCase, Tool>> {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/wardkeep-exec-failure-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
        write("no-interpreter", "#!" + mDir + "/absent-interpreter\nexit 0\n", 0755);
        write("interpreter", "", 0644);
        write("denied-interpreter", "#!" + mDir + "/interpreter\nexit 0\n", 0755);
        write("busy", "#!/bin/sh\nexit 0\n", 0755);
        write("exits-one", "#!/bin/sh\nexit 1\n", 0755);
        // Open for writing while the tool runs: the kernel refuses to run it.
        mWriter = open((mDir + "/busy").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(mWriter, 0);
    }

    void TearDown() override {
        close(mWriter);
        for (const char* file :
             {"no-interpreter", "interpreter", "denied-interpreter", "busy", "exits-one"}) {
            unlink((mDir + "/" + file).c_str());
        }
        rmdir(mDir.c_str());
    }

    void write(const std::string& name, const std::string& text, mode_t mode) {
        const std::string path = mDir + "/" + name;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(wktest::writeAll(fd, text));
        close(fd);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }

    std::string mDir;
    int mWriter = -1;
};

TEST_P(ExecFailureTest, ExitsAsATimeOutToolWithOneLine) {
    const ExecCase& c = std::get<0>(GetParam());
    const Tool& tool = std::get<1>(GetParam());
    if (std::string(tool.name) == "timeout" && access(kCoreutilsTimeout, X_OK) != 0) {
        GTEST_SKIP() << kCoreutilsTimeout << " is not installed";
    }
    const std::string program = mDir + "/" + c.program;
    std::vector<std::string> args = tool.before;
    args.push_back(program);
    ToolProcess run(tool.path, args);
    const Finished finished = run.finish();
    EXPECT_EQ(finished.exitCode, c.exitCode) << finished.err;
    const std::string expected = c.reason == nullptr
                                     ? ""
                                     : std::string(tool.name) + ": failed to run command '" +
                                           program + "': " + c.reason + "\n";
    EXPECT_EQ(finished.err, expected);
    EXPECT_EQ(finished.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ExecFailureTest,
    ::testing::Combine(::testing::Values(ExecCase{"InterpreterNotFound", "no-interpreter", 127,
                                                  "No such file or directory"},
                                         ExecCase{"InterpreterNotExecutable", "denied-interpreter",
                                                  126, "Permission denied"},
                                         ExecCase{"ProgramOpenForWriting", "busy", 126,
                                                  "Text file busy"},
                                         // The program ran: its own 1, and nothing said.
                                         ExecCase{"ProgramExitsWithOne", "exits-one", 1, nullptr}),
                       ::testing::ValuesIn(kTools)),
    [](const ::testing::TestParamInfo<std::tuple<ExecCase, Tool>>& p) {
        std::string tool = std::get<1>(p.param).name;
        for (char& ch : tool) {
            if (ch == '-') {
                ch = '_';
            }
        }
        return std::string(std::get<0>(p.param).name) + "_" + tool;
    });

}  // namespace
