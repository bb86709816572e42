/*
 * Predicts what execvp would find, without executing anything. lookUpProgram() judges a name with
 * a slash by itself; otherwise it walks PATH from left to right and has check() settle one
 * candidate per entry. The walk ends at the first usable candidate, so an unusable one matters
 * only if nothing usable follows it.
 */
#include "ProgramLookup.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/DefaultSearchPath.h"

namespace engine {
namespace {

// One candidate path, a relative one taken from `directory` when there is
// one; *reason is set for a candidate that exists but fails.
Lookup check(std::string path, const char* directory, std::string* reason) {
    if (directory != nullptr && path[0] != '/') {
        path = std::string(directory) + "/" + path;
    }
    struct stat info;
    // stat follows symbolic links, so a link is judged by its target and a dangling one counts as
    // absent. ENOTDIR, as from a PATH entry that is a plain file, means the same.
    if (stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return Lookup::NotFound;
        }
        *reason = strerror(errno);
        return Lookup::NotExecutable;
    }
    if (S_ISDIR(info.st_mode)) {
        *reason = "Is a directory";
        return Lookup::NotExecutable;
    }
    if (!S_ISREG(info.st_mode) || access(path.c_str(), X_OK) != 0) {
        *reason = strerror(EACCES);
        return Lookup::NotExecutable;
    }
    return Lookup::Found;
}

std::string searchPath() {
    const char* path = getenv("PATH");
    return path != nullptr ? path : NsWardkeeper::defaultSearchPath();
}

}  // namespace

Lookup lookUpProgram(const char* file, std::string* reason, const char* directory) {
    if (*file == '\0') {
        *reason = strerror(ENOENT);
        return Lookup::NotFound;
    }
    if (strchr(file, '/') != nullptr) {
        const Lookup found = check(file, directory, reason);
        // check() sets no reason for an absent file, so it is filled in here.
        if (found == Lookup::NotFound) {
            *reason = strerror(ENOENT);
        }
        return found;
    }
    const std::string path = searchPath();
    bool sawUnusable = false;
    std::string unusableReason;
    size_t start = 0;
    for (;;) {
        const size_t colon = path.find(':', start);
        // "/bin::/usr/bin" gives "/bin", "" and "/usr/bin". A trailing colon, or a PATH set to
        // nothing, also gives an empty entry, which becomes "./" plus the name.
        const std::string dir =
            path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + file;
        std::string why;
        const Lookup found = check(candidate, directory, &why);
        if (found == Lookup::Found) {
            return found;
        }
        // The first unusable candidate keeps its reason; later ones do not replace it.
        if (found == Lookup::NotExecutable && !sawUnusable) {
            sawUnusable = true;
            unusableReason = why;
        }
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
    // execvp, too, reports a permission problem found on the way over the
    // plain absence of the file.
    if (sawUnusable) {
        *reason = unusableReason;
        return Lookup::NotExecutable;
    }
    *reason = "command not found";
    return Lookup::NotFound;
}

}  // namespace engine
