#include "engine/client/pickers/RandomisedPicker.h"

#include <random>

namespace Zelvano::Client {

namespace {

// A seed per picker from one device draw per thread: a random_device per picker made every torrent
// of a long list pay for the device (a CPU query that traps in a virtual machine).
uint32_t NextSeed() {
    thread_local std::mt19937 seeds(std::random_device{}());
    return static_cast<uint32_t>(seeds());
}

}  // namespace

RandomisedPicker::RandomisedPicker(std::shared_ptr<PiecePicker> picker)
    : RandomisedPicker(std::move(picker), NextSeed()) {}

RandomisedPicker::RandomisedPicker(std::shared_ptr<PiecePicker> picker, uint32_t seed)
    : PiecePicker(std::move(picker)), random_(seed) {}

BundlePtr RandomisedPicker::PickPiece(PeerId& id, const Common::BitField& peerBitfield,
                                      const ConnectedPeerList& otherPeers, int32_t count, int32_t startIndex,
                                      int32_t endIndex) {
    if (peerBitfield.AllFalse()) {
        return nullptr;
    }
    if (count > 1) {
        return PiecePicker::PickPiece(id, peerBitfield, otherPeers, count, startIndex, endIndex);
    }
    int32_t midpoint = startIndex;
    if (endIndex > startIndex) {
        midpoint = std::uniform_int_distribution<int32_t>(startIndex, endIndex - 1)(random_);
    }
    if (BundlePtr bundle = PiecePicker::PickPiece(id, peerBitfield, otherPeers, count, midpoint, endIndex)) {
        return bundle;
    }
    return PiecePicker::PickPiece(id, peerBitfield, otherPeers, count, startIndex, midpoint);
}

}  // namespace Zelvano::Client
