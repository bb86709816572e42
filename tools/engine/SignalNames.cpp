/*
 * Translates signals from text to number and back with one table. parseSignal() tries a decimal
 * number, then the table, then the RTMIN and RTMAX forms; signalName() searches the same table
 * before the real-time range. Table order matters where two names share a number: the first is the
 * one reported, so SIGCHLD reads "CHLD" and not "CLD".
 */
#include "SignalNames.h"

#include <signal.h>
#include <string.h>
#include <strings.h>

namespace engine {
namespace {

struct NamedSignal {
    const char* name;
    int number;
};

constexpr NamedSignal kSignals[] = {
    {"HUP", SIGHUP},       {"INT", SIGINT},   {"QUIT", SIGQUIT},     {"ILL", SIGILL},
    {"TRAP", SIGTRAP},     {"ABRT", SIGABRT}, {"IOT", SIGIOT},       {"BUS", SIGBUS},
    {"FPE", SIGFPE},       {"KILL", SIGKILL}, {"USR1", SIGUSR1},     {"SEGV", SIGSEGV},
    {"USR2", SIGUSR2},     {"PIPE", SIGPIPE}, {"ALRM", SIGALRM},     {"TERM", SIGTERM},
#ifdef SIGSTKFLT
    {"STKFLT", SIGSTKFLT},
#endif
    {"CHLD", SIGCHLD},     {"CLD", SIGCHLD},  {"CONT", SIGCONT},     {"STOP", SIGSTOP},
    {"TSTP", SIGTSTP},     {"TTIN", SIGTTIN}, {"TTOU", SIGTTOU},     {"URG", SIGURG},
    {"XCPU", SIGXCPU},     {"XFSZ", SIGXFSZ}, {"VTALRM", SIGVTALRM}, {"PROF", SIGPROF},
    {"WINCH", SIGWINCH},   {"IO", SIGIO},     {"POLL", SIGPOLL},
#ifdef SIGPWR
    {"PWR", SIGPWR},
#endif
    {"SYS", SIGSYS},
};

// Decimal text without sign or spaces, up to `max`; -1 otherwise.
int parseSmallNumber(const char* text, int max) {
    if (*text < '0' || *text > '9') {
        return -1;
    }
    long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return -1;
        }
        value = value * 10 + (*p - '0');
        // Checking after each digit keeps the value from overflowing, however long the text: with
        // a maximum of 64, "9999" is refused at 99.
        if (value > max) {
            return -1;
        }
    }
    return static_cast<int>(value);
}

}  // namespace

int parseSignal(const char* text) {
    const int number = parseSmallNumber(text, SIGRTMAX);
    // A 0 falls through, matches no name and ends as -1.
    if (number >= 1) {
        return number;
    }
    if (strncasecmp(text, "SIG", 3) == 0) {
        // Numbers were tried before the prefix is dropped, so "SIG9" is refused.
        text += 3;
    }
    for (const NamedSignal& entry : kSignals) {
        if (strcasecmp(text, entry.name) == 0) {
            return entry.number;
        }
    }
    // The largest offset that stays in the real-time range. With SIGRTMIN 34 and SIGRTMAX 64 it is
    // 30: "RTMIN+30" gives 64, "RTMAX-30" gives 34, and 31 is refused in both.
    const int realTimeCount = SIGRTMAX - SIGRTMIN;
    if (strncasecmp(text, "RTMIN", 5) == 0) {
        if (text[5] == '\0') {
            return SIGRTMIN;
        }
        const int offset = text[5] == '+' ? parseSmallNumber(text + 6, realTimeCount) : -1;
        return offset < 0 ? -1 : SIGRTMIN + offset;
    }
    if (strncasecmp(text, "RTMAX", 5) == 0) {
        if (text[5] == '\0') {
            return SIGRTMAX;
        }
        const int offset = text[5] == '-' ? parseSmallNumber(text + 6, realTimeCount) : -1;
        return offset < 0 ? -1 : SIGRTMAX - offset;
    }
    return -1;
}

std::string signalName(int signal) {
    for (const NamedSignal& entry : kSignals) {
        if (entry.number == signal) {
            return entry.name;
        }
    }
    if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
        // Real-time signals are counted from RTMIN, even the last: with the range 34 to 64, signal
        // 64 becomes "RTMIN+30", which parseSignal() reads back as 64.
        return signal == SIGRTMIN ? std::string("RTMIN")
                                  : "RTMIN+" + std::to_string(signal - SIGRTMIN);
    }
    return std::to_string(signal);
}

}  // namespace engine
