// Foundations: the list's refusals and fatal misuse, the log gate's exit after
// FATAL, and the standard-error formatter when the time or the sink fails.
#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <limits>

#include "FaultTable.h"
#include "Fds.h"
#include "Stderr.h"
#include "util/List.h"

using namespace NsWardkeeper;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;

namespace wkrel {
namespace {

// Exercises the intrusive list and the log formatter with input they must refuse or survive.
// Refused list calls have to leave the list as it was and log one message each, while inserting
// relative to a node on an empty list ends the process and is therefore run in a child. The
// formatter rows replace the clock or the log sink, and capture or redirect standard error around
// the calls. Each row runs through runRow(), whose leak check also covers the nodes given to a
// list.
struct Node : ListNode {};

// What `write` puts on standard error.
std::string stderrOf(const std::function<void()>& write) {
    wktest::Pipe pipe;
    {
        // Lasts only for the inner block, so standard error is back in place before the pipe is
        // read.
        wktest::StderrRedirect redirect(pipe.write.get());
        write();
    }
    // readAll() stops at end of file, which comes only when no write end is open. Nothing reads
    // while `write` runs, so its output has to fit in the pipe.
    pipe.write.reset();
    return wktest::readAll(pipe.read.get());
}

class UtilFaults : public FaultTest {};

TEST_P(UtilFaults, ResultAndMessagesThenNothingLeftOver) {
    runRow();
}

const FaultRow kRows[] = {
    {"ListRemoveNull",
     [](FaultTest& t) {
         List list;
         // With no current node, insertAfter() on the empty list makes this node the head. The row
         // never deletes it; that is left to the list.
         Node* a = new Node;
         ASSERT_TRUE(list.insertAfter(nullptr, a));
         list.remove(nullptr);
         EXPECT_EQ(list.mCount, 1u);
         EXPECT_EQ(list.mHead, a);
         EXPECT_THAT(t.problems(), ElementsAre("remove: node is NULL!"));
     }},
    {"ListRemoveAndDeleteNull",
     [](FaultTest& t) {
         List list;
         list.removeAndDelete(nullptr);
         EXPECT_EQ(list.mCount, 0u);
         EXPECT_EQ(list.mHead, nullptr);
         EXPECT_THAT(t.problems(), ElementsAre("removeAndDelete: node is NULL!"));
     }},
    {"ListInsertNull",
     [](FaultTest& t) {
         List list;
         Node* a = new Node;
         ASSERT_TRUE(list.insertAfter(nullptr, a));
         // Tried both with and without a current node. The checks below make sure that neither
         // call changed the count, the head or the links of the node already there.
         EXPECT_FALSE(list.insertBefore(a, nullptr));
         EXPECT_FALSE(list.insertAfter(nullptr, nullptr));
         EXPECT_EQ(list.mCount, 1u);
         EXPECT_EQ(list.mHead, a);
         EXPECT_EQ(a->mPrev, nullptr);
         EXPECT_EQ(a->mNext, nullptr);
         EXPECT_THAT(t.problems(), ElementsAre("insertBefore: newNode is NULL!",
                                               "insertAfter: newNode is NULL!"));
     }},
    {"ListInsertAfterOnEmptyIsFatal",
     [](FaultTest&) {
         // Static nodes, because exit() does not run the destructors of locals such as the list,
         // and heap nodes would stay behind in the child. The reference node is in no list.
         static Node reference;
         static Node added;
         EXPECT_EXIT(
             {
                 logToStderr();
                 List list;
                 list.insertAfter(&reference, &added);
             },
             ExitedWithCode(1),
             "LOGGED prio=6 tag=Wardkeeper text=insertAfter: Can't insert relative to currNode on "
             "empty list");
     }},
    {"ListInsertBeforeOnEmptyIsFatal",
     [](FaultTest&) {
         static Node reference;
         static Node added;
         EXPECT_EXIT(
             {
                 logToStderr();
                 List list;
                 list.insertBefore(&reference, &added);
             },
             ExitedWithCode(1), "LOGGED prio=6 tag=Wardkeeper text=insertBefore: ");
     }},
    {"FatalBehindAClosedGateStillExits",
     [](FaultTest&) {
         // With the threshold at 6, the text that the two rows above expect at prio=6 is held
         // back, yet the process must still exit with 1. The pattern accepts only the end or a
         // dash after MARK.
         static Node reference;
         static Node added;
         // Nothing but the marker may reach standard error (LeakSanitizer may
         // list the suppressions it used after it).
         EXPECT_EXIT(
             {
                 logToStderr();
                 Utils::mMinLogPri.store(static_cast<LOG_PRI_T>(6));
                 fputs("MARK", stderr);
                 List list;
                 list.insertAfter(&reference, &added);
             },
             ExitedWithCode(1), "^MARK($|-)");
     }},
    {"LogPrintfWithoutLocalTimeWritesNothing",
     [](FaultTest&) {
         // A 64-bit time_t reaches beyond what a broken-down year can hold;
         // every 32-bit one converts.
         const time_t latest = std::numeric_limits<time_t>::max();
         struct tm broken;
         // Where time_t is too narrow to go out of range the conversion succeeds, and this half of
         // the row is skipped.
         if (localtime_r(&latest, &broken) == nullptr) {
             const struct timeval unconvertible = {latest, 7000};
             wktest::setFakeTime(&unconvertible);
             EXPECT_EQ(stderrOf([] { Utils::logPrintf("tag", "lost %d", 1); }), "");
         }
         // Second 0 converts everywhere. Only the end of the line is compared, since the stamp
         // before it depends on the time zone, the process and the thread.
         const struct timeval convertible = {0, 7000};
         wktest::setFakeTime(&convertible);
         EXPECT_THAT(stderrOf([] { Utils::logPrintf("tag", "kept %d", 2); }),
                     ::testing::EndsWith(" | kept 2\n"));
         // Goes back to the real clock, so that later rows do not run on the fake one.
         wktest::setFakeTime(nullptr);
     }},
    {"BrokenLogSinkChangesNoResult",
     [](FaultTest&) {
         // liblog's own standard-error logger, writing into a pipe nobody
         // reads: every line fails with EPIPE (SIGPIPE is ignored from here).
         Wardkeeper keeper;
         __android_log_set_logger(__android_log_stderr_logger);
         // Lets the least important messages through too, so that as many writes as possible meet
         // the broken pipe.
         Utils::mMinLogPri.store(LOG_PRI_VERBOSE);
         wktest::Pipe pipe;
         // With the read end closed first, every later write to the pipe fails.
         pipe.read.reset();
         bool slept;
         int fd;
         int status;
         {
             wktest::StderrRedirect redirect(pipe.write.get());
             // One nanosecond past the valid range: the call must return false even though its
             // error message cannot be written. The three results are checked after standard error
             // has been restored.
             slept = Wardkeeper::nSleep({0, 1000000000});
             fd = launchHelper(keeper, "exit", {"6"});
             status = keeper.waitChildExitStatus();
         }
         EXPECT_FALSE(slept);
         EXPECT_NE(fd, -1);
         EXPECT_EQ(status, 6);
     }},
};

INSTANTIATE_TEST_SUITE_P(Util, UtilFaults, ::testing::ValuesIn(kRows), rowName);

}  // namespace
}  // namespace wkrel
