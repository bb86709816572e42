/*
 * Lists the open descriptors above 2 that lack FD_CLOEXEC. The directory walk and the numeric
 * fallback put each candidate through the same fcntl test, and both end in ascending order, the
 * first by sorting, the second by counting up.
 */
#include "InheritedDescriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>

namespace engine {
namespace {

constexpr int kMostAsked = 65536;

bool inherited(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) == 0;
}

}  // namespace

std::vector<int> inheritedDescriptors() {
    std::vector<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (dir != nullptr) {
        // The walk also meets the descriptor it reads through, which is gone after closedir.
        const int own = dirfd(dir);
        while (const struct dirent* entry = readdir(dir)) {
            char* end = nullptr;
            const long fd = strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0' && fd > 2 && fd != own &&
                inherited(static_cast<int>(fd))) {
                fds.push_back(static_cast<int>(fd));
            }
        }
        closedir(dir);
        std::sort(fds.begin(), fds.end());
        return fds;
    }
    struct rlimit limit;
    int highest = kMostAsked;
    // A limit of 65536 or more, RLIM_INFINITY included, keeps the cap, so the cast always fits an
    // int.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < static_cast<rlim_t>(kMostAsked)) {
        highest = static_cast<int>(limit.rlim_cur);
    }
    for (int fd = 3; fd < highest; ++fd) {
        if (inherited(fd)) {
            fds.push_back(fd);
        }
    }
    return fds;
}

}  // namespace engine
