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

namespace engine {

struct RunSettings {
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
    // Every descriptor the tool was started with that is not close-on-exec
    // is passed on too, as a plain exec would.
    bool keepAllDescriptors = false;

    // The time-out and the kill.
    bool hasTimeout = false;  // a zero time-out means no limit
    struct timespec timeout = {0, 0};
    bool hasKillSteps = false;  // without steps, the library's default profiles
    std::vector<KillStep> killSteps;
    bool preserveStatus = false;
    // In the tool's own process group, signalled alone; otherwise the
    // program leads a group of its own and the kill reaches all of it.
    bool foreground = false;
    // The signals the tool takes. By default each starts the kill (once).
    std::vector<int> stopSignals = {SIGINT, SIGTERM, SIGHUP};
    // Relaying, as a time-out tool does: each stop signal received is passed
    // on to the program instead. The first signal sent, received or the
    // time-out's, starts the kill steps with itself in place of the first
    // step's signal; a later one is only passed on (to the group unless
    // foreground), while the program's status has not arrived. The time-out
    // still sends the first step's signal after a relayed one, unless the
    // kill has a further step: then the end of the first step counts as the
    // time-out. Needs hasKillSteps.
    bool relaySignals = false;
    // Ending as a time-out tool does: a program that the kill's SIGKILL ended
    // after a time-out gives 137 even without preserveStatus (and ends the
    // tool by SIGKILL unless foreground), and when the program dies of a
    // signal that was not the tool's time-out, the tool ends by that signal
    // too (core dumps off; in the foreground only if it leads its process
    // group).
    bool endAsTheProgram = false;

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
