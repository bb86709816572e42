// The kill escalation as the command line writes it: "TERM:2s,QUIT:2s,KILL:2s".
#ifndef WARDKEEP_TOOLS_ENGINE_KILLSTEPS_H
#define WARDKEEP_TOOLS_ENGINE_KILLSTEPS_H

#include <Wardkeeper.h>

#include <string>
#include <vector>

namespace engine {

struct KillStep {
    std::string name;  // the signal's name, shown in the library's messages
    int signal;
    struct timespec wait;
};

// Comma-separated SIGNAL:DURATION steps (see SignalNames.h and Duration.h).
// Every step waits at least 1 ms: the library ends the escalation at a step
// that waits zero, which would drop the steps after it without a word, and a
// program is given at least that long to act on each signal. On failure returns false with *error
// naming the faulty step.
bool parseKillSteps(const char* text, std::vector<KillStep>* out, std::string* error);

// The library's profile array for `steps`, ending with the null-name record.
// The names point into `steps`, which must outlive the array's use.
std::vector<NsWardkeeper::KILL_PROFILE_T> toKillProfiles(const std::vector<KillStep>& steps);

// "TERM:2s,KILL:500ms", for messages.
std::string formatKillSteps(const std::vector<KillStep>& steps);

// What the tool uses without -k; the same as the library's own default.
constexpr const char* kDefaultKillSteps = "TERM:2s,QUIT:2s,KILL:2s";

}  // namespace engine

#endif  // WARDKEEP_TOOLS_ENGINE_KILLSTEPS_H
