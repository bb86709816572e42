// Registers the contenders that were found.
#include <stdio.h>
#include <stdlib.h>

#include "Contenders.h"

namespace wkbench {
namespace {

// One launch and wait, so that the first measured launch does not pay for
// what each contender sets up once.
void warmUp(Launcher& launcher) {
    static char arg0[] = "true";
    static char* const argv[] = {arg0, nullptr};
    LaunchRequest request;
    request.path = "/bin/true";
    request.argv = argv;
    std::unique_ptr<Launched> child = launcher.launch(request);
    if (child == nullptr || launcher.wait(*child, nullptr) != 0) {
        fprintf(stderr, "wardkeep_bench: %s cannot run /bin/true\n", launcher.name());
        exit(1);
    }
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

}  // namespace wkbench
