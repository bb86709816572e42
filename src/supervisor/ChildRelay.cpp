/*
 * Gathers what a launch needs so that the caller can log on its child's behalf. The snapshot is
 * taken first, from /proc/self/fd plus the dup targets, so that the relay's own pipe is not in it.
 * The pipe is made next, with a budget of whole records that fit in it. After the launch the
 * records are drained in order and turned into log lines, and the snapshot is checked against the
 * keep list at the point where the child reported closing descriptors.
 */
#include "supervisor/ChildRelay.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "Wardkeeper.h"
#include "supervisor/CloseFds.h"
#include "util/Log.h"
#include "util/UniqueFd.h"

namespace NsWardkeeper {
namespace launch {
namespace {

// Every pipe holds at least one page.
constexpr size_t kSmallestPipe = 4096;

// A descriptor's entry name, or -1 for "." and ".." (and anything else that
// is not a plain decimal number).
int parseFd(const char* name) {
    // Without this an empty name would skip the loop and come back as descriptor 0.
    if (*name == '\0') {
        return -1;
    }
    long fd = 0;
    for (const char* digit = name; *digit != '\0'; ++digit) {
        // The bound is tested before multiplying: at most 214748363 passes, and 214748363 * 10 + 9
        // = 2147483639 still fits an int.
        if (*digit < '0' || *digit > '9' || fd > (INT32_MAX - 9) / 10) {
            return -1;
        }
        fd = fd * 10 + (*digit - '0');
    }
    return static_cast<int>(fd);
}

}  // namespace

int* readOwnDescriptors(size_t* count) {
    *count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return nullptr;
    }
    const int dirFd = dirfd(dir);
    size_t capacity = 64;
    size_t size = 0;
    int* fds = static_cast<int*>(malloc(capacity * sizeof(int)));
    while (fds != nullptr) {
        const struct dirent* entry = readdir(dir);
        if (entry == nullptr) {
            break;
        }
        const int fd = parseFd(entry->d_name);
        // The listing's own descriptor is open only while the listing runs, so it is not part of
        // the caller's table.
        if (fd == -1 || fd == dirFd) {
            continue;
        }
        if (size == capacity) {
            capacity *= 2;
            int* grown = static_cast<int*>(realloc(fds, capacity * sizeof(int)));
            // A failed realloc leaves the old block allocated, so it is freed here; the null then
            // makes the whole call fail instead of returning a partial list.
            if (grown == nullptr) {
                free(fds);
                fds = nullptr;
                break;
            }
            fds = grown;
        }
        fds[size++] = fd;
    }
    closedir(dir);
    if (fds != nullptr) {
        std::sort(fds, fds + size);
        *count = size;
    }
    return fds;
}

ChildRelay::~ChildRelay() {
    mReadFd = closeFd(mReadFd);
    mWriteFd = closeFd(mWriteFd);
    free(mSnapshot);
}

void ChildRelay::snapshotDescriptors(const int* dupFrom, const int* dupTo) {
    if (!detail::logGateOpen(LOG_PRI_VERBOSE)) {
        return;
    }
    size_t pairs = 0;
    if (dupFrom != nullptr && dupTo != nullptr) {
        // Counting stops at the first -1 in either array, so with lists of unequal length only the
        // complete pairs add targets.
        while (dupFrom[pairs] != -1 && dupTo[pairs] != -1) {
            ++pairs;
        }
    }
    size_t open = 0;
    int* fds = readOwnDescriptors(&open);
    if (fds == nullptr) {
        return;
    }
    // The extra element keeps the size above zero even with no descriptors and no pairs, since
    // realloc to zero bytes may free the block and return null.
    int* all = static_cast<int*>(realloc(fds, (open + pairs + 1) * sizeof(int)));
    if (all == nullptr) {
        free(fds);
        return;
    }
    size_t size = open;
    for (size_t i = 0; i < pairs; ++i) {
        if (dupTo[i] >= 0) {
            all[size++] = dupTo[i];
        }
    }
    // std::unique drops only neighbouring duplicates, hence the sort. Open descriptors 0 1 2 5
    // with targets 5 and 1 become 0 1 1 2 5 5, then 0 1 2 5.
    std::sort(all, all + size);
    mSnapshotSize = static_cast<size_t>(std::unique(all, all + size) - all);
    mSnapshot = all;
}

bool ChildRelay::open(size_t records) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        WK_ERROR("pipe() failed; errno=%d", errno);
        return false;
    }
    mReadFd = fds[0];
    mWriteFd = fds[1];
    size_t bytes = kSmallestPipe;
    const size_t wanted = records * sizeof(ChildRecord);
    if (wanted > bytes) {
        // Rarely needed (thousands of pairs at VERBOSE): only then ask.
        int size = fcntl(mWriteFd, F_GETPIPE_SZ);
        // F_SETPIPE_SZ returns the size actually set, which may exceed the request, or -1 on
        // refusal; the old size then stands and the budget can be below `records`.
        if (size > 0 && static_cast<size_t>(size) < wanted) {
            const int grown = fcntl(mWriteFd, F_SETPIPE_SZ, static_cast<int>(wanted));
            if (grown > size) {
                size = grown;
            }
        }
        if (size > 0) {
            bytes = static_cast<size_t>(size);
        }
    }
    // Rounded down to whole records of 16 bytes: the 4096-byte minimum gives a budget of 256.
    mBudget = static_cast<int32_t>(bytes / sizeof(ChildRecord));
    return true;
}

void ChildRelay::logDescriptorLines(const KeepList& keep) const {
    // Without a snapshot the size is 0 and nothing is logged.
    for (size_t i = 0; i < mSnapshotSize; ++i) {
        if (keep.contains(mSnapshot[i])) {
            WK_VERBOSE("Preserving fd=%d", mSnapshot[i]);
        } else {
            WK_VERBOSE("Closing fd=%d", mSnapshot[i]);
        }
    }
}

void ChildRelay::logChildMessages(const KeepList& keep) {
    // The write end first: the read below must never wait for anyone.
    mWriteFd = closeFd(mWriteFd);
    ChildRecord records[64];
    for (;;) {
        const ssize_t got = read(mReadFd, records, sizeof(records));
        if (got == -1 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;  // empty (EAGAIN), or every write end is gone
        }
        const size_t count = static_cast<size_t>(got) / sizeof(ChildRecord);
        for (size_t i = 0; i < count; ++i) {
            const ChildRecord& r = records[i];
            switch (r.message) {
                case ChildMessage::kOldUmask:
                    WK_DEBUG("oldUmask=%d", r.a);
                    break;
                case ChildMessage::kPairMismatch:
                    WK_LOG(LOG_PRI_FATAL, "dupFrom[%d] does not match dupTo[%d]", r.index, r.index);
                    break;
                case ChildMessage::kDuplicating:
                    WK_VERBOSE("Duplicating fd=%d to fd=%d", r.a, r.b);
                    break;
                case ChildMessage::kDupInterrupted:
                    // One record stands for all the retries of a dup2(), so repeated interruptions
                    // do not use up the pipe's budget.
                    for (int32_t n = 0; n < r.a; ++n) {
                        WK_WARN("Got EINTR; retrying dup2()");
                    }
                    break;
                case ChildMessage::kDupFailed:
                    WK_LOG(LOG_PRI_FATAL, "dup2() failed; errno=%d", r.a);
                    break;
                case ChildMessage::kDescriptorsClosed:
                    // The record carries no descriptors, only the position in the log; the lines
                    // come from the snapshot.
                    logDescriptorLines(keep);
                    break;
                case ChildMessage::kFdDirectoryFailed:
                    WK_LOG(LOG_PRI_FATAL, "open(/proc/self/fd) failed; errno=%d", r.a);
                    break;
                case ChildMessage::kExecFailed:
                    WK_LOG(LOG_PRI_FATAL, "execvp() failed; errno=%d", r.a);
                    break;
            }
        }
        // A full read is 64 records, 1024 bytes, and more may follow; a shorter one has drained
        // the pipe.
        if (static_cast<size_t>(got) < sizeof(records)) {
            break;  // the pipe is empty
        }
    }
    mReadFd = closeFd(mReadFd);
}

}  // namespace launch
}  // namespace NsWardkeeper
