// How long a test waits for what should happen within a few seconds: reached
// only when something is wrong, so generous (sanitizer builds, loaded hosts).
#ifndef WARDKEEP_TESTS_SUPPORT_PATIENCE_H
#define WARDKEEP_TESTS_SUPPORT_PATIENCE_H

#include <chrono>

namespace wktest {

constexpr std::chrono::milliseconds kPatience{30000};

}  // namespace wktest

#endif  // WARDKEEP_TESTS_SUPPORT_PATIENCE_H
