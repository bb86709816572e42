// wardkeep-run: runs one program under one Wardkeeper, with a time-out, a
// kill escalation and redirections, and exits with the program's status.
#include <stdio.h>

#include <string>

#include "Engine.h"
#include "ExitStatus.h"
#include "Options.h"
#include "ToolMessage.h"

#ifndef WARDKEEP_VERSION
#define WARDKEEP_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    using namespace wkrun;
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, &options, &error)) {
        sayLine(options.settings.toolName, error);
        return kExitToolFailed;
    }
    switch (options.action) {
        case Options::Action::Help:
            fputs(usageText(), stdout);
            return fflush(stdout) == 0 ? 0 : kExitToolFailed;
        case Options::Action::Version:
            printf("%s (libwardkeep) %s\n", options.settings.toolName, WARDKEEP_VERSION);
            return fflush(stdout) == 0 ? 0 : kExitToolFailed;
        case Options::Action::Run:
            break;
    }
    return runProgram(options.settings);
}
