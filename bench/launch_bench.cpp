// Launch-to-status round trip of a trivial program: the library's
// createChild() + waitChildExitStatus(), against a plain floor (fork, a child
// that closes its other descriptors with one close_range and calls execve,
// waitpid) measured in the same run, interleaved: in a small caller, with
// 4,000 extra descriptors open, and with 1 GiB of touched heap (a large
// caller, whose fork copies its page tables). Prints medians, how long
// createChild() itself held the calling thread, and the ratios that matter:
// the small caller's round trip against the fork floor, and each large
// caller's against the small one.
//
//   wardkeep_launch_bench [--rounds=N] [--large-rounds=N]
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "Wardkeeper.h"

#ifndef __NR_close_range
#define __NR_close_range 436
#endif

extern char** environ;

namespace {

using NsWardkeeper::Wardkeeper;

const char* const kProgram = WARDKEEP_BENCH_TRIVIAL;
char kArgv0[] = "trivial";
char* const kArgv[] = {kArgv0, nullptr};
// The standard descriptors stay, as in the floor's close_range(3, ~0U).
const int kKeep[] = {0, 1, 2, -1};
constexpr int kExtraFds = 4000;
constexpr size_t kLargeHeap = size_t{1} << 30;
constexpr int kWarmUp = 50;

[[noreturn]] void die(const char* what) {
    fprintf(stderr, "launch_bench: %s failed (errno=%d)\n", what, errno);
    exit(1);
}

double nowMicros() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double libraryRoundTrip(std::vector<double>* held) {
    Wardkeeper keeper;
    const double start = nowMicros();
    if (keeper.createChild(kProgram, kArgv, nullptr, kKeep) == -1) {
        die("createChild");
    }
    if (held != nullptr) {
        held->push_back(nowMicros() - start);
    }
    if (keeper.waitChildExitStatus() != 0) {
        die("the library's child");
    }
    return nowMicros() - start;
}

double plainRoundTrip() {
    const double start = nowMicros();
    const pid_t pid = fork();
    if (pid == -1) {
        die("fork");
    }
    if (pid == 0) {
        syscall(__NR_close_range, 3U, ~0U, 0U);
        execve(kProgram, kArgv, environ);
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) == -1) {
        if (errno != EINTR) {
            die("waitpid");
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        die("the plain child");
    }
    return nowMicros() - start;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

struct Medians {
    double library;
    double plain;
    double held;
};

// Alternates which of the two goes first, so that neither always runs on the
// other's leftovers.
Medians measure(const char* scenario, int rounds) {
    for (int i = 0; i < std::min(kWarmUp, rounds); ++i) {
        libraryRoundTrip(nullptr);
        plainRoundTrip();
    }
    std::vector<double> library;
    std::vector<double> plain;
    std::vector<double> held;
    for (int i = 0; i < rounds; ++i) {
        if (i % 2 == 0) {
            library.push_back(libraryRoundTrip(&held));
            plain.push_back(plainRoundTrip());
        } else {
            plain.push_back(plainRoundTrip());
            library.push_back(libraryRoundTrip(&held));
        }
    }
    const Medians m = {median(library), median(plain), median(held)};
    printf(
        "%-26s library %8.1f us (p10 %7.1f, p90 %7.1f)   plain %8.1f us (p10 %7.1f, p90 %7.1f)"
        "   library/plain %.3f\n",
        scenario, m.library, percentile(library, 0.1), percentile(library, 0.9), m.plain,
        percentile(plain, 0.1), percentile(plain, 0.9), m.library / m.plain);
    printf("%-26s createChild held the caller %.1f us (median, p90 %.1f)\n", "", m.held,
           percentile(held, 0.9));
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 2000;
    // Each plain fork of the large caller copies its page tables: fewer.
    int largeRounds = 200;
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = atoi(argv[i] + 9);
        } else if (strncmp(argv[i], "--large-rounds=", 15) == 0) {
            largeRounds = atoi(argv[i] + 15);
        }
    }
    if (rounds < 1 || largeRounds < 1) {
        fprintf(stderr, "usage: %s [--rounds=N] [--large-rounds=N]\n", argv[0]);
        return 2;
    }
    // The launch, not the log: the INFO lines of every launch are suppressed.
    Wardkeeper quiet("wardkeep-bench", NsWardkeeper::LOG_PRI_ERROR);

    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < kExtraFds + 100) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kExtraFds + 100);
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    printf("program %s, %d interleaved rounds per scenario, medians\n", kProgram, rounds);
    const Medians small = measure("no extra descriptors", rounds);

    std::vector<int> extras;
    for (int i = 0; i < kExtraFds; ++i) {
        const int fd = open("/dev/null", O_RDONLY);
        if (fd == -1) {
            die("open of an extra descriptor");
        }
        extras.push_back(fd);
    }
    const Medians many = measure("4000 extra descriptors", rounds);
    for (int fd : extras) {
        close(fd);
    }

    // Touched, so that every page is mapped and a fork has to copy its
    // tables.
    char* heap = static_cast<char*>(malloc(kLargeHeap));
    if (heap == nullptr) {
        die("malloc of the large heap");
    }
    const long page = sysconf(_SC_PAGESIZE);
    for (size_t at = 0; at < kLargeHeap; at += static_cast<size_t>(page)) {
        heap[at] = static_cast<char>(at);
    }
    const Medians large = measure("1 GiB touched heap", largeRounds);
    volatile char keep = heap[kLargeHeap / 2];
    (void)keep;
    free(heap);

    printf("\nsmall caller: library / plain fork floor %.3f (target at most 0.7)\n",
           small.library / small.plain);
    printf(
        "1 GiB caller: library %.3f x its small-caller round trip (target under 2); plain fork "
        "%.3f x\n",
        large.library / small.library, large.plain / small.plain);
    printf(
        "4000 extra descriptors: library %.3f x its small-caller round trip; plain fork %.3f x\n",
        many.library / small.library, many.plain / small.plain);
    printf(
        "createChild held the caller (medians): small %.1f us, 4000 descriptors %.1f us, "
        "1 GiB %.1f us\n",
        small.held, many.held, large.held);
    return 0;
}
