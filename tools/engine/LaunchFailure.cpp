/*
 * Turns a failed launch step into an exit code and one line of text. reportLaunchFailure takes
 * exec first, where the error picks the code, then the working directory, then the remaining
 * steps, which share kExitToolFailed and get their wording from whatFailed.
 */
#include "LaunchFailure.h"

#include <errno.h>
#include <string.h>

#include "ExitStatus.h"

namespace engine {
namespace {

// What the child could not do, for the steps that are the tool's own.
const char* whatFailed(NsWardkeeper::LAUNCH_STEP_T step) {
    // With no default label, a compiler that checks enum switches can point out a step added
    // later; until then such a step gets the general wording below.
    switch (step) {
        case NsWardkeeper::LAUNCH_STEP_NONE:
        case NsWardkeeper::LAUNCH_STEP_EXEC:
        // Arrives here only when the caller passed no directory to name.
        case NsWardkeeper::LAUNCH_STEP_WORKING_DIRECTORY:
            break;
        case NsWardkeeper::LAUNCH_STEP_DESCRIPTOR_PAIRS:
        case NsWardkeeper::LAUNCH_STEP_DUP:
            return "cannot place its descriptors";
        case NsWardkeeper::LAUNCH_STEP_CLOSE_DESCRIPTORS:
        case NsWardkeeper::LAUNCH_STEP_OWN_DESCRIPTORS:
            return "cannot close its other descriptors";
        case NsWardkeeper::LAUNCH_STEP_PROCESS_GROUP:
            return "cannot make its process group";
        case NsWardkeeper::LAUNCH_STEP_SESSION:
            return "cannot make its session";
        case NsWardkeeper::LAUNCH_STEP_RESOURCE_LIMIT:
            return "cannot set its resource limit";
    }
    return "cannot start it";
}

}  // namespace

LaunchFailureReport reportLaunchFailure(const NsWardkeeper::LAUNCH_FAILURE_T& failure,
                                        const char* program, const char* directory) {
    // Copied at once, because strerror may reuse its buffer on a later call.
    const std::string reason = strerror(failure.error);
    if (failure.step == NsWardkeeper::LAUNCH_STEP_EXEC) {
        return {failure.error == ENOENT ? kExitNotFound : kExitCannotExecute,
                std::string("failed to run command '") + program + "': " + reason};
    }
    if (failure.step == NsWardkeeper::LAUNCH_STEP_WORKING_DIRECTORY && directory != nullptr) {
        return {kExitToolFailed,
                std::string("cannot change to directory '") + directory + "': " + reason};
    }
    return {kExitToolFailed, std::string("cannot launch '") + program +
                                 "': " + whatFailed(failure.step) + ": " + reason};
}

}  // namespace engine
