/*
 * Turns NAME=SOFT[:HARD] into a resource number and two limits. parseResourceLimit() looks the
 * name up in kResources, starts from the limits this process has now, and lets parseValue()
 * overwrite the ones given. *out is written only at the end, so a failure leaves it as it was.
 * kResourceLimitNames repeats the table's names by hand, so the two must change together.
 */
#include "ResourceLimitOption.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace engine {
namespace {

struct ResourceName {
    const char* name;
    int resource;
};

constexpr ResourceName kResources[] = {
    {"as", RLIMIT_AS},           {"core", RLIMIT_CORE},         {"cpu", RLIMIT_CPU},
    {"data", RLIMIT_DATA},       {"fsize", RLIMIT_FSIZE},       {"locks", RLIMIT_LOCKS},
    {"memlock", RLIMIT_MEMLOCK}, {"msgqueue", RLIMIT_MSGQUEUE}, {"nice", RLIMIT_NICE},
    {"nofile", RLIMIT_NOFILE},   {"nproc", RLIMIT_NPROC},       {"rss", RLIMIT_RSS},
    {"rtprio", RLIMIT_RTPRIO},   {"rttime", RLIMIT_RTTIME},     {"sigpending", RLIMIT_SIGPENDING},
    {"stack", RLIMIT_STACK},
};

// A decimal number that rlim_t holds (32 bits on 32-bit Android) below its
// RLIM_INFINITY, or "unlimited".
bool parseValue(const std::string& text, rlim_t* out) {
    if (text == "unlimited") {
        *out = RLIM_INFINITY;
        return true;
    }
    // strtoull would accept leading spaces and a sign, and turn "-1" into a huge value, so only
    // digits get through.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    errno = 0;
    const unsigned long long value = strtoull(text.c_str(), nullptr, 10);
    const rlim_t limit = static_cast<rlim_t>(value);
    // Refuses what overflows strtoull, what rlim_t cuts short, and a number that would read as
    // unlimited. With a 32-bit rlim_t, 4294967296 is cut to 0 and so differs from the value
    // parsed.
    if (errno != 0 || static_cast<unsigned long long>(limit) != value || limit == RLIM_INFINITY) {
        return false;
    }
    *out = limit;
    return true;
}

}  // namespace

const char kResourceLimitNames[] =
    "as, core, cpu, data, fsize, locks, memlock, msgqueue, nice, nofile, nproc, rss, rtprio, "
    "rttime, sigpending, stack";

bool parseResourceLimit(const char* text, ResourceLimitSetting* out, std::string* why) {
    const char* equals = strchr(text, '=');
    if (equals == nullptr) {
        *why = "NAME=SOFT[:HARD] expected";
        return false;
    }
    const std::string name(text, static_cast<size_t>(equals - text));
    int resource = -1;
    for (const ResourceName& known : kResources) {
        if (name == known.name) {
            resource = known.resource;
        }
    }
    if (resource < 0) {
        *why = "unknown resource '" + name + "' (" + kResourceLimitNames + ")";
        return false;
    }
    struct rlimit current;
    // If the current limits cannot be read, a limit left out of the text counts as unlimited.
    if (getrlimit(resource, &current) != 0) {
        current.rlim_cur = RLIM_INFINITY;
        current.rlim_max = RLIM_INFINITY;
    }
    const std::string value(equals + 1);
    const size_t colon = value.find(':');
    // Without a colon, npos takes the whole text, so "100" sets both limits. "100:" leaves the
    // hard text empty, and "1:2:3" leaves "2:3", which parseValue() refuses.
    const std::string softText = value.substr(0, colon);
    const std::string hardText = colon == std::string::npos ? softText : value.substr(colon + 1);
    ResourceLimitSetting setting = {resource, current.rlim_cur, current.rlim_max};
    const bool softGiven = !softText.empty();
    const bool hardGiven = !hardText.empty();
    if ((!softGiven && !hardGiven) || (softGiven && !parseValue(softText, &setting.soft)) ||
        (hardGiven && !parseValue(hardText, &setting.hard))) {
        *why = "invalid limit '" + value + "' for " + name +
               ": a number or 'unlimited', as SOFT[:HARD], SOFT: or :HARD";
        return false;
    }
    // Only the hard limit given: a soft limit above it comes down with it.
    if (!softGiven && setting.hard != RLIM_INFINITY &&
        (setting.soft == RLIM_INFINITY || setting.soft > setting.hard)) {
        // With a soft limit of 1024 in force, ":512" gives 512 for both; setrlimit refuses a soft
        // limit above the hard one.
        setting.soft = setting.hard;
    }
    *out = setting;
    return true;
}

}  // namespace engine
