// The kill escalation killChild() uses without profiles. Header-only, so that
// the tools measure the same schedule the library runs.
#ifndef WARDKEEP_SRC_KILLER_DEFAULTKILLPROFILES_H
#define WARDKEEP_SRC_KILLER_DEFAULTKILLPROFILES_H

#include <signal.h>

#include "Wardkeeper.h"

namespace NsWardkeeper {

// SOFT (SIGTERM), HARD (SIGQUIT), FINAL (SIGKILL), 2 s apart, and the
// terminator. Read-only; Wardkeeper::killChild() copies it before use.
inline constexpr KILL_PROFILE_T kDefaultKillProfiles[4] = {
    {"SOFT", SIGTERM, {2, 0}},
    {"HARD", SIGQUIT, {2, 0}},
    {"FINAL", SIGKILL, {2, 0}},
    {nullptr, 0, {0, 0}},
};

}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_KILLER_DEFAULTKILLPROFILES_H
