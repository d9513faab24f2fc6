#pragma once

// Between a torrent's mode and its picker chain: fills each peer's request queue from the chain,
// accepts arriving blocks and writes them (those of one loop task as one batch), checks a piece
// once all its blocks are written, and applies the result (the torrent's bit field, the chain, the
// peers' hash-fail counts, the have messages to send).
//
// Failed writes and hash reads are tried again after RetryDelay, at most MaxDiskRetries times;
// then the block (or the piece) is released and fetched again. A write cancelled because the
// torrent stopped is never retried, nor is anything queued before the latest Reset.
//
// Engine loop only, except CurrentRequestCount.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Event.h"
#include "engine/client/pickers/IPieceTorrent.h"
#include "engine/client/pickers/PiecePicker.h"

namespace Zelvano::Client {

namespace Messages::Standard {
class PieceMessage;
}

class PieceManager {
public:
    // Requests every peer may have outstanding at least.
    static constexpr int32_t NormalRequestAmount = 2;
    // The end-game picker asks nothing more of a peer with more than this many outstanding.
    static constexpr int32_t MaxEndGameRequests = 2;
    static constexpr int32_t MaxDiskRetries = 3;
    static constexpr std::chrono::milliseconds RetryDelay{20'000};
    // A peer whose record has this many failed pieces is dropped.
    static constexpr int32_t MaxHashFails = 5;

    explicit PieceManager(IPieceTorrent& torrent);
    ~PieceManager();

    PieceManager(const PieceManager&) = delete;
    PieceManager& operator=(const PieceManager&) = delete;

    // Raised away from the engine loop for every accepted block.
    Common::Event<IPieceTorrent, BlockEventArgs> BlockReceived;

    const PiecePickerPtr& Picker() const noexcept { return picker_; }
    const std::shared_ptr<Common::BitField>& UnhashedPieces() const noexcept { return unhashedPieces_; }

    // Installs a chain behind two ignoring pickers (the pieces the client has, then the pieces
    // awaiting their check) and hands it the old chain's pieces in progress. `bitfield` is the
    // torrent's own bit field. ArgumentNull ("picker", "bitfield") for an absent one.
    void ChangePicker(PiecePickerPtr picker, std::shared_ptr<Common::BitField> bitfield, const TorrentFiles& files);
    // Tops up the peer's request queue.
    void AddPieceRequests(PeerId& peer);
    // Accepts one arriving block (its buffer is taken from the message) or drops it.
    void PieceDataReceived(PeerId& peer, Messages::Standard::PieceMessage& message);
    bool IsInteresting(PeerId& peer);
    // Forgets the unhashed pieces and the chain's requests; disk work queued before is dropped as
    // it completes.
    void Reset();
    // From any thread (waits for the engine loop).
    int32_t CurrentRequestCount();

private:
    struct PendingWrite;
    struct State;

    void WritePiece(std::shared_ptr<PendingWrite> write);
    void SubmitWrites();
    void Written(const std::shared_ptr<PendingWrite>& write, WriteResult result);
    void HashPiece(PiecePtr piece, int32_t attempt, uint64_t epoch);
    void Hashed(const PiecePtr& piece, int32_t attempt, uint64_t epoch, const std::optional<std::vector<uint8_t>>& hash);
    // A block whose data could not be written is fetched again.
    void ReleaseBlock(const PiecePtr& piece, int32_t block);
    std::weak_ptr<State> Token() const { return state_; }

    IPieceTorrent& torrent_;
    PiecePickerPtr picker_;
    std::shared_ptr<Common::BitField> unhashedPieces_;
    std::shared_ptr<Common::BitField> bitfield_;
    std::shared_ptr<State> state_;  // completions hold it weakly: a late one finds the manager gone
    uint64_t epoch_ = 0;
    // Blocks accepted in the loop task running now, written together once it ends.
    std::vector<std::shared_ptr<PendingWrite>> pendingWrites_;
};

}  // namespace Zelvano::Client
