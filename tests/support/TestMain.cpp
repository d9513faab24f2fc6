#include <gtest/gtest.h>

#include <cstdlib>

// fontconfig keeps its configuration, loaded once per process, until exit: not a leak of ours. Weak, so
// a test program that needs more suppressions defines its own list.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
    // No test may need a display or the user's own data.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
