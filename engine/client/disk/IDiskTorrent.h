#pragma once

// The torrent as the disk manager sees it: its identity and layout, and what the disk manager does
// to it on the engine loop (put it into its error state, tell it that pieces were lost). The torrent
// manager provides it; tests use a fake.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/TorrentErrors.h"
#include "engine/metainfo/InfoHash.h"
#include "engine/metainfo/TorrentFile.h"

namespace Zelvano::Client {

class IDiskTorrent {
public:
    using FilePtr = std::shared_ptr<Common::TorrentFile>;
    using FileList = std::vector<FilePtr>;

    virtual ~IDiskTorrent() = default;

    // Any thread. Without metadata a torrent has no files.
    virtual bool HasMetadata() const = 0;
    virtual Zelvano::InfoHash InfoHash() const = 0;
    // In torrent order. The list does not change while the pointer is held.
    virtual std::shared_ptr<const FileList> Files() const = 0;
    virtual int32_t PieceLength() const = 0;
    // The sum of the file lengths.
    virtual int64_t Size() const = 0;
    virtual std::string Name() const = 0;

    // The engine loop only.
    // The torrent's mode is its error mode.
    virtual bool InErrorMode() const = 0;
    // Keeps the error as the torrent's Error and switches the torrent to its error mode.
    virtual void SetError(Error error) = 0;
    // The data of these pieces (ascending) did not reach the disk and is gone: they leave the
    // torrent's bit field and its files' bit fields, so that they are fetched again.
    virtual void PiecesLost(const std::vector<int32_t>& pieces) = 0;
};

}  // namespace Zelvano::Client
