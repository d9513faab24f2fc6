#pragma once

// The base of the piece pickers. A picker either does the request bookkeeping itself (the
// standard and end-game pickers) or wraps another picker, narrows the candidate pieces or the
// window of indices, and hands the call on. A decorator overrides only what it changes; every
// other operation goes to the wrapped picker unchanged. An innermost picker must override all of
// them: the base fails with "This method must be overridden" when there is nothing to pass to.
//
// Pickers run on the engine loop only (the sliding window picker also takes its window from other
// threads, under its own lock).

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/client/pickers/Piece.h"
#include "engine/metainfo/BitField.h"
#include "engine/metainfo/TorrentFile.h"
#include "engine/metainfo/ZelvanoCollection.h"

namespace Zelvano::Client {

namespace Messages {
class MessageBundle;
}

// The torrent's connected peers, in list order.
using ConnectedPeerList = Common::ZelvanoCollection<std::shared_ptr<PeerId>>;
using TorrentFiles = std::vector<std::shared_ptr<Common::TorrentFile>>;
using PieceList = std::vector<PiecePtr>;
using RequestPtr = std::shared_ptr<Messages::Standard::RequestMessage>;
using BundlePtr = std::shared_ptr<Messages::MessageBundle>;

class PiecePicker {
public:
    explicit PiecePicker(std::shared_ptr<PiecePicker> picker) : picker_(std::move(picker)) {}
    virtual ~PiecePicker() = default;

    PiecePicker(const PiecePicker&) = delete;
    PiecePicker& operator=(const PiecePicker&) = delete;

    // The wrapped picker; null for an innermost one.
    const std::shared_ptr<PiecePicker>& BasePicker() const noexcept { return picker_; }

    // Forget the request of one block made to this peer (the peer rejected it).
    virtual void CancelRequest(PeerId& peer, int32_t piece, int32_t startOffset, int32_t length);
    // Forget every outstanding request made to this peer.
    virtual void CancelRequests(PeerId& peer);
    virtual void CancelTimedOutRequests();
    // The next request for a piece this peer already works on, or null.
    virtual RequestPtr ContinueExistingRequest(PeerId& peer);
    virtual int32_t CurrentRequestCount();
    // The pieces with outstanding or received blocks, for the chain that replaces this one.
    virtual PieceList ExportActiveRequests();
    // The torrent's own bit field (shared, read by the pickers on the loop), its files, and the
    // pieces carried over from the previous chain.
    virtual void Initialise(const std::shared_ptr<Common::BitField>& bitfield, const TorrentFiles& files,
                            const PieceList& requests);
    virtual bool IsInteresting(const Common::BitField& bitfield);
    // Up to `count` new requests for `id`, or null. `peerBitfield` is the candidate set; the window
    // runs from startIndex to endIndex, both included.
    virtual BundlePtr PickPiece(PeerId& id, const Common::BitField& peerBitfield, const ConnectedPeerList& otherPeers,
                                int32_t count, int32_t startIndex, int32_t endIndex);
    virtual void Reset();
    // Whether an arriving block was asked of this peer and is still wanted; on success it is marked
    // received. `piece` receives the piece when there is one (also on some refusals).
    virtual bool ValidatePiece(PeerId& peer, int32_t pieceIndex, int32_t startOffset, int32_t length,
                               PiecePtr& piece);
    virtual void OnPieceHashed(const PiecePtr& piece);

    // Whether this picker, for every call of PickPiece, reads the candidate set only inside the
    // window it is given, and neither counts it nor looks elsewhere without asking
    // WindowedCandidates for the whole set first. A decorator above may then fill its candidates
    // only inside the window. False unless a picker says so.
    virtual bool ReadsOnlyWindow() const { return false; }

    // One request: the first message of a one-block pick.
    RequestPtr PickPiece(PeerId& peer, const ConnectedPeerList& otherPeers);
    // The peer's own bit field as the candidates and the whole torrent as the window; null while
    // the peer has no bit field.
    BundlePtr PickPiece(PeerId& peer, const ConnectedPeerList& otherPeers, int32_t count);

protected:
    // The wrapped picker, or the "must be overridden" failure.
    PiecePicker& Next() const;

private:
    std::shared_ptr<PiecePicker> picker_;
};

using PiecePickerPtr = std::shared_ptr<PiecePicker>;

// A candidate set that a decorator filled only inside the window of the call it makes (see
// PiecePicker::ReadsOnlyWindow), registered for that call on this thread. A picker below that
// must read the set elsewhere calls Complete first: the decorator then fills in the rest, and the
// set is exact from then on.
class WindowedCandidates {
public:
    using Filler = void (*)(void* context);

    WindowedCandidates(const Common::BitField& field, Filler fill, void* context);
    ~WindowedCandidates();
    WindowedCandidates(const WindowedCandidates&) = delete;
    WindowedCandidates& operator=(const WindowedCandidates&) = delete;

    // Makes `field` whole if it is a registered windowed set; otherwise nothing.
    static void Complete(const Common::BitField& field);
    // Whether this registration was completed.
    bool Completed() const noexcept { return completed_; }

private:
    const Common::BitField& field_;
    Filler fill_;
    void* context_;
    bool completed_ = false;
    WindowedCandidates* below_;
};

// The picker of a torrent that has nothing to pick: no metadata yet, or no chain installed. Every
// operation answers "nothing", none fails.
class NullPicker final : public PiecePicker {
public:
    NullPicker() : PiecePicker(nullptr) {}

    void CancelRequest(PeerId&, int32_t, int32_t, int32_t) override {}
    void CancelRequests(PeerId&) override {}
    void CancelTimedOutRequests() override {}
    RequestPtr ContinueExistingRequest(PeerId&) override { return nullptr; }
    int32_t CurrentRequestCount() override { return 0; }
    PieceList ExportActiveRequests() override { return {}; }
    void Initialise(const std::shared_ptr<Common::BitField>&, const TorrentFiles&, const PieceList&) override {}
    bool IsInteresting(const Common::BitField&) override { return false; }
    using PiecePicker::PickPiece;
    BundlePtr PickPiece(PeerId&, const Common::BitField&, const ConnectedPeerList&, int32_t, int32_t,
                        int32_t) override {
        return nullptr;
    }
    void Reset() override {}
    bool ValidatePiece(PeerId&, int32_t, int32_t, int32_t, PiecePtr& piece) override {
        piece.reset();
        return false;
    }
    void OnPieceHashed(const PiecePtr&) override {}
};

// Drops a fixed set of pieces (shared, not copied) from the candidates before handing a pick or an
// interest question on. The piece manager puts two in front of every chain: the pieces the client
// has, and the pieces waiting for their hash check.
class IgnoringPicker final : public PiecePicker {
public:
    // ArgumentNull ("bitfield") for an absent set.
    IgnoringPicker(std::shared_ptr<const Common::BitField> bitfield, std::shared_ptr<PiecePicker> picker);

    using PiecePicker::PickPiece;
    BundlePtr PickPiece(PeerId& id, const Common::BitField& peerBitfield, const ConnectedPeerList& otherPeers,
                        int32_t count, int32_t startIndex, int32_t endIndex) override;
    bool IsInteresting(const Common::BitField& bitfield) override;

    const std::shared_ptr<const Common::BitField>& Ignored() const noexcept { return bitfield_; }

private:
    // The candidates without the ignored pieces: the input itself when nothing is ignored, else
    // `temp_`. ArgumentException "BitFields are of different lengths" when the lengths differ.
    const Common::BitField& Filter(const Common::BitField& candidates);

    std::shared_ptr<const Common::BitField> bitfield_;
    Common::BitField temp_;
};

}  // namespace Zelvano::Client
