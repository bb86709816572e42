// Standard error in tests: the one logger that prints liblog's messages
// there, and borrowing descriptor 2 for a while.
#ifndef WARDKEEP_TESTS_SUPPORT_STDERR_H
#define WARDKEEP_TESTS_SUPPORT_STDERR_H

namespace wktest {

// For death tests, which run in a fresh process: every message that reaches
// liblog is printed to standard error as "LOGGED prio=P tag=T text=X".
void logToStderr();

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
