// The command line of wardkeep-timeout, a time-out tool's own:
//   wardkeep-timeout [OPTION]... DURATION COMMAND [ARG]...
#ifndef WARDKEEP_TOOLS_TIMEOUT_TIMEOUTOPTIONS_H
#define WARDKEEP_TOOLS_TIMEOUT_TIMEOUTOPTIONS_H

#include <string>

#include "ToolOptions.h"

namespace engine {

// Parses argv[1..argc-1] as getopt_long does with "+" (options end at the
// first word that is not one, or after "--"; short options combine, "-k1" and
// "-k 1" alike; a long option may be shortened to any unambiguous prefix and
// take its value after '=' or as the next word), then DURATION and COMMAND.
// Fills the settings that make the engine behave as a time-out tool: the
// program in its own process group unless --foreground, the signal (-s,
// default TERM; 0 sends nothing) at the time-out, SIGKILL after -k, the
// signals received relayed, and the tool's exit as the program's. Returns
// false with *error (one line, without the tool's name). The strings in *out
// point into argv.
bool parseTimeoutOptions(int argc, char** argv, Options* out, std::string* error);

// The text of --help.
const char* timeoutUsageText();

}  // namespace engine

#endif  // WARDKEEP_TOOLS_TIMEOUT_TIMEOUTOPTIONS_H
