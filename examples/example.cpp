// A short tour of the library: log settings, the sleep helpers and, once a
// child is launched, its exit status.
#include <stdio.h>

#include "Wardkeeper.h"

using NsWardkeeper::LOG_PRI_INFO;
using NsWardkeeper::Wardkeeper;

int main() {
    Wardkeeper keeper("wardkeep-example", LOG_PRI_INFO);
    printf("sleeping 100 ms: %s\n", Wardkeeper::mSleep(100) ? "done" : "failed");
    return 0;
}
