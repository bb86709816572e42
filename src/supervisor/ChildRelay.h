// The launched child's messages, brought back to the caller. The child may not
// log (liblog locks, allocates and formats time), so it writes each message as
// a fixed record into a close-on-exec, non-blocking pipe; the caller reads the
// pipe once, without blocking, when the launch returns (the launch holds the
// caller until the child has executed its program or ended, so every record
// is there by then) and logs the messages in the child's order.
#ifndef WARDKEEP_SRC_SUPERVISOR_CHILDRELAY_H
#define WARDKEEP_SRC_SUPERVISOR_CHILDRELAY_H

#include <stddef.h>
#include <stdint.h>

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
};

// One message: which, the index of the pair it concerns, and its numbers.
// Smaller than PIPE_BUF, so each is written and read whole.
struct ChildRecord {
    ChildMessage message;
    int32_t index;
    int32_t a;
    int32_t b;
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
    // caller's own table, read now (before the relay's pipe exists), and the
    // targets of the pairs. Nothing happens when VERBOSE does not pass the
    // gate, or when the table cannot be read or stored (the lines are then
    // left out).
    void snapshotDescriptors(const int* dupFrom, const int* dupTo);
    bool hasSnapshot() const { return mSnapshot != nullptr; }

    // The pipe, with room for `records` records where the kernel allows.
    // False, with the ERROR logged, when it cannot be made.
    bool open(size_t records);
    int readFd() const { return mReadFd; }
    int writeFd() const { return mWriteFd; }
    // How many records the child may write without any being refused.
    int32_t budget() const { return mBudget; }

    // After the launch: reads what the child wrote, once and without
    // blocking, and logs it in order, the per-descriptor lines (against the
    // keep list) where the child closed the unlisted descriptors. Closes the
    // pipe.
    void logChildMessages(const KeepList& keep);

  private:
    void logDescriptorLines(const KeepList& keep) const;

    int mReadFd = -1;
    int mWriteFd = -1;
    int32_t mBudget = 0;
    int* mSnapshot = nullptr;  // ascending, each once, mSnapshotSize of them
    size_t mSnapshotSize = 0;
};

// The caller's open descriptors, ascending, without the directory's own, in
// a malloc'd array; null when it cannot be read or allocated. `count` gets
// how many.
int* readOwnDescriptors(size_t* count);

}  // namespace launch
}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_SUPERVISOR_CHILDRELAY_H
