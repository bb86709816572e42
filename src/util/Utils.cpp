#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "Wardkeeper.h"

namespace NsWardkeeper {

// Constant-initialised and trivially destructible: no code runs at load, and
// an exit on any thread cannot tear down what another thread still reads.
std::atomic<LOG_PRI_T> Utils::mMinLogPri{LOG_PRI_INFO};
std::atomic<const char*> Utils::mLogTag{"Wardkeeper"};

void Utils::logPrintf(const char* tag, const char* format, ...) {
    // One clock reading for the whole stamp: seconds and milliseconds read
    // apart could be a second off at a second's boundary.
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    const time_t now = tv.tv_sec;
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) {
        return;
    }

    fprintf(stderr, "%-15.15s | %02u:%02u:%02u:%03u | %8d | %10p | ", tag,
            static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
            static_cast<unsigned>(local.tm_sec), static_cast<unsigned>(tv.tv_usec / 1000),
            // pthread_t is an integer on glibc and bionic, shown as an address.
            static_cast<int>(getpid()),
            reinterpret_cast<void*>(pthread_self()));  // NOLINT(performance-no-int-to-ptr)
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    fflush(stderr);
}

}  // namespace NsWardkeeper
