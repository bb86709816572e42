// ThreadSanitizer's clone() treats every clone as a fork and resets the
// sanitizer's state in the child: with CLONE_VM that is the caller's own
// memory. The launch (under ThreadSanitizer) and the tests' clone seam both
// go past it to the C library's own.
#ifndef WARDKEEP_SRC_SUPERVISOR_THREADSANITIZERCLONE_H
#define WARDKEEP_SRC_SUPERVISOR_THREADSANITIZERCLONE_H

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <string.h>

#include "util/UnderThreadSanitizer.h"

namespace NsWardkeeper {
namespace launch {

// The C library's clone() when `bound` is ThreadSanitizer's (its interceptor,
// or a definition in its runtime), else `bound`. The C library is looked up
// (a dlopen of what is already loaded) only then: LeakSanitizer would report
// what a dlopen keeps.
inline void* pastThreadSanitizersClone(void* bound) {
    if (bound == nullptr) {
        return nullptr;
    }
    Dl_info where;
    const char* object =
        dladdr(bound, &where) != 0 && where.dli_fname != nullptr ? where.dli_fname : "";
    const char* slash = strrchr(object, '/');
    const char* name = slash != nullptr ? slash + 1 : object;
    if (strstr(name, "tsan") == nullptr && bound != dlsym(RTLD_DEFAULT, "__interceptor_clone")) {
        return bound;
    }
    void* libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    void* own = libc != nullptr ? dlsym(libc, "clone") : nullptr;
    return own != nullptr ? own : bound;
}

}  // namespace launch
}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_SUPERVISOR_THREADSANITIZERCLONE_H
