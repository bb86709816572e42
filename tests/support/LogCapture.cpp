/*
 * Collects log messages through a liblog logger function and answers questions about them. The
 * logger compares process ids: in the process that made the capture, a record goes into a vector
 * under a mutex and wakes waiters; in a forked process it goes to a file as a tab-separated line,
 * which the parent parses on request. All of this state is global to the file, because the logger
 * is a plain function with no object to refer to.
 */
#include "LogCapture.h"

#include <android/log.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

namespace wktest {
namespace {

std::mutex gMutex;
std::condition_variable gArrived;
std::vector<LogRecord> gRecords;
// Set by the constructor; a forked child inherits the value, but its own getpid() differs, which
// is how the logger tells the two apart.
pid_t gOwnerPid = 0;
char gChildLogPath[128];

// The mutex may have been held by another thread at the moment of the fork, and in the child
// nobody would ever release it.
void appendChildRecord(const __android_logger_data* data, const char* message) {
    // A process this one forked: no locks, one write per record.
    char line[2048];
    int length = snprintf(line, sizeof(line), "%d\t%s\t%s\n", data->priority,
                          data->tag != nullptr ? data->tag : "", message);
    if (length <= 0) {
        return;
    }
    // snprintf() returns the length the whole text needs: for 3000, only the 2047 bytes really in
    // the buffer may be written.
    length = std::min(length, static_cast<int>(sizeof(line)) - 1);
    const int fd = open(gChildLogPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ssize_t ignored = write(fd, line, static_cast<size_t>(length));
        (void)ignored;
        close(fd);
    }
}

void captureLogger(const __android_logger_data* data, const char* message) {
    if (getpid() != gOwnerPid) {
        appendChildRecord(data, message);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gRecords.push_back({data->priority, data->tag != nullptr ? data->tag : "", message});
    }
    gArrived.notify_all();
}

}  // namespace

LogCapture::LogCapture() {
    // The process id and the file path must be set before the logger is installed, since it reads
    // both.
    gOwnerPid = getpid();
    snprintf(gChildLogPath, sizeof(gChildLogPath), "/tmp/wardkeep-test-childlog-%d",
             static_cast<int>(gOwnerPid));
    unlink(gChildLogPath);
    clear();
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    __android_log_set_logger(captureLogger);
}

LogCapture::~LogCapture() {
    __android_log_set_logger(__android_log_stderr_logger);
    unlink(gChildLogPath);
}

std::vector<LogRecord> LogCapture::records() const {
    std::lock_guard<std::mutex> lock(gMutex);
    // A copy, so callers can walk through it while other threads go on logging.
    return gRecords;
}

std::vector<std::string> LogCapture::texts() const {
    std::vector<std::string> result;
    for (const LogRecord& record : records()) {
        result.push_back(record.text);
    }
    return result;
}

std::vector<LogRecord> LogCapture::childRecords() const {
    std::vector<LogRecord> result;
    std::ifstream in(gChildLogPath);
    std::string line;
    while (std::getline(in, line)) {
        const size_t first = line.find('\t');
        // "4", "Tag" and "a message" joined by tabs split at the first two tabs only, so further
        // tabs stay in the text.
        const size_t second = line.find('\t', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            continue;
        }
        result.push_back({atoi(line.substr(0, first).c_str()),
                          line.substr(first + 1, second - first - 1), line.substr(second + 1)});
    }
    return result;
}

std::vector<std::string> LogCapture::childTexts() const {
    std::vector<std::string> result;
    for (const LogRecord& record : childRecords()) {
        result.push_back(record.text);
    }
    return result;
}

bool LogCapture::contains(const std::string& text) const {
    return count(text) > 0;
}

int LogCapture::count(const std::string& text) const {
    // The mutex is not recursive, so callers such as contains() must not hold it.
    std::lock_guard<std::mutex> lock(gMutex);
    return static_cast<int>(std::count_if(gRecords.begin(), gRecords.end(),
                                          [&](const LogRecord& r) { return r.text == text; }));
}

bool LogCapture::waitFor(const std::string& text, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(gMutex);
    // The records are checked before waiting, so a message that came earlier returns true at once.
    return gArrived.wait_for(lock, timeout, [&] {
        return std::any_of(gRecords.begin(), gRecords.end(),
                           [&](const LogRecord& r) { return r.text == text; });
    });
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(gMutex);
    gRecords.clear();
    // Child records go as well, and the next one logged creates the file anew.
    unlink(gChildLogPath);
}

}  // namespace wktest
