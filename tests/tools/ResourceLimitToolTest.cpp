// --rlimit through both tools: the program's limits are what the line asks,
// the tool's own stay, and a value the tool cannot take stops it with one line
// and 125 before anything runs.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <sstream>
#include <string>
#include <vector>

#include "ToolProcess.h"

namespace {

// The "Max open files" and "Max core file size" lines' soft and hard values.
std::string limitsOf(const std::string& limits, const std::string& name) {
    const size_t at = limits.find(name);
    if (at == std::string::npos) {
        return "";
    }
    const size_t end = limits.find('\n', at);
    std::string line = limits.substr(at + 26, end - at - 26);
    std::string soft;
    std::string hard;
    std::istringstream(line) >> soft >> hard;
    return soft + " " + hard;
}

struct LimitRun {
    const char* name;
    const char* path;
    std::vector<std::string> options;  // the limits, and what precedes the program
};

void PrintTo(const LimitRun& c, std::ostream* os) {
    *os << c.name;
}

class ToolResourceLimit : public ::testing::TestWithParam<LimitRun> {};

TEST_P(ToolResourceLimit, ReachesTheProgramOnly) {
    std::vector<std::string> args = GetParam().options;
    args.insert(args.end(), {"cat", "/proc/self/limits"});
    ToolProcess tool(GetParam().path, args);
    const Finished run = tool.finish();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(limitsOf(run.out, "Max open files"), "64 128");
    EXPECT_EQ(limitsOf(run.out, "Max core file size"), "0 0");
}

TEST_P(ToolResourceLimit, ABadValueStopsTheToolWithOneLine) {
    std::vector<std::string> args = {"--rlimit=nofile=lots"};
    const std::vector<std::string>& options = GetParam().options;
    args.insert(args.end(), options.end() - 1, options.end());
    args.insert(args.end(), {"cat", "/proc/self/limits"});
    ToolProcess tool(GetParam().path, args);
    const Finished run = tool.finish();
    EXPECT_EQ(run.exitCode, 125);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("invalid limit 'lots' for nofile"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolResourceLimit,
    ::testing::Values(
        LimitRun{"Run", WK_TOOL_PATH, {"--rlimit", "nofile=64:128", "--rlimit", "core=0", "--"}},
        LimitRun{
            "Timeout", WK_TIMEOUT_TOOL_PATH, {"--rlimit=nofile=64:128", "--rlimit=core=0", "10"}}),
    [](const ::testing::TestParamInfo<LimitRun>& p) { return std::string(p.param.name); });

}  // namespace
