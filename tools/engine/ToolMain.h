// What both tools' main() does with its command line: parse it, then print
// the help or the version, or run the program.
#ifndef WARDKEEP_TOOLS_ENGINE_TOOLMAIN_H
#define WARDKEEP_TOOLS_ENGINE_TOOLMAIN_H

#include <string>

#include "ToolOptions.h"

namespace engine {

// The tool's exit status: 125 for an unusable command line (one line on
// standard error), 0 after --help or --version, otherwise the run's. Its
// messages and --version name the tool as it was run (argv[0] without its
// directories), `defaultName` when argv[0] is empty.
int toolMain(int argc, char** argv, const char* defaultName, ParseFunction parse, const char* usage,
             const char* version);

}  // namespace engine

#endif  // WARDKEEP_TOOLS_ENGINE_TOOLMAIN_H
