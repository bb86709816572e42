/*
 * Builds, in one malloc block, the arrays a launch hands to execve: candidate paths, the shell's
 * argument vector and, when no environment is given, a copy of environ's pointers. prepare() walks
 * PATH twice through the same filter, first to size the block and then to fill it, so both walks
 * must accept the same entries. Path texts follow the pointers in the block; the strings of argv
 * and the environment, and a name with a slash, are only borrowed and must outlive the arrays.
 */
#include "launch/ExecSearch.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "util/DefaultSearchPath.h"
#include "util/Log.h"

// POSIX leaves its declaration to the program; glibc has one only with
// _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace NsWardkeeper {
namespace launch {
namespace {

size_t countEntries(char* const* vector) {
    size_t count = 0;
    while (vector != nullptr && vector[count] != nullptr) {
        ++count;
    }
    return count;
}

// Calls `use(entry, length)` for each PATH entry that can prefix `fileLength`
// bytes of name within PATH_MAX.
template <typename Use>
void forEachEntry(const char* path, size_t fileLength, Use use) {
    // The end is tested after the entry is used, so empty entries count too: "a::b:" gives a,
    // empty, b, empty.
    for (const char* entry = path;;) {
        const char* end = entry;
        while (*end != '\0' && *end != ':') {
            ++end;
        }
        const size_t length = static_cast<size_t>(end - entry);
        // Slash, name and terminating null must fit: with PATH_MAX 4096 and a 2-byte name, entries
        // up to 4092 bytes pass and longer ones are skipped.
        if (length + 1 + fileLength < PATH_MAX) {
            use(entry, length);
        }
        if (*end == '\0') {
            return;
        }
        entry = end + 1;
    }
}

}  // namespace

ExecSearch::~ExecSearch() {
    free(mBlock);
}

const char* ExecSearch::shell() const {
    return _PATH_BSHELL;
}

bool ExecSearch::prepare(const char* file, char* const argv[], char* const* environment) {
    const size_t fileLength = strlen(file);
    const bool searched = strchr(file, '/') == nullptr;
    const char* path = nullptr;
    size_t candidateCount = 0;
    size_t textBytes = 0;
    mNoCandidateError = 0;
    if (fileLength == 0) {
        mNoCandidateError = ENOENT;
    } else if (!searched) {
        candidateCount = 1;
    } else if (fileLength > NAME_MAX) {
        mNoCandidateError = ENAMETOOLONG;
    } else {
        path = getenv("PATH");
        if (path == nullptr) {
            path = defaultSearchPath();
        }
        forEachEntry(path, fileLength, [&](const char*, size_t length) {
            ++candidateCount;
            // Slash and null included: "/bin" and "ls" take 4 + 1 + 2 + 1 = 8 bytes. An empty
            // entry leaves its slash byte unused.
            textBytes += length + 1 + fileLength + 1;
        });
        if (candidateCount == 0) {
            mNoCandidateError = ENOENT;
        }
    }

    // execvp's shell vector: the shell, the script, then argv[1] on.
    const size_t argc = countEntries(argv);
    // Shell, script slot, argv[1] on, null: argc 3 needs 5 slots, argc 0 or 1 needs 3.
    const size_t shellCount = (argc > 1 ? argc + 1 : 2) + 1;
    const size_t environmentCount = environment == nullptr ? countEntries(environ) + 1 : 0;
    const size_t pointers = candidateCount + 1 + shellCount + environmentCount;
    char* block = static_cast<char*>(malloc(pointers * sizeof(char*) + textBytes));
    if (block == nullptr) {
        WK_ERROR("malloc() failed");
        return false;
    }
    // Released only once the new block exists, so a failed malloc leaves the earlier arrays valid.
    free(mBlock);
    mBlock = block;
    char** slots = reinterpret_cast<char**>(block);
    mCandidates = slots;
    mShellArgv = slots + candidateCount + 1;
    char* text = block + pointers * sizeof(char*);

    if (!searched && fileLength > 0) {
        mCandidates[0] = const_cast<char*>(file);
    } else if (path != nullptr) {
        size_t next = 0;
        forEachEntry(path, fileLength, [&](const char* entry, size_t length) {
            char* candidate = text;
            // An empty entry means the current directory: the name alone.
            if (length > 0) {
                memcpy(text, entry, length);
                text[length] = '/';
                text += length + 1;
            }
            memcpy(text, file, fileLength + 1);
            text += fileLength + 1;
            mCandidates[next++] = candidate;
        });
    }
    mCandidates[candidateCount] = nullptr;

    mShellArgv[0] = const_cast<char*>(_PATH_BSHELL);
    mShellArgv[1] = nullptr;
    for (size_t i = 1; i < argc; ++i) {
        mShellArgv[i + 1] = argv[i];
    }
    mShellArgv[shellCount - 1] = nullptr;

    if (environment != nullptr) {
        mEnvironment = environment;
        return true;
    }
    // The copy holds pointers only; its last slot is kept for the null.
    char** snapshot = mShellArgv + shellCount;
    for (size_t i = 0; i + 1 < environmentCount; ++i) {
        snapshot[i] = environ[i];
    }
    snapshot[environmentCount - 1] = nullptr;
    mEnvironment = snapshot;
    return true;
}

}  // namespace launch
}  // namespace NsWardkeeper
