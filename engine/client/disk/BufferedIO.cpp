/*
 * Fills and clears the record of one disk transfer, and derives its piece and block from the
 * torrent offset. The read form runs through the write form, so both start with no callback and
 * not complete.
 */
#include "engine/client/disk/BufferedIO.h"

#include "engine/core/BlockSize.h"

namespace Zelvano::Client {

void BufferedIO::Initialise() {
    buffer_ = {};
    readBuffer_ = {};
    actualCount_ = 0;
    callback_ = nullptr;
    count_ = 0;
    offset_ = 0;
    pieceLength_ = 0;
    files_.reset();
    manager_.reset();
    complete_ = false;
}

void BufferedIO::Initialise(TorrentPtr manager, std::span<uint8_t> buffer, int64_t offset, int32_t count,
                            int32_t pieceLength, FilesPtr files) {
    Initialise(std::move(manager), std::span<const uint8_t>(buffer), offset, count, pieceLength, std::move(files));
    // Set after the call above, which empties readBuffer_; in the other order a read would look
    // like a write.
    readBuffer_ = buffer;
}

void BufferedIO::Initialise(TorrentPtr manager, std::span<const uint8_t> buffer, int64_t offset, int32_t count,
                            int32_t pieceLength, FilesPtr files) {
    manager_ = std::move(manager);
    buffer_ = buffer;
    readBuffer_ = {};
    offset_ = offset;
    count_ = count;
    pieceLength_ = pieceLength;
    files_ = std::move(files);
    actualCount_ = 0;
    callback_ = nullptr;
    complete_ = false;
}

int32_t BufferedIO::PieceIndex() const noexcept {
    // With 32768-byte pieces, offset 81920 lies in piece 2, at offset 16384 within it. The zero
    // test keeps a cleared record from dividing by zero.
    return pieceLength_ == 0 ? -1 : static_cast<int32_t>(offset_ / pieceLength_);
}

int32_t BufferedIO::PieceOffset() const noexcept {
    return pieceLength_ == 0 ? -1 : static_cast<int32_t>(offset_ % pieceLength_);
}

std::string BufferedIO::ToString() const {
    return "Piece: " + std::to_string(PieceIndex()) + " Block: " + std::to_string(PieceOffset() / kBlockSize) +
           " Count: " + std::to_string(count_);
}

}  // namespace Zelvano::Client
