#include "ToolMain.h"

#include <stdio.h>

#include "ExitStatus.h"
#include "ToolMessage.h"

namespace engine {

int toolMain(int argc, char** argv, const char* toolName, ParseFunction parse, const char* usage,
             const char* version) {
    Options options;
    std::string error;
    if (!parse(argc, argv, &options, &error)) {
        sayLine(toolName, error);
        return kExitToolFailed;
    }
    switch (options.action) {
        case Options::Action::Help:
            fputs(usage, stdout);
            return fflush(stdout) == 0 ? 0 : kExitToolFailed;
        case Options::Action::Version:
            printf("%s (libwardkeep) %s\n", toolName, version);
            return fflush(stdout) == 0 ? 0 : kExitToolFailed;
        case Options::Action::Run:
            break;
    }
    return runProgram(options.settings);
}

}  // namespace engine
