#pragma once

// Several named wait handles waited on as one: signalled when all of them are. Groups added to a
// group are flattened into it. A timed wait has one deadline for the whole group.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/WaitHandle.h"

namespace Zelvano::Client {

class WaitHandleGroup final : public Common::WaitHandle {
public:
    explicit WaitHandleGroup(Clock& clock = Rivulo::Platform::SystemClock::Instance());

    // A group's handles and names are appended in their order (the given name is dropped);
    // another handle is appended with its name. A null handle is an argument-null error naming
    // "handle".
    void AddHandle(std::shared_ptr<Common::WaitHandle> handle, std::string name);

    // True at once when empty; otherwise whether every handle was signalled before the deadline.
    bool WaitFor(std::optional<Duration> timeout) override;

    // Closes every handle of the group, then the group.
    void Close() override;
    void Dispose() { Close(); }

    // "WaitHandle: <name>. State: Signalled|Unsignalled" and a line break, one line per handle.
    std::string ToString() const;

    std::vector<std::string> Names() const;
    size_t Count() const;

private:
    struct Entry {
        std::shared_ptr<Common::WaitHandle> handle;
        std::string name;
    };
    std::vector<Entry> Snapshot() const;

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    bool closed_ = false;
};

}  // namespace Zelvano::Client
