#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Fds.h"
#include "Helpers.h"
#include "LaunchSupport.h"
#include "LibraryTest.h"
#include "Threads.h"
#include "Wardkeeper.h"
#include "WardkeeperTestPeer.h"

using namespace NsWardkeeper;
using Peer = NsWardkeeper::WardkeeperTestPeer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using wktest::callCount;
using wktest::clearFaults;
using wktest::injectFault;

// report_cmdline FD: writes the process's whole argv, argument 0 included, to
// FD, each argument ended by a NUL.
WK_TEST_HELPER(report_cmdline) {
    const std::string cmdline = [] {
        const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
        std::string text = wktest::readAll(fd);
        close(fd);
        return text;
    }();
    const int out = atoi(argv[0]);
    return write(out, cmdline.data(), cmdline.size()) == static_cast<ssize_t>(cmdline.size()) ? 0
                                                                                              : 1;
}

namespace {

std::vector<std::string> vectorOf(char** argv) {
    std::vector<std::string> entries;
    for (int i = 0; argv[i] != nullptr; ++i) {
        entries.push_back(argv[i]);
    }
    return entries;
}

std::vector<std::string> arguments(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
        result.push_back(text.substr(start, end - start));
    }
    return result;
}

class ArgvTest : public wktest::LibraryTest {
  protected:
    ArgvTest() { clearFaults(); }

    Wardkeeper mKeeper;
};

struct TokenCase {
    const char* name;
    const char* argv0;
    const char* params;
    std::vector<std::string> expected;  // argv0 first
};

void PrintTo(const TokenCase& c, std::ostream* os) {
    *os << c.name;
}

class TokenisingTest : public ArgvTest, public ::testing::WithParamInterface<TokenCase> {};

// The vector itself, and what a launched program receives: the report_cmdline
// helper is named by the first tokens, the case's tokens follow.
TEST_P(TokenisingTest, VectorAndProgramArgvHoldExactlyTheTokens) {
    const TokenCase& tc = GetParam();
    char** argv = Peer::buildArgv(mKeeper, tc.argv0, tc.params);
    ASSERT_NE(argv, nullptr);
    EXPECT_EQ(vectorOf(argv), tc.expected);
    Peer::freeArgv(mKeeper, argv);

    if (tc.params == nullptr) {
        return;
    }
    wktest::Pipe report;
    const int reportFd = report.write.get();
    const std::string params =
        "--helper=report_cmdline " + std::to_string(reportFd) + " " + tc.params;
    const int keep[] = {reportFd, -1};
    ASSERT_NE(mKeeper.createChild(wktest::selfExe().c_str(), tc.argv0, params.c_str(), keep, keep),
              -1);
    report.write.reset();
    const std::string received = wktest::readAll(report.read.get());
    EXPECT_EQ(mKeeper.waitChildExitStatus(), 0);

    std::vector<std::string> expected = {tc.argv0, "--helper=report_cmdline",
                                         std::to_string(reportFd)};
    expected.insert(expected.end(), tc.expected.begin() + 1, tc.expected.end());
    EXPECT_EQ(arguments(received), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Params, TokenisingTest,
    ::testing::Values(
        TokenCase{"Null", "prog", nullptr, {"prog"}}, TokenCase{"Empty", "prog", "", {"prog"}},
        TokenCase{"OnlySpaces", "prog", "    ", {"prog"}},
        TokenCase{"TwoWords", "prog", "alpha beta", {"prog", "alpha", "beta"}},
        TokenCase{"SurroundingAndRepeatedSpaces",
                  "prog",
                  "   alpha     beta   ",
                  {"prog", "alpha", "beta"}},
        TokenCase{"OnlySpaceSeparates", "prog", "a,b\tc 'd\"e\nf", {"prog", "a,b\tc", "'d\"e\nf"}},
        TokenCase{"Argv0IsNeverSplit", "my prog  x", "one", {"my prog  x", "one"}},
        TokenCase{"NoShell",
                  "prog",
                  "; $(touch /tmp/wardkeep-no) | * `id` &&",
                  {"prog", ";", "$(touch", "/tmp/wardkeep-no)", "|", "*", "`id`", "&&"}}),
    [](const ::testing::TestParamInfo<TokenCase>& p) { return std::string(p.param.name); });

TEST_F(ArgvTest, LogsEveryTokenTheCountAndEveryRelease) {
    Utils::mMinLogPri.store(LOG_PRI_VERBOSE);
    char** argv = Peer::buildArgv(mKeeper, "prog", " one  two");
    ASSERT_NE(argv, nullptr);
    Peer::freeArgv(mKeeper, argv);
    EXPECT_THAT(mLog.texts(),
                ElementsAre("Parsed one from params", "Parsed two from params", "numTokens=2",
                            "token 1: \"one\"", "token 2: \"two\"", "Freeing argv[0]",
                            "Freeing argv[1]", "Freeing argv[2]", "Freeing argv"));
}

TEST_F(ArgvTest, NullParamsCountZeroTokensAndParseNothing) {
    Utils::mMinLogPri.store(LOG_PRI_VERBOSE);
    char** argv = Peer::buildArgv(mKeeper, "prog", nullptr);
    ASSERT_NE(argv, nullptr);
    EXPECT_THAT(mLog.texts(), ElementsAre("numTokens=0"));
    EXPECT_EQ(callCount("strdup"), 1);  // argv0 only: no working copy
    Peer::freeArgv(mKeeper, argv);
}

TEST_F(ArgvTest, EmptyParamsStillMakeAndReleaseTheWorkingCopy) {
    char** argv = Peer::buildArgv(mKeeper, "prog", "  ");
    ASSERT_NE(argv, nullptr);
    EXPECT_EQ(callCount("strdup"), 2);  // the working copy and argv0
    Peer::freeArgv(mKeeper, argv);
}

// Every allocation failure: the messages in order, a null result, and (under
// LeakSanitizer) nothing left allocated.
struct AllocationFailure {
    const char* name;
    const char* function;  // "strdup" or "malloc"
    int nth;               // strdup: 1 the working copy, 2 argv0, 2 + i token i
    std::vector<std::string> messages;
};

void PrintTo(const AllocationFailure& c, std::ostream* os) {
    *os << c.name;
}

class AllocationFailureTest : public ArgvTest,
                              public ::testing::WithParamInterface<AllocationFailure> {};

TEST_P(AllocationFailureTest, ReleasesEverythingWithTheMessagesInOrder) {
    const AllocationFailure& tc = GetParam();
    // The array's malloc comes after the working copy's strdup, which may
    // itself call malloc (it does not under AddressSanitizer).
    int nth = tc.nth;
    if (strcmp(tc.function, "malloc") == 0) {
        clearFaults();
        free(strdup("x"));
        nth += callCount("malloc");
        clearFaults();
    } else {
        Utils::mMinLogPri.store(LOG_PRI_VERBOSE);
    }
    injectFault(tc.function, ENOMEM, nth);
    char** argv = Peer::buildArgv(mKeeper, "prog", "one two three four");
    clearFaults();
    EXPECT_EQ(argv, nullptr);
    std::vector<std::string> texts = mLog.texts();
    // Only the ERROR lines and the releases; the building lines are checked
    // above.
    std::vector<std::string> relevant;
    for (const std::string& text : texts) {
        if (text.rfind("Parsed", 0) != 0 && text.rfind("numTokens", 0) != 0 &&
            text.rfind("token ", 0) != 0) {
            relevant.push_back(text);
        }
    }
    EXPECT_THAT(relevant, ElementsAreArray(tc.messages));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AllocationFailureTest,
    ::testing::Values(AllocationFailure{"WorkingCopy", "strdup", 1, {"strdup() failed; errno=12"}},
                      AllocationFailure{"Array", "malloc", 1, {"malloc() failed"}},
                      AllocationFailure{"Argv0", "strdup", 2, {"strdup() failed", "Freeing argv"}},
                      AllocationFailure{"FirstToken",
                                        "strdup",
                                        3,
                                        {"strdup() failed; errno=12", "strdup() failed",
                                         "Freeing argv[0]", "Freeing argv"}},
                      AllocationFailure{
                          "ThirdToken",
                          "strdup",
                          5,
                          {"strdup() failed; errno=12", "strdup() failed", "Freeing argv[0]",
                           "Freeing argv[1]", "Freeing argv[2]", "Freeing argv"}},
                      AllocationFailure{"LastToken",
                                        "strdup",
                                        6,
                                        {"strdup() failed; errno=12", "strdup() failed",
                                         "Freeing argv[0]", "Freeing argv[1]", "Freeing argv[2]",
                                         "Freeing argv[3]", "Freeing argv"}}),
    [](const ::testing::TestParamInfo<AllocationFailure>& p) { return std::string(p.param.name); });

TEST_F(ArgvTest, TokenOrderInTheBuildingLinesWhenTheThirdCopyFails) {
    Utils::mMinLogPri.store(LOG_PRI_VERBOSE);
    injectFault("strdup", ENOMEM, 5);
    EXPECT_EQ(Peer::buildArgv(mKeeper, "prog", "a b c"), nullptr);
    EXPECT_THAT(mLog.texts(),
                ElementsAre("Parsed a from params", "Parsed b from params", "Parsed c from params",
                            "numTokens=3", "token 1: \"a\"", "token 2: \"b\"", "token 3: \"c\"",
                            "strdup() failed; errno=12", "strdup() failed", "Freeing argv[0]",
                            "Freeing argv[1]", "Freeing argv[2]", "Freeing argv"));
}

TEST_F(ArgvTest, ParameterFormRefusesWithoutLaunchingWhenTheVectorCannotBeBuilt) {
    injectFault("strdup", ENOMEM, 2);
    EXPECT_EQ(mKeeper.createChild("true", "true", "x", nullptr, nullptr), -1);
    EXPECT_EQ(callCount("clone"), 0);
    EXPECT_THAT(mLog.texts(), ElementsAre("strdup() failed", "buildArgv() failed"));
    EXPECT_EQ(Peer::childPid(mKeeper), -1);
}

TEST_F(ArgvTest, ParameterFormOnAUsedObjectBuildsRefusesAndReleases) {
    wktest::HelperCommand exit0("exit", {"0"});
    const int keep[] = {-1};
    wktest::warmThreads();
    const int threads = wktest::threadCount();
    ASSERT_NE(mKeeper.createChild(exit0.file(), exit0.argv(), nullptr, keep), -1);
    EXPECT_EQ(mKeeper.waitChildExitStatus(), 0);
    // The Reaper logs its end after the status: it is gone before the log
    // that is read below begins.
    ASSERT_TRUE(wktest::waitForThreadCount(threads));
    Utils::mMinLogPri.store(LOG_PRI_VERBOSE);
    mLog.clear();
    EXPECT_EQ(mKeeper.createChild("true", "true", "x", nullptr, nullptr), -1);
    EXPECT_THAT(mLog.texts(), ElementsAre("Parsed x from params", "numTokens=1", "token 1: \"x\"",
                                          "Invalid attempt to reuse Wardkeeper on another child",
                                          "Freeing argv[0]", "Freeing argv[1]", "Freeing argv"));
}

TEST_F(ArgvTest, ParameterFormReleasesTheVectorBeforeReturning) {
    wktest::Pipe report;
    const std::string params = "--helper=report_cmdline " + std::to_string(report.write.get());
    const int keep[] = {report.write.get(), -1};
    Utils::mMinLogPri.store(LOG_PRI_VERBOSE);
    ASSERT_NE(mKeeper.createChild(wktest::selfExe().c_str(), "prog", params.c_str(), nullptr, keep),
              -1);
    // Released in this process, before createChild returned.
    EXPECT_EQ(mLog.count("Freeing argv"), 1);
    report.write.reset();
    EXPECT_EQ(
        arguments(wktest::readAll(report.read.get())),
        (std::vector<std::string>{"prog", "--helper=report_cmdline", std::to_string(keep[0])}));
    EXPECT_EQ(mKeeper.waitChildExitStatus(), 0);
}

}  // namespace
