/*
 * Keeps one escalation step, with its name in a strdup() copy that the destructor frees.
 */
#include <stdlib.h>
#include <string.h>

#include "killer/Killer.h"
#include "util/Log.h"
#include "util/MonotonicTime.h"

namespace NsWardkeeper {

Killer::KillProfile::KillProfile(const char* name, int signal, timespec timeout)
    : mName(strdup(name)), mSignal(signal), mTimeout(timeout) {
    if (mName == nullptr) {
        WK_ERROR("strdup(%s) failed", WK_FITTED(name));
    }
}

Killer::KillProfile::~KillProfile() {
    free(mName);
}

const char* Killer::KillProfile::getName() const {
    return mName != nullptr ? mName : "<unnamed>";
}

bool Killer::KillProfile::isUsable() const {
    // Signal 0 passes, for a step that only waits; -1 and SIGRTMAX + 1 do not.
    return mSignal >= 0 && mSignal <= SIGRTMAX && isValidDuration(mTimeout);
}

}  // namespace NsWardkeeper
