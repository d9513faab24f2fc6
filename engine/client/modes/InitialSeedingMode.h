#pragma once

// Initial seeding: a complete torrent that may exist nowhere else starts by claiming to have no
// piece and reveals pieces a few at a time (InitialSeedUnchoker). Once every piece has been seen at
// some peer, each connected peer is told of the pieces it was not yet told of and does not have,
// through Have messages (a bit field is allowed only as a peer's first message), and DownloadMode
// takes over and seeds normally.

#include <memory>

#include "engine/client/modes/Mode.h"

namespace Zelvano::Common {
class BitField;
}

namespace Zelvano::Client {

class InitialSeedUnchoker;

class InitialSeedingMode final : public Mode {
public:
    // Haves of the hand-over go out in bundles of at most this many.
    static constexpr int32_t MaxHavesPerBundle = 512;

    // The torrent must be complete (its metadata known). Replaces the choke manager that the base
    // made with the initial-seed unchoker.
    explicit InitialSeedingMode(IModeTorrent& manager);

    Common::TorrentState State() const override { return Common::TorrentState::Seeding; }

    // HaveNone for a fast peer, else an all-false bit field.
    void AppendBitfieldMessage(PeerId& id, Messages::MessageBundle& bundle) override;
    void HandleHaveMessage(PeerId& id, Messages::Standard::HaveMessage& message) override;
    void HandleRequestMessage(PeerId& id, Messages::Standard::RequestMessage& message) override;
    void HandleNotInterested(PeerId& id, Messages::Standard::NotInterestedMessage& message) override;
    void HandlePeerConnected(const std::shared_ptr<PeerId>& id, Common::Direction direction) override;
    void HandlePeerDisconnected(const std::shared_ptr<PeerId>& id) override;
    void Tick(int32_t counter) override;

    InitialSeedUnchoker& Unchoker() const noexcept { return *unchoker_; }

private:
    void HandOver();

    std::shared_ptr<Common::BitField> zero_;
    std::shared_ptr<InitialSeedUnchoker> unchoker_;
};

}  // namespace Zelvano::Client
