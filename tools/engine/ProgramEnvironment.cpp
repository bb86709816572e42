/*
 * Builds a program's environment list from a base list and a sequence of edits, and checks names,
 * assignments and a directory. nameLength and sameName settle where a name ends, so
 * editEnvironment matches whole names. The edits touch only the copied entries, not the base list.
 */
#include "ProgramEnvironment.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {
namespace {

// The length of the name in "NAME=VALUE", or the whole text without '='.
size_t nameLength(const char* text) {
    const char* equals = strchr(text, '=');
    return equals != nullptr ? static_cast<size_t>(equals - text) : strlen(text);
}

// For the name "PA", "PA=1" matches but "PATH=/bin" does not, as its third character is no '='.
bool sameName(const std::string& entry, const char* text, size_t length) {
    return entry.compare(0, length, text, length) == 0 && entry.size() > length &&
           entry[length] == '=';
}

}  // namespace

bool isAssignment(const char* text) {
    // The search for '=' is needed as well, since nameLength gives 4 for a bare "NAME".
    return strchr(text, '=') != nullptr && nameLength(text) > 0;
}

bool isVariableName(const char* name) {
    return *name != '\0' && strchr(name, '=') == nullptr;
}

std::vector<std::string> editEnvironment(char* const* base,
                                         const std::vector<EnvironmentEdit>& edits) {
    std::vector<std::string> entries;
    for (char* const* entry = base; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    for (const EnvironmentEdit& edit : edits) {
        const size_t length = nameLength(edit.text);
        // An unset counts as placed from the start, so every match is erased and nothing is
        // appended. Setting A=9 on A=1, B=2, A=3 gives A=9, B=2.
        bool placed = edit.unset;
        for (auto entry = entries.begin(); entry != entries.end();) {
            if (!sameName(*entry, edit.text, length)) {
                ++entry;
            } else if (!placed) {
                *entry++ = edit.text;
                placed = true;
            } else {
                entry = entries.erase(entry);
            }
        }
        if (!placed) {
            entries.emplace_back(edit.text);
        }
    }
    return entries;
}

bool isUsableDirectory(const char* path, std::string* reason) {
    struct stat info;
    if (stat(path, &info) != 0) {
        *reason = strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *reason = strerror(ENOTDIR);
        return false;
    }
    // For a directory, X_OK asks for search permission, which chdir needs.
    if (access(path, X_OK) != 0) {
        *reason = strerror(errno);
        return false;
    }
    return true;
}

}  // namespace engine
