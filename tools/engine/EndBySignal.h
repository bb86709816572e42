// The tool ending by the signal that ended its program, so that whoever waits
// for the tool (a shell, a service manager) sees what the program did.
#ifndef WARDKEEP_TOOLS_ENGINE_ENDBYSIGNAL_H
#define WARDKEEP_TOOLS_ENGINE_ENDBYSIGNAL_H

namespace engine {

// Turns core dumps off for this process (the program may have dumped its own;
// the tool's would only mislead), puts `signal` back to its default action,
// unblocks it and raises it. Returns only if that did not end the process:
// the caller then exits as it would have.
void endBySignal(int signal);

}  // namespace engine

#endif  // WARDKEEP_TOOLS_ENGINE_ENDBYSIGNAL_H
