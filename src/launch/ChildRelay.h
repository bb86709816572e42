// The launched child's messages, brought back to the caller. The child may not
// log (liblog locks, allocates and formats time), so it leaves each message as
// a fixed record in a buffer of the caller's: the child runs in the caller's
// memory until its program starts, and the launch holds the caller until then,
// so every record is in place when the launch returns. The caller then logs
// the messages in the child's order.
#ifndef WARDKEEP_SRC_SUPERVISOR_CHILDRELAY_H
#define WARDKEEP_SRC_SUPERVISOR_CHILDRELAY_H

#include <stddef.h>
#include <stdint.h>

#include "Wardkeeper.h"

namespace NsWardkeeper {
namespace launch {

class KeepList;

enum class ChildMessage : int32_t {
    kOldUmask = 1,       // DEBUG "oldUmask=%d": a = the previous mask
    kPairMismatch,       // FATAL "dupFrom[%d] does not match dupTo[%d]": index
    kDuplicating,        // VERBOSE "Duplicating fd=%d to fd=%d": a = from, b = to
    kDupInterrupted,     // WARN "Got EINTR; retrying dup2()", a times
    kDupFailed,          // FATAL "dup2() failed; errno=%d": a = errno
    kDescriptorsClosed,  // where the per-descriptor VERBOSE lines belong
    kFdDirectoryFailed,  // FATAL "open(/proc/self/fd) failed; errno=%d": a = errno
    kExecFailed,         // FATAL "execvp() failed; errno=%d": a = errno
    kSetpgidFailed,      // FATAL "setpgid() failed; errno=%d": a = errno
    kUnshareFailed,      // FATAL "unshare() failed; errno=%d": a = errno
    kChdirFailed,        // FATAL "chdir(%s) failed; errno=%d": the caller's path, a = errno
    kSetsidFailed,       // FATAL "setsid() failed; errno=%d": a = errno
    kPrlimitFailed,      // FATAL "prlimit64(resource=%d) failed; errno=%d": index, a = errno
};

// One message: which, the index of the pair it concerns, and its numbers.
struct ChildRecord {
    ChildMessage message;
    int32_t index;
    int32_t a;
    int32_t b;
};

// The caller's memory that the child writes: `capacity` slots, of which the
// child fills the first `count`, the last slot kept for its FATAL record.
struct ChildRecordBuffer {
    ChildRecord* records;
    int32_t capacity;
    int32_t count;
};

// The caller's side of one launch's relay.
class ChildRelay {
  public:
    ChildRelay() = default;
    ~ChildRelay();
    ChildRelay(const ChildRelay&) = delete;
    ChildRelay& operator=(const ChildRelay&) = delete;

    // When the per-descriptor VERBOSE lines will be logged: the descriptors
    // the child will have when it closes the unlisted ones, that is the
    // caller's own table, read now, and the targets of the pairs. Nothing
    // happens when VERBOSE does not pass the gate, or when the table cannot be
    // read or stored (the lines are then left out).
    void snapshotDescriptors(const int* dupFrom, const int* dupTo);
    bool hasSnapshot() const { return mSnapshot != nullptr; }

    // Room for `records` records: inline for the usual few, allocated beyond.
    // False, with the ERROR logged, when that allocation fails.
    bool reserve(size_t records);
    ChildRecordBuffer* buffer() { return &mBuffer; }

    // The child's working directory, named by its chdir FATAL line; not
    // copied.
    void setWorkingDirectory(const char* path) { mWorkingDirectory = path; }

    // After the launch: why the child ended before its program ran, from its
    // last record; LAUNCH_STEP_NONE when it did not.
    LAUNCH_FAILURE_T failure() const;

    // After the launch: logs what the child left, in order, the
    // per-descriptor lines (against the keep list) where the child closed the
    // unlisted descriptors; the child's FATAL line only with `logFailure`.
    void logChildMessages(const KeepList& keep, bool logFailure);

  private:
    static constexpr int32_t kInlineRecords = 32;

    void logDescriptorLines(const KeepList& keep) const;

    ChildRecord mInline[kInlineRecords];
    ChildRecordBuffer mBuffer = {mInline, kInlineRecords, 0};
    int* mSnapshot = nullptr;  // ascending, each once, mSnapshotSize of them
    size_t mSnapshotSize = 0;
    const char* mWorkingDirectory = nullptr;
};

}  // namespace launch
}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_SUPERVISOR_CHILDRELAY_H
