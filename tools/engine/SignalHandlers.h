// Installing one handler for a list of signals, as both the stop signals and
// the group guard do.
#ifndef WARDKEEP_TOOLS_ENGINE_SIGNALHANDLERS_H
#define WARDKEEP_TOOLS_ENGINE_SIGNALHANDLERS_H

#include <string>
#include <vector>

namespace engine {

// `handler` with `flags` (and an empty mask) for each signal in turn. False,
// with *error ("cannot handle signal N: reason"), at the first that fails;
// the ones before it keep the handler.
bool handleSignals(const std::vector<int>& signals, void (*handler)(int), int flags,
                   std::string* error);

}  // namespace engine

#endif  // WARDKEEP_TOOLS_ENGINE_SIGNALHANDLERS_H
