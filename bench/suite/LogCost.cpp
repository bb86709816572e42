// Scenario 7: a log message below the gate, written with the library's own
// macro against the library's own Utils::mMinLogPri, next to a loop that does
// only the bare relaxed load and compare of the same variable.
#include <algorithm>
#include <vector>

#include "Scenarios.h"
#include "Wardkeeper.h"
#include "util/Log.h"

namespace wkbench {
namespace {

using NsWardkeeper::LOG_PRI_DEBUG;
using NsWardkeeper::Utils;

long gSunk = 0;

// What the bare gate does when it is open; never called here.
__attribute__((noinline)) void sink(long value) {
    gSunk += value;
}

// Eight gates per turn, and each loop on a cache line of its own: the loops'
// cost is then their gates', not where the linker happened to put them.
#define WK_BENCH_EIGHT(statement) \
    statement;                    \
    statement;                    \
    statement;                    \
    statement;                    \
    statement;                    \
    statement;                    \
    statement;                    \
    statement

__attribute__((noinline, aligned(64))) void suppressedMessages(long turns) {
    for (long i = 0; i < turns; ++i) {
        WK_BENCH_EIGHT(WK_DEBUG("suppressed message %ld of %ld", i, turns));
    }
}

__attribute__((noinline, aligned(64))) void bareLoadAndCompare(long turns) {
    for (long i = 0; i < turns; ++i) {
        WK_BENCH_EIGHT(if (static_cast<int>(Utils::mMinLogPri.load(std::memory_order_relaxed)) <=
                           LOG_PRI_DEBUG) { sink(i); });
    }
}

__attribute__((noinline, aligned(64))) void emptyLoop(long turns) {
    for (long i = 0; i < turns; ++i) {
        WK_BENCH_EIGHT(asm volatile("" ::: "memory"));
    }
}

}  // namespace

Report suppressedLog(Context& context) {
    Report report("s7_suppressed_log", "7. A suppressed log message (ns per message)");
    const int blocks = context.fast ? 20 : 300;
    const long turns = 125000;  // eight messages each
    const long perBlock = turns * 8;
    // Off for DEBUG: the level every launch and wait logs at most.
    Utils::mMinLogPri.store(NsWardkeeper::LOG_PRI_ERROR, std::memory_order_relaxed);

    struct Loop {
        const char* name;
        void (*run)(long);
        std::vector<double> nanos;
    };
    Loop loops[] = {{"WK_DEBUG, gate closed", suppressedMessages, {}},
                    {"bare load and compare", bareLoadAndCompare, {}},
                    {"empty loop", emptyLoop, {}}};
    constexpr size_t kLoops = sizeof(loops) / sizeof(loops[0]);
    for (Loop& loop : loops) {
        loop.run(turns);  // warm-up
    }
    RawCsv raw;
    raw.open(context.outDir, report.file());
    for (int block = 0; block < blocks; ++block) {
        for (size_t k = 0; k < kLoops; ++k) {
            Loop& loop = loops[(k + static_cast<size_t>(block)) % kLoops];
            const long long start = nowNanos();
            loop.run(turns);
            const double perMessage = static_cast<double>(nowNanos() - start) / perBlock;
            loop.nanos.push_back(perMessage);
            raw.add("per message", loop.name, "1e6 per block", block, perMessage);
        }
    }
    for (Loop& loop : loops) {
        Row row;
        row.metric = "per message";
        row.row = loop.name;
        row.series = "1e6 per block";
        row.unit = "ns";
        row.stats = summarise(loop.nanos);
        report.add(row);
    }
    report.compareWith("per message", "bare load and compare");
    if (gSunk != 0) {
        die("the log gate was open during the log scenario");
    }
    return report;
}

}  // namespace wkbench
