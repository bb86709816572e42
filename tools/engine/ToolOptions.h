// What a tool's command line asks for, as both tools' parsers fill it in.
#ifndef WARDKEEP_TOOLS_ENGINE_TOOLOPTIONS_H
#define WARDKEEP_TOOLS_ENGINE_TOOLOPTIONS_H

#include <string>

#include "Engine.h"

namespace engine {

struct Options {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;
    RunSettings settings;  // what to run and how, for Action::Run
};

// A tool's parser of argv[1..argc-1]: false with *error (one line, without
// the tool's name) when the command line is unusable.
using ParseFunction = bool (*)(int argc, char** argv, Options* out, std::string* error);

}  // namespace engine

#endif  // WARDKEEP_TOOLS_ENGINE_TOOLOPTIONS_H
