// What every fault, stress and timing test checks once the library has done
// its work: no thread, descriptor, child or allocation left over.
#ifndef WARDKEEP_TESTS_FAULTS_RELIABILITY_H
#define WARDKEEP_TESTS_FAULTS_RELIABILITY_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "Fds.h"
#include "Helpers.h"
#include "Patience.h"
#include "Threads.h"

namespace wkrel {

using wktest::kPatience;

// Threads of this process, from /proc/self/task.
using wktest::threadCount;
using wktest::waitForThreadCount;
using wktest::warmThreads;

// Processes whose parent is this process, zombies included.
std::vector<pid_t> childrenOfThisProcess();

// Under LeakSanitizer: a leak check now, true when nothing is leaked. True
// without LeakSanitizer.
bool noLeaks();
// Whether this build runs under a sanitizer that slows everything down.
bool underSanitizer();
bool underThreadSanitizer();

using wktest::exitStatusOf;
using wktest::readLine;
using wktest::waitReadable;

// What the process holds when a check starts: its descriptors, threads and
// children. expectBack() waits until the threads are back to the baseline and
// then checks that descriptors and children are too, and that nothing leaked.
class Baseline {
  public:
    Baseline();
    void expectBack() const;
    const std::vector<int>& fds() const { return mFds; }
    int threads() const { return mThreads; }

  private:
    std::vector<int> mFds;
    int mThreads;
};

}  // namespace wkrel

#endif  // WARDKEEP_TESTS_FAULTS_RELIABILITY_H
