#include "FaultTable.h"

#include <android/log.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "Fds.h"

using namespace NsWardkeeper;

// wait_eof CODE: waits for end of file on descriptor 3, then exits with CODE.
WK_TEST_HELPER(wait_eof) {
    char byte;
    // Only a return of 0, end of file, ends the loop; bytes that arrive are dropped.
    while (read(3, &byte, 1) != 0) {
    }
    return argc > 0 ? atoi(argv[0]) : 0;
}

// ignore_term_ready: ignores SIGTERM and SIGQUIT, says "ready" on descriptor
// 3, then waits to be killed.
WK_TEST_HELPER(ignore_term_ready) {
    // Both signals are ignored before "ready" is written, so a reader of that line can signal at
    // once.
    signal(SIGTERM, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    if (write(3, "ready\n", 6) != 6) {
        return 2;
    }
    for (;;) {
        pause();
    }
}

namespace wkrel {

// The entry with a null name ends the list.
const KILL_PROFILE_T kTermThenKill[] = {
    {"SOFT", SIGTERM, {30, 0}}, {"FINAL", SIGKILL, {0, 50000000}}, {nullptr, 0, {0, 0}}};

namespace {

std::vector<std::string> atLeastWarn(const std::vector<wktest::LogRecord>& records) {
    std::vector<std::string> texts;
    for (const wktest::LogRecord& record : records) {
        if (record.priority >= ANDROID_LOG_WARN) {
            texts.push_back(record.text);
        }
    }
    return texts;
}

}  // namespace

std::vector<std::string> FaultTest::problems() const {
    return atLeastWarn(mLog.records());
}

std::vector<std::string> FaultTest::childProblems() const {
    return atLeastWarn(mLog.childRecords());
}

void FaultTest::SetUp() {
    wktest::clearFaults();
    // Comes before the baseline, so threads it leaves running are counted there.
    warmThreads();
    mBaseline = std::make_unique<Baseline>();
}

void FaultTest::settle() const {
    // A Killer's or Reaper's thread, and the descriptors it closes as it
    // ends, go a moment after its work is seen done.
    if (!wktest::waitUntil([&] {
            return threadCount() <= mBaseline->threads() && wktest::openFds() == mBaseline->fds();
        })) {
        ADD_FAILURE() << "the library's threads or descriptors are still there";
    }
}

void FaultTest::settleThreads() const {
    EXPECT_TRUE(waitForThreadCount(mBaseline->threads()));
}

void FaultTest::runRow() {
    GetParam().run(*this);
    // Faults still armed must not hit the calls that expectBack() makes.
    wktest::clearFaults();
    mBaseline->expectBack();
}

}  // namespace wkrel
