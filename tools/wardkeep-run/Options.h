// The command line of wardkeep-run, parsed before anything runs.
#ifndef WARDKEEP_TOOLS_RUN_OPTIONS_H
#define WARDKEEP_TOOLS_RUN_OPTIONS_H

#include <signal.h>
#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

#include "KillSteps.h"

namespace wkrun {

struct Options {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;

    bool hasTimeout = false;  // -t 0 means no limit, as without -t
    struct timespec timeout = {0, 0};
    bool hasKillSteps = false;  // without -k, the library's default profiles
    std::vector<KillStep> killSteps;
    bool preserveStatus = false;

    bool hasUmask = false;
    mode_t umask = 0;
    int parentDeathSignal = SIGKILL;  // -1: none
    const char* stdinPath = nullptr;
    const char* stdoutPath = nullptr;
    const char* stderrPath = nullptr;
    std::vector<int> keepFds;

    int verbosity = 0;  // -1 quiet, 1 after -v, 2 after -vv and more
    const char* logTag = "Wardkeeper";

    const char* params = nullptr;  // the one-string form when set
    const char* argv0 = nullptr;   // replaces argument 0 when set
    const char* program = nullptr;
    std::vector<char*> arguments;  // the program's, argument 0 first; null-terminated
};

// Parses argv[1..argc-1]. Options come first; the first word that is not an
// option, or the word after "--", is the program. Returns false with *error
// (one line, without the tool's name) when the command line is unusable.
// The strings in *out point into argv.
bool parseOptions(int argc, char** argv, Options* out, std::string* error);

// The text of --help.
const char* usageText();

}  // namespace wkrun

#endif  // WARDKEEP_TOOLS_RUN_OPTIONS_H
