/*
 * Lists this process's descriptors through /proc/self/fd and does blocking reads and writes on
 * them, retrying calls that a signal interrupts. The line readers are layered: linesUntilEof
 * repeats readLine, which waits in waitReadableFor before each byte. Time-outs become one fixed
 * deadline on the steady clock, so retries cannot stretch them.
 */
#include "Fds.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

namespace wktest {

std::vector<int> openFds() {
    std::vector<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return fds;
    }
    // The listing includes the directory's own descriptor, which closedir() is about to close.
    const int own = dirfd(dir);
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const int fd = atoi(entry->d_name);
        if (fd != own) {
            fds.push_back(fd);
        }
    }
    closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

bool isOpen(int fd) {
    // errno means something only after a -1, so the order of the two tests matters.
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

int countOpenFds() {
    return static_cast<int>(openFds().size());
}

std::string fdTarget(int fd) {
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof(target));
    // readlink() adds no terminating null, so the string is built from the returned length.
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

namespace {

using Clock = std::chrono::steady_clock;

int millisLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Clamped at 0 because poll() takes a negative time-out as "wait forever". Part milliseconds
    // are dropped: 2.7 ms left gives 2.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

bool waitReadableFor(int fd, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        struct pollfd ready = {fd, POLLIN, 0};
        const int result = poll(&ready, 1, millisLeft(deadline));
        // Hang-up and error events also count, so the caller's read() must tell them from data.
        if (result > 0) {
            return true;
        }
        if (result == 0 || errno != EINTR) {
            return false;
        }
    }
}

std::string readLineWithin(int fd, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    std::string line;
    for (;;) {
        if (!waitReadableFor(fd, std::chrono::milliseconds(millisLeft(deadline)))) {
            return "";
        }
        char c;
        // One byte at a time, so nothing past the newline is taken from the descriptor.
        const ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // An unfinished last line is dropped: "ab" and then end of file gives "".
            return "";
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
}

std::vector<std::string> linesUntilEof(int fd) {
    std::vector<std::string> lines;
    for (std::string line; !(line = readLine(fd)).empty();) {
        lines.push_back(line);
    }
    return lines;
}

std::string readAll(int fd) {
    std::string result;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got > 0) {
            result.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            // A read error also ends the loop, returning what was gathered so far.
            return result;
        }
    }
}

bool writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t put = write(fd, data, length);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        // If 4 of 10 bytes went out, the next write starts at byte 4 with 6 left.
        data += put;
        length -= static_cast<size_t>(put);
    }
    return true;
}

bool writeAll(int fd, const std::string& text) {
    return writeAll(fd, text.data(), text.size());
}

}  // namespace wktest
