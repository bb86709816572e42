// Shared pieces of the launch tests: report pipes, launching a helper and
// collecting what it reported, running a scenario in a process of its own.
#ifndef WARDKEEP_TESTS_SUPERVISOR_LAUNCHSUPPORT_H
#define WARDKEEP_TESTS_SUPERVISOR_LAUNCHSUPPORT_H

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Pipe.h"
#include "Wardkeeper.h"

namespace wktest {

// What a launch gave: the exit status (-2 when createChild refused) and the
// program's report. A launched program gets the pipe's write end through the
// keep list; the test's own copy is closed after the launch and the report
// read until end of file, which comes when the program ends.
struct LaunchOutcome {
    int status;
    std::string report;
};
LaunchOutcome launchAndCollect(NsWardkeeper::Wardkeeper& keeper, const char* file,
                               char* const* argv, const int* dupFrom, const int* dupTo, Pipe& pipe);

// A scratch directory, "/tmp/PREFIX-XXXXXX", removed with everything in it at
// the end; the process's PATH and working directory, which the tests change,
// are put back then too.
class ScratchDirectory {
  public:
    explicit ScratchDirectory(const char* prefix);
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    // "" when it could not be made.
    const std::string& path() const { return mPath; }
    // `text` with each '@' replaced by the directory's path.
    std::string expand(const std::string& text) const;
    // Creates or truncates `relative` in the directory with `text`, mode
    // `mode` whatever the umask; false when that fails.
    bool writeFile(const std::string& relative, const std::string& text, mode_t mode) const;

  private:
    std::string mPath;
    bool mHadPath;
    std::string mSavedPathVariable;
    std::string mSavedCwd;
};

// The caller's signal state that the signal tests launch from: SIGUSR1
// handled by `handler`, SIGUSR2 ignored, SIGINT blocked. restore() (or the
// destructor) puts the mask back and both handlers to their default, and
// returns the mask as it was until then.
class CallerSignals {
  public:
    explicit CallerSignals(void (*handler)(int));
    ~CallerSignals();
    CallerSignals(const CallerSignals&) = delete;
    CallerSignals& operator=(const CallerSignals&) = delete;

    sigset_t restore();

  private:
    sigset_t mSavedMask;
    bool mRestored = false;
};

// "fd target" lines of the report_fds helper, as a map.
std::map<int, std::string> parseFdReport(const std::string& report);

// -1-terminated copy of a list, for the library's descriptor arguments.
std::vector<int> fdList(std::vector<int> fds);

// Runs `body` in a forked process whose standard output goes into a pipe;
// returns the wait status and everything the process wrote to it. `body`'s
// result is the process's exit code, reached through exit() (stdio flushed).
struct ProcessOutcome {
    int waitStatus;
    std::string output;
};
ProcessOutcome runInProcess(const std::function<int()>& body);

}  // namespace wktest

#endif  // WARDKEEP_TESTS_SUPERVISOR_LAUNCHSUPPORT_H
