// The command line of wardkeep-run, parsed before anything runs.
#ifndef WARDKEEP_TOOLS_RUN_OPTIONS_H
#define WARDKEEP_TOOLS_RUN_OPTIONS_H

#include <string>

#include "ToolOptions.h"

namespace engine {

// Parses argv[1..argc-1]. Options come first; the first word that is not an
// option, or the word after "--", is the program. Returns false with *error
// (one line, without the tool's name) when the command line is unusable.
// The strings in *out point into argv.
bool parseOptions(int argc, char** argv, Options* out, std::string* error);

// The text of --help.
const char* usageText();

}  // namespace engine

#endif  // WARDKEEP_TOOLS_RUN_OPTIONS_H
