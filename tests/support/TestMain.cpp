#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // No test may need a display or the user's own data.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
