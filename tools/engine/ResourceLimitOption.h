// --rlimit NAME=SOFT[:HARD], as both tools take it: a resource named as
// prlimit(1) spells it, its limits as numbers or "unlimited".
#ifndef WARDKEEP_TOOLS_ENGINE_RESOURCELIMITOPTION_H
#define WARDKEEP_TOOLS_ENGINE_RESOURCELIMITOPTION_H

#include <sys/resource.h>

#include <string>

namespace engine {

struct ResourceLimitSetting {
    int resource;
    rlim_t soft;
    rlim_t hard;
};

// NAME=VALUE sets both limits; NAME=SOFT:HARD each; NAME=SOFT: and NAME=:HARD
// one, the other kept as the tool has it (a soft limit above a given hard one
// lowered to it). False with *why (what was wrong)
// for an unknown name, a value that is not a number, "unlimited" or too
// large.
bool parseResourceLimit(const char* text, ResourceLimitSetting* out, std::string* why);

// The names, for the help text.
extern const char kResourceLimitNames[];

}  // namespace engine

#endif  // WARDKEEP_TOOLS_ENGINE_RESOURCELIMITOPTION_H
