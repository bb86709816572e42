// Repeating a call that an interruption by a signal handler cut short.
#ifndef WARDKEEP_SRC_UTIL_RETRYONEINTR_H
#define WARDKEEP_SRC_UTIL_RETRYONEINTR_H

#include <errno.h>

namespace NsWardkeeper {

// Calls `call` until it does not fail with EINTR (-1 with errno EINTR) and
// returns what it returned last, errno as that call left it. `onRetry` runs
// before each repeat, to log it. Never for close(): on Linux the descriptor
// is gone even when close reports EINTR, and a repeat could close a number
// that another thread has been given since.
template <typename Call, typename OnRetry>
auto retryOnEintr(Call call, OnRetry onRetry) -> decltype(call()) {
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR) {
            return result;
        }
        onRetry();
    }
}

template <typename Call>
auto retryOnEintr(Call call) -> decltype(call()) {
    return retryOnEintr(call, [] {});
}

}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_UTIL_RETRYONEINTR_H
