// One table of fault rows per subsystem. A row injects its faults, drives the
// library and checks what the caller gets back and the messages logged; the
// fixture then checks that every thread, descriptor, child and allocation is
// gone.
#ifndef WARDKEEP_TESTS_FAULTS_FAULTTABLE_H
#define WARDKEEP_TESTS_FAULTS_FAULTTABLE_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Faults.h"
#include "Helpers.h"
#include "LaunchHelper.h"
#include "LibraryTest.h"
#include "LogLines.h"
#include "Pipe.h"
#include "Reliability.h"
#include "Stderr.h"
#include "Wardkeeper.h"

namespace wkrel {

class FaultTest;

struct FaultRow {
    const char* name;
    std::function<void(FaultTest&)> run;
};

inline void PrintTo(const FaultRow& row, std::ostream* os) {
    *os << row.name;
}

inline std::string rowName(const ::testing::TestParamInfo<FaultRow>& info) {
    return info.param.name;
}

class FaultTest : public wktest::LibraryTest, public ::testing::WithParamInterface<FaultRow> {
  public:
    wktest::LogCapture& log() { return mLog; }
    // Messages at WARN and above, in order: of this process, and of the
    // processes it forked (a launched child's are logged by its caller).
    std::vector<std::string> problems() const;
    std::vector<std::string> childProblems() const;
    // Waits until the library's threads and descriptors of this row are gone
    // (call it once the row's supervisors are destroyed).
    void settle() const;
    // Waits until only the threads of the start are left.
    void settleThreads() const;

  protected:
    void SetUp() override;
    void runRow();

    std::unique_ptr<Baseline> mBaseline;
};

using wktest::launchHelper;

using wktest::logToStderr;

// The ERROR of a second launch on one supervisor.
constexpr char kReuse[] = "Invalid attempt to reuse Wardkeeper on another child";

// Kill profiles for children that die of SIGTERM. The Killer ends at the
// reaping, so the SIGTERM step is long: a loaded host may take a while to end
// the child, and the SIGKILL must not come first.
extern const NsWardkeeper::KILL_PROFILE_T kTermThenKill[];

using wktest::str;
using wktest::teardownKill;

}  // namespace wkrel

#endif  // WARDKEEP_TESTS_FAULTS_FAULTTABLE_H
