// The tool's exit status, as time-out tools give it.
#ifndef WARDKEEP_TOOLS_ENGINE_EXITSTATUS_H
#define WARDKEEP_TOOLS_ENGINE_EXITSTATUS_H

#include <string>

namespace engine {

constexpr int kExitTimedOut = 124;
constexpr int kExitToolFailed = 125;
constexpr int kExitCannotExecute = 126;
constexpr int kExitNotFound = 127;

struct Outcome {
    int status;           // the library's exit status: 0..255, 128 + signal, or -1
    bool timedOut;        // the time-out expired and the tool started the kill
    bool preserveStatus;  // --preserve-status
};

// 124 after a time-out unless the program's status is to be kept; the
// program's status otherwise; 125 when there is none (-1).
int exitCodeFor(const Outcome& outcome);

// As a time-out tool gives it: exitCodeFor(), except that a program ended by
// SIGKILL after a time-out gives 137 even without preserveStatus.
int exitCodeAsTheProgram(const Outcome& outcome);

// N when `status` is 128 + N for a signal N whose default action ends a
// process; 0 otherwise. (A program that exits with 128 + N itself looks the
// same: the library's status does not tell the two apart.)
int signalThatEnded(int status);

// "exit status 3", "exit status 137 (signal 9, KILL)", "no exit status".
std::string describeStatus(int status);

}  // namespace engine

#endif  // WARDKEEP_TOOLS_ENGINE_EXITSTATUS_H
