// wardkeep-timeout: a time-out tool's command line on the engine of
// wardkeep-run: runs COMMAND under one Wardkeeper and kills it after DURATION.
#include <stdio.h>

#include <string>

#include "Engine.h"
#include "ExitStatus.h"
#include "TimeoutOptions.h"
#include "ToolMessage.h"

#ifndef WARDKEEP_VERSION
#define WARDKEEP_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    using namespace wkrun;
    Options options;
    std::string error;
    if (!parseTimeoutOptions(argc, argv, &options, &error)) {
        sayLine("wardkeep-timeout", error);
        return kExitToolFailed;
    }
    switch (options.action) {
        case Options::Action::Help:
            fputs(timeoutUsageText(), stdout);
            return fflush(stdout) == 0 ? 0 : kExitToolFailed;
        case Options::Action::Version:
            printf("%s (libwardkeep) %s\n", options.settings.toolName, WARDKEEP_VERSION);
            return fflush(stdout) == 0 ? 0 : kExitToolFailed;
        case Options::Action::Run:
            break;
    }
    return runProgram(options.settings);
}
