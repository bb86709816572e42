// Base fixture: the library's process-wide log settings back at their load
// values, and every message captured.
#ifndef WARDKEEP_TESTS_SUPPORT_LIBRARYTEST_H
#define WARDKEEP_TESTS_SUPPORT_LIBRARYTEST_H

#include <gtest/gtest.h>

#include "Faults.h"
#include "LogCapture.h"
#include "Wardkeeper.h"

namespace wktest {

class LibraryTest : public ::testing::Test {
  protected:
    LibraryTest() { resetLogSettings(); }
    ~LibraryTest() override {
        clearFaults();
        resetLogSettings();
    }

    static void resetLogSettings() {
        NsWardkeeper::Utils::mMinLogPri.store(NsWardkeeper::LOG_PRI_INFO);
        NsWardkeeper::Utils::mLogTag.store("Wardkeeper");
    }

    LogCapture mLog;
};

}  // namespace wktest

#endif  // WARDKEEP_TESTS_SUPPORT_LIBRARYTEST_H
