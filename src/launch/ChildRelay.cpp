/*
 * Carries a launched child's messages from raw records to log lines, on the caller's side. Before
 * the launch, reserve() sizes the record buffer and snapshotDescriptors() notes which descriptors
 * the child will hold; the child then fills mBuffer directly. Afterwards failure() turns the last
 * record into a launch step and an error number, and logChildMessages() replays the records in
 * order. That replay empties the buffer, so failure() has to be read before it.
 */
#include "launch/ChildRelay.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>

#include <algorithm>

#include "Wardkeeper.h"
#include "launch/FdEntryName.h"
#include "launch/KeepList.h"
#include "util/Log.h"

namespace NsWardkeeper {
namespace launch {
namespace {

// The caller's open descriptors, ascending, without the directory's own, in
// a malloc'd array; null when it cannot be read or allocated. `count` gets
// how many.
int* readOwnDescriptors(size_t* count) {
    *count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return nullptr;
    }
    // The directory stream has a descriptor too, and it shows up in its own listing. It is gone
    // after closedir(), so it is left out of the result.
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
        if (fd == -1 || fd == dirFd) {
            continue;
        }
        // The 65th descriptor doubles the array from 64 to 128 slots. A failed realloc() leaves
        // the old block allocated, so it is freed here; leaving by break still reaches closedir().
        if (size == capacity) {
            capacity *= 2;
            int* grown = static_cast<int*>(realloc(fds, capacity * sizeof(int)));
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

// The step a message ends the child at; LAUNCH_STEP_NONE for the messages
// after which it goes on.
LAUNCH_STEP_T failedStep(ChildMessage message) {
    // There is no default case: a new message that ends the child needs its own case here, or it
    // falls through to LAUNCH_STEP_NONE and the launch looks as if it had not failed.
    switch (message) {
        case ChildMessage::kOldUmask:
        case ChildMessage::kDuplicating:
        case ChildMessage::kDupInterrupted:
        case ChildMessage::kDescriptorsClosed:
            return LAUNCH_STEP_NONE;
        case ChildMessage::kPairMismatch:
            return LAUNCH_STEP_DESCRIPTOR_PAIRS;
        case ChildMessage::kDupFailed:
            return LAUNCH_STEP_DUP;
        case ChildMessage::kFdDirectoryFailed:
            return LAUNCH_STEP_CLOSE_DESCRIPTORS;
        case ChildMessage::kExecFailed:
            return LAUNCH_STEP_EXEC;
        case ChildMessage::kSetpgidFailed:
            return LAUNCH_STEP_PROCESS_GROUP;
        case ChildMessage::kUnshareFailed:
            return LAUNCH_STEP_OWN_DESCRIPTORS;
        case ChildMessage::kChdirFailed:
            return LAUNCH_STEP_WORKING_DIRECTORY;
        case ChildMessage::kSetsidFailed:
            return LAUNCH_STEP_SESSION;
        case ChildMessage::kPrlimitFailed:
            return LAUNCH_STEP_RESOURCE_LIMIT;
    }
    return LAUNCH_STEP_NONE;
}

}  // namespace

// The record array is freed only when reserve() replaced the inline one, which is part of this
// object.
ChildRelay::~ChildRelay() {
    if (mBuffer.records != mInline) {
        free(mBuffer.records);
    }
    free(mSnapshot);
}

void ChildRelay::snapshotDescriptors(const int* dupFrom, const int* dupTo) {
    if (!detail::logGateOpen(LOG_PRI_VERBOSE)) {
        return;
    }
    size_t pairs = 0;
    // Counting stops at the first -1 in either list, so neither is read past its end. Lists of
    // unequal length are not reported here; the child does that with kPairMismatch.
    if (dupFrom != nullptr && dupTo != nullptr) {
        while (dupFrom[pairs] != -1 && dupTo[pairs] != -1) {
            ++pairs;
        }
    }
    size_t open = 0;
    int* fds = readOwnDescriptors(&open);
    if (fds == nullptr) {
        return;
    }
    // The extra slot keeps the size above zero even with no descriptors and no pairs, since
    // realloc() to zero bytes may free the block and return null.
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
    // A target may already be open or be named twice. With 0, 1, 2, 5 open and targets 2 and 7,
    // sorting gives 0, 1, 2, 2, 5, 7, and unique() leaves the five numbers 0, 1, 2, 5, 7.
    std::sort(all, all + size);
    mSnapshotSize = static_cast<size_t>(std::unique(all, all + size) - all);
    mSnapshot = all;
}

// Must run before the child writes: the new array takes over without copying records. Up to 32
// records stay inline, 33 allocate. On failure the inline buffer stays in place.
bool ChildRelay::reserve(size_t records) {
    if (records <= static_cast<size_t>(kInlineRecords)) {
        return true;
    }
    // Rarely needed (dozens of pairs): only then allocate.
    const size_t capacity = std::min(records, static_cast<size_t>(INT32_MAX));
    ChildRecord* grown = static_cast<ChildRecord*>(malloc(capacity * sizeof(ChildRecord)));
    if (grown == nullptr) {
        WK_ERROR("malloc() failed");
        return false;
    }
    mBuffer.records = grown;
    mBuffer.capacity = static_cast<int32_t>(capacity);
    return true;
}

void ChildRelay::logDescriptorLines(const KeepList& keep) const {
    for (size_t i = 0; i < mSnapshotSize; ++i) {
        if (keep.contains(mSnapshot[i])) {
            WK_VERBOSE("Preserving fd=%d", mSnapshot[i]);
        } else {
            WK_VERBOSE("Closing fd=%d", mSnapshot[i]);
        }
    }
}

LAUNCH_FAILURE_T ChildRelay::failure() const {
    const int32_t count = std::min(mBuffer.count, mBuffer.capacity);
    if (count == 0) {
        return {LAUNCH_STEP_NONE, 0};
    }
    // The child ends right after its FATAL record: it is the last one.
    const ChildRecord& last = mBuffer.records[count - 1];
    // A last record that is not fatal, such as kDuplicating, means the child left no reason for
    // ending. A pair mismatch carries 0 in `a`, hence the separate error number below.
    const LAUNCH_STEP_T step = failedStep(last.message);
    if (step == LAUNCH_STEP_NONE) {
        return {LAUNCH_STEP_NONE, 0};
    }
    // The mismatch is no failed call; it is an invalid argument.
    return {step, step == LAUNCH_STEP_DESCRIPTOR_PAIRS ? EINVAL : last.a};
}

void ChildRelay::logChildMessages(const KeepList& keep, bool logFailure) {
    const int32_t count = std::min(mBuffer.count, mBuffer.capacity);
    for (int32_t i = 0; i < count; ++i) {
        const ChildRecord& r = mBuffer.records[i];
        // Only the fatal record is dropped; the messages before it are still logged.
        if (!logFailure && failedStep(r.message) != LAUNCH_STEP_NONE) {
            continue;
        }
        switch (r.message) {
            case ChildMessage::kOldUmask:
                // The mask prints in decimal: octal 022 appears as 18.
                WK_DEBUG("oldUmask=%d", r.a);
                break;
            case ChildMessage::kPairMismatch:
                WK_LOG(LOG_PRI_FATAL, "dupFrom[%d] does not match dupTo[%d]", r.index, r.index);
                break;
            case ChildMessage::kDuplicating:
                WK_VERBOSE("Duplicating fd=%d to fd=%d", r.a, r.b);
                break;
            // These two fixed texts name dup2(); the child calls dup3().
            case ChildMessage::kDupInterrupted:
                for (int32_t n = 0; n < r.a; ++n) {
                    WK_WARN("Got EINTR; retrying dup2()");
                }
                break;
            case ChildMessage::kDupFailed:
                WK_LOG(LOG_PRI_FATAL, "dup2() failed; errno=%d", r.a);
                break;
            case ChildMessage::kDescriptorsClosed:
                // One record expands into a line for each snapshot entry, or into nothing when no
                // snapshot was taken.
                logDescriptorLines(keep);
                break;
            case ChildMessage::kFdDirectoryFailed:
                WK_LOG(LOG_PRI_FATAL, "open(/proc/self/fd) failed; errno=%d", r.a);
                break;
            case ChildMessage::kExecFailed:
                // A fixed text: the child runs its own search with execve().
                WK_LOG(LOG_PRI_FATAL, "execvp() failed; errno=%d", r.a);
                break;
            case ChildMessage::kSetpgidFailed:
                WK_LOG(LOG_PRI_FATAL, "setpgid() failed; errno=%d", r.a);
                break;
            case ChildMessage::kUnshareFailed:
                WK_LOG(LOG_PRI_FATAL, "unshare() failed; errno=%d", r.a);
                break;
            // A record holds only numbers, so the path comes from setWorkingDirectory() and must
            // still be valid at this point.
            case ChildMessage::kChdirFailed:
                WK_LOG(LOG_PRI_FATAL, "chdir(%s) failed; errno=%d",
                       WK_FITTED(mWorkingDirectory != nullptr ? mWorkingDirectory : ""), r.a);
                break;
            case ChildMessage::kSetsidFailed:
                WK_LOG(LOG_PRI_FATAL, "setsid() failed; errno=%d", r.a);
                break;
            // Here `index` is the resource number, not the position of a descriptor pair.
            case ChildMessage::kPrlimitFailed:
                WK_LOG(LOG_PRI_FATAL, "prlimit64(resource=%d) failed; errno=%d", r.index, r.a);
                break;
        }
    }
    // Emptying the buffer keeps a second call from logging the same messages again; from here on
    // failure() returns LAUNCH_STEP_NONE.
    mBuffer.count = 0;
}

}  // namespace launch
}  // namespace NsWardkeeper
