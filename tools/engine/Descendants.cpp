#include "Descendants.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#ifndef PR_SET_CHILD_SUBREAPER
#define PR_SET_CHILD_SUBREAPER 36
#endif

namespace engine {
namespace {

// A whole small file; false when it cannot be opened.
bool readFile(const std::string& path, std::string* text) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    text->clear();
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        text->append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return true;
}

// Process or thread ids: the decimal names in `directory`.
std::vector<pid_t> numberedEntries(const char* directory) {
    std::vector<pid_t> ids;
    DIR* dir = opendir(directory);
    if (dir == nullptr) {
        return ids;
    }
    while (const struct dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long id = strtol(entry->d_name, &end, 10);
        if (id > 0 && *end == '\0') {
            ids.push_back(static_cast<pid_t>(id));
        }
    }
    closedir(dir);
    return ids;
}

// Orphans are handed to one of the tool's threads: each thread has its own
// list of children.
bool childrenFromTaskLists(std::vector<pid_t>* children) {
    const std::vector<pid_t> threads = numberedEntries("/proc/self/task");
    if (threads.empty()) {
        return false;
    }
    for (pid_t thread : threads) {
        std::string text;
        if (!readFile("/proc/self/task/" + std::to_string(thread) + "/children", &text)) {
            // The thread has ended, or the kernel keeps no such lists
            // (CONFIG_PROC_CHILDREN): only the main thread tells which.
            if (thread == getpid()) {
                return false;
            }
            continue;
        }
        const char* p = text.c_str();
        char* end = nullptr;
        for (long id = strtol(p, &end, 10); end != p; id = strtol(p, &end, 10)) {
            children->push_back(static_cast<pid_t>(id));
            p = end;
        }
    }
    return true;
}

// Every process whose parent is the tool, from its stat line: the field after
// the state, which follows the last ')' of the name.
std::vector<pid_t> childrenFromEveryProcess() {
    std::vector<pid_t> children;
    const pid_t self = getpid();
    for (pid_t pid : numberedEntries("/proc")) {
        std::string stat;
        if (!readFile("/proc/" + std::to_string(pid) + "/stat", &stat)) {
            continue;
        }
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size()) {
            continue;
        }
        if (atol(stat.c_str() + close + 4) == self) {
            children.push_back(pid);
        }
    }
    return children;
}

// "/proc/self/task/PID/children" into `path` (room for 64), without the C
// library's formatting, which a signal handler may not call.
void mainThreadChildrenPath(char* path) {
    const char head[] = "/proc/self/task/";
    const char tail[] = "/children";
    size_t at = 0;
    for (const char* c = head; *c != '\0'; ++c) {
        path[at++] = *c;
    }
    char digits[16];
    size_t count = 0;
    for (long id = getpid(); id > 0 && count < sizeof(digits); id /= 10) {
        digits[count++] = static_cast<char>('0' + id % 10);
    }
    while (count > 0) {
        path[at++] = digits[--count];
    }
    for (const char* c = tail; *c != '\0'; ++c) {
        path[at++] = *c;
    }
    path[at] = '\0';
}

}  // namespace

void killChildrenNow(pid_t program) {
    constexpr int kMostRounds = 100;
    char path[64];
    mainThreadChildrenPath(path);
    for (int round = 0; round < kMostRounds; ++round) {
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        char text[4096];
        ssize_t size = 0;
        for (ssize_t got; size < static_cast<ssize_t>(sizeof(text)) - 1 &&
                          (got = read(fd, text + size, sizeof(text) - 1 - size)) != 0;) {
            if (got < 0 && errno != EINTR) {
                break;
            }
            size += got > 0 ? got : 0;
        }
        close(fd);
        text[size] = '\0';
        pid_t children[512];
        size_t count = 0;
        long id = 0;
        for (ssize_t i = 0; i <= size && count < sizeof(children) / sizeof(children[0]); ++i) {
            if (text[i] >= '0' && text[i] <= '9') {
                id = id * 10 + (text[i] - '0');
            } else {
                if (id > 0 && id != program) {
                    children[count++] = static_cast<pid_t>(id);
                }
                id = 0;
            }
        }
        if (count == 0) {
            return;
        }
        for (size_t i = 0; i < count; ++i) {
            kill(children[i], SIGKILL);
        }
        // Reaped, their own children come to the tool for the next round.
        for (size_t i = 0; i < count; ++i) {
            siginfo_t info;
            while (waitid(P_PID, static_cast<id_t>(children[i]), &info, WEXITED) < 0 &&
                   errno == EINTR) {
            }
        }
    }
}

bool becomeSubreaper() {
    return prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
}

std::vector<pid_t> otherChildren(pid_t program) {
    std::vector<pid_t> children;
    if (!childrenFromTaskLists(&children)) {
        children = childrenFromEveryProcess();
    }
    children.erase(std::remove(children.begin(), children.end(), program), children.end());
    return children;
}

std::vector<pid_t> reapEndedChildren(pid_t program) {
    std::vector<pid_t> alive;
    for (pid_t child : otherChildren(program)) {
        // By its id only: a wait for any child could take the program's
        // status from the library's reaper.
        siginfo_t info;
        memset(&info, 0, sizeof(info));
        int result;
        do {
            result = waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG);
        } while (result < 0 && errno == EINTR);
        if (result == 0 && info.si_pid == 0) {
            alive.push_back(child);
        }
    }
    return alive;
}

}  // namespace engine
