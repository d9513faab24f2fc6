#pragma once

// Starts the search at a random piece of the window so that peers do not all ask for the same
// pieces: first the part of the window from a random midpoint to its end, then the part before it.
// Multi-block picks (web seeds) pass straight through.

#include <cstdint>
#include <random>

#include "engine/client/pickers/PiecePicker.h"

namespace Zelvano::Client {

class RandomisedPicker : public PiecePicker {
public:
    // Seeded from the system's random source.
    explicit RandomisedPicker(std::shared_ptr<PiecePicker> picker);
    // A fixed seed gives the same sequence of midpoints.
    RandomisedPicker(std::shared_ptr<PiecePicker> picker, uint32_t seed);

    using PiecePicker::PickPiece;
    BundlePtr PickPiece(PeerId& id, const Common::BitField& peerBitfield, const ConnectedPeerList& otherPeers,
                        int32_t count, int32_t startIndex, int32_t endIndex) override;

private:
    std::mt19937 random_;
};

}  // namespace Zelvano::Client
