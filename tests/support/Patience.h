// How long a test waits for what should happen within a few seconds: reached
// only when something is wrong, so generous (sanitizer builds, loaded hosts).
#ifndef WARDKEEP_TESTS_SUPPORT_PATIENCE_H
#define WARDKEEP_TESTS_SUPPORT_PATIENCE_H

#include <chrono>
#include <functional>
#include <thread>

namespace wktest {

constexpr std::chrono::milliseconds kPatience{30000};

// Looks at `done` every 2 ms until it holds (true) or `timeout` has passed
// (false): for what no descriptor tells of, such as a thread's end or a
// descriptor another thread closes.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace wktest

#endif  // WARDKEEP_TESTS_SUPPORT_PATIENCE_H
