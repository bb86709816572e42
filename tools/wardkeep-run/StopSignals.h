// SIGINT, SIGTERM and SIGHUP turned into bytes on a pipe, so that the main
// loop can wait for them and for the program's end with one poll().
#ifndef WARDKEEP_TOOLS_RUN_STOPSIGNALS_H
#define WARDKEEP_TOOLS_RUN_STOPSIGNALS_H

#include <string>

namespace wkrun {

class StopSignals {
  public:
    StopSignals() = default;
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Creates the pipe (close-on-exec, non-blocking) and installs the
    // handlers. One instance per process. False with *error on failure.
    bool install(std::string* error);

    // The descriptor to poll for reading.
    int fd() const { return mReadFd; }

    // The first signal waiting on the pipe, draining it; 0 when none.
    int take();

  private:
    int mReadFd = -1;
};

}  // namespace wkrun

#endif  // WARDKEEP_TOOLS_RUN_STOPSIGNALS_H
