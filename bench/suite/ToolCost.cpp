// Scenario 8: what one run of each command-line tool costs, as a shell loop
// pays it, next to coreutils timeout on the same command line: the whole
// process from spawn to reaped, and the CPU time of the tool and its program.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Scenarios.h"

extern char** environ;

namespace wkbench {
namespace {

struct ToolCommand {
    std::string name;  // the table's row
    std::string path;
    std::vector<std::string> args;  // after argument 0
};

struct RunCost {
    double wallMicros;
    double cpuMicros;
};

class Spawner {
  public:
    Spawner() {
        posix_spawn_file_actions_init(&mActions);
        // The tools write nothing on success; the program may.
        posix_spawn_file_actions_addopen(&mActions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_init(&mAttributes);
        // A clean start whatever this process blocks or ignores (the suite
        // blocks SIGCHLD on its threads).
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigmask(&mAttributes, &none);
        posix_spawnattr_setsigdefault(&mAttributes, &all);
        posix_spawnattr_setflags(&mAttributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~Spawner() {
        posix_spawn_file_actions_destroy(&mActions);
        posix_spawnattr_destroy(&mAttributes);
    }
    Spawner(const Spawner&) = delete;
    Spawner& operator=(const Spawner&) = delete;

    RunCost run(const ToolCommand& command) const {
        std::vector<char*> argv;
        std::string zero = command.name;
        argv.push_back(&zero[0]);
        std::vector<std::string> args = command.args;
        for (std::string& arg : args) {
            argv.push_back(&arg[0]);
        }
        argv.push_back(nullptr);
        const long long start = nowNanos();
        pid_t pid = -1;
        if (posix_spawn(&pid, command.path.c_str(), &mActions, &mAttributes, argv.data(),
                        environ) != 0) {
            die("cannot start %s", command.path.c_str());
        }
        int status = 0;
        struct rusage usage = {};
        while (wait4(pid, &status, 0, &usage) < 0) {
        }
        const long long end = nowNanos();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            die("%s ended with wait status %d", command.name.c_str(), status);
        }
        // The tool's time and that of the program it reaped; a program that
        // the tool left to be reaped after it ended came to this process (a
        // subreaper), and its time is added here.
        double cpu = micros(usage);
        while (wait4(-1, &status, WNOHANG, &usage) > 0) {
            cpu += micros(usage);
        }
        return {static_cast<double>(end - start) / 1e3, cpu};
    }

  private:
    static double micros(const struct rusage& usage) {
        const auto of = [](const struct timeval& t) {
            return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
        };
        return of(usage.ru_utime) + of(usage.ru_stime);
    }

    posix_spawn_file_actions_t mActions;
    posix_spawnattr_t mAttributes;
};

std::vector<ToolCommand> commands() {
    std::vector<ToolCommand> found;
    const std::vector<std::string> shortRun = {"5", "true"};
    if (access("/usr/bin/timeout", X_OK) == 0) {
        found.push_back({"timeout", "/usr/bin/timeout", shortRun});
    }
#ifdef WARDKEEP_BENCH_TIMEOUT_TOOL
    found.push_back({"wardkeep-timeout", WARDKEEP_BENCH_TIMEOUT_TOOL, shortRun});
#endif
#ifdef WARDKEEP_BENCH_RUN_TOOL
    found.push_back({"wardkeep-run", WARDKEEP_BENCH_RUN_TOOL, {"-t", "5", "true"}});
#endif
    // The program alone: what every row above pays for it.
    found.push_back({"true alone", "/usr/bin/true", {}});
    return found;
}

}  // namespace

Report toolCost(Context& context) {
    Report report("s8_tool_cost", "8. One run of a tool: TOOL 5 true (us per run)");
    const std::vector<ToolCommand> tools = commands();
    // Orphans come here, so that each run's program is counted and reaped.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const Spawner spawner;
    for (int warm = 0; warm < 20; ++warm) {
        for (const ToolCommand& tool : tools) {
            spawner.run(tool);
        }
    }
    const int rounds = context.roundsOr(2000, 200);
    std::vector<std::vector<double>> wall(tools.size());
    std::vector<std::vector<double>> cpu(tools.size());
    RawCsv raw;
    raw.open(context.outDir, report.file());
    for (int round = 0; round < rounds; ++round) {
        // Rotated by the round, so that no command always runs first or
        // right after the same neighbour.
        for (size_t k = 0; k < tools.size(); ++k) {
            const size_t t = (k + static_cast<size_t>(round)) % tools.size();
            const RunCost cost = spawner.run(tools[t]);
            wall[t].push_back(cost.wallMicros);
            cpu[t].push_back(cost.cpuMicros);
            raw.add("wall", tools[t].name, "5 true", round, cost.wallMicros);
            raw.add("cpu", tools[t].name, "5 true", round, cost.cpuMicros);
        }
    }
    for (const auto& [metric, samples] :
         {std::make_pair("wall", &wall), std::make_pair("cpu", &cpu)}) {
        for (size_t t = 0; t < tools.size(); ++t) {
            Row row;
            row.metric = metric;
            row.row = tools[t].name;
            row.series = "5 true";
            row.unit = "us";
            row.stats = summarise((*samples)[t]);
            if (std::string(metric) == "cpu") {
                row.note = "user + sys, the tool's and the program's";
            }
            report.add(row);
        }
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    report.compareWith("wall", "timeout");
    report.compareWith("cpu", "timeout");
    return report;
}

}  // namespace wkbench
