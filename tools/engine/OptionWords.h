// The option words at the front of a command line, read the way getopt_long
// reads them, for both tools' parsers: "--name", "--name=value" or
// "--name value"; clusters of short options ("-vk 5s", "-k5s"); "--" ends
// them. Each parser keeps its own table and what each option means.
#ifndef WARDKEEP_TOOLS_OPTIONWORDS_H
#define WARDKEEP_TOOLS_OPTIONWORDS_H

#include <stddef.h>
#include <string.h>

#include <string>

namespace engine {

template <typename Id>
struct OptionInfo {
    const char* longName;
    char shortName;  // 0: none
    bool takesValue;
    Id id;
};

enum class LongNames {
    kExact,
    kUniquePrefix,  // also a prefix of exactly one long name
};

// An exact name wins over a prefix.
template <typename Id, size_t N>
const OptionInfo<Id>* findLongOption(const OptionInfo<Id> (&table)[N], const std::string& name,
                                     LongNames names, bool* ambiguous) {
    const OptionInfo<Id>* found = nullptr;
    *ambiguous = false;
    for (const OptionInfo<Id>& entry : table) {
        if (name == entry.longName) {
            return &entry;
        }
        if (names == LongNames::kUniquePrefix &&
            strncmp(entry.longName, name.c_str(), name.size()) == 0) {
            *ambiguous = found != nullptr;
            found = &entry;
        }
    }
    return *ambiguous ? nullptr : found;
}

template <typename Id, size_t N>
const OptionInfo<Id>* findShortOption(const OptionInfo<Id> (&table)[N], char name) {
    for (const OptionInfo<Id>& entry : table) {
        if (entry.shortName != 0 && entry.shortName == name) {
            return &entry;
        }
    }
    return nullptr;
}

// Hands each option from argv[1] on to apply(option, value, error) (value
// null for an option without one) until the first operand, "--" (skipped),
// or finished() after an option (--help, --version). *next is then the index
// of the first operand. False, with *error set, for a word that is no option
// of the table, a missing or unexpected value, or a false from apply.
template <typename Id, size_t N, typename Apply, typename Finished>
bool readOptionWords(int argc, char** argv, const OptionInfo<Id> (&table)[N], LongNames names,
                     Apply apply, Finished finished, int* next, std::string* error) {
    int i = 1;
    while (i < argc && !finished()) {
        const char* arg = argv[i];
        if (strcmp(arg, "--") == 0) {
            ++i;
            break;
        }
        if (arg[0] != '-' || arg[1] == '\0') {
            break;
        }
        if (arg[1] == '-') {
            const char* equals = strchr(arg, '=');
            const std::string name = equals ? std::string(arg + 2, equals) : std::string(arg + 2);
            bool ambiguous = false;
            const OptionInfo<Id>* option = findLongOption(table, name, names, &ambiguous);
            if (option == nullptr) {
                *error = std::string(ambiguous ? "ambiguous" : "unknown") + " option '--" + name +
                         "' (try --help)";
                return false;
            }
            const char* value = nullptr;
            if (option->takesValue) {
                if (equals != nullptr) {
                    value = equals + 1;
                } else if (i + 1 < argc) {
                    value = argv[++i];
                } else {
                    *error = std::string("option '--") + option->longName + "' needs a value";
                    return false;
                }
            } else if (equals != nullptr) {
                *error = std::string("option '--") + option->longName + "' takes no value";
                return false;
            }
            if (!apply(*option, value, error)) {
                return false;
            }
            ++i;
            continue;
        }
        // One that takes a value takes the rest of the word, or the next word.
        for (const char* p = arg + 1; *p != '\0'; ++p) {
            const OptionInfo<Id>* option = findShortOption(table, *p);
            if (option == nullptr) {
                *error = std::string("unknown option '-") + *p + "' (try --help)";
                return false;
            }
            const char* value = nullptr;
            if (option->takesValue) {
                if (p[1] != '\0') {
                    value = p + 1;
                } else if (i + 1 < argc) {
                    value = argv[++i];
                } else {
                    *error = std::string("option '-") + *p + "' needs a value";
                    return false;
                }
            }
            if (!apply(*option, value, error)) {
                return false;
            }
            if (value != nullptr) {
                break;
            }
        }
        ++i;
    }
    *next = i;
    return true;
}

}  // namespace engine

#endif  // WARDKEEP_TOOLS_OPTIONWORDS_H
