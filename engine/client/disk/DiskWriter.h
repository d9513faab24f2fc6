#pragma once

// The writer that reaches storage, through the open-file cache. Data written is durable once the
// file has been flushed (or closed): both sync it.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "engine/client/disk/FileLayer.h"
#include "engine/client/disk/FileStreamBuffer.h"
#include "engine/client/disk/PieceWriter.h"
#include "platform/core/Clock.h"

namespace Zelvano::Client::PieceWriters {

class DiskWriter : public PieceWriter {
public:
    static constexpr int32_t DefaultMaxOpenFiles = 512;

    DiskWriter();
    explicit DiskWriter(int32_t maxOpenFiles);
    // With another file layer (tests inject failures through it) and clock (for the open retries).
    DiskWriter(int32_t maxOpenFiles, Storage::IFileLayer& layer,
               Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance());

    // The file-list operations beside the per-file ones below.
    using PieceWriter::Close;
    using PieceWriter::Flush;
    using PieceWriter::Move;
    using PieceWriter::Read;
    using PieceWriter::ReadCached;
    using PieceWriter::Write;

    // Asked of the file system once; the answer is kept on the file (and set by every open).
    bool Exists(const FilePtr& file) override;
    // Syncs and closes the file's stream.
    void Close(const FilePtr& file) override;
    void CancelOperations(const FilePtr& file) override;
    void Dispose() override;
    // Syncs what was written to the file; a file that is not open is not touched.
    void Flush(const FilePtr& file) override;
    // Moves the file below newRoot. A file that was never written just gets the new folder.
    void Move(const FilePtr& file, const std::filesystem::path& newRoot, bool ignoreExisting) override;
    // From the file's open stream only.
    bool ReadCached(const FilePtr& file, int64_t offset, std::span<uint8_t> buffer, int32_t bufferOffset,
                    int32_t count) override;
    int32_t Read(const FilePtr& file, int64_t offset, std::span<uint8_t> buffer, int32_t bufferOffset,
                 int32_t count) override;
    void Write(const FilePtr& file, int64_t offset, std::span<const uint8_t> buffer, int32_t bufferOffset,
               int32_t count) override;

    // The file's stream with one reference for the caller; null for a read of a file that is not
    // there. Hold it only for the transfer: a move of the file waits until it is let go.
    std::shared_ptr<TorrentFileStream> GetStream(const FilePtr& file, FileAccessMode access);

    FileStreamBuffer& StreamsBuffer() noexcept { return _streamsBuffer; }

protected:
    // Looks the file up on disk; any failure counts as absent.
    virtual bool ExistsImpl(const FilePtr& file);

    Storage::IFileLayer& Layer() noexcept { return layer_; }

private:
    Storage::IFileLayer& layer_;
    FileStreamBuffer _streamsBuffer;
};

}  // namespace Zelvano::Client::PieceWriters
