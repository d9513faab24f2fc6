/*
 * Serves reads from a fixed byte vector of which only a leading part counts as arrived. ReadAsync
 * answers at once when TryServe can, and otherwise parks the read in pending_ until Feed raises
 * the limit or its token is cancelled. One mutex guards the position, the limit and the parked
 * read.
 */
#pragma once

// A random-access stream whose bytes arrive when the test feeds them, like a downloading file.

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/media_player/RandomAccessStream.h"

namespace Rivulo::Platform::Media::Playback::Testing {

class FedStream final : public IRandomAccessStream {
public:
    // The limit is clamped with bytes_.size(), which works because bytes_ is declared, and so
    // initialised, before available_.
    FedStream(std::vector<std::uint8_t> bytes, std::size_t available)
        : bytes_(std::move(bytes)), available_(std::min(available, bytes_.size())) {}

    // Needs no lock, as bytes_ does not change after construction.
    std::uint64_t Size() const override { return bytes_.size(); }
    void Seek(std::uint64_t position) override {
        std::lock_guard lock(mutex_);
        position_ = position;
    }
    std::uint64_t Position() const override {
        std::lock_guard lock(mutex_);
        return position_;
    }
    Task<std::vector<std::uint8_t>> ReadAsync(std::uint32_t count, CancellationToken cancel) override {
        std::lock_guard lock(mutex_);
        Pending pending{position_, count, {}, {}};
        if (auto bytes = TryServe(pending)) {
            position_ += bytes->size();
            TaskCompletionSource<std::vector<std::uint8_t>> done;
            done.SetResult(std::move(*bytes));
            return done.GetTask();
        }
        ++waits_;
        auto task = pending.source.GetTask();
        auto source = pending.source;
        // The callback takes no lock, so it may run while mutex_ is held here. It only tries to
        // cancel, as Feed may complete the same task.
        pending.registration = std::make_shared<CancellationTokenRegistration>(
            cancel.Register([source, cancel] { source.TrySetCanceled(cancel); }));
        pending_ = std::move(pending);
        return task;
    }

    // Makes bytes up to available readable, completing a waiting read that they satisfy.
    void Feed(std::size_t available) {
        // Declared outside the locked block so that the read is completed and destroyed after the
        // unlock; code run by its completion can then call this stream again.
        std::optional<Pending> done;
        std::vector<std::uint8_t> bytes;
        {
            std::lock_guard lock(mutex_);
            // A total from the start of the stream, not an increment.
            available_ = std::min(available, bytes_.size());
            if (!pending_) return;
            auto served = TryServe(*pending_);
            if (!served) return;
            bytes = std::move(*served);
            position_ = pending_->position + bytes.size();
            done = std::move(pending_);
            // A moved-from optional still holds a value, so it must be reset to show that no read
            // waits.
            pending_.reset();
        }
        done->source.TrySetResult(std::move(bytes));
    }
    // Counts the reads that could not be served at once.
    int Waits() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }

private:
    struct Pending {
        std::uint64_t position;
        std::uint32_t count;
        TaskCompletionSource<std::vector<std::uint8_t>> source;
        std::shared_ptr<CancellationTokenRegistration> registration;
    };

    // All or nothing: with 400 of 1000 bytes available, 300 at 0 are served, but 600 at 300 end at
    // 900 and must wait. Only the stream's end shortens a read: 600 at 900 gives 100, and at 1000
    // or beyond an empty result comes at once.
    std::optional<std::vector<std::uint8_t>> TryServe(const Pending& p) const {
        std::uint64_t end = std::min<std::uint64_t>(p.position + p.count, bytes_.size());
        if (p.position < bytes_.size() && end > available_) return std::nullopt;
        if (p.position >= bytes_.size()) return std::vector<std::uint8_t>{};
        return std::vector<std::uint8_t>(bytes_.begin() + static_cast<std::ptrdiff_t>(p.position),
                                         bytes_.begin() + static_cast<std::ptrdiff_t>(end));
    }

    mutable std::mutex mutex_;
    std::vector<std::uint8_t> bytes_;
    std::size_t available_;
    std::uint64_t position_ = 0;
    std::optional<Pending> pending_;
    int waits_ = 0;
};

}  // namespace Rivulo::Platform::Media::Playback::Testing
