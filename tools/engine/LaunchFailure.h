// What the tools say, and exit with, when the program never ran: its child
// ended at a step of the launch, which the library reports.
#ifndef WARDKEEP_TOOLS_ENGINE_LAUNCHFAILURE_H
#define WARDKEEP_TOOLS_ENGINE_LAUNCHFAILURE_H

#include <Wardkeeper.h>

#include <string>

namespace engine {

struct LaunchFailureReport {
    int exitCode;
    std::string message;  // the tool's one line, without its name
};

// As a time-out tool reports a failed exec: 127 for ENOENT (a missing
// program or "#!" interpreter), 126 for any other error, with "failed to
// run command 'PROGRAM': REASON". Any other step is the tool's own failure
// (125). `directory` is the program's working directory (null: none set).
LaunchFailureReport reportLaunchFailure(const NsWardkeeper::LAUNCH_FAILURE_T& failure,
                                        const char* program, const char* directory);

}  // namespace engine

#endif  // WARDKEEP_TOOLS_ENGINE_LAUNCHFAILURE_H
