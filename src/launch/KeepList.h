// The descriptors the launched child keeps, prepared by the caller (the
// child's own closing of the others is in ChildSide.cpp).
#ifndef WARDKEEP_SRC_SUPERVISOR_KEEPLIST_H
#define WARDKEEP_SRC_SUPERVISOR_KEEPLIST_H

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

// The highest descriptor that either list names (each ends with -1; null is
// empty), or -1.
int highestListed(const int* dupFrom, const int* dupTo);

}  // namespace launch
}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_SUPERVISOR_KEEPLIST_H
