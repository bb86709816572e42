// The library's own threads (one reaper per child, the killers): detached,
// and on a small stack of their own instead of the C library's default (8 MiB
// of address space with glibc, 1 MiB with bionic), which a 32-bit app with
// hundreds of children cannot spare.
#ifndef WARDKEEP_SRC_UTIL_DETACHEDTHREAD_H
#define WARDKEEP_SRC_UTIL_DETACHEDTHREAD_H

#include <stddef.h>

namespace NsWardkeeper {

// The stack size those threads are started with: 64 KiB, or the platform's
// minimum when that is larger.
size_t threadStackSize();

// Starts `entry(argument)` on a detached thread, with every signal blocked
// (the caller's mask is unchanged). True: the thread runs and
// owns `argument`. False, with ERROR "pthread_attr_init() failed; errno=%d" or
// "pthread_create() failed; errno=%d" logged (the number the call returned):
// no thread, and `argument` is still the caller's.
bool startDetachedThread(void* (*entry)(void*), void* argument);

}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_UTIL_DETACHEDTHREAD_H
