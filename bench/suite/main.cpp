// wardkeep_bench: the library against its floors and the optional contenders,
// nine scenarios in one run, each printed as a table and written as a CSV.
//
//   wardkeep_bench [--fast] [--out=DIR] [--only=1,2,...] [--rounds=N]
//                  [--no-contenders] [--methods=NAME,NAME...]
//
// --fast: few repetitions, for a smoke run (the figures are then rough).
// --rounds=N: launches per method in scenarios 1 to 4 instead of the default.
// --methods: only these launchers (names as in the tables, e.g.
// "wardkeep,fork floor"), for profiling one of them.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Launcher.h"
#include "Scenarios.h"
#include "Wardkeeper.h"

#ifndef WARDKEEP_BENCH_TRIVIAL
#error "WARDKEEP_BENCH_TRIVIAL must name the trivial program"
#endif
#ifndef WARDKEEP_BENCH_CHILD
#error "WARDKEEP_BENCH_CHILD must name the suite's child program"
#endif

namespace {

using namespace wkbench;

// Scans /proc/cpuinfo for the first "model name" line and lets it stand for the whole machine; "?"
// comes back when the file cannot be opened or has no such line, so the header can still be put
// together.
std::string cpuModel() {
    FILE* in = fopen("/proc/cpuinfo", "re");
    std::string model = "?";
    if (in == nullptr) {
        return model;
    }
    char line[512];
    while (fgets(line, sizeof(line), in) != nullptr) {
        // Ten characters take in the whole of "model name", which keeps the shorter "model" line,
        // a bare number, from matching.
        if (strncmp(line, "model name", 10) == 0) {
            const char* colon = strchr(line, ':');
            if (colon != nullptr) {
                // Steps over the colon and the blank after it, and the next line cuts the newline
                // that fgets kept: "model name\t: Foo 3\n" gives "Foo 3". If nothing but blanks is
                // left, find_last_not_of returns npos, npos + 1 wraps to 0, and the string becomes
                // empty.
                model = colon + 2;
                model.erase(model.find_last_not_of(" \n") + 1);
            }
            break;
        }
    }
    fclose(in);
    return model;
}

// Counts the CPUs in the affinity mask, not those in the machine: pinned to 2 CPUs out of 16, it
// returns 2. The count of online CPUs is the fallback for when the mask cannot be read.
int usableCpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        return CPU_COUNT(&set);
    }
    return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
}

// libuv installs a SIGCHLD handler while it has children; it runs on this one
// thread, never on a thread that is being measured: all others block the
// signal (and their children inherit the mask, which the programs here do not
// mind).
void routeSigchldToOneThread() {
    // The order matters: a new thread inherits its creator's mask, so the signal is blocked here
    // first and unblocked again inside the one thread meant to take it. Threads started later from
    // this one inherit the block, which is why main calls this before it builds a launcher.
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &chld, nullptr);
    // The set is captured by value because the detached thread outlives this function's stack
    // frame. pause returns after each handled signal, hence the endless loop; the thread ends with
    // the process.
    std::thread([chld] {
        pthread_sigmask(SIG_UNBLOCK, &chld, nullptr);
        for (;;) {
            pause();
        }
    }).detach();
}

// One line of the closing table. `goal` is display text and nothing parses it for a limit: `met`
// is worked out separately where the target is made, so a changed threshold has to be changed in
// both places.
struct Target {
    std::string what;
    std::string goal;
    std::string measured;
    bool met;
};

// printf into a std::string for short figures. The buffer holds 63 characters and the terminator;
// vsnprintf cuts off longer text. The attribute has the compiler check the arguments against the
// format.
__attribute__((format(printf, 1, 2))) std::string fmt(const char* format, ...) {
    char text[64];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

// Turns the finished reports into targets by looking rows up by metric, row and series. Those
// strings must equal the ones the scenarios write, letter for letter. A scenario that was not run
// has no report here and its block is skipped, so a partial run lists fewer targets.
void evaluate(const std::vector<Report>& reports, std::vector<Target>* targets) {
    // The pointer returned goes into the caller's vector and stays valid because `reports` is not
    // changed during the evaluation.
    const auto report = [&](const char* file) -> const Report* {
        for (const Report& r : reports) {
            if (r.file() == file) {
                return &r;
            }
        }
        return nullptr;
    };
    if (const Report* r = report("s1_round_trip")) {
        for (const char* program : {"static trivial", "/bin/true"}) {
            const Row* library = r->find("round trip", "wardkeep", program);
            const Row* floor = r->find("round trip", "fork floor", program);
            if (library != nullptr && floor != nullptr) {
                // Divides the medians here rather than using the row's stored ratio, so the result
                // does not depend on which baseline the report was compared with. Medians of 300
                // and 500 us give 0.600x, which meets the goal.
                const double ratio = library->stats.median / floor->stats.median;
                targets->push_back({std::string("1: round trip vs fork floor, ") + program,
                                    "<= 0.62x", fmt("%.3fx", ratio), ratio <= 0.62});
            }
            // A contender that was not built in, or was switched off, has no row and so adds no
            // target. The comparison is strict: an equal median counts as missed.
            for (const char* contender : {"libuv uv_spawn", "GLib GSubprocess", "Boost.Process"}) {
                const Row* other = r->find("round trip", contender, program);
                if (library != nullptr && other != nullptr) {
                    const double ratio = library->stats.median / other->stats.median;
                    targets->push_back({std::string("1: vs ") + contender + ", " + program,
                                        "< 1.00x", fmt("%.3fx", ratio), ratio < 1.0});
                }
            }
        }
    }
    if (const Report* r = report("s2_descriptors")) {
        if (const Row* growth = r->find("growth", "wardkeep", "4000 vs none")) {
            // The growth row holds a factor, shown here as a percentage: a median of 1.08 prints
            // as "+8.0 %", and the limit of 15 % is tested as 1.15.
            targets->push_back({"2: 4000 extra descriptors add", "<= 15 %",
                                fmt("%+.1f %%", (growth->stats.median - 1) * 100),
                                growth->stats.median <= 1.15});
        }
    }
    if (const Report* r = report("s4_exit_latency")) {
        if (const Row* library = r->find("latency", "wardkeep", "exit to known")) {
            targets->push_back({"4: notification latency vs pidfd floor", "<= 1.35x",
                                fmt("%.2fx", library->ratio), library->ratio <= 1.35});
        }
    }
    if (const Report* r = report("s5_concurrency")) {
        bool allRight = true;
        double worstRss = 0;
        for (const char* series : {"1 thread", "4 threads"}) {
            const Row* wrong = r->find("statuses wrong", "wardkeep", series);
            // A missing row or one without samples counts as a failure, so correctness is not
            // claimed without evidence. Testing the maximum against 0 means that a single run with
            // one wrong status is enough to fail.
            allRight = allRight && wrong != nullptr && wrong->stats.n > 0 && wrong->stats.max == 0;
            if (const Row* rss = r->find("peak RSS per child", "wardkeep", series)) {
                worstRss = std::max(worstRss, rss->stats.max);
            }
        }
        targets->push_back(
            {"5: every status right", "all", allRight ? "all" : "NOT all", allRight});
        targets->push_back({"5: caller RSS per child (worst run)", "< 64 KiB",
                            fmt("%.1f KiB", worstRss), worstRss < 64});
        // Starts at -1 to tell "no such row" from a measured 0: without a row the value stays
        // negative and the target is left out.
        double worstAddressSpace = -1;
        for (const char* series : {"1 thread", "4 threads"}) {
            if (const Row* vm = r->find("address space per child", "wardkeep", series)) {
                worstAddressSpace = std::max(worstAddressSpace, vm->stats.max);
            }
        }
        if (worstAddressSpace >= 0) {
            targets->push_back({"5: caller address space per child (worst run)", "<= 256 KiB",
                                fmt("%.1f KiB", worstAddressSpace), worstAddressSpace <= 256});
        }
        if (const Row* speedUp = r->find("4-thread speed-up", "wardkeep", "4 vs 1 thread")) {
            targets->push_back({"5: launch throughput, 4 threads vs 1", ">= 2x",
                                fmt("%.2fx", speedUp->stats.median), speedUp->stats.median >= 2});
        }
    }
    if (const Report* r = report("s6_kill_accuracy")) {
        for (const char* profiles : {"50 ms profiles", "default profiles"}) {
            const std::string metric = std::string("lateness, ") + profiles;
            // Looks for the step with the highest p99, to be named in the target. In this report
            // the method is in `series` and the step in `row`. Starting at -1 lets a p99 of 0
            // count; on a tie the earlier step is kept.
            double worst = -1;
            std::string worstStep;
            for (const Row& row : r->rows()) {
                if (row.metric == metric && row.series == "wardkeep" && row.stats.p99 > worst) {
                    worst = row.stats.p99;
                    worstStep = row.row;
                }
            }
            if (worst >= 0) {
                targets->push_back(
                    {"6: worst p99 lateness, " + std::string(profiles) + ", " + worstStep, "< 5 ms",
                     fmt("%.3f ms", worst), worst < 5});
            }
        }
    }
    if (const Report* r = report("s7_suppressed_log")) {
        if (const Row* row = r->find("per message", "WK_DEBUG, gate closed", "1e6 per block")) {
            targets->push_back({"7: suppressed message vs bare load and compare", "<= 1.5x",
                                fmt("%.3fx", row->ratio), row->ratio <= 1.5});
        }
    }
    if (const Report* r = report("s8_tool_cost")) {
        for (const char* tool : {"wardkeep-timeout", "wardkeep-run"}) {
            if (const Row* row = r->find("wall", tool, "5 true")) {
                // The ratio stays 0 when there is no "timeout" row to compare with, as happens
                // where /usr/bin/timeout is not installed. Without this test 0 would pass as "<=
                // 1.10x".
                if (row->ratio > 0) {
                    targets->push_back({std::string("8: ") + tool + " 5 true vs timeout 5 true",
                                        "<= 1.10x", fmt("%.3fx", row->ratio), row->ratio <= 1.10});
                }
            }
        }
    }
    if (const Report* r = report("s9_live_children")) {
        for (const char* level : {"1000 live vs 0", "5000 live vs 0"}) {
            // The row exists once the scenario has reached that level and has measured 0 live
            // children too. Its median is a ratio of ratios: 60 us against a floor of 50 at 1000
            // live, and 55 against 50 at none, give 1.2 / 1.1 = 1.091x.
            if (const Row* growth = r->find("growth against the floor", "wardkeep", level)) {
                targets->push_back({std::string("9: launch against the floor, ") + level,
                                    "<= 1.15x", fmt("%.3fx", growth->stats.median),
                                    growth->stats.median <= 1.15});
            }
        }
    }
    if (const Report* r = report("s3_large_heap")) {
        const Row* none = r->find("round trip", "wardkeep", "no heap");
        const Row* big = r->find("round trip", "wardkeep", "1 GiB heap");
        if (none != nullptr && big != nullptr && none->stats.median > 0) {
            const double ratio = big->stats.median / none->stats.median;
            targets->push_back({"3: 1 GiB caller vs small caller", "<= 1.10x", fmt("%.3fx", ratio),
                                ratio <= 1.10});
        }
        for (const char* method : {"wardkeep", "fork floor", "posix_spawn"}) {
            if (const Row* growth = r->find("growth", method, "1 GiB minus none")) {
                // For information, with no limit: the goal "(reported)" is the marker main looks
                // for, and the `true` given for `met` is then not shown.
                targets->push_back(
                    {std::string("3: 1 GiB heap adds, ") + method, "(reported)",
                     fmt("%+.0f us", growth->stats.median) + " (" + growth->note + ")", true});
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Context context;
    context.outDir = "bench-results";
    context.trivial = WARDKEEP_BENCH_TRIVIAL;
    context.child = WARDKEEP_BENCH_CHILD;
    std::string only = "1,2,3,4,5,6,7,8,9";
    bool contenders = true;
    std::string methods;  // empty: all
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--fast") == 0) {
            context.fast = true;
        } else if (strncmp(argv[i], "--out=", 6) == 0) {
            context.outDir = argv[i] + 6;
        } else if (strncmp(argv[i], "--only=", 7) == 0) {
            only = argv[i] + 7;
        } else if (strncmp(argv[i], "--rounds=", 9) == 0) {
            // Text that is not a number gives 0, which Context::roundsOr takes as "use the
            // scenario's default".
            context.rounds = atoi(argv[i] + 9);
        } else if (strcmp(argv[i], "--no-contenders") == 0) {
            contenders = false;
        } else if (strncmp(argv[i], "--methods=", 10) == 0) {
            // Commas at both ends let each name be searched for as ",name,": "fork floor" then
            // matches as a whole entry and not as part of a longer name.
            methods = std::string(",") + (argv[i] + 10) + ",";
        } else {
            fprintf(stderr,
                    "usage: %s [--fast] [--out=DIR] [--only=1,2,...] [--rounds=N] "
                    "[--no-contenders] [--methods=NAME,...]\n",
                    argv[0]);
            return 2;
        }
    }
    // Creates the last directory of the path; one that exists already is kept, and files of the
    // same names in it are overwritten.
    mkdir(context.outDir.c_str(), 0777);

    routeSigchldToOneThread();
    // The launch, not the log: every launch's INFO lines are suppressed.
    NsWardkeeper::Wardkeeper quiet("wardkeep-bench", NsWardkeeper::LOG_PRI_ERROR);
    context.launchers.push_back(makeLibraryLauncher());
    context.launchers.push_back(makeForkFloor(false));
    context.launchers.push_back(makePosixSpawn());
    if (contenders) {
        addContenders(&context.launchers);
    }
    if (!methods.empty()) {
        // The kept launchers are moved over in their old order, so the order on the command line
        // has no effect. A name that matches nothing is ignored.
        LauncherList kept;
        for (auto& launcher : context.launchers) {
            if (methods.find(std::string(",") + launcher->name() + ",") != std::string::npos) {
                kept.push_back(std::move(launcher));
            }
        }
        context.launchers = std::move(kept);
    }

    struct utsname system;
    uname(&system);
    // The "e" in the mode sets close-on-exec: this file stays open during all scenarios, and the
    // programs they launch must not inherit its descriptor.
    FILE* machine = fopen((context.outDir + "/machine.txt").c_str(), "we");
    const std::string header = std::string("cpus ") + std::to_string(usableCpus()) + ", " +
                               cpuModel() + ", Linux " + system.release + ", load " +
                               loadAverage() + ", " + (context.fast ? "fast" : "full") +
                               " mode, contenders: " + (contenders ? contendersFound() : "off");
    printf("wardkeep_bench: %s\n", header.c_str());
    if (machine != nullptr) {
        fprintf(machine, "%s\n", header.c_str());
    }

    // Indexed by scenario number minus one, so the order here must follow the numbering used by
    // --only.
    const std::function<Report(Context&)> scenarios[] = {
        roundTrip,    manyDescriptors, largeHeap, exitLatency, concurrency,
        killAccuracy, suppressedLog,   toolCost,  liveChildren};
    std::vector<Report> reports;
    FILE* runs = fopen((context.outDir + "/runs.csv").c_str(), "we");
    if (runs != nullptr) {
        fprintf(runs, "scenario,seconds,load_before,load_after\n");
    }
    for (int s = 1; s <= 9; ++s) {
        // A plain search for the digit: separators do not matter, and the scenarios run in
        // ascending order however the list was written.
        if (only.find(std::to_string(s)) == std::string::npos) {
            continue;
        }
        // The load is read outside the timed stretch on both sides, so that reading it does not
        // count towards the scenario's seconds.
        const std::string before = loadAverage();
        const long long start = nowNanos();
        reports.push_back(scenarios[s - 1](context));
        const double seconds = static_cast<double>(nowNanos() - start) / 1e9;
        const std::string after = loadAverage();
        Report& report = reports.back();
        report.print(stdout);
        printf("  (%.1f s; load %s before, %s after)\n", seconds, before.c_str(), after.c_str());
        // The table has been printed by now, so the figures are still on the terminal if the CSV
        // cannot be written and the run ends here.
        if (!report.writeCsv(context.outDir)) {
            die("cannot write %s/%s.csv", context.outDir.c_str(), report.file().c_str());
        }
        if (runs != nullptr) {
            fprintf(runs, "%s,%.1f,%s,%s\n", report.file().c_str(), seconds, before.c_str(),
                    after.c_str());
        }
    }
    if (runs != nullptr) {
        fclose(runs);
    }

    std::vector<Target> targets;
    evaluate(reports, &targets);
    FILE* csv = fopen((context.outDir + "/targets.csv").c_str(), "we");
    if (csv != nullptr) {
        fprintf(csv, "target,goal,measured,met\n");
    }
    printf("\n== Targets\n");
    for (const Target& target : targets) {
        const bool reported = target.goal == "(reported)";
        printf("  %-62s %-10s %-24s %s\n", target.what.c_str(), target.goal.c_str(),
               target.measured.c_str(),
               reported     ? ""
               : target.met ? "met"
                            : "MISSED");
        if (csv != nullptr) {
            // The texts are quoted because several contain commas, such as "1: round trip vs fork
            // floor, /bin/true".
            fprintf(csv, "\"%s\",\"%s\",\"%s\",%s\n", target.what.c_str(), target.goal.c_str(),
                    target.measured.c_str(),
                    reported     ? "reported"
                    : target.met ? "yes"
                                 : "no");
        }
    }
    if (csv != nullptr) {
        fclose(csv);
    }
    if (machine != nullptr) {
        fprintf(machine, "finished with load %s\n", loadAverage().c_str());
        fclose(machine);
    }
    printf("\nCSV files in %s\n", context.outDir.c_str());
    // Missed targets do not change the exit status: a script has to read targets.csv to learn of
    // them.
    return 0;
}
