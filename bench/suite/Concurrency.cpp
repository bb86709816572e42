// Scenario 5: 1,000 children alive at once, launched from one thread and from
// four, each method in turn: the time to launch them all and to collect every
// status, the peak of the caller's threads, of its resident memory and of the
// address space it has reserved. Each
// child waits at a gate (end of file on a pipe, closed once every launch has
// returned) and then sleeps 1 s, so that all of them are alive together
// however long the launching takes.
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Scenarios.h"

namespace wkbench {
namespace {

// A field of /proc/self/status, in its own unit (kB for the memory ones).
long statusField(const char* name) {
    FILE* in = fopen("/proc/self/status", "re");
    if (in == nullptr) {
        return -1;
    }
    char line[256];
    long value = -1;
    const size_t length = strlen(name);
    while (fgets(line, sizeof(line), in) != nullptr) {
        if (strncmp(line, name, length) == 0 && line[length] == ':') {
            value = strtol(line + length + 1, nullptr, 10);
            break;
        }
    }
    fclose(in);
    return value;
}

// The caller's resident memory in KiB, counted page by page (the kernel's
// own counters behind VmRSS and VmHWM are approximate per CPU, by megabytes
// on a machine with many CPUs).
long residentKib() {
    FILE* in = fopen("/proc/self/smaps_rollup", "re");
    if (in == nullptr) {
        return -1;
    }
    char line[256];
    long value = -1;
    while (fgets(line, sizeof(line), in) != nullptr) {
        if (strncmp(line, "Rss:", 4) == 0) {
            value = strtol(line + 4, nullptr, 10);
            break;
        }
    }
    fclose(in);
    return value;
}

struct Outcome {
    double launchMillis = 0;  // from the start until the last launch returned
    double totalMillis = 0;   // until the last status was in hand
    int right = 0;            // statuses that were what the child was told
    long peakThreads = 0;     // the caller's, the sampler not counted
    double rssPerChildKib = 0;
    double addressSpacePerChildKib = 0;  // reserved (VmSize), not only touched
};

class Run {
  public:
    Run(Launcher& launcher, const std::string& program, int children, int threads, int sleepMs)
        : mLauncher(launcher), mChildren(children), mThreads(threads) {
        const std::string sleepText = std::to_string(sleepMs);
        for (int i = 0; i < children; ++i) {
            mArgs.push_back({program, "gate", sleepText, std::to_string(expected(i))});
        }
        for (auto& args : mArgs) {
            std::vector<char*> argv;
            for (auto& arg : args) {
                argv.push_back(&arg[0]);
            }
            argv.push_back(nullptr);
            mArgv.push_back(argv);
        }
    }

    Outcome go() {
        Outcome outcome;
        int gate[2];
        if (pipe2(gate, O_CLOEXEC) != 0) {
            die("pipe2 failed");
        }
        std::vector<std::thread> workers;
        std::vector<long long> launched(static_cast<size_t>(mThreads), 0);
        std::vector<long long> finished(static_cast<size_t>(mThreads), 0);
        std::vector<int> right(static_cast<size_t>(mThreads), 0);
        std::atomic<int> ready{0};
        std::atomic<bool> start{false};
        std::atomic<bool> sampling{true};
        std::atomic<long> peakThreads{0};
        std::atomic<long> peakRss{0};
        std::atomic<long> peakVm{0};
        std::atomic<int> launchedThreads{0};
        std::atomic<bool> allAlive{false};
        std::atomic<bool> sampledAll{false};
        std::atomic<bool> sampledOnce{false};

        // What earlier runs freed goes back first, so that it does not count
        // against this run's growth.
        malloc_trim(0);
        const long baseRss = residentKib();
        long baseVm = 0;
        // The thread count is cheap to read; the page-by-page count walks the
        // whole address space under its lock, which would slow the launches
        // themselves, so it is read once, when every child is alive (and
        // every reaper and object of the method exists).
        std::thread sampler([&] {
            while (sampling.load()) {
                const bool all = allAlive.load();
                const long threads = statusField("Threads") - 1;
                peakThreads.store(std::max(peakThreads.load(), threads));
                sampledOnce.store(true);
                if (all && !sampledAll.load()) {
                    peakRss.store(residentKib());
                    peakVm.store(statusField("VmSize"));
                    sampledAll.store(true);
                }
                usleep(5000);
            }
        });
        for (int t = 0; t < mThreads; ++t) {
            workers.emplace_back([&, t] {
                mLauncher.threadBegin();
                std::vector<std::pair<int, std::unique_ptr<Launched>>> mine;
                // Its first allocation (and so its malloc arena) before the
                // address space is counted: the harness's, not the method's.
                mine.reserve(static_cast<size_t>(mChildren / mThreads + 1));
                ready.fetch_add(1);
                while (!start.load()) {
                }
                for (int i = t; i < mChildren; i += mThreads) {
                    LaunchRequest request;
                    request.path = mArgv[static_cast<size_t>(i)][0];
                    request.argv = mArgv[static_cast<size_t>(i)].data();
                    request.passFd = gate[0];
                    std::unique_ptr<Launched> child = mLauncher.launch(request);
                    if (child == nullptr) {
                        die("%s: launch %d of %d failed", mLauncher.name(), i, mChildren);
                    }
                    mine.emplace_back(i, std::move(child));
                }
                launched[static_cast<size_t>(t)] = nowNanos();
                if (launchedThreads.fetch_add(1) + 1 == mThreads) {
                    // Every child is alive and waiting: the peak, then the gate.
                    allAlive.store(true);
                    while (!sampledAll.load()) {
                    }
                    close(gate[1]);
                }
                for (auto& entry : mine) {
                    if (mLauncher.wait(*entry.second, nullptr) == expected(entry.first)) {
                        ++right[static_cast<size_t>(t)];
                    }
                    entry.second.reset();
                }
                finished[static_cast<size_t>(t)] = nowNanos();
                mLauncher.threadEnd();
            });
        }
        while (ready.load() < mThreads || !sampledOnce.load()) {
        }
        // Every thread of the harness exists by now, and has allocated (the
        // sampler and the launching threads, with their stacks and arenas).
        baseVm = statusField("VmSize");
        const long long begin = nowNanos();
        start.store(true);
        for (auto& worker : workers) {
            worker.join();
        }
        sampling.store(false);
        sampler.join();
        close(gate[0]);

        outcome.launchMillis =
            static_cast<double>(*std::max_element(launched.begin(), launched.end()) - begin) / 1e6;
        outcome.totalMillis =
            static_cast<double>(*std::max_element(finished.begin(), finished.end()) - begin) / 1e6;
        for (int count : right) {
            outcome.right += count;
        }
        // The launching threads are the harness's, not the method's.
        outcome.peakThreads = peakThreads.load() - mThreads;
        outcome.rssPerChildKib =
            static_cast<double>(std::max(0L, peakRss.load() - baseRss)) / mChildren;
        outcome.addressSpacePerChildKib =
            static_cast<double>(std::max(0L, peakVm.load() - baseVm)) / mChildren;
        return outcome;
    }

  private:
    static int expected(int index) { return 1 + index % 200; }

    Launcher& mLauncher;
    int mChildren;
    int mThreads;
    std::vector<std::vector<std::string>> mArgs;
    std::vector<std::vector<char*>> mArgv;
};

}  // namespace

Report concurrency(Context& context) {
    const int children = context.fast ? 200 : 1000;
    const int repeats = context.fast ? 1 : 5;
    const int sleepMs = 1000;
    const int threadCounts[2] = {1, 4};
    Report report("s5_concurrency",
                  "5. " + std::to_string(children) +
                      " children alive at once, each sleeping 1 s once all are launched");

    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    std::map<std::string, std::vector<Outcome>> outcomes;  // method + threads
    RawCsv raw;
    raw.open(context.outDir, report.file());
    const std::vector<Launcher*> launchers = context.all();
    for (int repeat = 0; repeat < repeats; ++repeat) {
        for (size_t k = 0; k < launchers.size(); ++k) {
            Launcher& launcher = *launchers[(k + static_cast<size_t>(repeat)) % launchers.size()];
            for (int j = 0; j < 2; ++j) {
                const int threads = threadCounts[(j + repeat) % 2];
                if (threads > 1 && !launcher.launchesFromManyThreads()) {
                    continue;
                }
                Run run(launcher, context.child, children, threads, sleepMs);
                const Outcome outcome = run.go();
                const std::string series =
                    std::to_string(threads) + " thread" + (threads == 1 ? "" : "s");
                outcomes[std::string(launcher.name()) + "|" + series].push_back(outcome);
                raw.add("launch all", launcher.name(), series, repeat, outcome.launchMillis);
                raw.add("all statuses", launcher.name(), series, repeat, outcome.totalMillis);
                raw.add("statuses wrong", launcher.name(), series, repeat,
                        children - outcome.right);
                raw.add("peak threads", launcher.name(), series, repeat,
                        static_cast<double>(outcome.peakThreads));
                raw.add("peak RSS per child", launcher.name(), series, repeat,
                        outcome.rssPerChildKib);
                raw.add("address space per child", launcher.name(), series, repeat,
                        outcome.addressSpacePerChildKib);
            }
        }
    }

    struct Metric {
        const char* name;
        const char* unit;
        double (*get)(const Outcome&, int children);
    };
    const Metric metrics[] = {
        {"launch all", "ms", [](const Outcome& o, int) { return o.launchMillis; }},
        {"launches per second", "1/s",
         [](const Outcome& o, int n) { return n / (o.launchMillis / 1e3); }},
        {"all statuses", "ms", [](const Outcome& o, int) { return o.totalMillis; }},
        {"statuses wrong", "count", [](const Outcome& o, int n) { return double(n - o.right); }},
        {"peak threads", "count", [](const Outcome& o, int) { return double(o.peakThreads); }},
        {"peak RSS per child", "KiB", [](const Outcome& o, int) { return o.rssPerChildKib; }},
        {"address space per child", "KiB",
         [](const Outcome& o, int) { return o.addressSpacePerChildKib; }},
    };
    for (const Metric& metric : metrics) {
        for (Launcher* launcher : launchers) {
            for (int threads : threadCounts) {
                const std::string series =
                    std::to_string(threads) + " thread" + (threads == 1 ? "" : "s");
                const auto& list = outcomes[std::string(launcher->name()) + "|" + series];
                if (list.empty()) {
                    if (strcmp(metric.name, "launch all") == 0) {
                        Row skipped;
                        skipped.metric = metric.name;
                        skipped.row = launcher->name();
                        skipped.series = series;
                        skipped.unit = metric.unit;
                        skipped.note =
                            "not run: its launches from several threads block one another";
                        report.add(skipped);
                    }
                    continue;
                }
                std::vector<double> values;
                for (const Outcome& outcome : list) {
                    values.push_back(metric.get(outcome, children));
                }
                Row row;
                row.metric = metric.name;
                row.row = launcher->name();
                row.series = series;
                row.unit = metric.unit;
                row.stats = summarise(values);
                if (strcmp(metric.name, "statuses wrong") == 0) {
                    row.note = "of " + std::to_string(children) + " each run";
                }
                report.add(row);
            }
        }
    }
    // Scaling: four threads' throughput against one thread's, per method.
    for (Launcher* launcher : launchers) {
        const Row* one = report.find("launches per second", launcher->name(), "1 thread");
        const Row* four = report.find("launches per second", launcher->name(), "4 threads");
        if (one != nullptr && four != nullptr && one->stats.median > 0) {
            Row row = *four;
            row.metric = "4-thread speed-up";
            row.series = "4 vs 1 thread";
            row.unit = "ratio";
            row.stats = Summary();
            row.derived = true;
            row.stats.median = four->stats.median / one->stats.median;
            report.add(row);
        }
    }
    report.compareWith("launch all", "fork floor");
    return report;
}

}  // namespace wkbench
