// One program run under one Wardkeeper: the launch, the time-out, the kill,
// the signals the tool receives, and the tool's exit status. Each command-line
// front end fills a RunSettings and hands it to runProgram().
#ifndef WARDKEEP_TOOLS_ENGINE_ENGINE_H
#define WARDKEEP_TOOLS_ENGINE_ENGINE_H

#include <signal.h>
#include <sys/types.h>
#include <time.h>

#include <vector>

#include "KillSteps.h"
#include "ProgramEnvironment.h"
#include "ResourceLimitOption.h"

namespace engine {

// One per process, its fields grouped by what they are for rather than packed.
struct RunSettings {  // NOLINT(clang-analyzer-optin.performance.Padding)
    // The tool's name, in front of each of its own messages.
    const char* toolName = "wardkeep-run";

    // What to run.
    const char* program = nullptr;
    std::vector<char*> arguments;  // argument 0 first; null-terminated
    const char* params = nullptr;  // the one-string form when set
    const char* argv0 = nullptr;   // argument 0 of the one-string form

    // The launch.
    bool hasUmask = false;
    mode_t umask = 0;
    int parentDeathSignal = SIGKILL;  // -1: none
    const char* stdinPath = nullptr;
    const char* stdoutPath = nullptr;
    const char* stderrPath = nullptr;
    std::vector<int> keepFds;
    // The program's environment: the tool's own (none at all with
    // clearEnvironment) with the edits applied in order. Its working
    // directory; null: the tool's.
    bool clearEnvironment = false;
    std::vector<EnvironmentEdit> environmentEdits;
    const char* workingDirectory = nullptr;
    // Limits for the program alone, in order (a later one for a resource
    // replaces an earlier).
    std::vector<ResourceLimitSetting> resourceLimits;

    // The time-out and the kill.
    bool hasTimeout = false;  // a zero time-out means no limit
    struct timespec timeout = {0, 0};
    // The time-out counts from the program's last output: it starts again
    // whenever the program writes to its standard output, which then reaches
    // its destination through a pipe of the tool (unchanged).
    bool idleTimeout = false;
    bool hasKillSteps = false;  // without steps, the library's default profiles
    std::vector<KillStep> killSteps;
    bool preserveStatus = false;
    // In the tool's own process group, signalled alone; otherwise the
    // program leads a group of its own and the kill reaches all of it.
    bool foreground = false;
    // The whole tree: the tool is a child subreaper, reaps every process the
    // program leaves orphaned as soon as it ends, and each kill (the
    // time-out's, a stop signal's, the escalation's end) reaches, beside the
    // program's group, every descendant that left it, with the same steps
    // (Descendants.h, TreeKill.h). Always so when the tool is PID 1.
    bool killTree = false;
    // When the program ends by itself, what it left behind (its group, and
    // with killTree every descendant) is ended by the kill steps before the
    // tool exits with the program's status. Always so when the tool is PID 1,
    // whose end would have the kernel kill them at once.
    bool killLeftovers = false;
    // The signals the tool takes. By default each starts the kill (once).
    std::vector<int> stopSignals = {SIGINT, SIGTERM, SIGHUP};
    // How the tool takes the signals it receives, what it passes on and how
    // it ends.
    enum class Mode {
        // Each stop signal starts the kill (once); the tool exits with a code
        // for the program's status (ExitStatus.h) and passes on descriptors
        // 0, 1, 2 and keepFds only.
        Supervisor,
        // As a time-out tool, with kill steps (hasKillSteps):
        // - Relaying: the first signal sent (received or the time-out's)
        //   starts the kill steps with itself in place of the first step's
        //   signal; a later one is only passed on (to the group unless
        //   foreground) while the program's status has not arrived. With a
        //   one-step kill the time-out still sends that step's signal after
        //   a relayed one; with a further step the end of the first step
        //   counts as the time-out instead.
        // - Ending as the program: killed by the kill's SIGKILL after a
        //   time-out it gives 137 even without preserveStatus (and the tool
        //   ends by SIGKILL unless foreground); dead of a signal that was not
        //   the time-out's, the tool ends by that signal too (core dumps
        //   off; in the foreground only if it leads its process group).
        // - Every descriptor the tool was started with that is not
        //   close-on-exec is passed on too, as a plain exec would.
        TimeoutTool,
    };
    Mode mode = Mode::Supervisor;

    // Messages.
    int verbosity = 0;  // -1 errors only, 0 warnings too, 1 the launch, kill and status, 2 all
    const char* logTag = "Wardkeeper";
    // "sending signal TERM to command 'sleep'" for each signal the tool sends.
    bool announceSignals = false;
};

// Runs the program as `settings` say and returns the tool's exit status
// (see ExitStatus.h). Call once per process: it puts SIGCHLD back to its
// default action, installs signal handlers and keeps the Wardkeeper until the
// process ends.
int runProgram(const RunSettings& settings);

}  // namespace engine

#endif  // WARDKEEP_TOOLS_ENGINE_ENGINE_H
