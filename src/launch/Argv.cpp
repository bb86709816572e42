// Argument vectors built from one space-separated parameter string: spaces are
// the only separator, with no quoting, no escaping and no shell.
#include <stdlib.h>
#include <string.h>

#include "Wardkeeper.h"
#include "util/Log.h"

namespace NsWardkeeper {
namespace {

const char kSeparator[] = " ";

// In the working copy that strtok_r has cut up, tokens are separated by their
// terminating NUL followed by any spaces that stood after them.
char* skipSeparators(char* position) {
    while (*position == ' ') {
        ++position;
    }
    return position;
}

}  // namespace

char** Wardkeeper::buildArgv(const char* argv0, const char* params) const {
    char* work = nullptr;
    if (params != nullptr) {
        work = strdup(params);
        if (work == nullptr) {
            WK_ERROR("strdup() failed; errno=%d", errno);
            return nullptr;
        }
    }

    int numTokens = 0;
    if (work != nullptr) {
        char* position = nullptr;
        for (char* token = strtok_r(work, kSeparator, &position); token != nullptr;
             token = strtok_r(nullptr, kSeparator, &position)) {
            WK_VERBOSE("Parsed %s from params", WK_FITTED(token));
            ++numTokens;
        }
    }
    WK_VERBOSE("numTokens=%d", numTokens);

    char** argv = static_cast<char**>(malloc((static_cast<size_t>(numTokens) + 2) * sizeof(char*)));
    if (argv == nullptr) {
        WK_ERROR("malloc() failed");
        free(work);
        return nullptr;
    }
    argv[numTokens + 1] = nullptr;

    // An entry left null ends the vector for freeArgv, so the entries after it,
    // not yet written, are never read.
    argv[0] = strdup(argv0);
    if (argv[0] == nullptr) {
        WK_ERROR("strdup() failed");
        freeArgv(argv);
        free(work);
        return nullptr;
    }
    if (work == nullptr) {
        return argv;
    }

    char* token = skipSeparators(work);
    for (int i = 1; i <= numTokens; ++i) {
        if (i > 1) {
            token = skipSeparators(token + strlen(token) + 1);
        }
        WK_VERBOSE("token %d: \"%s\"", i, WK_FITTED(token));
        argv[i] = strdup(token);
        if (argv[i] == nullptr) {
            WK_ERROR("strdup() failed; errno=%d", errno);
            WK_ERROR("strdup() failed");
            freeArgv(argv);
            free(work);
            return nullptr;
        }
    }
    free(work);
    return argv;
}

void Wardkeeper::freeArgv(char** argv) const {
    for (int i = 0; argv[i] != nullptr; ++i) {
        WK_VERBOSE("Freeing argv[%d]", i);
        free(argv[i]);
    }
    WK_VERBOSE("Freeing argv");
    free(argv);
}

}  // namespace NsWardkeeper
