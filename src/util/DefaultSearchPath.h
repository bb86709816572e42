// The path execvp searches when PATH is unset: bionic's is _PATH_DEFPATH,
// glibc's the configuration string. Header-only, so that the tools, which
// look a program up before the launch, search exactly where the child will.
#ifndef WARDKEEP_SRC_UTIL_DEFAULTSEARCHPATH_H
#define WARDKEEP_SRC_UTIL_DEFAULTSEARCHPATH_H

#include <paths.h>
#include <stddef.h>
#include <unistd.h>

namespace NsWardkeeper {

inline const char* defaultSearchPath() {
#ifdef __ANDROID__
    return _PATH_DEFPATH;
#else
    static char path[256];
    const size_t needed = confstr(_CS_PATH, path, sizeof(path));
    return needed > 0 && needed <= sizeof(path) ? path : "/bin:/usr/bin";
#endif
}

}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_UTIL_DEFAULTSEARCHPATH_H
