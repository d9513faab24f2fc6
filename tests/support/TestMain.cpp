#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

// fontconfig keeps its configuration, loaded once per process, until exit: not a leak of ours. Weak, so
// a test program that needs more suppressions defines its own list.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace Rivulo::Platform {
// The shared worker pool's wait (platform/core/WorkerPool.h). Weak: a test program without the pool
// does not link it, and this reference alone does not pull it in.
[[gnu::weak]] bool WaitForSharedPoolIdle(std::chrono::milliseconds limit);
}  // namespace Rivulo::Platform

int main(int argc, char** argv) {
    // No test may need a display or the user's own data.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The pool drops at exit what is still queued: coroutines the tests' objects resumed as they
    // went (a cancelled timer's wait, a start-up job) would never end, and their frames would be
    // leaks. So the program ends once that work has.
    if (Rivulo::Platform::WaitForSharedPoolIdle != nullptr &&
        !Rivulo::Platform::WaitForSharedPoolIdle(std::chrono::seconds(10))) {
        std::fprintf(stderr, "the worker pool was still busy 10 s after the last test\n");
    }
    return result;
}
