#include "launch/LaunchStack.h"

#include <errno.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

#include "Wardkeeper.h"
#include "util/Log.h"

namespace NsWardkeeper {
namespace launch {
namespace {

// The kept stack: mapped by the first launch that takes it, never unmapped.
// Whoever holds the flag owns it until it lets go; the release/acquire pair
// also publishes the mapping to the next holder.
std::atomic<bool> gSharedBusy{false};
void* gSharedMapping = nullptr;
size_t gSharedMappingSize = 0;

// The guard page lies below the stack, which grows down on every
// architecture the launch supports.
void* mapStack(size_t* mappingSize) {
    const long page = sysconf(_SC_PAGESIZE);
    const size_t guard = page > 0 ? static_cast<size_t>(page) : 4096;
    const size_t size = guard + ((LaunchStack::kSize + guard - 1) / guard) * guard;
    void* mapping =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) {
        WK_ERROR("mmap() failed; errno=%d", errno);
        return nullptr;
    }
    if (mprotect(mapping, guard, PROT_NONE) != 0) {
        WK_ERROR("mprotect() failed; errno=%d", errno);
        munmap(mapping, size);
        return nullptr;
    }
    *mappingSize = size;
    return mapping;
}

void* topOf(void* mapping, size_t size) {
    char* const end = static_cast<char*>(mapping) + size;
    return end - (reinterpret_cast<uintptr_t>(end) & 15);
}

}  // namespace

LaunchStack::~LaunchStack() {
    if (mShared) {
        gSharedBusy.store(false, std::memory_order_release);
    } else if (mMapping != nullptr) {
        munmap(mMapping, mMappingSize);
    }
}

bool LaunchStack::acquire() {
    if (!gSharedBusy.exchange(true, std::memory_order_acquire)) {
        if (gSharedMapping == nullptr) {
            gSharedMapping = mapStack(&gSharedMappingSize);
        }
        if (gSharedMapping != nullptr) {
            mShared = true;
            mTop = topOf(gSharedMapping, gSharedMappingSize);
            return true;
        }
        gSharedBusy.store(false, std::memory_order_release);
        return false;
    }
    mMapping = mapStack(&mMappingSize);
    if (mMapping == nullptr) {
        return false;
    }
    mTop = topOf(mMapping, mMappingSize);
    return true;
}

}  // namespace launch
}  // namespace NsWardkeeper
