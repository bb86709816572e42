// Scenario 9: the cost of one launch while 0, 1,000 and 5,000 children of the
// library are alive, each with its reaper thread. The floor is measured at
// each level in the same rounds, interleaved: clone(CLONE_VM | CLONE_VFORK |
// CLONE_FILES) whose child unshares only the standard descriptors, as the
// library's launch does (posix_spawn would copy and close the reapers'
// 10,000 descriptors). Also what one sigaction(SIGPIPE, SIG_IGN) costs there,
// which every construction once paid: setting SIG_IGN has the kernel walk
// every thread of the process.
//
// The live children wait at a gate (end of file on descriptor 3); their
// objects are destroyed once launched, so that the caller holds only the
// reapers' two descriptors per child (5,000 objects would hold 20,000).
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Scenarios.h"
#include "Wardkeeper.h"

namespace wkbench {
namespace {

int threadCount() {
    FILE* in = fopen("/proc/self/status", "re");
    if (in == nullptr) {
        return -1;
    }
    char line[256];
    int threads = -1;
    while (fgets(line, sizeof(line), in) != nullptr) {
        if (strncmp(line, "Threads:", 8) == 0) {
            threads = atoi(line + 8);
            break;
        }
    }
    fclose(in);
    return threads;
}

class Argv {
  public:
    explicit Argv(std::vector<std::string> args) : mArgs(std::move(args)) {
        for (std::string& arg : mArgs) {
            mPointers.push_back(&arg[0]);
        }
        mPointers.push_back(nullptr);
    }
    char* const* get() { return mPointers.data(); }

  private:
    std::vector<std::string> mArgs;
    std::vector<char*> mPointers;
};

double sigactionIgnoreMicros() {
    struct sigaction ignore;
    memset(&ignore, 0, sizeof(ignore));
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    const long long start = nowNanos();
    sigaction(SIGPIPE, &ignore, nullptr);
    return static_cast<double>(nowNanos() - start) / 1000.0;
}

Row row(const char* metric, const char* method, const std::string& series, const char* unit,
        std::vector<double> samples) {
    Row made;
    made.metric = metric;
    made.row = method;
    made.series = series;
    made.unit = unit;
    made.stats = summarise(std::move(samples));
    return made;
}

}  // namespace

Report liveChildren(Context& context) {
    Report report("s9_live_children", "9. One launch with 0, 1,000 and 5,000 live children");
    Launcher* library = context.byName("wardkeep");
    if (library == nullptr) {
        return report;
    }
    const std::unique_ptr<Launcher> cloneFloor = makeCloneFloor(true);
    Launcher* floor = cloneFloor.get();
    const std::string floorName = floor->name();
    const int levels[] = {0, 1000, 5000};
    const int rounds = context.roundsOr(400, 40);
    // Not measured: the first launches at each level map what later ones
    // reuse.
    const int warmUp = 10;

    // Two descriptors per live child (its reaper's), and a few hundred more.
    struct rlimit files;
    getrlimit(RLIMIT_NOFILE, &files);
    const rlim_t wanted = 2 * 5000 + 1000;
    if (files.rlim_cur < wanted && files.rlim_max >= wanted) {
        struct rlimit raised = files;
        raised.rlim_cur = wanted;
        setrlimit(RLIMIT_NOFILE, &raised);
    }
    int gate[2];
    if (pipe2(gate, O_CLOEXEC) != 0) {
        die("pipe2 failed");
    }
    // The gated children's reapers write their records into pipes nobody
    // reads any more: their ERROR lines are not what is measured.
    const NsWardkeeper::LOG_PRI_T savedLevel = NsWardkeeper::Utils::mMinLogPri.load();
    NsWardkeeper::Utils::mMinLogPri.store(NsWardkeeper::LOG_PRI_FATAL);
    const int baseThreads = threadCount();

    Argv trivial({context.trivial});
    Argv gated({context.child, "gate", "0", "0"});
    RawCsv raw;
    raw.open(context.outDir, report.file());
    int live = 0;
    bool complete = true;
    for (const int level : levels) {
        for (; live < level; ++live) {
            LaunchRequest request{context.child.c_str(), gated.get(), gate[0]};
            if (library->launch(request) == nullptr) {
                fprintf(stderr, "scenario 9: launch %d of the live children failed\n", live + 1);
                complete = false;
                break;
            }
        }
        if (live < level) {
            break;
        }
        const std::string series = std::to_string(level) + " live";
        std::vector<double> libraryMicros;
        std::vector<double> floorMicros;
        std::vector<double> sigactionMicros;
        for (int round = -warmUp; round < rounds; ++round) {
            Launcher* order[2] = {library, floor};
            if (round % 2 == 1) {
                std::swap(order[0], order[1]);
            }
            for (Launcher* launcher : order) {
                LaunchRequest request{context.trivial.c_str(), trivial.get()};
                const long long start = nowNanos();
                std::unique_ptr<Launched> child = launcher->launch(request);
                const double micros = static_cast<double>(nowNanos() - start) / 1000.0;
                if (child == nullptr || launcher->wait(*child, nullptr) != 0) {
                    die("scenario 9: a launch of %s failed", launcher->name());
                }
                if (round >= 0) {
                    (launcher == library ? libraryMicros : floorMicros).push_back(micros);
                    raw.add("launch", launcher->name(), series, round, micros);
                }
            }
            const double sigactionCost = sigactionIgnoreMicros();
            if (round >= 0) {
                sigactionMicros.push_back(sigactionCost);
            }
        }
        report.add(row("launch", "wardkeep", series, "us", libraryMicros));
        report.add(row("launch", floorName.c_str(), series, "us", floorMicros));
        report.add(row("sigaction(SIGPIPE, SIG_IGN)", "one call", series, "us", sigactionMicros));
        report.add(row("threads", "the caller's", series, "", {double(threadCount())}));
    }
    report.compareWith("launch", floorName);

    // Against the floor at each level, relative to no live children: 1.00 is
    // flat.
    const Row* libraryAtNone = report.find("launch", "wardkeep", "0 live");
    const Row* floorAtNone = report.find("launch", floorName, "0 live");
    for (const int level : {1000, 5000}) {
        const std::string series = std::to_string(level) + " live";
        const Row* libraryAt = report.find("launch", "wardkeep", series);
        const Row* floorAt = report.find("launch", floorName, series);
        if (libraryAtNone == nullptr || floorAtNone == nullptr || libraryAt == nullptr ||
            floorAt == nullptr) {
            continue;
        }
        Row growth = row("growth against the floor", "wardkeep", series + " vs 0", "x", {});
        growth.stats.n = 1;
        growth.stats.median = (libraryAt->stats.median / floorAt->stats.median) /
                              (libraryAtNone->stats.median / floorAtNone->stats.median);
        growth.derived = true;
        growth.note = "(wardkeep / floor) here over the same at 0 live";
        report.add(growth);
    }

    // Open the gate and wait until every gated child and its reaper has
    // ended (a thread's end cannot be waited for on a descriptor: polled).
    close(gate[1]);
    close(gate[0]);
    const long long giveUp = nowNanos() + 120LL * 1000000000LL;
    while (threadCount() > baseThreads && nowNanos() < giveUp) {
        usleep(10000);
    }
    if (threadCount() > baseThreads) {
        fprintf(stderr, "scenario 9: %d reaper threads still running\n",
                threadCount() - baseThreads);
    }
    NsWardkeeper::Utils::mMinLogPri.store(savedLevel);
    setrlimit(RLIMIT_NOFILE, &files);
    if (!complete) {
        fprintf(stderr, "scenario 9: stopped at %d live children\n", live);
    }
    return report;
}

}  // namespace wkbench
