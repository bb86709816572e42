// The program search of execvp, done by the caller before the launch: the
// paths the child then tries with execve, in order, and what it needs to run
// a file without a format header through the shell, as execvp does.
#ifndef WARDKEEP_SRC_SUPERVISOR_EXECSEARCH_H
#define WARDKEEP_SRC_SUPERVISOR_EXECSEARCH_H

#include <stddef.h>

namespace NsWardkeeper {
namespace launch {

class ExecSearch {
  public:
    ExecSearch() = default;
    ~ExecSearch();
    ExecSearch(const ExecSearch&) = delete;
    ExecSearch& operator=(const ExecSearch&) = delete;

    // A `file` with a slash is the one candidate; otherwise each entry of the
    // caller's PATH (an empty one is the current directory; the C library's
    // default path when PATH is unset) followed by "/" and `file`. The
    // program's environment is `environment`, or with null the caller's, whose
    // pointer array is then copied, so that a setenv() on another thread
    // cannot free it under the child. False, with the ERROR logged, only when
    // the memory cannot be allocated.
    bool prepare(const char* file, char* const argv[], char* const* environment);

    // The paths to try, ending with null; empty when no path can be made
    // (noCandidateError() then says why: ENOENT for an empty name,
    // ENAMETOOLONG for a name longer than NAME_MAX).
    char* const* candidates() const { return mCandidates; }
    int noCandidateError() const { return mNoCandidateError; }
    // The shell's argument vector for a candidate that execve refuses with
    // ENOEXEC: the shell, a slot (index 1) for the candidate, then argv[1]
    // on. The child fills the slot.
    const char* shell() const;
    char** shellArgv() const { return mShellArgv; }
    char* const* environment() const { return mEnvironment; }

  private:
    char* mBlock = nullptr;  // one allocation for everything below
    char** mCandidates = nullptr;
    char** mShellArgv = nullptr;
    char* const* mEnvironment = nullptr;
    int mNoCandidateError = 0;
};

}  // namespace launch
}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_SUPERVISOR_EXECSEARCH_H
