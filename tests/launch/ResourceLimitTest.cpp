// The resource limits a program starts with: each resource set alone to its
// soft and hard value, the rest and the caller's own left as they were; the
// values the kernel refuses end the child before its program runs.
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LaunchSupport.h"
#include "LibraryTest.h"
#include "Wardkeeper.h"

using namespace NsWardkeeper;
using ::testing::Contains;
using ::testing::IsEmpty;

namespace {

constexpr int kReportFd = 60;
constexpr int kResources = RLIMIT_RTTIME + 1;

// Soft and hard value of each resource, in /proc/PID/limits's words
// ("unlimited" or a number), indexed by resource: the file lists them in the
// kernel's order, each name padded to 25 columns.
using LimitTable = std::vector<std::pair<std::string, std::string>>;

LimitTable parseLimits(const std::string& text) {
    LimitTable table;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line) && line.size() > 26) {
        std::istringstream values(line.substr(26));
        std::string soft;
        std::string hard;
        values >> soft >> hard;
        table.emplace_back(soft, hard);
    }
    return table;
}

LimitTable ownLimits() {
    std::ifstream file("/proc/self/limits");
    std::stringstream text;
    text << file.rdbuf();
    return parseLimits(text.str());
}

std::string limitWord(rlim_t value) {
    return value == RLIM_INFINITY ? "unlimited" : std::to_string(value);
}

// The caller's hard limit, which an unprivileged caller cannot raise.
rlim_t callersHard(int resource) {
    struct rlimit current;
    return getrlimit(resource, &current) == 0 ? current.rlim_max : 0;
}

class ResourceLimitTest : public wktest::LibraryTest {
  protected:
    ResourceLimitTest() : mReport(kReportFd) {}

    // cat's /proc/self/limits, through its standard output.
    wktest::LaunchOutcome launchLimitReport() {
        char file[] = "cat";
        char path[] = "/proc/self/limits";
        char* const argv[] = {file, path, nullptr};
        const int from[] = {kReportFd, -1};
        const int to[] = {1, -1};
        return wktest::launchAndCollect(mKeeper, file, argv, from, to, mReport);
    }

    Wardkeeper mKeeper;
    wktest::Pipe mReport;
};

// Each resource the tools name, at a soft value below a hard one that no
// caller needs a privilege for (at most the caller's own hard limit), large
// enough for cat to run.
struct LimitCase {
    const char* name;
    int resource;
    rlim_t hard;  // lowered to the caller's hard limit where that is lower
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class ResourceLimitCaseTest : public ResourceLimitTest,
                              public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ResourceLimitCaseTest, ProgramHasTheLimitAndEverythingElseIsTheCallers) {
    const LimitCase& c = GetParam();
    const rlim_t hard = std::min(c.hard, callersHard(c.resource));
    const rlim_t soft = hard / 2;
    const LimitTable callersBefore = ownLimits();
    ASSERT_EQ(callersBefore.size(), static_cast<size_t>(kResources));
    ASSERT_TRUE(mKeeper.setResourceLimit(c.resource, soft, hard));

    const wktest::LaunchOutcome outcome = launchLimitReport();
    ASSERT_EQ(outcome.status, 0);
    LimitTable expected = callersBefore;
    expected[static_cast<size_t>(c.resource)] = {limitWord(soft), limitWord(hard)};
    EXPECT_EQ(parseLimits(outcome.report), expected);
    EXPECT_EQ(ownLimits(), callersBefore);
}

INSTANTIATE_TEST_SUITE_P(
    EachResource, ResourceLimitCaseTest,
    ::testing::Values(
        LimitCase{"Cpu", RLIMIT_CPU, 3600}, LimitCase{"Fsize", RLIMIT_FSIZE, 1 << 30},
        LimitCase{"Data", RLIMIT_DATA, 1UL << 31}, LimitCase{"Stack", RLIMIT_STACK, 64 << 20},
        LimitCase{"Core", RLIMIT_CORE, 1 << 20}, LimitCase{"Rss", RLIMIT_RSS, 1 << 30},
        LimitCase{"Nproc", RLIMIT_NPROC, 100000}, LimitCase{"Nofile", RLIMIT_NOFILE, 512},
        LimitCase{"Memlock", RLIMIT_MEMLOCK, 64 << 20}, LimitCase{"As", RLIMIT_AS, 1UL << 31},
        LimitCase{"Locks", RLIMIT_LOCKS, 1000}, LimitCase{"Sigpending", RLIMIT_SIGPENDING, 1000},
        LimitCase{"Msgqueue", RLIMIT_MSGQUEUE, 1 << 20}, LimitCase{"Nice", RLIMIT_NICE, 10},
        LimitCase{"Rtprio", RLIMIT_RTPRIO, 10}, LimitCase{"Rttime", RLIMIT_RTTIME, 1000000}),
    [](const ::testing::TestParamInfo<LimitCase>& p) { return std::string(p.param.name); });

TEST_F(ResourceLimitTest, SeveralTogetherAndUnlimitedAndTheLastCallForAResourceHolds) {
    if (callersHard(RLIMIT_CPU) != RLIM_INFINITY) {
        GTEST_SKIP() << "the caller's CPU time hard limit is not unlimited";
    }
    ASSERT_TRUE(mKeeper.setResourceLimit(RLIMIT_NOFILE, 16, 32));
    ASSERT_TRUE(mKeeper.setResourceLimit(RLIMIT_CPU, 5, 10));
    ASSERT_TRUE(mKeeper.setResourceLimit(RLIMIT_CPU, RLIM_INFINITY, RLIM_INFINITY));
    ASSERT_TRUE(mKeeper.setResourceLimit(RLIMIT_CORE, 0, 0));
    // The other settings leave them as they are.
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    mKeeper.setDefaultSignals(&pipeOnly);
    mKeeper.setNewSession(true);
    mKeeper.setUmask(022);
    const LimitTable callersBefore = ownLimits();

    const wktest::LaunchOutcome outcome = launchLimitReport();
    ASSERT_EQ(outcome.status, 0);
    LimitTable expected = callersBefore;
    expected[RLIMIT_NOFILE] = {"16", "32"};
    expected[RLIMIT_CPU] = {"unlimited", "unlimited"};
    expected[RLIMIT_CORE] = {"0", "0"};
    EXPECT_EQ(parseLimits(outcome.report), expected);
}

TEST_F(ResourceLimitTest, AnUnknownResourceIsRefusedAtTheCallAndChangesNothing) {
    for (int resource : {-1, kResources, 1000}) {
        mLog.clear();
        EXPECT_FALSE(mKeeper.setResourceLimit(resource, 1, 1));
        EXPECT_THAT(mLog.texts(),
                    Contains("Invalid attempt to limit an unknown resource (resource=" +
                             std::to_string(resource) + ")"));
    }
    const LimitTable callers = ownLimits();
    const wktest::LaunchOutcome outcome = launchLimitReport();
    ASSERT_EQ(outcome.status, 0);
    EXPECT_EQ(parseLimits(outcome.report), callers);
}

// What the kernel refuses, whatever the caller's privileges: the child ends
// with status 1 after the FATAL line naming the resource, its program never
// run, and the limits set before it change nothing of the caller's.
struct RefusedCase {
    const char* name;
    int resource;
    bool aboveNrOpen;  // hard = fs.nr_open + 1, soft = hard
    rlim_t soft;
    rlim_t hard;
    int error;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedLimitTest : public ResourceLimitTest,
                         public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedLimitTest, EndsTheChildWithStatusOneAfterItsFatalLine) {
    const RefusedCase& c = GetParam();
    rlim_t soft = c.soft;
    rlim_t hard = c.hard;
    if (c.aboveNrOpen) {
        std::ifstream nrOpen("/proc/sys/fs/nr_open");
        unsigned long most = 0;
        ASSERT_TRUE(static_cast<bool>(nrOpen >> most));
        soft = hard = static_cast<rlim_t>(most + 1);
    }
    const LimitTable callersBefore = ownLimits();
    ASSERT_TRUE(mKeeper.setResourceLimit(RLIMIT_CORE, 0, 0));
    ASSERT_TRUE(mKeeper.setResourceLimit(c.resource, soft, hard));

    const wktest::LaunchOutcome outcome = launchLimitReport();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.report, IsEmpty());
    EXPECT_THAT(mLog.texts(), Contains("prlimit64(resource=" + std::to_string(c.resource) +
                                       ") failed; errno=" + std::to_string(c.error)));
    EXPECT_EQ(ownLimits(), callersBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Refused, RefusedLimitTest,
    ::testing::Values(RefusedCase{"SoftAboveHard", RLIMIT_NOFILE, false, 64, 32, EINVAL},
                      RefusedCase{"UnlimitedSoftAboveAFiniteHard", RLIMIT_CPU, false, RLIM_INFINITY,
                                  10, EINVAL},
                      RefusedCase{"DescriptorsAboveNrOpen", RLIMIT_NOFILE, true, 0, 0, EPERM}),
    [](const ::testing::TestParamInfo<RefusedCase>& p) { return std::string(p.param.name); });

}  // namespace
