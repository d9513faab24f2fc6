/*
 * Waits on a list of handles one after another, giving each what is left of a single deadline. The
 * mutex guards the list and the closed flag; waiting, closing and describing work on a copy of the
 * list, so no handle is called while the mutex is held.
 */
#include "engine/core/WaitHandleGroup.h"

#include <algorithm>

#include "engine/core/Errors.h"

namespace Zelvano::Client {

WaitHandleGroup::WaitHandleGroup(Clock& clock) : WaitHandle(clock) {}

void WaitHandleGroup::AddHandle(std::shared_ptr<Common::WaitHandle> handle, std::string name) {
    if (!handle) {
        throw ArgumentNullException("handle");
    }
    if (auto* group = dynamic_cast<WaitHandleGroup*>(handle.get())) {
        // Copied before this group's own lock is taken, so the two mutexes are never held together
        // and adding a group to itself cannot deadlock. Handles added to the inner group later do
        // not appear here.
        auto inner = group->Snapshot();
        std::lock_guard lock(mutex_);
        entries_.insert(entries_.end(), inner.begin(), inner.end());
        return;
    }
    std::lock_guard lock(mutex_);
    entries_.push_back({std::move(handle), std::move(name)});
}

std::vector<WaitHandleGroup::Entry> WaitHandleGroup::Snapshot() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

bool WaitHandleGroup::WaitFor(std::optional<Duration> timeout) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            throw ObjectDisposedException("WaitHandleGroup");
        }
    }
    const auto entries = Snapshot();
    if (!timeout) {
        for (const auto& e : entries) {
            if (!e.handle->WaitFor(std::nullopt)) {
                return false;
            }
        }
        return true;
    }
    auto& clock = GetClock();
    const auto deadline = clock.Now() + *timeout;
    for (const auto& e : entries) {
        // With 100 ms in all and 30 ms spent on the first handle, the second gets 70 ms. Past the
        // deadline the span is held at zero, so the remaining handles are still tested and pass if
        // already signalled.
        const auto remaining = std::max(Duration::zero(), deadline - clock.Now());
        if (!e.handle->WaitFor(remaining)) {
            return false;
        }
    }
    return true;
}

void WaitHandleGroup::Close() {
    std::vector<Entry> entries;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
        // Set before the handles are closed, so a second Close returns early and new waits on the
        // group fail.
        closed_ = true;
        entries = entries_;
    }
    for (const auto& e : entries) {
        e.handle->Close();
    }
}

std::string WaitHandleGroup::ToString() const {
    std::string text;
    for (const auto& e : Snapshot()) {
        bool signalled = false;
        // A closed handle throws even on a zero wait; it is listed as Unsignalled and the rest of
        // the text is still built.
        try {
            signalled = e.handle->WaitFor(Duration::zero());
        } catch (const ObjectDisposedException&) {
        }
        text += "WaitHandle: " + e.name + ". State: " + (signalled ? "Signalled" : "Unsignalled") + "\n";
    }
    return text;
}

std::vector<std::string> WaitHandleGroup::Names() const {
    std::vector<std::string> names;
    for (const auto& e : Snapshot()) {
        names.push_back(e.name);
    }
    return names;
}

size_t WaitHandleGroup::Count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace Zelvano::Client
