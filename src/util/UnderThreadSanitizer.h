// WARDKEEP_UNDER_TSAN, defined when this file is built with ThreadSanitizer
// (GCC's macro, clang's feature test).
#ifndef WARDKEEP_SRC_UTIL_UNDERTHREADSANITIZER_H
#define WARDKEEP_SRC_UTIL_UNDERTHREADSANITIZER_H

#if defined(__SANITIZE_THREAD__)
#define WARDKEEP_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define WARDKEEP_UNDER_TSAN 1
#endif
#endif

#endif  // WARDKEEP_SRC_UTIL_UNDERTHREADSANITIZER_H
