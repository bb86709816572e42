// The program's environment and working directory as the command line asks
// for them, checked before anything runs.
#ifndef WARDKEEP_TOOLS_ENGINE_PROGRAMENVIRONMENT_H
#define WARDKEEP_TOOLS_ENGINE_PROGRAMENVIRONMENT_H

#include <string>
#include <vector>

namespace engine {

// One change to the environment: "NAME=VALUE" sets NAME, "NAME" alone
// (with `unset`) removes it.
struct EnvironmentEdit {
    const char* text;
    bool unset;
};

// Whether `text` is a NAME=VALUE with a non-empty NAME; whether `name` is a
// non-empty name without '='.
bool isAssignment(const char* text);
bool isVariableName(const char* name);

// `base` (null-terminated; null for none) with `edits` applied in order: an
// assignment replaces every entry of its name, where the first one stood, or
// is added at the end; an unset removes every entry of its name.
std::vector<std::string> editEnvironment(char* const* base,
                                         const std::vector<EnvironmentEdit>& edits);

// Whether the program could change to `path` (an existing directory that
// may be searched); *reason says why not.
bool isUsableDirectory(const char* path, std::string* reason);

}  // namespace engine

#endif  // WARDKEEP_TOOLS_ENGINE_PROGRAMENVIRONMENT_H
