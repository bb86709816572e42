// liblog for the tools, loaded on the first message instead of at start. A
// run that logs nothing, as most do, then loads neither liblog nor the shared
// C++ runtime that Debian's liblog needs, whose relocations are most of what
// a start would cost. The first message, from any thread, loads it; from
// then on every call is liblog's own. Where it cannot be loaded, each
// message is written to standard error as "TAG: TEXT".
#include <android/log.h>
#include <dlfcn.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <atomic>

#ifndef WARDKEEP_LIBLOG_PATH
#error "WARDKEEP_LIBLOG_PATH must name liblog's shared object"
#endif

namespace {

using VprintFunction = int (*)(int, const char*, const char*, va_list);
using SetMinimumFunction = int32_t (*)(int32_t);

constexpr int32_t kNoneSet = -1;

// The threshold asked for so far, for a liblog loaded later; and liblog's own
// setter once it is loaded. Set and load may race on two threads: each side
// writes its own and then reads the other's, so at least one of them hands
// the threshold to liblog.
std::atomic<int32_t> gMinimumPriority{kNoneSet};
std::atomic<SetMinimumFunction> gLoadedSetMinimum{nullptr};

VprintFunction loadedVprint() {
    static const VprintFunction vprint = [] {
        void* liblog = dlopen(WARDKEEP_LIBLOG_PATH, RTLD_NOW | RTLD_LOCAL);
        if (liblog == nullptr) {
            return static_cast<VprintFunction>(nullptr);
        }
        const auto setMinimum = reinterpret_cast<SetMinimumFunction>(
            dlsym(liblog, "__android_log_set_minimum_priority"));
        if (setMinimum != nullptr) {
            gLoadedSetMinimum.store(setMinimum);
            const int32_t priority = gMinimumPriority.load();
            if (priority != kNoneSet) {
                setMinimum(priority);
            }
        }
        return reinterpret_cast<VprintFunction>(dlsym(liblog, "__android_log_vprint"));
    }();
    return vprint;
}

}  // namespace

extern "C" int __android_log_print(int priority, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = 1;
    const VprintFunction vprint = loadedVprint();
    if (vprint != nullptr) {
        result = vprint(priority, tag, format, args);
    } else {
        fprintf(stderr, "%s: ", tag != nullptr ? tag : "");
        vfprintf(stderr, format, args);
        fputc('\n', stderr);
    }
    va_end(args);
    return result;
}

extern "C" int32_t __android_log_set_minimum_priority(int32_t priority) {
    const int32_t previous = gMinimumPriority.exchange(priority);
    const SetMinimumFunction setMinimum = gLoadedSetMinimum.load();
    if (setMinimum != nullptr) {
        return setMinimum(priority);
    }
    return previous != kNoneSet ? previous : static_cast<int32_t>(ANDROID_LOG_DEFAULT);
}
