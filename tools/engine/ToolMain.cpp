#include "ToolMain.h"

#include <stdio.h>
#include <string.h>

#include "ExitStatus.h"
#include "ToolMessage.h"

namespace engine {
namespace {

// The name the tool was run as, as a user sees it in a message ("timeout:"
// when installed under that name); `fallback` without one.
const char* invokedName(int argc, char** argv, const char* fallback) {
    if (argc < 1 || argv[0] == nullptr || argv[0][0] == '\0') {
        return fallback;
    }
    const char* slash = strrchr(argv[0], '/');
    const char* name = slash != nullptr ? slash + 1 : argv[0];
    return name[0] != '\0' ? name : fallback;
}

}  // namespace

int toolMain(int argc, char** argv, const char* defaultName, ParseFunction parse, const char* usage,
             const char* version) {
    const char* toolName = invokedName(argc, argv, defaultName);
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
    options.settings.toolName = toolName;
    return runProgram(options.settings);
}

}  // namespace engine
