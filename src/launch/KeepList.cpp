/*
 * Copies a descriptor list into sorted, duplicate-free form, inline or on the heap by its length,
 * and finds the highest number in a pair of lists. contains() depends on the order assign()
 * leaves.
 */
#include "launch/KeepList.h"

#include <stdlib.h>

#include <algorithm>

#include "util/Log.h"

namespace NsWardkeeper {
namespace launch {

KeepList::~KeepList() {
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
    // Counted before negatives and duplicates are dropped; the inline array has one extra element
    // for the final -1.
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
    // unique() drops only adjacent repeats, so the sort comes first: 5, 3, 5 becomes 3, 5.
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

bool KeepList::contains(int fd) const {
    return std::binary_search(mFds, mFds + mSize, fd);
}

int highestListed(const int* dupFrom, const int* dupTo) {
    int highest = -1;
    for (const int* list : {dupFrom, dupTo}) {
        for (const int* fd = list; fd != nullptr && *fd != -1; ++fd) {
            highest = std::max(highest, *fd);
        }
    }
    return highest;
}

}  // namespace launch
}  // namespace NsWardkeeper
