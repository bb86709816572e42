// The library's one logging path: the gate, the Android priority, errno kept.
#ifndef WARDKEEP_SRC_UTIL_LOG_H
#define WARDKEEP_SRC_UTIL_LOG_H

#include <android/log.h>
#include <errno.h>
#include <stdlib.h>

#include "Wardkeeper.h"
#include "util/FittedText.h"

namespace NsWardkeeper {
namespace detail {

// FATAL goes out at the error priority, not ANDROID_LOG_FATAL.
constexpr int androidPriority(int level) {
    return level >= LOG_PRI_FATAL ? ANDROID_LOG_ERROR : level + ANDROID_LOG_VERBOSE;
}

inline bool logGateOpen(int level) {
    return static_cast<int>(Utils::mMinLogPri.load(std::memory_order_relaxed)) <= level;
}

// Keeps errno across the log call, so code after a message still sees the
// errno of the call that failed.
class ErrnoKeeper {
  public:
    ErrnoKeeper() : mSaved(errno) {}
    ~ErrnoKeeper() { errno = mSaved; }
    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

  private:
    int mSaved;
};

}  // namespace detail
}  // namespace NsWardkeeper

#define WK_FORMAT_OF_(format, ...) format
#define WK_FORMAT_OF(...) WK_FORMAT_OF_(__VA_ARGS__, "")

// WK_LOG(level, format, args...): the arguments are evaluated only once the
// gate has let the message through. One statement. A caller's text among the
// arguments goes in as WK_FITTED(text), so that the line keeps its end.
#define WK_LOG(level, ...)                                                                      \
    do {                                                                                        \
        if (::NsWardkeeper::detail::logGateOpen(level)) {                                       \
            ::NsWardkeeper::detail::ErrnoKeeper wkErrnoKeeper_;                                 \
            [[maybe_unused]] constexpr size_t wkTextRoom_ =                                     \
                ::NsWardkeeper::detail::textRoomIn(WK_FORMAT_OF(__VA_ARGS__));                  \
            __android_log_print(::NsWardkeeper::detail::androidPriority(level),                 \
                                ::NsWardkeeper::Utils::mLogTag.load(std::memory_order_relaxed), \
                                __VA_ARGS__);                                                   \
        }                                                                                       \
    } while (0)

// The message's one caller's text (its %s), shortened in the middle where the
// whole line would not fit otherwise. Only among WK_LOG's arguments.
#define WK_FITTED(text) ::NsWardkeeper::detail::FittedText((text), wkTextRoom_).get()

#define WK_VERBOSE(...) WK_LOG(::NsWardkeeper::LOG_PRI_VERBOSE, __VA_ARGS__)
#define WK_DEBUG(...) WK_LOG(::NsWardkeeper::LOG_PRI_DEBUG, __VA_ARGS__)
#define WK_INFO(...) WK_LOG(::NsWardkeeper::LOG_PRI_INFO, __VA_ARGS__)
#define WK_WARN(...) WK_LOG(::NsWardkeeper::LOG_PRI_WARN, __VA_ARGS__)
#define WK_ERROR(...) WK_LOG(::NsWardkeeper::LOG_PRI_ERROR, __VA_ARGS__)

// Logs (if the gate lets it through) and ends the process with exit(1), even
// when the message is suppressed.
#define WK_FATAL(...)                                       \
    do {                                                    \
        WK_LOG(::NsWardkeeper::LOG_PRI_FATAL, __VA_ARGS__); \
        ::exit(1);                                          \
    } while (0)

#endif  // WARDKEEP_SRC_UTIL_LOG_H
