// The kill's escalation for what left the program's group. Each of the tool's
// children but the program (Descendants.h) gets the current step's signal as
// soon as it is seen, SIGCONT after it so that a stopped one acts on it, the
// ones handed up to the tool as their parents end included; once the steps
// have run out, SIGKILL, round after round, until none is left (at once after
// a last step that waits zero). Everything that has ended is reaped on the
// way.
#ifndef WARDKEEP_TOOLS_ENGINE_TREEKILL_H
#define WARDKEEP_TOOLS_ENGINE_TREEKILL_H

#include <sys/types.h>
#include <time.h>

#include <vector>

namespace engine {

struct TreeStep {
    int signal;  // 0: the step only waits
    struct timespec wait;
};

class TreeKill {
  public:
    explicit TreeKill(pid_t program) : mProgram(program) {}

    // The steps start now, in order, each for its wait.
    void start(const std::vector<TreeStep>& steps);
    bool started() const { return mStarted; }

    // Reaps what has ended and, once started, signals what is new to the
    // current step. True when no child but the program is left.
    bool advance();

    // How long until advance() is due at the latest, while the kill runs and
    // children are left: the next step, or a short look, since a process
    // handed up by a parent that was not the tool's child brings no SIGCHLD.
    // False when only a SIGCHLD can bring anything new.
    bool nextLook(struct timespec* wait) const;

  private:
    int currentSignal() const;
    // The current step's signal to each of `alive` that has not had it.
    void signalNew(const std::vector<pid_t>& alive);

    const pid_t mProgram;
    bool mStarted = false;
    bool mChildrenLeft = false;
    std::vector<TreeStep> mSteps;
    size_t mStep = 0;
    struct timespec mStepEnd = {0, 0};
    std::vector<pid_t> mSignalled;  // in the current step
};

}  // namespace engine

#endif  // WARDKEEP_TOOLS_ENGINE_TREEKILL_H
