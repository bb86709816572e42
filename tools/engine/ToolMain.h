// What both tools' main() does with its command line: parse it, then print
// the help or the version, or run the program.
#ifndef WARDKEEP_TOOLS_ENGINE_TOOLMAIN_H
#define WARDKEEP_TOOLS_ENGINE_TOOLMAIN_H

#include <string>

#include "ToolOptions.h"

namespace engine {

// The tool's exit status: 125 for an unusable command line (one line on
// standard error, after `toolName`), 0 after --help or --version, otherwise
// the run's.
int toolMain(int argc, char** argv, const char* toolName, ParseFunction parse, const char* usage,
             const char* version);

}  // namespace engine

#endif  // WARDKEEP_TOOLS_ENGINE_TOOLMAIN_H
