// The fault table's state and the operations of Faults.h on it. Definitions
// in the executable come first in the dynamic linker's lookup order, before
// libc and before a sanitizer runtime, so libwardkeep.so binds to the
// interposers; each forwards to the next definition, resolved here once, at
// load, so that a child never calls dlsym.
#include "SeamTable.h"

#include <dlfcn.h>
#include <stdlib.h>

#include "Faults.h"

namespace wktest {

Fault gFaults[static_cast<int>(FaultId::kCount)];

#define WKT_SEAM_NEXT(id, name, Next, symbol) Next next_##id;
WKT_SEAM_TABLE(WKT_SEAM_NEXT)
#undef WKT_SEAM_NEXT

namespace {

constexpr const char* kFaultNames[] = {
#define WKT_SEAM_NAME(id, name, Next, symbol) name,
    WKT_SEAM_TABLE(WKT_SEAM_NAME)
#undef WKT_SEAM_NAME
};

Fault& findFault(const char* name) {
    for (int i = 0; i < static_cast<int>(FaultId::kCount); ++i) {
        if (strcmp(kFaultNames[i], name) == 0) {
            return gFaults[i];
        }
    }
    abort();
}

template <typename Next>
void resolve(Next* next, const char* symbol) {
    if (symbol != nullptr) {
        *next = reinterpret_cast<Next>(nextDefinition(symbol));
    }
}

__attribute__((constructor(101))) void resolveNextDefinitions() {
#define WKT_SEAM_RESOLVE(id, name, Next, symbol) resolve(&next_##id, symbol);
    WKT_SEAM_TABLE(WKT_SEAM_RESOLVE)
#undef WKT_SEAM_RESOLVE
}

}  // namespace

void* nextDefinition(const char* symbol) {
    void* found = dlsym(RTLD_NEXT, symbol);
    if (found == nullptr) {
        abort();
    }
    return found;
}

void injectFault(const char* function, int err, int nth, int count) {
    Fault& fault = findFault(function);
    fault.err.store(err);
    const int base = fault.calls.load();
    fault.failUntil.store(base + nth + count);
    fault.failFrom.store(base + nth);
}

void clearFaults() {
    for (Fault& fault : gFaults) {
        fault.failFrom.store(0);
        fault.calls.store(0);
    }
    clearRecordedWaits();
}

int callCount(const char* function) {
    return findFault(function).calls.load();
}

}  // namespace wktest
