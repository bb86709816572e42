// Scenarios 1 to 4: the launch-to-status round trip (plain, with many
// descriptors, with a large heap) and the exit-notification latency.
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Scenarios.h"

#ifndef __NR_close_range
#define __NR_close_range 436
#endif

namespace wkbench {

// Reports on stderr and ends the whole program with status 1, so the code after a call is reached
// only on success. exit() does not unwind the stack: the callers' local objects are not destroyed.
void die(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "wardkeep_bench: ");
    vfprintf(stderr, format, args);
    fprintf(stderr, "\n");
    va_end(args);
    exit(1);
}

Launcher* Context::byName(const std::string& name) const {
    for (const auto& launcher : launchers) {
        if (name == launcher->name()) {
            return launcher.get();
        }
    }
    return nullptr;
}

std::vector<Launcher*> Context::all() const {
    std::vector<Launcher*> pointers;
    for (const auto& launcher : launchers) {
        pointers.push_back(launcher.get());
    }
    return pointers;
}

SharedSlots::SharedSlots(size_t slots) : fd(-1), mWords(nullptr), mBytes(0) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Eight words to a slot, rounded up to whole pages: 8 slots of 64 bytes are 512, which becomes
    // 4,096 with pages of that size.
    mBytes = (slots * 8 * sizeof(long long) + page - 1) / page * page;
    const int raw = memfd_create("wardkeep_bench", MFD_CLOEXEC);
    if (raw == -1 || ftruncate(raw, static_cast<off_t>(mBytes)) != 0) {
        die("memfd_create/ftruncate failed");
    }
    // Above the numbers the launches use, so that no method is handed a
    // descriptor that is already 3.
    fd = fcntl(raw, F_DUPFD_CLOEXEC, 10);
    close(raw);
    // MAP_SHARED is what lets this process see the words stored by a child that maps the same
    // descriptor. If fcntl() above failed, mmap() gets -1 and fails too, so one check covers both.
    void* mapped = mmap(nullptr, mBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (fd == -1 || mapped == MAP_FAILED) {
        die("mmap of the shared slots failed");
    }
    mWords = static_cast<volatile long long*>(mapped);
}

SharedSlots::~SharedSlots() {
    munmap(const_cast<long long*>(mWords), mBytes);
    close(fd);
}

// To be called before a launch, while no child is running: the scenarios take a zero word to mean
// that the child stamped nothing.
void SharedSlots::clear() {
    memset(const_cast<long long*>(mWords), 0, mBytes);
}

namespace {

// A program and its argument vector, owned.
class Command {
  public:
    Command(std::string path, std::vector<std::string> args) : mPath(std::move(path)) {
        mArgs.push_back(mPath);
        for (auto& arg : args) {
            mArgs.push_back(std::move(arg));
        }
        for (auto& arg : mArgs) {
            // Pointers are taken only once mArgs is complete. A push_back() that reallocates moves
            // the strings, and a short one may keep its text inside the object, so an earlier
            // pointer would dangle.
            mArgv.push_back(&arg[0]);
        }
        mArgv.push_back(nullptr);
    }
    // A copy would hold its own strings but argv pointers into the original's. Declaring this also
    // rules out moves.
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;
    // The request holds bare pointers into this Command, which must outlive the launch.
    LaunchRequest request(int passFd = -1) const {
        LaunchRequest s;
        s.path = mPath.c_str();
        s.argv = mArgv.data();
        s.passFd = passFd;
        return s;
    }

  private:
    std::string mPath;
    std::vector<std::string> mArgs;
    std::vector<char*> mArgv;
};

// Launch to status in hand, in microseconds.
double roundTripMicros(Launcher& launcher, const LaunchRequest& request) {
    const long long start = nowNanos();
    std::unique_ptr<Launched> child = launcher.launch(request);
    if (child == nullptr) {
        die("%s could not launch %s", launcher.name(), request.path);
    }
    const int status = launcher.wait(*child, nullptr);
    // The clock stops before the status is checked, and the Launched object is destroyed only on
    // return, so neither counts.
    const long long end = nowNanos();
    if (status != 0) {
        die("%s: %s ended with status %d", launcher.name(), request.path, status);
    }
    return static_cast<double>(end - start) / 1e3;
}

using Samples = std::map<std::string, std::vector<double>>;  // by method

// Every launcher once, in an order rotated by the round, so that none always
// runs first or right after the same neighbour.
template <typename Measure>
void eachRotated(const std::vector<Launcher*>& launchers, int round, Measure measure) {
    // With three launchers, round 1 runs 1, 2, 0. round must not be negative, since it is cast to
    // an unsigned type; the scenarios with warm-up rounds add their number to it first.
    const size_t count = launchers.size();
    for (size_t k = 0; k < count; ++k) {
        measure(*launchers[(k + static_cast<size_t>(round)) % count]);
    }
}

void addRows(Report* report, const std::string& metric, const std::string& series,
             const std::vector<Launcher*>& launchers, const Samples& samples, const char* unit) {
    for (Launcher* launcher : launchers) {
        auto found = samples.find(launcher->name());
        if (found == samples.end()) {
            continue;
        }
        Row row;
        row.metric = metric;
        row.row = launcher->name();
        row.series = series;
        row.unit = unit;
        row.stats = summarise(found->second);
        report->add(row);
    }
}

void raiseDescriptorLimit(rlim_t wanted) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < wanted) {
        // Raises the soft limit only, which needs no privilege, and never past the hard one: 5,000
        // wanted with a hard limit of 4,096 gives 4,096. Failure shows later, when an open() runs
        // out of numbers.
        limit.rlim_cur = std::min(limit.rlim_max, wanted);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Opens `count` descriptors of their own (not duplicates of one open file),
// without close-on-exec as a caller's files often are, in one contiguous
// block; closes them again with one call.
class ExtraFds {
  public:
    explicit ExtraFds(int count) : mCount(count) {}
    ~ExtraFds() { closeAll(); }
    ExtraFds(const ExtraFds&) = delete;
    ExtraFds& operator=(const ExtraFds&) = delete;
    void openAll() {
        mFirst = -1;
        for (int i = 0; i < mCount; ++i) {
            const int fd = open("/dev/null", O_RDONLY);
            if (fd == -1) {
                die("open of an extra descriptor failed");
            }
            if (mFirst == -1) {
                mFirst = fd;
            }
            mLast = fd;
        }
    }
    void closeAll() {
        // The call closes everything from mFirst to mLast, so no other descriptor may be opened
        // within that range while the block is open.
        if (mFirst != -1) {
            syscall(__NR_close_range, static_cast<unsigned>(mFirst), static_cast<unsigned>(mLast),
                    0U);
            // The -1 makes a further call do nothing. manyDescriptors() relies on it: it calls
            // closeAll() after the passes without extras too, and the destructor calls it again.
            mFirst = -1;
        }
    }

  private:
    int mCount;
    int mFirst = -1;
    int mLast = -1;
};

char percentText[32];
const char* percent(double ratio) {
    snprintf(percentText, sizeof(percentText), "%+.1f %%", (ratio - 1) * 100);
    return percentText;
}

}  // namespace

// ---------------------------------------------------------------------------

Report roundTrip(Context& context) {
    Report report("s1_round_trip", "1. Launch-to-status round trip (us)");
    const int rounds = context.roundsOr(1000, 60);
    const int warmUp = context.fast ? 5 : 30;
    const Command trivial(context.trivial, {});
    const Command binTrue("/bin/true", {});
    const std::pair<const char*, const Command*> programs[] = {{"static trivial", &trivial},
                                                               {"/bin/true", &binTrue}};
    Samples samples[2];
    RawCsv raw;
    raw.open(context.outDir, report.file());
    // Negative rounds are warm-up: they run in full but leave no sample, so first-time costs stay
    // out of the figures. r counts from 0, as the rotation needs: with 30 warm-up rounds, round
    // -30 is r 0 and round 0 is r 30.
    for (int round = -warmUp; round < rounds; ++round) {
        const int r = round + warmUp;
        for (int i = 0; i < 2; ++i) {
            const int p = (i + r) % 2;
            eachRotated(context.all(), r, [&](Launcher& launcher) {
                const double micros = roundTripMicros(launcher, programs[p].second->request());
                if (round >= 0) {
                    samples[p][launcher.name()].push_back(micros);
                    raw.add("round trip", launcher.name(), programs[p].first, round, micros);
                }
            });
        }
    }
    for (int p = 0; p < 2; ++p) {
        addRows(&report, "round trip", programs[p].first, context.all(), samples[p], "us");
    }
    report.compareWith("round trip", "fork floor");
    return report;
}

Report manyDescriptors(Context& context) {
    constexpr int kExtra = 4000;
    Report report("s2_descriptors", "2. Round trip with 4,000 extra descriptors (us)");
    raiseDescriptorLimit(kExtra + 1000);
    const int rounds = context.roundsOr(1000, 60);
    const int warmUp = context.fast ? 5 : 20;
    const Command trivial(context.trivial, {});
    const char* const series[2] = {"no extra fds", "4000 extra fds"};
    Samples samples[2];
    ExtraFds extras(kExtra);
    // Two more floors here: a clone-based launch as such, and one whose child
    // never copies or closes the caller's other descriptors.
    std::unique_ptr<Launcher> cloneFloor = makeCloneFloor(false);
    std::unique_ptr<Launcher> sharedFloor = makeCloneFloor(true);
    // all() returns a fresh vector, so the two floors join this scenario only; cloneFloor and
    // sharedFloor keep owning them.
    std::vector<Launcher*> launchers = context.all();
    launchers.push_back(cloneFloor.get());
    launchers.push_back(sharedFloor.get());
    RawCsv raw;
    raw.open(context.outDir, report.file());
    for (int round = -warmUp; round < rounds; ++round) {
        const int r = round + warmUp;
        for (int i = 0; i < 2; ++i) {
            const int s = (i + r) % 2;
            // Opened and closed outside the timed section, once for a whole pass over the
            // launchers, so the samples contain only what each launch does about the extras, not
            // the cost of making them.
            if (s == 1) {
                extras.openAll();
            }
            eachRotated(launchers, r, [&](Launcher& launcher) {
                const double micros = roundTripMicros(launcher, trivial.request());
                if (round >= 0) {
                    samples[s][launcher.name()].push_back(micros);
                    raw.add("round trip", launcher.name(), series[s], round, micros);
                }
            });
            extras.closeAll();
        }
    }
    for (int s = 0; s < 2; ++s) {
        addRows(&report, "round trip", series[s], launchers, samples[s], "us");
    }
    report.compareWith("round trip", "fork floor");
    // The growth itself, against the same method without the descriptors.
    for (Launcher* launcher : launchers) {
        const Row* none = report.find("round trip", launcher->name(), series[0]);
        const Row* many = report.find("round trip", launcher->name(), series[1]);
        if (none != nullptr && many != nullptr) {
            Row growth = *many;
            growth.metric = "growth";
            growth.series = "4000 vs none";
            growth.unit = "ratio";
            // The copied summary belongs to the round trip. A ratio of two medians is a single
            // figure with no spread, so only the median is filled: 150 us growing to 300 gives 2,
            // shown as "+100.0 %".
            growth.stats = Summary();
            growth.derived = true;
            growth.stats.median = many->stats.median / none->stats.median;
            growth.baseline = "";
            growth.note =
                std::string(percent(growth.stats.median)) + ", other fds " + launcher->otherFds();
            report.add(growth);
        }
    }
    return report;
}

Report largeHeap(Context& context) {
    constexpr size_t kHeapBytes = size_t(1) << 30;
    Report report("s3_large_heap", "3. Round trip with 1 GiB of touched heap (us)");
    const int blocks = context.fast ? 1 : 4;  // per state, alternating
    // The rounds are split over the blocks of one state, so 200 over 4 makes 50 each; a quotient
    // of 0 becomes 1, as an empty block would leave nothing to summarise.
    const int perBlock = std::max(1, context.roundsOr(200, 10) / blocks);
    const Command trivial(context.trivial, {});
    const char* const series[2] = {"no heap", "1 GiB heap"};
    Samples samples[2];
    Samples rewrite;
    std::vector<double> rewriteAlone;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    RawCsv raw;
    raw.open(context.outDir, report.file());

    // Touches one byte per page, timed: after a fork the first write to each
    // page of the caller takes a fault.
    const auto rewriteMillis = [&](char* heap) {
        const long long start = nowNanos();
        for (size_t offset = 0; offset < kHeapBytes; offset += page) {
            heap[offset] = static_cast<char>(heap[offset] + 1);
        }
        return static_cast<double>(nowNanos() - start) / 1e6;
    };

    std::vector<Launcher*> sharing;
    std::vector<Launcher*> copying;
    for (Launcher* launcher : context.all()) {
        (launcher->copiesCallerMemory() ? copying : sharing).push_back(launcher);
    }
    int round = 0;
    for (int block = 0; block < 2 * blocks; ++block) {
        // Blocks alternate, first without the heap, then with it, so a slow drift of the machine
        // falls on both states alike.
        const int s = block % 2;
        char* heap = nullptr;
        if (s == 1) {
            heap = static_cast<char*>(malloc(kHeapBytes));
            if (heap == nullptr) {
                die("malloc of 1 GiB failed");
            }
            // Small pages, as on Android, whatever this kernel's THP setting;
            // the aligned interior is enough.
            const uintptr_t begin = (reinterpret_cast<uintptr_t>(heap) + page - 1) / page * page;
            // The start is rounded up and the end down, because madvise() wants a page-aligned
            // start and the range must not leave the block. A heap at 0x5010 with 4 KiB pages
            // starts at 0x6000.
            const uintptr_t end = (reinterpret_cast<uintptr_t>(heap) + kHeapBytes) / page * page;
            // Has to precede the memset(): the advice guides how pages are put in at their first
            // touch, and the memset() is that touch.
            madvise(reinterpret_cast<void*>(begin), end - begin, MADV_NOHUGEPAGE);
            memset(heap, 1, kHeapBytes);
        }
        // The launches that leave the caller's memory as it was go first, on
        // a heap that no fork has write-protected yet; then those that fork.
        // Both orders in every block, with or without the heap.
        const int firstRound = round;
        for (const std::vector<Launcher*>& group : {sharing, copying}) {
            // Both groups run the same round numbers, such as 50 to 99 in the second block of 50.
            // A round in the CSV thus means the same block for every launcher, and round grows by
            // perBlock only once per block.
            round = firstRound;
            for (int i = 0; i < perBlock; ++i, ++round) {
                eachRotated(group, round, [&](Launcher& launcher) {
                    const double micros = roundTripMicros(launcher, trivial.request());
                    samples[s][launcher.name()].push_back(micros);
                    raw.add("round trip", launcher.name(), series[s], round, micros);
                });
            }
        }
        if (heap != nullptr) {
            for (int repeat = 0; repeat < (context.fast ? 1 : 2); ++repeat) {
                // Once unmeasured: the block's last launch may have left
                // faults to take, which are that launch's, not this one's.
                rewriteMillis(heap);
                // The cost with no launch since the last rewrite: the base against which the
                // launchers are set.
                rewriteAlone.push_back(rewriteMillis(heap));
                eachRotated(context.all(), round + repeat, [&](Launcher& launcher) {
                    // The time is thrown away; the launch is only there to leave its mark on the
                    // heap, and its child has ended before the rewrite starts. That rewrite also
                    // takes the faults left behind, so the next launcher does not inherit them.
                    roundTripMicros(launcher, trivial.request());
                    rewrite[launcher.name()].push_back(rewriteMillis(heap));
                });
            }
            free(heap);
        }
    }
    for (int s = 0; s < 2; ++s) {
        addRows(&report, "round trip", series[s], context.all(), samples[s], "us");
    }
    report.compareWith("round trip", "fork floor");
    for (Launcher* launcher : context.all()) {
        const Row* none = report.find("round trip", launcher->name(), series[0]);
        const Row* big = report.find("round trip", launcher->name(), series[1]);
        if (none != nullptr && big != nullptr) {
            Row growth = *big;
            growth.metric = "growth";
            growth.series = "1 GiB minus none";
            growth.stats = Summary();
            growth.derived = true;
            // A difference in us here, not a ratio: 200 us growing to 500 gives 300, with "+150.0
            // %" in the note.
            growth.stats.median = big->stats.median - none->stats.median;
            growth.baseline = "";
            growth.note = percent(big->stats.median / none->stats.median);
            report.add(growth);
        }
    }
    Row alone;
    // Metric and series are the same as in the addRows() call below, so that "no launch" stands as
    // one more row beside the launchers' and can serve as the baseline.
    alone.metric = "caller rewrites its heap";
    alone.row = "no launch";
    alone.series = "after the launch";
    alone.unit = "ms";
    alone.stats = summarise(rewriteAlone);
    report.add(alone);
    addRows(&report, "caller rewrites its heap", "after the launch", context.all(), rewrite, "ms");
    report.compareWith("caller rewrites its heap", "no launch");
    return report;
}

Report exitLatency(Context& context) {
    Report report("s4_exit_latency", "4. Exit-notification latency (us, from the child's stamp)");
    const int rounds = context.roundsOr(1000, 60);
    const int warmUp = context.fast ? 5 : 20;
    // Long enough for every waiter to be asleep when the child ends.
    const Command stamp(context.child, {"stamp", "0", "1000"});
    SharedSlots shared(1);

    std::unique_ptr<Launcher> pidfdFloor = makeForkFloor(true);
    std::vector<Launcher*> order = context.all();
    order.insert(order.begin(), pidfdFloor.get());
    Samples samples;
    RawCsv raw;
    raw.open(context.outDir, report.file());
    for (int round = -warmUp; round < rounds; ++round) {
        const int r = round + warmUp;
        for (size_t k = 0; k < order.size(); ++k) {
            Launcher& launcher = *order[(k + static_cast<size_t>(r)) % order.size()];
            // A stamp left by the child before would pass for this one's and give too long a
            // latency; once cleared, a missing stamp reads 0 and ends the run.
            shared.clear();
            std::unique_ptr<Launched> child = launcher.launch(stamp.request(shared.fd));
            if (child == nullptr) {
                die("%s could not launch the stamping child", launcher.name());
            }
            long long readyAt = 0;
            const int status = launcher.wait(*child, &readyAt);
            const long long stamped = shared.slot(0)[1];
            if (status != 0 || stamped == 0) {
                die("%s: stamping child ended with %d, stamp %lld", launcher.name(), status,
                    stamped);
            }
            // Both instants must come from the same clock. A stamp at 5,000,000 ns and a wake-up
            // at 5,042,000 ns give 42 us; the launch itself is outside this interval.
            const double micros = static_cast<double>(readyAt - stamped) / 1e3;
            if (round >= 0) {
                samples[launcher.name()].push_back(micros);
                raw.add("latency", launcher.name(), "exit to known", round, micros);
            }
        }
    }
    addRows(&report, "latency", "exit to known", order, samples, "us");
    report.compareWith("latency", "fork floor, pidfd");
    return report;
}

}  // namespace wkbench
