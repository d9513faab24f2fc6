#pragma once

// Checks the data on disk against the piece hashes, one piece after the other, and rebuilds the
// torrent's bit field from the result. One check runs per engine at a time; a torrent that waits
// for its turn stays here with Index -1. A piece that lies only in files not on disk fails without
// being read (a run of them in one loop task).

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/client/IDiskManager.h"
#include "engine/core/WaitHandle.h"
#include "engine/client/modes/Mode.h"

namespace Zelvano::Client {


class HashingMode final : public Mode {
public:
    // Clears the torrent's bit field and the bit field of each of its files.
    HashingMode(IModeTorrent& manager, bool autostart, bool notifyComplete);

    Common::TorrentState State() const override { return Common::TorrentState::Hashing; }
    bool CanHashCheck() const override { return false; }

    void HandlePeerConnected(const std::shared_ptr<PeerId>& id, Common::Direction direction) override;
    // Blocks are not taken while the data is being checked: the connection is closed.
    void HandlePieceMessage(PeerId& id, Messages::Standard::PieceMessage& message) override;
    void Tick(int32_t counter) override;

    // Continues after the pieces already found good: from the first clear bit, which and every
    // bit after it are cleared.
    void ResumeHashing();

    // Unset while this mode's check runs; the stopping mode waits on it.
    const std::shared_ptr<Common::ManualResetEvent>& HashingWaitHandle() const noexcept { return hashingWaitHandle_; }

    // The piece being hashed, -1 before the check has begun.
    int32_t Index() const noexcept { return index_; }
    bool Autostart() const noexcept { return autostart_; }

private:
    void Advance() noexcept;
    void QueueNextHash();
    void PieceHashed(std::optional<IDiskManager::Sha1Value> hash, int32_t pieceIndex);
    void Record(int32_t pieceIndex, bool good);
    void AbsentRun();
    // Which pieces lie only in files that are not on disk, found when the check begins.
    void FindAbsentPieces();
    void HashingComplete();
    bool IsCurrentMode() const;

    std::shared_ptr<Common::ManualResetEvent> hashingWaitHandle_;
    const bool autostart_;
    const bool notifyComplete_;
    int32_t index_ = -1;
    int32_t nextIndex_ = -1;
    bool completed_ = false;
    // Pieces whose files are all missing: bad without a read (a fresh download checks in no time).
    std::vector<bool> absent_;
    // The engine whose one-check token this check holds.
    std::shared_ptr<IModeEngine> owner_;
};

}  // namespace Zelvano::Client
