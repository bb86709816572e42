// Borrowing standard error's descriptor for a while.
#ifndef WARDKEEP_TESTS_SUPPORT_STDERR_H
#define WARDKEEP_TESTS_SUPPORT_STDERR_H

namespace wktest {

// Descriptor 2 refers to `fd` (by default /dev/null) while this lives; stdio
// is flushed at both ends, and the stream's error flag cleared at the end.
class StderrRedirect {
  public:
    StderrRedirect();
    explicit StderrRedirect(int fd);
    ~StderrRedirect();
    StderrRedirect(const StderrRedirect&) = delete;
    StderrRedirect& operator=(const StderrRedirect&) = delete;

  private:
    int mSaved;
};

}  // namespace wktest

#endif  // WARDKEEP_TESTS_SUPPORT_STDERR_H
