// A short tour of the library: launch a program and read its status, then
// launch one that would run too long and kill it.
#include <signal.h>
#include <stdio.h>

#include "Wardkeeper.h"

using NsWardkeeper::KILL_PROFILE_T;
using NsWardkeeper::LOG_PRI_INFO;
using NsWardkeeper::Wardkeeper;

namespace {

const int kStandardDescriptors[] = {0, 1, 2, -1};

int runToTheEnd() {
    Wardkeeper keeper("wardkeep-example", LOG_PRI_INFO);
    // The parameter string is split at every space, with no quoting, so the
    // script passed to the shell holds no space of its own.
    if (keeper.createChild("sh", "sh", "-c exit${IFS}3", nullptr, kStandardDescriptors) < 0) {
        return -1;
    }
    return keeper.waitChildExitStatus();
}

int killAfterASecond() {
    Wardkeeper keeper;
    char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
    if (keeper.createChild("sleep", argv, nullptr, kStandardDescriptors) < 0) {
        return -1;
    }
    if (!keeper.watchChild(timeval{1, 0})) {
        const KILL_PROFILE_T quick[] = {
            {"TERM", SIGTERM, {0, 200000000}}, {"KILL", SIGKILL, {1, 0}}, {nullptr, 0, {0, 0}}};
        keeper.killChild(quick);
    }
    return keeper.waitChildExitStatus();
}

}  // namespace

int main() {
    printf("sh -c 'exit 3' ended with status %d\n", runToTheEnd());
    printf("sleep 30, killed after 1 s, ended with status %d (128 + SIGTERM)\n",
           killAfterASecond());
    return 0;
}
