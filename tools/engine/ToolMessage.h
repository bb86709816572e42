// The tools' own messages on standard error: one line each, whatever the
// command line held.
#ifndef WARDKEEP_TOOLS_ENGINE_TOOLMESSAGE_H
#define WARDKEEP_TOOLS_ENGINE_TOOLMESSAGE_H

#include <string>

namespace engine {

// `text` with each control character (below 0x20, and 0x7f) written as an
// escape: \n, \r, \t, or \xHH; everything else unchanged.
std::string escapeControlCharacters(const std::string& text);

// "TOOL: TEXT\n" on standard error, TEXT escaped as above, then flushed.
void sayLine(const char* toolName, const std::string& text);

}  // namespace engine

#endif  // WARDKEEP_TOOLS_ENGINE_TOOLMESSAGE_H
