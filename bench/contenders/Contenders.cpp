// Registers the contenders that were found, and lets their SIGCHLD handlers
// share the process: libuv and GLib (before its pidfd child watches) each
// install a process-wide handler with sigaction, and the later one silently
// replaces the earlier, after which the earlier never learns of its children.
// Here every handler found is called from one that is installed last.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Contenders.h"

namespace wkbench {
namespace {

constexpr int kMaxShared = 4;
struct sigaction gShared[kMaxShared];
int gSharedCount = 0;

void callShared(int sig, siginfo_t* info, void* context) {
    for (int i = 0; i < gSharedCount; ++i) {
        if ((gShared[i].sa_flags & SA_SIGINFO) != 0) {
            gShared[i].sa_sigaction(sig, info, context);
        } else {
            gShared[i].sa_handler(sig);
        }
    }
}

bool isShared(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == callShared;
}

// Takes over whatever handler the last contender installed.
void adoptCurrentHandler() {
    struct sigaction current;
    sigaction(SIGCHLD, nullptr, &current);
    const bool none = (current.sa_flags & SA_SIGINFO) == 0 &&
                      (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN);
    if (none || isShared(current)) {
        return;
    }
    if (gSharedCount == kMaxShared) {
        fprintf(stderr, "wardkeep_bench: too many SIGCHLD handlers to share\n");
        exit(1);
    }
    gShared[gSharedCount++] = current;
    struct sigaction shared;
    memset(&shared, 0, sizeof(shared));
    shared.sa_sigaction = callShared;
    shared.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
    sigfillset(&shared.sa_mask);
    sigaction(SIGCHLD, &shared, nullptr);
}

// One launch and wait, so that the contender has installed whatever it
// installs once.
void warmUp(Launcher& launcher) {
    static char arg0[] = "true";
    static char* const argv[] = {arg0, nullptr};
    LaunchSpec spec;
    spec.path = "/bin/true";
    spec.argv = argv;
    std::unique_ptr<Launched> child = launcher.launch(spec);
    if (child == nullptr || launcher.wait(*child, nullptr) != 0) {
        fprintf(stderr, "wardkeep_bench: %s cannot run /bin/true\n", launcher.name());
        exit(1);
    }
    adoptCurrentHandler();
}

}  // namespace

void addContenders(LauncherList* list) {
    const size_t first = list->size();
#ifdef WARDKEEP_BENCH_HAVE_LIBUV
    list->push_back(makeUvLauncher());
#endif
#ifdef WARDKEEP_BENCH_HAVE_GLIB
    list->push_back(makeGlibLauncher());
#endif
#ifdef WARDKEEP_BENCH_HAVE_BOOST_PROCESS
    list->push_back(makeBoostLauncher());
#endif
    for (size_t i = first; i < list->size(); ++i) {
        warmUp(*(*list)[i]);
    }
}

const char* contendersFound() {
    return WARDKEEP_BENCH_CONTENDERS[0] != '\0' ? WARDKEEP_BENCH_CONTENDERS : "none built";
}

bool sigchldSharingIntact() {
    if (gSharedCount == 0) {
        return true;
    }
    struct sigaction current;
    sigaction(SIGCHLD, nullptr, &current);
    return isShared(current);
}

}  // namespace wkbench
