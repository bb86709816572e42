// Why a child's program never ran, as getLaunchFailure() tells it: one row
// per step of the launch that can end the child, each with the FATAL line
// logged and left out, against a program that exits with 1 itself.
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "Helpers.h"
#include "LaunchSupport.h"
#include "LibraryTest.h"
#include "SyscallFilter.h"
#include "Wardkeeper.h"
#include "util/UniqueFd.h"

using namespace NsWardkeeper;
using ::testing::Contains;
using ::testing::Not;

namespace {

// What a row launches: the file, in the scratch directory where it says '@',
// and the lists; null file: the helper exiting with 1.
struct LaunchRequest {
    std::string file;
    std::vector<int> dupFrom;
    // The lists are held without their end marker; the test appends the -1 through fdList(). Left
    // as they are, they launch with {-1} and {0, 1, 2, -1}.
    std::vector<int> dupTo = {0, 1, 2};
    bool newProcessGroup = false;
    bool newSession = false;
    struct Limit {
        int resource;
        rlim_t soft;
        rlim_t hard;
    };
    std::vector<Limit> limits;
    std::string workingDirectory;  // '@' is the scratch directory; empty: none
    std::vector<wktest::SyscallFault> faults;
    std::shared_ptr<NsWardkeeper::UniqueFd> heldOpen;  // kept until the row ends
};

struct FailureCase {
    const char* name;
    // Prepares the scratch directory (at `root`) and says what to launch.
    std::function<LaunchRequest(const wktest::ScratchDirectory& root)> prepare;
    // A failure inside the child is told apart from the program's own exit by this step, since the
    // exit status is 1 in every row.
    LAUNCH_STEP_T step;
    int error;
    const char* fatal;  // '@' is the scratch directory; null: none
};

// Found by googletest through the argument's namespace, so that a failing row is printed by its
// name and not as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class LaunchFailureTest : public wktest::LibraryTest,
                          public ::testing::WithParamInterface<std::tuple<FailureCase, bool>> {
  protected:
    wktest::ScratchDirectory mScratch{"wardkeep-launch-failure"};
};

// Each row runs the same way: prepare the directory, configure the keeper, launch, read the
// failure at once, and only then wait for the status. Reading before the wait shows that the
// reason is already known when createChild() returns.
TEST_P(LaunchFailureTest, KnownWhenCreateChildReturnsAndTheStatusIsStillOne) {
    const FailureCase& c = std::get<0>(GetParam());
    const bool logged = std::get<1>(GetParam());
    // With an empty path "@/busy" would expand to "/busy", and the rows would write at the root of
    // the file system.
    ASSERT_FALSE(mScratch.path().empty());
    const LaunchRequest request = c.prepare(mScratch);
    wktest::HelperCommand exitOne("exit", {"1"});
    // The helper's argument list is passed in either case; only the file differs. A program that
    // is expected not to start never gets to see it.
    const std::string file = request.file.empty() ? exitOne.file() : mScratch.expand(request.file);
    const std::string directory = mScratch.expand(request.workingDirectory);
    const std::vector<int> from = wktest::fdList(request.dupFrom);
    const std::vector<int> to = wktest::fdList(request.dupTo);

    Wardkeeper keeper;
    keeper.setLaunchFailureLogged(logged);
    keeper.setNewProcessGroup(request.newProcessGroup);
    keeper.setNewSession(request.newSession);
    for (const LaunchRequest::Limit& limit : request.limits) {
        // The setter has to accept even a soft limit above the hard one: the row with 64 and 32
        // expects the refusal from the child, not from here.
        ASSERT_TRUE(keeper.setResourceLimit(limit.resource, limit.soft, limit.hard));
    }
    if (!directory.empty()) {
        keeper.setWorkingDirectory(directory.c_str());
    }
    int fd = -2;
    // No row expects an error of -1, so a launch that did not run cannot pass for one of them.
    LAUNCH_FAILURE_T failure = {LAUNCH_STEP_NONE, -1};
    const auto launch = [&] {
        fd = keeper.createChild(file.c_str(), exitOne.argv(), from.data(), to.data());
        failure = keeper.getLaunchFailure();
    };
    if (request.faults.empty()) {
        launch();
    } else {
        ASSERT_TRUE(wktest::syscallFiltersWork());
        // The results come back through the captured references, so the checks and the wait below
        // stay outside the filtered call.
        wktest::filteredThread(request.faults, launch);
    }
    // A child that ends before its program runs still counts as created: createChild() gives a
    // descriptor, and the reason is found only through getLaunchFailure().
    ASSERT_NE(fd, -1);
    EXPECT_EQ(failure.step, c.step);
    EXPECT_EQ(failure.error, c.error) << strerror(failure.error);
    EXPECT_EQ(keeper.waitChildExitStatus(), 1);
    // The status changes nothing of it.
    EXPECT_EQ(keeper.getLaunchFailure().step, c.step);

    const std::string created = "childPid=" + std::to_string(keeper.getChildPid()) + " created";
    EXPECT_THAT(mLog.texts(), Contains(created));
    if (c.fatal != nullptr) {
        // The expected line is expanded like the paths: "chdir(@/missing)" becomes "chdir(" with
        // the real scratch path and "/missing)".
        const std::string fatal = mScratch.expand(c.fatal);
        if (logged) {
            EXPECT_THAT(mLog.texts(), Contains(fatal));
        } else {
            EXPECT_THAT(mLog.texts(), Not(Contains(fatal)));
        }
    }
}

LaunchRequest program(const std::string& file) {
    LaunchRequest request;
    request.file = file;
    return request;
}

// A script whose "#!" line names `interpreter`.
LaunchRequest script(const wktest::ScratchDirectory& root, const std::string& interpreter) {
    // The script itself is executable, so an exec error can only come from its interpreter. Were
    // it to run after all, it would exit with 0 and fail the check for status 1.
    EXPECT_TRUE(root.writeFile("script", "#!" + root.expand(interpreter) + "\nexit 0\n", 0755));
    return program("@/script");
}

// Not a descriptor of the test process.
constexpr int kNotOpen = 900;

const FailureCase kCases[] = {
    {"ProgramExitsWithOne", [](const wktest::ScratchDirectory&) { return LaunchRequest{}; },
     LAUNCH_STEP_NONE, 0, nullptr},
    {"ProgramNotFound", [](const wktest::ScratchDirectory&) { return program("@/absent"); },
     LAUNCH_STEP_EXEC, ENOENT, "execvp() failed; errno=2"},
    {"InterpreterNotFound",
     [](const wktest::ScratchDirectory& root) { return script(root, "@/no-interpreter"); },
     LAUNCH_STEP_EXEC, ENOENT, "execvp() failed; errno=2"},
    {"InterpreterNotExecutable",
     [](const wktest::ScratchDirectory& root) {
         // The file exists but has no execute bit, which gives EACCES (13) where a missing
         // interpreter gives ENOENT (2).
         EXPECT_TRUE(root.writeFile("interpreter", "", 0644));
         return script(root, "@/interpreter");
     },
     LAUNCH_STEP_EXEC, EACCES, "execvp() failed; errno=13"},
    {"ProgramOpenForWriting",
     [](const wktest::ScratchDirectory& root) {
         // Which the kernel refuses to execute while it is open for writing.
         EXPECT_TRUE(root.writeFile("busy", "#!/bin/sh\nexit 0\n", 0755));
         LaunchRequest request = program("@/busy");
         // writeFile() has closed its own descriptor, so this one is what keeps the file busy. It
         // travels in the request, which the test holds until after the launch.
         request.heldOpen = std::make_shared<NsWardkeeper::UniqueFd>(
             open(root.expand("@/busy").c_str(), O_WRONLY | O_CLOEXEC));
         EXPECT_TRUE(request.heldOpen->valid());
         return request;
     },
     LAUNCH_STEP_EXEC, ETXTBSY, "execvp() failed; errno=26"},
    {"DupToEndsBeforeDupFrom",
     [](const wktest::ScratchDirectory&) {
         LaunchRequest request;
         // With their ends the lists are {1, 2, -1} and {1, -1}. Index 0 pairs 1 with 1; at index
         // 1 the 2 meets the -1, hence "dupFrom[1]" in the line.
         request.dupFrom = {1, 2};
         request.dupTo = {1};
         return request;
     },
     LAUNCH_STEP_DESCRIPTOR_PAIRS, EINVAL, "dupFrom[1] does not match dupTo[1]"},
    {"SourceNotOpen",
     [](const wktest::ScratchDirectory&) {
         LaunchRequest request;
         request.dupFrom = {kNotOpen};
         request.dupTo = {3};
         return request;
     },
     LAUNCH_STEP_DUP, EBADF, "dup2() failed; errno=9"},
    {"WorkingDirectoryMissing",
     [](const wktest::ScratchDirectory&) {
         LaunchRequest request;
         request.workingDirectory = "@/missing";
         return request;
     },
     LAUNCH_STEP_WORKING_DIRECTORY, ENOENT, "chdir(@/missing) failed; errno=2"},
    {"ProcessGroupRefused",
     [](const wktest::ScratchDirectory&) {
         LaunchRequest request;
         request.newProcessGroup = true;
         // The setting alone would let the launch go on; the injected EPERM is what ends it at
         // this step.
         request.faults = {{__NR_setpgid, EPERM}};
         return request;
     },
     LAUNCH_STEP_PROCESS_GROUP, EPERM, "setpgid() failed; errno=1"},
    {"SessionRefused",
     [](const wktest::ScratchDirectory&) {
         LaunchRequest request;
         request.newSession = true;
         request.faults = {{__NR_setsid, EPERM}};
         return request;
     },
     LAUNCH_STEP_SESSION, EPERM, "setsid() failed; errno=1"},
    {"ResourceLimitRefused",
     [](const wktest::ScratchDirectory&) {
         LaunchRequest request;
         // The first limit is valid and the second has its soft value above its hard one, which
         // the kernel refuses with EINVAL. The line must therefore name resource 7, RLIMIT_NOFILE,
         // and not the limit set before it.
         request.limits = {{RLIMIT_CORE, 0, 0}, {RLIMIT_NOFILE, 64, 32}};
         return request;
     },
     LAUNCH_STEP_RESOURCE_LIMIT, EINVAL, "prlimit64(resource=7) failed; errno=22"},
    {"DescriptorTableNotMadeOwn",
     [](const wktest::ScratchDirectory&) {
         LaunchRequest request;
         // Both faults are needed. A close_range() that answers ENOSYS is not reported itself; the
         // launch goes on to unshare(), and the ENOMEM from there is what the row expects.
         request.faults = {{__NR_close_range, ENOSYS}, {__NR_unshare, ENOMEM}};
         return request;
     },
     LAUNCH_STEP_OWN_DESCRIPTORS, ENOMEM, "unshare() failed; errno=12"},
    {"DescriptorDirectoryUnreadable",
     [](const wktest::ScratchDirectory&) {
         LaunchRequest request;
         // Here unshare() is left alone, so the launch gets one step further than in the row
         // above, to opening /proc/self/fd. Counted from 0, argument 2 of openat() is its flags,
         // where O_DIRECTORY belongs.
         request.faults = {{__NR_close_range, ENOSYS}, {__NR_openat, ENOENT, 0, 2, O_DIRECTORY}};
         return request;
     },
     LAUNCH_STEP_CLOSE_DESCRIPTORS, ENOENT, "open(/proc/self/fd) failed; errno=2"},
};

// Crosses the 13 rows with both logging settings, 26 tests in all, named for example
// "ProgramNotFound_Logged". The row names must stay unique and free of spaces, or googletest
// rejects them.
INSTANTIATE_TEST_SUITE_P(Steps, LaunchFailureTest,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<FailureCase, bool>>& p) {
                             return std::string(std::get<0>(p.param).name) +
                                    (std::get<1>(p.param) ? "_Logged" : "_NotLogged");
                         });

TEST(LaunchFailure, NoneWithoutAChild) {
    Wardkeeper keeper;
    EXPECT_EQ(keeper.getLaunchFailure().step, LAUNCH_STEP_NONE);
    char* const argv[] = {const_cast<char*>("absent"), nullptr};
    // A null file is refused by createChild() itself with -1. No child exists then, so the failure
    // stays at its empty value, step none and error 0.
    EXPECT_EQ(keeper.createChild(nullptr, argv, nullptr, nullptr), -1);
    EXPECT_EQ(keeper.getLaunchFailure().step, LAUNCH_STEP_NONE);
    EXPECT_EQ(keeper.getLaunchFailure().error, 0);
}

}  // namespace
