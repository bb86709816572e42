// Real kernel failures for the launched child, which makes its system calls
// itself (no C library function to interpose): a seccomp filter on one thread
// of the test, inherited by what that thread launches.
#ifndef WARDKEEP_TESTS_SUPPORT_SYSCALLFILTER_H
#define WARDKEEP_TESTS_SUPPORT_SYSCALLFILTER_H

#include <functional>
#include <vector>

namespace wktest {

struct SyscallFault {
    long number;
    int error;
    // 0: every call fails. N > 0: the first N calls (of the thread and
    // everything it starts, counted together) fail and the rest go through.
    int times = 0;
    // With argument >= 0: only calls whose argument of that index has all of
    // `bits` set and none of `absentBits` (in its low 32 bits): clone() with
    // CLONE_FILES, say, but not CLONE_THREAD.
    int argument = -1;
    unsigned int bits = 0;
    unsigned int absentBits = 0;
};

// Whether this kernel and architecture can run filteredThread().
bool syscallFiltersWork();

// Runs `body` on a new thread under a filter that makes the calls of `faults`
// fail, and joins it. The filter stays with whatever the thread started
// (children, programs, threads) until they end.
void filteredThread(const std::vector<SyscallFault>& faults, const std::function<void()>& body);

}  // namespace wktest

#endif  // WARDKEEP_TESTS_SUPPORT_SYSCALLFILTER_H
