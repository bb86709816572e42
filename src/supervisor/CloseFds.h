// Closing every descriptor but a keep list, in a forked child.
#ifndef WARDKEEP_SRC_SUPERVISOR_CLOSEFDS_H
#define WARDKEEP_SRC_SUPERVISOR_CLOSEFDS_H

#include <stddef.h>

namespace NsWardkeeper {
namespace launch {

// The descriptors of a keep list (an array that ends with -1; null for none),
// ascending, each once, followed by -1. Built in the caller before the fork so
// that the child has nothing left to allocate or sort.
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

  private:
    static constexpr size_t kInlineCapacity = 64;

    int mInline[kInlineCapacity + 1] = {-1};
    int* mFds = mInline;
    size_t mSize = 0;
};

// Whether closeFdsExcept may close by ranges: only when no per-descriptor
// VERBOSE line would be logged, and where close_range may be tried at all.
// Decided in the caller before the fork (on Android it reads the API level).
bool mayCloseByRanges();

// Closes every open descriptor not listed in `keepFds` (ends with -1; null
// keeps none). With `byRanges` and an ascending list it closes the gaps with
// close_range, falling back to the /proc/self/fd walk when the kernel refuses;
// otherwise it walks /proc/self/fd, logging "Preserving fd=%d" and
// "Closing fd=%d". Allocates nothing; ends the process with _exit(1) when the
// directory cannot be opened. Only for a forked child.
void closeFdsExcept(const int* keepFds, bool byRanges);

}  // namespace launch
}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_SUPERVISOR_CLOSEFDS_H
