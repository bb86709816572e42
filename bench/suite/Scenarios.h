// The suite's nine scenarios. Each measures the library and its baselines
// interleaved in one run and fills a Report.
#ifndef WARDKEEP_BENCH_SUITE_SCENARIOS_H
#define WARDKEEP_BENCH_SUITE_SCENARIOS_H

#include <string>
#include <vector>

#include "Launcher.h"
#include "Report.h"

namespace wkbench {

struct Context {
    bool fast = false;
    int rounds = 0;  // 0: each scenario's own default
    std::string outDir;
    std::string trivial;     // the static program that does nothing
    std::string child;       // the suite's child program (child.c)
    LauncherList launchers;  // the library first, then the floors, then contenders

    int roundsOr(int full, int inFastMode) const {
        return rounds > 0 ? rounds : fast ? inFastMode : full;
    }
    Launcher* byName(const std::string& name) const;
    std::vector<Launcher*> all() const;
};

[[noreturn]] void die(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A memfd of `size` bytes mapped shared, at a descriptor above 10 with
// close-on-exec (each launch method hands it over as descriptor 3).
struct SharedSlots {
    explicit SharedSlots(size_t slots);
    ~SharedSlots();
    SharedSlots(const SharedSlots&) = delete;
    SharedSlots& operator=(const SharedSlots&) = delete;
    volatile long long* slot(size_t index) const { return mWords + index * 8; }
    void clear();
    int fd;

  private:
    volatile long long* mWords;
    size_t mBytes;
};

Report roundTrip(Context& context);        // 1
Report manyDescriptors(Context& context);  // 2
Report largeHeap(Context& context);        // 3
Report exitLatency(Context& context);      // 4
Report concurrency(Context& context);      // 5
Report killAccuracy(Context& context);     // 6
Report suppressedLog(Context& context);    // 7
Report toolCost(Context& context);         // 8
Report liveChildren(Context& context);     // 9

}  // namespace wkbench

#endif  // WARDKEEP_BENCH_SUITE_SCENARIOS_H
