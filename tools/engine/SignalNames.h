// Signals by name ("TERM", "SIGTERM", "term", "RTMIN+2") or by number.
#ifndef WARDKEEP_TOOLS_ENGINE_SIGNALNAMES_H
#define WARDKEEP_TOOLS_ENGINE_SIGNALNAMES_H

#include <string>

namespace engine {

// A signal from 1 to SIGRTMAX, by its name (case ignored, "SIG" optional) or
// its decimal number. Returns -1 for anything else, 0 and "SIG0" included: a
// signal that sends nothing has no use here.
int parseSignal(const char* text);

// "TERM", "RTMIN+3", or the number as text when the signal has no name.
std::string signalName(int signal);

}  // namespace engine

#endif  // WARDKEEP_TOOLS_ENGINE_SIGNALNAMES_H
