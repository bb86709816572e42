#include "supervisor/CloseFds.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "Wardkeeper.h"
#include "supervisor/ChildSide.h"
#include "util/Log.h"
#include "util/Syscalls.h"

namespace NsWardkeeper {
namespace launch {

KeepList::~KeepList() {
    // mFds differs from mInline only when assign had to allocate, so this comparison decides
    // ownership.
    if (mFds != mInline) {
        free(mFds);
    }
}

bool KeepList::assign(const int* keepFds) {
    size_t count = 0;
    if (keepFds != nullptr) {
        while (keepFds[count] != -1) {
            ++count;
        }
    }
    int* fds = mInline;
    // The raw count decides, before negatives and duplicates are dropped. 64 entries and the final
    // -1 fill the 65 inline slots; 65 entries need an allocation of 66.
    if (count > kInlineCapacity) {
        fds = static_cast<int*>(malloc((count + 1) * sizeof(int)));
        if (fds == nullptr) {
            WK_ERROR("malloc() failed");
            return false;
        }
    }
    // Other negative entries can never be open.
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        if (keepFds[i] >= 0) {
            fds[kept++] = keepFds[i];
        }
    }
    // unique removes only adjacent duplicates, so the sort has to come first: {7, 3, -5, 7, -1}
    // becomes 3, 7, -1 with size 2.
    std::sort(fds, fds + kept);
    kept = static_cast<size_t>(std::unique(fds, fds + kept) - fds);
    fds[kept] = -1;

    if (mFds != mInline) {
        free(mFds);
    }
    mFds = fds;
    mSize = kept;
    return true;
}

bool mayCloseByRanges() {
    return !detail::logGateOpen(LOG_PRI_VERBOSE) && sys::mayTryCloseRange();
}

// ===========================================================================
// EVERYTHING BELOW RUNS IN THE FORKED CHILD (see ChildSide.cpp). It may call
// open, close, fcntl, syscall (close_range, getdents64), _exit and the log
// macros; it allocates nothing (the directory is read into a stack buffer,
// where opendir/readdir would allocate) and takes no lock.
// ===========================================================================
namespace {

bool listed(const int* keepFds, int fd) {
    if (keepFds == nullptr) {
        return false;
    }
    for (const int* kept = keepFds; *kept != -1; ++kept) {
        if (*kept == fd) {
            return true;
        }
    }
    return false;
}

bool ascending(const int* keepFds) {
    if (keepFds == nullptr) {
        return true;
    }
    for (const int* kept = keepFds; *kept != -1; ++kept) {
        if (*kept < 0 || (kept[1] != -1 && kept[1] <= *kept)) {
            return false;
        }
    }
    return true;
}

// One close_range per gap between kept descriptors. False when the kernel
// refused one (ENOSYS on an old kernel); what is already closed stays closed,
// and the walk finishes the job.
bool closeGaps(const int* keepFds) {
    unsigned int first = 0;
    if (keepFds != nullptr) {
        for (const int* kept = keepFds; *kept != -1; ++kept) {
            const unsigned int fd = static_cast<unsigned int>(*kept);
            if (fd > first && sys::closeRange(first, fd - 1, 0) != 0) {
                return false;
            }
            first = fd + 1;
        }
    }
    return sys::closeRange(first, ~0U, 0) == 0;
}

// The kernel's struct linux_dirent64: d_ino (8), d_off (8), d_reclen (2),
// d_type (1), then the NUL-terminated name.
constexpr size_t kDirentReclenOffset = 16;
constexpr size_t kDirentNameOffset = 19;

// A descriptor's entry name, or -1 for "." and ".." (and anything else that
// is not a plain decimal number).
int parseFd(const char* name) {
    if (*name == '\0') {
        return -1;
    }
    int64_t fd = 0;
    for (const char* digit = name; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9' || fd > INT32_MAX / 10) {
            return -1;
        }
        fd = fd * 10 + (*digit - '0');
    }
    return fd <= INT32_MAX ? static_cast<int>(fd) : -1;
}

void walkAndClose(const int* keepFds) {
    const int dirFd = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd == -1) {
        WK_CHILD_FATAL("open(/proc/self/fd) failed; errno=%d", errno);
    }
    // The directory lists descriptors by number, so closing the ones already
    // read does not make it skip the ones still to come.
    alignas(8) char buffer[4096];
    for (;;) {
        const long got = syscall(SYS_getdents64, dirFd, buffer, sizeof(buffer));
        if (got == 0 || (got == -1 && errno != EINTR)) {
            break;
        }
        for (long offset = 0; offset < got;) {
            const char* entry = buffer + offset;
            uint16_t length;
            memcpy(&length, entry + kDirentReclenOffset, sizeof(length));
            offset += length;
            const int fd = parseFd(entry + kDirentNameOffset);
            if (fd == -1 || fd == dirFd) {
                continue;
            }
            if (listed(keepFds, fd)) {
                WK_VERBOSE("Preserving fd=%d", fd);
            } else {
                WK_VERBOSE("Closing fd=%d", fd);
                close(fd);
            }
        }
    }
    close(dirFd);
}

}  // namespace

void closeFdsExcept(const int* keepFds, bool byRanges) {
    if (byRanges && ascending(keepFds) && closeGaps(keepFds)) {
        return;
    }
    walkAndClose(keepFds);
}
// ===========================================================================
// END OF THE CHILD'S CODE.
// ===========================================================================

}  // namespace launch

void Wardkeeper::closeAllFds(const int* keepFds) const {
    launch::closeFdsExcept(keepFds, launch::mayCloseByRanges());
}

}  // namespace NsWardkeeper
