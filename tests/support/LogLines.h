// Lines of the library's log as the tests expect them.
#ifndef WARDKEEP_TESTS_SUPPORT_LOGLINES_H
#define WARDKEEP_TESTS_SUPPORT_LOGLINES_H

#include <sys/types.h>

#include <string>

namespace wktest {

// A number as the log writes it.
inline std::string str(long value) {
    return std::to_string(value);
}

// The Killer's teardown SIGKILL to the child.
inline std::string teardownKill(pid_t pid) {
    return "kill(childPid=" + str(pid) + ", signal=9)";
}

}  // namespace wktest

#endif  // WARDKEEP_TESTS_SUPPORT_LOGLINES_H
