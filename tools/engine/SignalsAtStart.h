// The signal dispositions the tool was started with, recorded before anything
// changes them (every Wardkeeper makes SIGPIPE ignored; the tool installs
// handlers), so that the program can start with them.
#ifndef WARDKEEP_TOOLS_ENGINE_SIGNALSATSTART_H
#define WARDKEEP_TOOLS_ENGINE_SIGNALSATSTART_H

#include <signal.h>

#include <vector>

namespace engine {

class SignalsAtStart {
  public:
    // Records the dispositions of `signals`: those the tool may change.
    explicit SignalsAtStart(const std::vector<int>& signals);

    // Whether the tool was started with `signal` ignored (false for one not
    // recorded).
    bool ignored(int signal) const { return sigismember(&mIgnored, signal) == 1; }

  private:
    sigset_t mIgnored;
};

}  // namespace engine

#endif  // WARDKEEP_TOOLS_ENGINE_SIGNALSATSTART_H
