#pragma once

// A short busy wait before a thread goes to sleep: a loop hop that arrives within a few
// microseconds is then taken without the cost of a sleep and a wake-up.

#include <chrono>

namespace Zelvano::Client {

inline void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Polls `ready` for at most `limit`; true when it became true.
template <typename Ready>
bool SpinUntil(Ready&& ready, std::chrono::nanoseconds limit = std::chrono::microseconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (unsigned i = 1;; ++i) {
        if (ready()) {
            return true;
        }
        CpuRelax();
        if ((i & 63) == 0 && std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
    }
}

}  // namespace Zelvano::Client
