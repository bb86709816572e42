#include <gtest/gtest.h>

#include "Helpers.h"

int main(int argc, char** argv) {
    int helperExitCode = 0;
    if (wktest::runHelperIfAsked(argc, argv, &helperExitCode)) {
        return helperExitCode;
    }
    // Death tests re-execute the binary, so no thread of an earlier test is
    // copied into them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
