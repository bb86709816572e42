// Captures what the library sends to liblog, through liblog's own logger hook.
#ifndef WARDKEEP_TESTS_SUPPORT_LOGCAPTURE_H
#define WARDKEEP_TESTS_SUPPORT_LOGCAPTURE_H

#include <chrono>
#include <string>
#include <vector>

namespace wktest {

struct LogRecord {
    int priority;
    std::string tag;
    std::string text;
};

// Installs a logger for every message of the process and lowers liblog's own
// threshold to VERBOSE. Messages logged by a process that this one forked (a
// test's caller process; a launched child logs nothing itself, its caller
// logs for it) are appended to a file and appear in childRecords(). One
// LogCapture at a time.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    std::vector<std::string> texts() const;
    std::vector<LogRecord> childRecords() const;
    std::vector<std::string> childTexts() const;
    bool contains(const std::string& text) const;
    int count(const std::string& text) const;
    // Waits up to `timeout` for a message with exactly this text.
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout) const;
    void clear();
};

}  // namespace wktest

#endif  // WARDKEEP_TESTS_SUPPORT_LOGCAPTURE_H
