// The one supervisor of a fuzz run, with every message let through, formatted
// (so that the logging code runs too) and dropped.
#ifndef WARDKEEP_TESTS_FUZZ_FUZZKEEPER_H
#define WARDKEEP_TESTS_FUZZ_FUZZKEEPER_H

#include <android/log.h>

#include "Wardkeeper.h"

inline NsWardkeeper::Wardkeeper* fuzzKeeper() {
    static NsWardkeeper::Wardkeeper* const keeper = [] {
        __android_log_set_logger([](const __android_logger_data*, const char*) {});
        __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
        return new NsWardkeeper::Wardkeeper;
    }();
    return keeper;
}

#endif  // WARDKEEP_TESTS_FUZZ_FUZZKEEPER_H
