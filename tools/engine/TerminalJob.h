// Job control for a program in a group of its own, started from a terminal
// whose foreground group is the tool's (an interactive shell's job): as a
// shell does for a job, the tool hands the terminal to the program's group,
// so that the program reads and writes it and the terminal's Ctrl-C and
// Ctrl-Z reach it; when the program stops, the tool stops its own group too,
// so that the shell sees the job stopped; when the shell continues the tool
// (fg, bg) it continues the program, with the terminal again after fg; at
// the end it takes the terminal back for its own group.
#ifndef WARDKEEP_TOOLS_ENGINE_TERMINALJOB_H
#define WARDKEEP_TOOLS_ENGINE_TERMINALJOB_H

#include <sys/types.h>

namespace engine {

class TerminalJob {
  public:
    // Before the launch: finds the controlling terminal among descriptors 0,
    // 1 and 2. Without one, every other call does nothing.
    bool find();
    bool active() const { return mTerminalFd >= 0; }

    // After the launch of the program, which leads `group`: the terminal is
    // handed over if the tool's group has it (later, after fg, otherwise).
    void handTerminalTo(pid_t program, pid_t group);

    // SIGCHLD came: a stop of the program is acted on (a stop for want of the
    // terminal before it had it is undone).
    void onChildChanged();
    // SIGCONT came: the shell continued the tool (fg, bg), which continues
    // the program's group, with the terminal if the tool's group has it.
    void onContinued();

    // Once the program has ended: the terminal back to the tool's group if
    // the program's group still has it.
    void takeTerminalBack();

  private:
    int mTerminalFd = -1;
    pid_t mToolGroup = -1;
    pid_t mProgram = -1;
    pid_t mProgramGroup = -1;
};

// The same as TerminalJob::takeTerminalBack(), safe in a signal handler: for
// a tool about to die of a signal.
void takeTerminalBackBeforeDying();

}  // namespace engine

#endif  // WARDKEEP_TOOLS_ENGINE_TERMINALJOB_H
