#include "engine/client/disk/PieceHashes.h"

#include <utility>

namespace Zelvano::Client {

std::shared_ptr<PieceHashes::State> PieceHashes::Find(int32_t piece, bool create) {
    std::lock_guard lock(mutex_);
    auto found = pieces_.find(piece);
    if (found != pieces_.end()) {
        return found->second;
    }
    if (!create) {
        return nullptr;
    }
    if (pieces_.size() >= MaxPieces) {
        // Most likely a piece given up long ago; should it complete, it is read back instead.
        pieces_.erase(pieces_.begin());
    }
    auto state = std::make_shared<State>();
    pieces_.emplace(piece, state);
    return state;
}

void PieceHashes::Written(int32_t piece, int32_t pieceSize, int32_t pieceOffset, std::span<const uint8_t> data) {
    if (pieceOffset < 0 || data.empty() || int64_t{pieceOffset} + static_cast<int64_t>(data.size()) > pieceSize) {
        Spoil(piece);
        return;
    }
    // A piece seen first in the middle is followed too: the blocks before may still come in order.
    std::shared_ptr<State> state = Find(piece, true);
    State& s = *state;
    std::unique_lock lock(s.mutex);
    if (s.spoiled) {
        return;
    }
    if (pieceOffset < s.hashed) {
        s.spoiled = true;  // written again after it was hashed
        return;
    }
    if (pieceOffset != s.hashed || s.busy) {
        return;  // ahead of its turn: read back later
    }
    s.busy = true;
    lock.unlock();
    bool hashed = true;
    try {
        s.sha.Append(data);
    } catch (...) {
        hashed = false;
    }
    lock.lock();
    s.busy = false;
    if (!hashed) {
        s.spoiled = true;
        return;
    }
    s.hashed += static_cast<int64_t>(data.size());
}

void PieceHashes::Spoil(int32_t piece) {
    if (std::shared_ptr<State> state = Find(piece, false)) {
        std::lock_guard lock(state->mutex);
        state->spoiled = true;
    }
}

std::optional<PieceHashes::Partial> PieceHashes::Take(int32_t piece) {
    std::shared_ptr<State> state;
    {
        std::lock_guard lock(mutex_);
        auto found = pieces_.find(piece);
        if (found == pieces_.end()) {
            return std::nullopt;
        }
        state = std::move(found->second);
        pieces_.erase(found);
    }
    std::lock_guard lock(state->mutex);
    if (state->spoiled || state->busy || state->hashed == 0) {
        return std::nullopt;
    }
    state->spoiled = true;  // a thread that still holds it hashes no more into it
    return Partial{std::move(state->sha), state->hashed};
}

void PieceHashes::Clear() {
    std::unordered_map<int32_t, std::shared_ptr<State>> gone;
    {
        std::lock_guard lock(mutex_);
        gone.swap(pieces_);
    }
    // A thread still hashing one of them finishes into a state nobody takes.
    for (auto& [piece, state] : gone) {
        std::lock_guard lock(state->mutex);
        state->spoiled = true;
    }
}

size_t PieceHashes::Count() const {
    std::lock_guard lock(mutex_);
    return pieces_.size();
}

}  // namespace Zelvano::Client
