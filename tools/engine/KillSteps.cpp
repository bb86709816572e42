/*
 * Turns kill-step text into checked records, and those into the library's array or back into text.
 * parseKillSteps cuts at commas and hands each piece to parseKillStep, which fills in signal, wait
 * and name; both converters work from such records alone. The caller's vector is replaced only
 * once the whole text has parsed.
 */
#include "KillSteps.h"

#include <string.h>

#include <utility>

#include "Duration.h"
#include "SignalNames.h"

namespace engine {
namespace {

constexpr long kMinStepNanos = 1000000;

// One non-empty SIGNAL:DURATION step.
bool parseKillStep(const std::string& step, KillStep* out, std::string* error) {
    // The first colon splits, so any later one lands in the duration text and is left to
    // parseDuration to judge.
    const size_t colon = step.find(':');
    if (colon == std::string::npos) {
        *error = "kill step '" + step + "' is not SIGNAL:DURATION";
        return false;
    }
    const std::string signalText = step.substr(0, colon);
    const std::string durationText = step.substr(colon + 1);
    KillStep parsed;
    parsed.signal = parseSignal(signalText.c_str());
    if (parsed.signal < 0) {
        *error = "unknown signal '" + signalText + "' in kill step '" + step + "'";
        return false;
    }
    std::string why;
    if (!parseDuration(durationText.c_str(), &parsed.wait, &why)) {
        *error = "invalid duration '" + durationText + "' in kill step '" + step + "': " + why;
        return false;
    }
    if (parsed.wait.tv_sec == 0 && parsed.wait.tv_nsec < kMinStepNanos) {
        *error = "kill step '" + step + "' must wait at least 1ms";
        return false;
    }
    // Taken from the number, not from the typed text, so that different spellings of one signal
    // print alike.
    parsed.name = signalName(parsed.signal);
    *out = std::move(parsed);
    return true;
}

}  // namespace

bool parseKillSteps(const char* text, std::vector<KillStep>* out, std::string* error) {
    std::vector<KillStep> steps;
    const char* start = text;
    for (;;) {
        const char* end = strchr(start, ',');
        const std::string step = end ? std::string(start, end) : std::string(start);
        // Empty text and a leading, doubled or trailing comma all end here: after "TERM:2s," start
        // points at the terminating null and the second piece is empty.
        if (step.empty()) {
            *error = std::string("empty kill step in '") + text + "'";
            return false;
        }
        KillStep parsed;
        if (!parseKillStep(step, &parsed, error)) {
            return false;
        }
        steps.push_back(std::move(parsed));
        if (end == nullptr) {
            break;
        }
        start = end + 1;
    }
    *out = std::move(steps);
    return true;
}

std::string formatKillSteps(const std::vector<KillStep>& steps) {
    std::string text;
    for (const KillStep& step : steps) {
        text += (text.empty() ? "" : ",") + step.name + ":" + formatDuration(step.wait);
    }
    return text;
}

std::vector<NsWardkeeper::KILL_PROFILE_T> toKillProfiles(const std::vector<KillStep>& steps) {
    std::vector<NsWardkeeper::KILL_PROFILE_T> profiles;
    profiles.reserve(steps.size() + 1);
    for (const KillStep& step : steps) {
        // Borrowed pointers: changing a name or making the vector of steps reallocate can leave
        // them dangling, since a short string may live inside the object that moves.
        profiles.push_back({step.name.c_str(), step.signal, step.wait});
    }
    profiles.push_back({nullptr, 0, {0, 0}});
    return profiles;
}

}  // namespace engine
