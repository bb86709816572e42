// Signals received by the tool turned into bytes on a pipe, so that the main
// loop can wait for them and for the program's end with one poll().
#ifndef WARDKEEP_TOOLS_ENGINE_STOPSIGNALS_H
#define WARDKEEP_TOOLS_ENGINE_STOPSIGNALS_H

#include <string>
#include <vector>

namespace engine {

class StopSignals {
  public:
    StopSignals() = default;
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Creates the pipe (close-on-exec, non-blocking) and installs the
    // handlers for `signals`. One instance per process. False with *error on
    // failure.
    bool install(const std::vector<int>& signals, std::string* error);

    // The descriptor to poll for reading.
    int fd() const { return mReadFd; }

    // The signals waiting on the pipe, in the order they came, draining it.
    std::vector<int> take();

  private:
    int mReadFd = -1;
};

}  // namespace engine

#endif  // WARDKEEP_TOOLS_ENGINE_STOPSIGNALS_H
