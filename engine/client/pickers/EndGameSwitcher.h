#pragma once

// The base of every chain: passes each call to the standard picker until fewer than Threshold
// blocks are left to fetch of the wanted pieces, then to the end-game picker. The switch is one
// way until Reset. It tells the torrent through `setIsInEndGame`.

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/client/pickers/EndGamePicker.h"
#include "engine/client/pickers/PiecePicker.h"
#include "engine/client/pickers/StandardPicker.h"

namespace Zelvano::Client {

class EndGameSwitcher : public PiecePicker {
public:
    static constexpr int32_t Threshold = 20;

    // ArgumentNull ("standard", "endgame") for an absent picker. blocksPerPiece is the torrent's
    // piece length / 16384 (0 for pieces below 16 KiB, which starts the end game at once).
    EndGameSwitcher(std::shared_ptr<StandardPicker> standard, std::shared_ptr<EndGamePicker> endgame,
                    int32_t blocksPerPiece, std::function<void(bool)> setIsInEndGame = {});

    PiecePicker& ActivePicker() const noexcept;
    bool InEndGame() const noexcept { return inEndgame_; }

    void CancelRequest(PeerId& peer, int32_t piece, int32_t startOffset, int32_t length) override;
    void CancelRequests(PeerId& peer) override;
    void CancelTimedOutRequests() override;
    RequestPtr ContinueExistingRequest(PeerId& peer) override;
    int32_t CurrentRequestCount() override;
    PieceList ExportActiveRequests() override;
    void Initialise(const std::shared_ptr<Common::BitField>& bitfield, const TorrentFiles& files,
                    const PieceList& requests) override;
    bool IsInteresting(const Common::BitField& bitfield) override;
    using PiecePicker::PickPiece;
    BundlePtr PickPiece(PeerId& id, const Common::BitField& peerBitfield, const ConnectedPeerList& otherPeers,
                        int32_t count, int32_t startIndex, int32_t endIndex) override;
    void Reset() override;
    bool ValidatePiece(PeerId& peer, int32_t pieceIndex, int32_t startOffset, int32_t length,
                       PiecePtr& piece) override;
    void OnPieceHashed(const PiecePtr& piece) override;
    // The standard picker reads only the window; the end-game picker gets the whole set.
    bool ReadsOnlyWindow() const override { return true; }

private:
    bool TryEnableEndgame();
    void SetFlag(bool value) const;

    std::shared_ptr<Common::BitField> bitfield_;
    int32_t blocksPerPiece_;
    bool inEndgame_ = false;
    std::shared_ptr<EndGamePicker> endgame_;
    TorrentFiles files_;
    std::shared_ptr<StandardPicker> standard_;
    std::function<void(bool)> setIsInEndGame_;
};

}  // namespace Zelvano::Client
