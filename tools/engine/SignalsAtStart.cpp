#include "SignalsAtStart.h"

namespace engine {
namespace {

constexpr int kLastStandardSignal = 31;

}  // namespace

SignalsAtStart::SignalsAtStart(const std::vector<int>& more) {
    sigemptyset(&mIgnored);
    auto note = [this](int signal) {
        struct sigaction current;
        if (signal > 0 && signal != SIGKILL && signal != SIGSTOP &&
            sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
            sigaddset(&mIgnored, signal);
        }
    };
    for (int signal = 1; signal <= kLastStandardSignal; ++signal) {
        note(signal);
    }
    for (int signal : more) {
        if (signal > kLastStandardSignal) {
            note(signal);
        }
    }
}

}  // namespace engine
