#pragma once

// One queued read or write of the disk manager: where in the torrent, how much, into or from
// which buffer, and whom to tell when it is done.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/client/disk/IDiskTorrent.h"
#include "engine/core/BlockSize.h"
#include "engine/metainfo/Cache.h"

namespace Zelvano::Client {

// Called once per transfer, on whichever thread finished it.
using DiskIOCallback = std::function<void(bool successful)>;

class BufferedIO final : public Common::ICacheable {
public:
    using TorrentPtr = std::shared_ptr<IDiskTorrent>;
    using FilesPtr = std::shared_ptr<const IDiskTorrent::FileList>;

    BufferedIO() = default;

    // Everything cleared.
    void Initialise() override;
    // A read into buffer (from its byte 0) or a write from it. The buffer must stay valid until
    // the transfer's callback has run.
    void Initialise(TorrentPtr manager, std::span<uint8_t> buffer, int64_t offset, int32_t count,
                    int32_t pieceLength, FilesPtr files);
    void Initialise(TorrentPtr manager, std::span<const uint8_t> buffer, int64_t offset, int32_t count,
                    int32_t pieceLength, FilesPtr files);

    std::span<const uint8_t> Buffer() const noexcept { return buffer_; }
    // Empty for a write.
    std::span<uint8_t> ReadBuffer() const noexcept { return readBuffer_; }
    int32_t ActualCount() const noexcept { return actualCount_; }
    void SetActualCount(int32_t value) noexcept { actualCount_ = value; }
    const DiskIOCallback& Callback() const noexcept { return callback_; }
    void SetCallback(DiskIOCallback callback) { callback_ = std::move(callback); }
    int32_t Count() const noexcept { return count_; }
    int64_t Offset() const noexcept { return offset_; }
    int32_t PieceLength() const noexcept { return pieceLength_; }
    const FilesPtr& Files() const noexcept { return files_; }
    const TorrentPtr& Manager() const noexcept { return manager_; }
    bool Complete() const noexcept { return complete_; }
    void SetComplete(bool value) noexcept { complete_ = value; }

    // -1 when the piece length is 0.
    int32_t PieceIndex() const noexcept;
    int32_t PieceOffset() const noexcept;
    int32_t BlockIndex() const noexcept { return PieceOffset() / kBlockSize; }

    // "Piece: {0} Block: {1} Count: {2}".
    std::string ToString() const;

private:
    std::span<const uint8_t> buffer_;
    std::span<uint8_t> readBuffer_;
    int32_t actualCount_ = 0;
    DiskIOCallback callback_;
    int32_t count_ = 0;
    int64_t offset_ = 0;
    int32_t pieceLength_ = 0;
    FilesPtr files_;
    TorrentPtr manager_;
    bool complete_ = false;
};

}  // namespace Zelvano::Client
