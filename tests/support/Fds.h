// What the process holds open, read from /proc/self/fd.
#ifndef WARDKEEP_TESTS_SUPPORT_FDS_H
#define WARDKEEP_TESTS_SUPPORT_FDS_H

#include <stddef.h>

#include <chrono>
#include <string>
#include <vector>

#include "Patience.h"

namespace wktest {

// Open descriptors of the calling process, ascending, without the one used
// to list them.
std::vector<int> openFds();
int countOpenFds();
// True unless `fd` is not open (EBADF): a descriptor that fcntl cannot
// answer for (an injected fault) counts as open.
bool isOpen(int fd);
// What `fd` refers to ("pipe:[1234]", "/dev/null", ...), or "" if not open.
std::string fdTarget(int fd);
// Reads everything from `fd` until end of file.
std::string readAll(int fd);
// Writes all of `data`, resuming after short writes and interruptions; false
// when a write fails. Safe in a signal handler.
bool writeAll(int fd, const char* data, size_t length);
bool writeAll(int fd, const std::string& text);
// Waits until `fd` is readable (data or end of file). False on time-out.
bool waitReadableFor(int fd, std::chrono::milliseconds timeout);
// One line from `fd` without its newline, waiting at most `timeout` in all;
// "" on end of file or time-out.
std::string readLineWithin(int fd, std::chrono::milliseconds timeout);
// The same, waiting up to the tests' patience.
inline bool waitReadable(int fd, std::chrono::milliseconds timeout = kPatience) {
    return waitReadableFor(fd, timeout);
}
inline std::string readLine(int fd, std::chrono::milliseconds timeout = kPatience) {
    return readLineWithin(fd, timeout);
}
// The lines from `fd`, each waited for up to the tests' patience, until end of
// file (or an empty line, or a line that does not come).
std::vector<std::string> linesUntilEof(int fd);

}  // namespace wktest

#endif  // WARDKEEP_TESTS_SUPPORT_FDS_H
