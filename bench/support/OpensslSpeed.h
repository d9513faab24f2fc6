#pragma once

// The yardstick of the hashing benches: the single-core SHA-1 rate of `openssl speed` over 16 KiB
// blocks, measured on the same machine in the same run.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace RivuloBench {

// Bytes per second that one `openssl speed -seconds 1 -bytes 16384 sha1` run reports, or 0 when it
// cannot run.
inline double OpensslSha1Once() {
    FILE* pipe = popen("openssl speed -seconds 1 -bytes 16384 sha1 2>/dev/null", "r");
    if (pipe == nullptr) {
        return 0.0;
    }
    char line[512];
    double value = 0;
    while (fgets(line, sizeof line, pipe) != nullptr) {
        // The summary line: "sha1   123456.78k" (thousands of bytes per second).
        if (std::strncmp(line, "sha1", 4) == 0) {
            char* end = nullptr;
            const double v = std::strtod(line + 4, &end);
            if (end != nullptr && *end == 'k') {
                value = v * 1000.0;
            }
        }
    }
    pclose(pipe);
    return value;
}

// The best of `runs` runs: this machine's speed wanders.
inline double OpensslSha1Best(int runs = 3) {
    double best = 0;
    for (int i = 0; i < runs; ++i) {
        best = std::max(best, OpensslSha1Once());
    }
    return best;
}

}  // namespace RivuloBench
