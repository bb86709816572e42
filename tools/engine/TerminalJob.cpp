#include "TerminalJob.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "killer/ChildGroup.h"

namespace engine {
namespace {

// For the path of a tool that dies of a signal: what takeTerminalBack() needs,
// readable in a handler.
volatile sig_atomic_t gTerminalFd = -1;
volatile sig_atomic_t gToolGroup = 0;
volatile sig_atomic_t gProgramGroup = 0;

// tcsetpgrp from a group that is not the terminal's foreground group raises
// SIGTTOU, which would stop the tool, unless the signal is blocked. Safe in a
// signal handler.
void setForeground(int terminalFd, pid_t group) {
    sigset_t ttou;
    sigset_t saved;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &saved);
    tcsetpgrp(terminalFd, group);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// The signal that stops the tool's group as `programStop` stopped the
// program's: the same one, so that the shell says why, unless the tool would
// not stop by it (it was started with it ignored), then SIGSTOP.
int stopSignalForTheTool(int programStop) {
    if (programStop == SIGSTOP) {
        return SIGSTOP;
    }
    struct sigaction current;
    if (sigaction(programStop, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) {
        return SIGSTOP;
    }
    return programStop;
}

}  // namespace

bool TerminalJob::find() {
    const pid_t ownGroup = getpgrp();
    // A tool started in the background takes part too: once fg gives its
    // group the terminal, it hands it on.
    for (int fd = 0; fd <= 2; ++fd) {
        // Fails unless `fd` is this process's controlling terminal.
        if (tcgetpgrp(fd) > 0) {
            mTerminalFd = fd;
            mToolGroup = ownGroup;
            gTerminalFd = fd;
            gToolGroup = ownGroup;
            return true;
        }
    }
    return false;
}

void TerminalJob::handTerminalTo(pid_t program, pid_t group) {
    if (!active() || !NsWardkeeper::isSignallableGroup(group)) {
        return;
    }
    mProgram = program;
    mProgramGroup = group;
    gProgramGroup = group;
    if (tcgetpgrp(mTerminalFd) == mToolGroup) {
        setForeground(mTerminalFd, group);
    }
}

void TerminalJob::onChildChanged() {
    if (mProgramGroup <= 1) {
        return;
    }
    // Stops only: the library's reaper waits for the end.
    siginfo_t info;
    memset(&info, 0, sizeof(info));
    if (waitid(P_PID, static_cast<id_t>(mProgram), &info, WSTOPPED | WNOHANG) != 0 ||
        info.si_pid == 0 || info.si_code != CLD_STOPPED) {
        return;
    }
    const int stop = info.si_status;
    if ((stop == SIGTTIN || stop == SIGTTOU) && tcgetpgrp(mTerminalFd) == mProgramGroup) {
        // It wanted the terminal before it had been handed over: it has it now.
        kill(-mProgramGroup, SIGCONT);
        return;
    }
    // The job stops (Ctrl-Z; a read in the background): the tool's group
    // too, so that the shell sees it and takes the terminal back.
    kill(-mToolGroup, stopSignalForTheTool(stop));
}

void TerminalJob::onContinued() {
    // A group that has emptied refuses both calls.
    if (!NsWardkeeper::isSignallableGroup(mProgramGroup)) {
        return;
    }
    // After fg the tool's group has the terminal again: the program's, as
    // before. After bg it runs in the background.
    if (tcgetpgrp(mTerminalFd) == mToolGroup) {
        setForeground(mTerminalFd, mProgramGroup);
    }
    kill(-mProgramGroup, SIGCONT);
}

void TerminalJob::takeTerminalBack() {
    if (active() && mProgramGroup > 1 && tcgetpgrp(mTerminalFd) == mProgramGroup) {
        setForeground(mTerminalFd, mToolGroup);
    }
}

void takeTerminalBackBeforeDying() {
    const int fd = gTerminalFd;
    const pid_t program = gProgramGroup;
    if (fd >= 0 && program > 1 && tcgetpgrp(fd) == program) {
        setForeground(fd, gToolGroup);
    }
}

}  // namespace engine
