// Closing every descriptor but a keep list: what the caller prepares for the
// launched child (the child's own closing is in ChildSide.cpp).
#ifndef WARDKEEP_SRC_SUPERVISOR_CLOSEFDS_H
#define WARDKEEP_SRC_SUPERVISOR_CLOSEFDS_H

#include <stddef.h>

namespace NsWardkeeper {
namespace launch {

// The descriptors of a keep list (an array that ends with -1; null for none),
// ascending, each once, followed by -1. Built in the caller before the launch
// so that the child has nothing left to allocate or sort.
class KeepList {
  public:
    KeepList() = default;
    ~KeepList();
    KeepList(const KeepList&) = delete;
    KeepList& operator=(const KeepList&) = delete;

    // False, with the ERROR logged, only when a list too long for the inline
    // space cannot be allocated.
    bool assign(const int* keepFds);
    const int* fds() const { return mFds; }
    size_t size() const { return mSize; }
    bool contains(int fd) const;

  private:
    static constexpr size_t kInlineCapacity = 64;

    int mInline[kInlineCapacity + 1] = {-1};
    int* mFds = mInline;
    size_t mSize = 0;
};

// Whether the child may try close_range. Elsewhere than on Android it may, and
// falls back to reading /proc/self/fd on ENOSYS. On Android an app's seccomp
// filter kills the process for a call its level does not allow, so this reads
// the device's API level instead of letting the child probe.
bool mayTryCloseRange();

// The highest descriptor that either list names (each ends with -1; null is
// empty), or -1.
int highestListed(const int* dupFrom, const int* dupTo);

}  // namespace launch
}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_SUPERVISOR_CLOSEFDS_H
