#pragma once

// A non-blocking pipe for tests that watch a descriptor become readable.

#include <fcntl.h>
#include <unistd.h>

namespace Rivulo::Testing {

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
            read = ends[0];
            write = ends[1];
        }
    }
    ~Pipe() {
        CloseRead();
        if (write >= 0) {
            ::close(write);
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    void CloseRead() {
        if (read >= 0) {
            ::close(read);
            read = -1;
        }
    }
    // One byte in: the read end becomes readable.
    bool Put() const { return ::write(write, "x", 1) == 1; }
};

}  // namespace Rivulo::Testing
