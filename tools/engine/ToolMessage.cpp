/*
 * Builds one-line messages for standard error: sayLine() passes its text through
 * escapeControlCharacters(), so a newline in an argument cannot split the line; toolName goes out
 * as it is.
 */
#include "ToolMessage.h"

#include <stdio.h>

namespace engine {

std::string escapeControlCharacters(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xc3 is negative and would pass for a control
        // character.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            escaped += c;
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\r') {
            escaped += "\\r";
        } else if (c == '\t') {
            escaped += "\\t";
        } else {
            // Backslash, x, two digits and the final NUL.
            char hex[5];
            snprintf(hex, sizeof(hex), "\\x%02x", byte);
            escaped += hex;
        }
    }
    return escaped;
}

void sayLine(const char* toolName, const std::string& text) {
    fprintf(stderr, "%s: %s\n", toolName, escapeControlCharacters(text).c_str());
    fflush(stderr);
}

}  // namespace engine
