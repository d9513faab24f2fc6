/*
 * Passes each picker operation down a chain of wrapped pickers, so a decorator changes only the
 * calls it overrides. The short PickPiece overloads turn a peer into a candidate set and a window,
 * then enter the chain through the virtual overload. IgnoringPicker subtracts a shared set of
 * pieces on the way down. WindowedCandidates keeps a per-thread stack of partly filled candidate
 * sets, which a lower picker can have completed before it reads outside its window.
 */
#include "engine/client/pickers/PiecePicker.h"

#include "engine/peer/PeerId.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/InvalidOperationException.h"
#include "engine/peer/messages/StandardMessages.h"

namespace Zelvano::Client {

PiecePicker& PiecePicker::Next() const {
    if (!picker_) {
        throw InvalidOperationException("This method must be overridden");
    }
    return *picker_;
}

void PiecePicker::CancelRequest(PeerId& peer, int32_t piece, int32_t startOffset, int32_t length) {
    Next().CancelRequest(peer, piece, startOffset, length);
}

void PiecePicker::CancelRequests(PeerId& peer) { Next().CancelRequests(peer); }

void PiecePicker::CancelTimedOutRequests() { Next().CancelTimedOutRequests(); }

RequestPtr PiecePicker::ContinueExistingRequest(PeerId& peer) { return Next().ContinueExistingRequest(peer); }

int32_t PiecePicker::CurrentRequestCount() { return Next().CurrentRequestCount(); }

PieceList PiecePicker::ExportActiveRequests() { return Next().ExportActiveRequests(); }

void PiecePicker::Initialise(const std::shared_ptr<Common::BitField>& bitfield, const TorrentFiles& files,
                             const PieceList& requests) {
    Next().Initialise(bitfield, files, requests);
}

bool PiecePicker::IsInteresting(const Common::BitField& bitfield) { return Next().IsInteresting(bitfield); }

BundlePtr PiecePicker::PickPiece(PeerId& id, const Common::BitField& peerBitfield,
                                 const ConnectedPeerList& otherPeers, int32_t count, int32_t startIndex,
                                 int32_t endIndex) {
    return Next().PickPiece(id, peerBitfield, otherPeers, count, startIndex, endIndex);
}

void PiecePicker::Reset() { Next().Reset(); }

bool PiecePicker::ValidatePiece(PeerId& peer, int32_t pieceIndex, int32_t startOffset, int32_t length,
                                PiecePtr& piece) {
    return Next().ValidatePiece(peer, pieceIndex, startOffset, length, piece);
}

void PiecePicker::OnPieceHashed(const PiecePtr& piece) { Next().OnPieceHashed(piece); }

RequestPtr PiecePicker::PickPiece(PeerId& peer, const ConnectedPeerList& otherPeers) {
    BundlePtr bundle = PickPiece(peer, otherPeers, 1);
    if (!bundle || bundle->Messages().empty()) {
        return nullptr;
    }
    // The cast gives null if the first message is not a RequestMessage, so the caller sees that as
    // nothing to request.
    return std::dynamic_pointer_cast<Messages::Standard::RequestMessage>(bundle->Messages().front());
}

BundlePtr PiecePicker::PickPiece(PeerId& peer, const ConnectedPeerList& otherPeers, int32_t count) {
    const std::shared_ptr<Common::BitField>& bitfield = peer.BitField();
    if (!bitfield) {
        return nullptr;
    }
    // The end index handed on is Length(), one past the last piece. A picker that uses it as an
    // index has to clamp it, as PriorityPicker does.
    return PickPiece(peer, *bitfield, otherPeers, count, 0, bitfield->Length());
}

namespace {

// Innermost registration of this thread. The entries are linked through below_ and live in their
// creators' frames, so nothing is allocated.
thread_local WindowedCandidates* windowedTop = nullptr;

}  // namespace

WindowedCandidates::WindowedCandidates(const Common::BitField& field, Filler fill, void* context)
    : field_(field), fill_(fill), context_(context), below_(windowedTop) {
    windowedTop = this;
}

// Restores the previous top without checking, so registrations must end in the reverse order of
// their creation, as local variables do.
WindowedCandidates::~WindowedCandidates() { windowedTop = below_; }

void WindowedCandidates::Complete(const Common::BitField& field) {
    for (WindowedCandidates* entry = windowedTop; entry != nullptr; entry = entry->below_) {
        // Sets are matched by address, not by content. A set that was never registered is not
        // found, and the call then does nothing.
        if (&entry->field_ == &field) {
            if (!entry->completed_) {
                // Marked before the filler runs, so a repeated or nested request for the same set
                // does not fill it twice. The filler may itself call Complete for the set it reads
                // from.
                entry->completed_ = true;
                entry->fill_(entry->context_);
            }
            return;
        }
    }
}

namespace {

// Runs inside the initialiser list, so a null set throws before temp_ asks it for its length.
std::shared_ptr<const Common::BitField> Required(std::shared_ptr<const Common::BitField> bitfield) {
    if (!bitfield) {
        throw ArgumentNullException("bitfield");
    }
    return bitfield;
}

// Up to this many ignored pieces are cleared one by one instead of with a whole-field pass.
constexpr int kSparseIgnored = 64;

}  // namespace

IgnoringPicker::IgnoringPicker(std::shared_ptr<const Common::BitField> bitfield, std::shared_ptr<PiecePicker> picker)
    : PiecePicker(std::move(picker)), bitfield_(Required(std::move(bitfield))), temp_(bitfield_->Length()) {}

// Reads the shared set afresh on each call, so pieces added to it or removed since the last pick
// count at once. The result may refer to temp_, which the next call overwrites, so use it before
// filtering again.
const Common::BitField& IgnoringPicker::Filter(const Common::BitField& candidates) {
    const Common::BitField& ignored = *bitfield_;
    if (candidates.Length() != ignored.Length()) {
        throw ArgumentException("BitFields are of different lengths", "value");
    }
    if (ignored.AllFalse()) {
        return candidates;
    }
    if (temp_.Length() != ignored.Length()) {
        temp_ = Common::BitField(ignored.Length());
    }
    if (ignored.TrueCount() <= kSparseIgnored) {
        temp_.From(candidates);
        const int last = ignored.Length() - 1;
        int left = ignored.TrueCount();
        // The count of bits left ends the search early. With pieces 3 and 9 ignored out of 100, it
        // clears 3, searches from 4, clears 9 and stops without scanning 10 to 99. The test
        // against last avoids a search that would start past the end.
        for (int i = ignored.FirstTrue(0, last); i >= 0; i = --left > 0 && i < last ? ignored.FirstTrue(i + 1, last) : -1) {
            temp_.Set(i, false);
        }
    } else {
        temp_.SetNAnd(candidates, ignored);
    }
    return temp_;
}

BundlePtr IgnoringPicker::PickPiece(PeerId& id, const Common::BitField& peerBitfield,
                                    const ConnectedPeerList& otherPeers, int32_t count, int32_t startIndex,
                                    int32_t endIndex) {
    const Common::BitField& candidates = Filter(peerBitfield);
    if (candidates.AllFalse()) {
        return nullptr;
    }
    // The qualified call runs the base's forwarding version; an unqualified one would dispatch
    // back to this override without end. The window is handed on unchanged.
    return PiecePicker::PickPiece(id, candidates, otherPeers, count, startIndex, endIndex);
}

bool IgnoringPicker::IsInteresting(const Common::BitField& bitfield) {
    const Common::BitField& candidates = Filter(bitfield);
    if (candidates.AllFalse()) {
        return false;
    }
    return PiecePicker::IsInteresting(candidates);
}

}  // namespace Zelvano::Client
