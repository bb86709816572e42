// Descriptor ownership helpers: a descriptor has exactly one closing holder.
#ifndef WARDKEEP_SRC_UTIL_UNIQUEFD_H
#define WARDKEEP_SRC_UTIL_UNIQUEFD_H

#include <errno.h>
#include <unistd.h>

namespace NsWardkeeper {

// Closes `fd` (if it is not -1) and returns -1, so that `mFd = closeFd(mFd);`
// leaves nothing to close twice. close() is never retried: on Linux the
// descriptor is gone even when close reports EINTR. errno is kept.
inline int closeFd(int fd) {
    if (fd != -1) {
        const int savedErrno = errno;
        ::close(fd);
        errno = savedErrno;
    }
    return -1;
}

// Move-only owner of one descriptor, for building several descriptors in
// locals and handing them over only once everything has succeeded.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : mFd(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept : mFd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return mFd; }
    bool valid() const { return mFd != -1; }

    // Gives up ownership; the caller now closes the descriptor.
    [[nodiscard]] int release() {
        const int fd = mFd;
        mFd = -1;
        return fd;
    }

    void reset(int fd = -1) {
        closeFd(mFd);
        mFd = fd;
    }

  private:
    int mFd = -1;
};

}  // namespace NsWardkeeper

// close() on an owner would leave it holding a closed number, which its
// destructor closes again, perhaps as someone else's descriptor by then:
// reset() or release() say which. Deleted beside the C library's close(int),
// so that even a conversion added later cannot make such a call compile.
int close(const NsWardkeeper::UniqueFd& fd) = delete;

#endif  // WARDKEEP_SRC_UTIL_UNIQUEFD_H
