// The launch and the parameter-string form: refusals before the clone, a
// failed clone, every failure in the child before its program runs, and
// every allocation of the argument vector and the keep list.
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "FaultTable.h"
#include "WardkeeperTestPeer.h"

using namespace NsWardkeeper;
using Peer = NsWardkeeper::WardkeeperTestPeer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace wkrel {
namespace {

// A child that fails before its program runs: status 1 and its FATAL line,
// logged by the child or for it, and nothing else.
void expectChildFailure(FaultTest& t, Wardkeeper& keeper, int fd, const std::string& fatal) {
    // The launch itself has to succeed: these failures happen in the child and reach the caller as
    // an exit status, not as -1.
    ASSERT_NE(fd, -1);
    wktest::clearFaults();
    EXPECT_EQ(keeper.waitChildExitStatus(), 1);
    // The FATAL line may come from either process, so both logs are joined before the comparison.
    // Exactly one line may result: the same failure logged by both would fail the check.
    std::vector<std::string> problems = t.childProblems();
    for (const std::string& text : t.problems()) {
        problems.push_back(text);
    }
    EXPECT_THAT(problems, ElementsAre(fatal));
}

// The parameter-string form refused before any clone: `messages` are its
// errors, in order, and nothing stays allocated (LeakSanitizer).
FaultRow argvFailure(const char* name, const char* function, int nth,
                     std::vector<std::string> messages) {
    return {
        name, [=](FaultTest& t) {
            Wardkeeper keeper;
            wktest::HelperCommand cmd("exit", {"0"});
            // A copy, because variables captured by value are const in this lambda and the number
            // may have to be shifted.
            int at = nth;
            if (strcmp(function, "malloc") == 0) {
                // The copy of the parameters may itself call malloc.
                wktest::clearFaults();
                // Measures how many malloc calls one strdup makes here. If it makes one, `at` goes
                // from 1 to 2 and the fault lands on the argument array instead of inside the
                // parameter copy; if none are counted, it stays 1.
                free(strdup("x"));
                at += wktest::callCount("malloc");
                // Resets the counter, or the trial copy would be counted along with the real
                // calls.
                wktest::clearFaults();
            }
            wktest::injectFault(function, ENOMEM, at);
            // The spaces at both ends and the double one must not yield empty tokens. The strdup
            // calls run in the order whole string, "argv0", "first", "second", which is why
            // SecondTokenCopy asks for the fourth.
            EXPECT_EQ(
                keeper.createChild(cmd.file(), "argv0", " first second  third ", nullptr, nullptr),
                -1);
            EXPECT_EQ(wktest::callCount("clone"), 0);
            // Clears the fault so that it cannot touch the second launch below.
            wktest::clearFaults();
            EXPECT_EQ(Peer::childPid(keeper), -1);
            EXPECT_THAT(t.problems(), ElementsAreArray(messages));
            // Nothing was spent: the object still launches.
            ASSERT_NE(keeper.createChild(cmd.file(), "argv0", "--helper=exit 0", nullptr, nullptr),
                      -1);
            EXPECT_EQ(keeper.waitChildExitStatus(), 0);
        }};
}

// Separate from the other fixtures, so that only this file's kRows are run by the test below.
class LaunchFaults : public FaultTest {};

TEST_P(LaunchFaults, ResultAndMessagesThenNothingLeftOver) {
    runRow();
}

const FaultRow kRows[] = {
    {"ReuseRefusedWithoutLaunching",
     [](FaultTest& t) {
         Wardkeeper keeper;
         ASSERT_NE(launchHelper(keeper, "exit", {"0"}), -1);
         EXPECT_EQ(keeper.waitChildExitStatus(), 0);
         // Sets the clone count back to zero after the first, successful launch, so the check
         // below covers the two refused ones alone.
         wktest::clearFaults();
         EXPECT_EQ(launchHelper(keeper, "exit", {"0"}), -1);
         wktest::HelperCommand cmd("exit", {"0"});
         // The parameter-string form must refuse too, with the same message, although the first
         // child has already ended and been waited for.
         EXPECT_EQ(keeper.createChild(cmd.file(), "argv0", "a b", nullptr, nullptr), -1);
         EXPECT_EQ(wktest::callCount("clone"), 0);
         EXPECT_THAT(t.problems(), ElementsAre(kReuse, kReuse));
     }},
    {"CloneFails",
     [](FaultTest& t) {
         Wardkeeper keeper;
         // EAGAIN is the errno=11 of the message, which says fork() although the call that fails
         // is clone.
         wktest::injectFault("clone", EAGAIN);
         EXPECT_EQ(launchHelper(keeper, "exit", {"0"}), -1);
         EXPECT_EQ(Peer::childPid(keeper), -1);
         EXPECT_EQ(Peer::userFromReaperFd(keeper), -1);
         EXPECT_THAT(t.problems(), ElementsAre("fork() failed; errno=11"));
         // The object is unchanged and launches again.
         ASSERT_NE(launchHelper(keeper, "exit", {"2"}), -1);
         EXPECT_EQ(keeper.waitChildExitStatus(), 2);
     }},
    {"DupToEndsBeforeDupFrom",
     [](FaultTest& t) {
         Wardkeeper keeper;
         wktest::Pipe a;
         wktest::Pipe b;
         wktest::HelperCommand cmd("exit", {"0"});
         // Index 0 pairs a descriptor with 0; at index 1 this list still has an entry while `to`
         // holds its closing -1, hence the [1] in the message.
         const int from[] = {a.read.get(), b.read.get(), -1};
         const int to[] = {0, -1};
         const int fd = keeper.createChild(cmd.file(), cmd.argv(), from, to);
         expectChildFailure(t, keeper, fd, "dupFrom[1] does not match dupTo[1]");
     }},
    {"SourceNotOpen",
     [](FaultTest& t) {
         Wardkeeper keeper;
         wktest::HelperCommand cmd("exit", {"0"});
         const int from[] = {900, -1};
         const int to[] = {3, -1};
         // Makes sure that 900 is really closed; were it open, dup2() would succeed and the helper
         // would exit with 0.
         ASSERT_EQ(fcntl(900, F_GETFD), -1);
         const int fd = keeper.createChild(cmd.file(), cmd.argv(), from, to);
         expectChildFailure(t, keeper, fd, "dup2() failed; errno=9");
     }},
    {"ProgramNotExecutable",
     [](FaultTest& t) {
         char path[] = "/tmp/wardkeep-not-executable-XXXXXX";
         // mkstemp() creates the file without any execute permission, so the exec is refused with
         // EACCES (13).
         const int file = mkstemp(path);
         ASSERT_NE(file, -1);
         close(file);
         Wardkeeper keeper;
         char* const argv[] = {path, nullptr};
         const int fd = keeper.createChild(path, argv, nullptr, nullptr);
         // Relies on the exec attempt being over when createChild() returns. Were the file removed
         // earlier, the error would be ENOENT (2), as in the next row.
         unlink(path);
         expectChildFailure(t, keeper, fd, "execvp() failed; errno=13");
     }},
    {"ProgramNotFound",
     [](FaultTest& t) {
         Wardkeeper keeper;
         char* const argv[] = {const_cast<char*>("absent"), nullptr};
         const int fd = keeper.createChild("/nonexistent/wardkeep-absent", argv, nullptr, nullptr);
         expectChildFailure(t, keeper, fd, "execvp() failed; errno=2");
     }},
    {"KeepListCannotBeAllocated",
     [](FaultTest& t) {
         Wardkeeper keeper;
         std::vector<int> keep;
         // Numbers 0 to 99 and the closing -1 make a list of 101 entries. They need not be open,
         // since the launch is refused before any clone.
         for (int fd = 0; fd < 100; ++fd) {
             keep.push_back(fd);
         }
         keep.push_back(-1);
         wktest::HelperCommand cmd("exit", {"0"});
         // Fetched before the fault is armed, so that any allocation made here cannot use it up.
         char* const* argv = cmd.argv();
         // Only the ERROR gets through, so that the first malloc is the list's.
         Utils::mMinLogPri.store(LOG_PRI_ERROR);
         wktest::injectFault("malloc", ENOMEM);
         EXPECT_EQ(keeper.createChild(cmd.file(), argv, nullptr, keep.data()), -1);
         EXPECT_EQ(wktest::callCount("clone"), 0);
         // Disarmed before the checks, which may allocate themselves.
         wktest::clearFaults();
         EXPECT_EQ(Peer::childPid(keeper), -1);
         EXPECT_THAT(t.problems(), ElementsAre("malloc() failed"));
     }},
    argvFailure("ParamsCopy", "strdup", 1, {"strdup() failed; errno=12", "buildArgv() failed"}),
    argvFailure("ArgvArray", "malloc", 1, {"malloc() failed", "buildArgv() failed"}),
    argvFailure("Argv0Copy", "strdup", 2, {"strdup() failed", "buildArgv() failed"}),
    argvFailure("SecondTokenCopy", "strdup", 4,
                {"strdup() failed; errno=12", "strdup() failed", "buildArgv() failed"}),
};

// A row appears as, for example,
// Launch/LaunchFaults.ResultAndMessagesThenNothingLeftOver/CloneFails, which can be given to a
// test filter to run it alone.
INSTANTIATE_TEST_SUITE_P(Launch, LaunchFaults, ::testing::ValuesIn(kRows), rowName);

}  // namespace
}  // namespace wkrel
