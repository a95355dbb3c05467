// main for test programs that need a display: starts the private X server before any test.

#include <gtest/gtest.h>

#include "tests/support/xvfb_display.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new corvex::test::XvfbEnvironment);
    return RUN_ALL_TESTS();
}
