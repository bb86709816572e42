// Whether a program can be executed, decided before the launch: the child
// reports every failure to execute as exit status 1, which tells nothing.
#ifndef WARDKEEP_TOOLS_ENGINE_PROGRAMLOOKUP_H
#define WARDKEEP_TOOLS_ENGINE_PROGRAMLOOKUP_H

#include <string>

namespace engine {

enum class Lookup { Found, NotExecutable, NotFound };

// Looks for `file` as execvp will: as given when it holds a slash, otherwise
// in each directory of PATH (an empty entry is the current directory; without
// PATH, the C library's default search path). Found when a regular file with
// execute permission for this process is there. Otherwise NotExecutable when
// some candidate exists but cannot be executed (a directory, no permission),
// NotFound when none exists. *reason explains the two failures. A relative
// candidate is taken from `directory`, where the program will start (null:
// the current directory); the search path is this process's all the same.
Lookup lookUpProgram(const char* file, std::string* reason, const char* directory = nullptr);

}  // namespace engine

#endif  // WARDKEEP_TOOLS_ENGINE_PROGRAMLOOKUP_H
