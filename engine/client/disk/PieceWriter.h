#pragma once

// The writers of a torrent's data. PieceWriter defines the per-file operations every writer
// implements and, on top of them, the operations on a torrent's whole file list, which turn an
// offset in the torrent into files and file offsets. Writers stack: a cache is a PieceWriter over
// another one. Every operation may be called from several threads at once. A writer that
// overrides the per-file operations brings the list operations back into view with
// `using PieceWriter::Write;` (and Read, Flush, Close, Move).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "engine/core/BlockSize.h"
#include "engine/metainfo/TorrentFile.h"

namespace Zelvano::Client::PieceWriters {

class PieceWriter {
public:
    using FilePtr = std::shared_ptr<Common::TorrentFile>;
    // A torrent's files in torrent order (or the ones a piece spans, for Flush).
    using Files = std::span<const FilePtr>;

    // The largest transfer handed to a per-file operation.
    static constexpr int32_t BlockSize = kBlockSize;

    virtual ~PieceWriter() = default;

    // Per-file operations. Offsets are inside the file.
    virtual bool Exists(const FilePtr& file) = 0;
    virtual void Close(const FilePtr& file) = 0;
    // Null: every file.
    virtual void CancelOperations(const FilePtr& file);
    virtual void Dispose();
    virtual void Flush(const FilePtr& file) = 0;
    // The range is a filter a writer may use; it can start before the file or reach past it.
    virtual void Flush(const FilePtr& file, int64_t offset, int32_t count);
    virtual void Move(const FilePtr& file, const std::filesystem::path& newRoot, bool ignoreExisting) = 0;
    // Bytes read: count, or 0 when the file (or that much of it) is not there.
    virtual int32_t Read(const FilePtr& file, int64_t offset, std::span<uint8_t> buffer, int32_t bufferOffset,
                         int32_t count) = 0;
    virtual void Write(const FilePtr& file, int64_t offset, std::span<const uint8_t> buffer,
                       int32_t bufferOffset, int32_t count) = 0;
    // The range from memory only (an open file's page cache), never waiting for a device or
    // opening a file: false when that is not possible, and the caller reads the ordinary way.
    virtual bool ReadCached(const FilePtr&, int64_t, std::span<uint8_t>, int32_t, int32_t) { return false; }

    // Operations on a file list. offset is in the torrent; torrentSize is the sum of the file
    // lengths. A range outside [0, torrentSize] is ArgumentOutOfRangeException ("offset"). Transfers
    // are split at file boundaries and into calls of at most BlockSize bytes; files of length 0
    // receive none. pieceLength is not used.
    void Write(Files files, int64_t offset, std::span<const uint8_t> buffer, int32_t bufferOffset, int32_t count,
               int32_t pieceLength, int64_t torrentSize);
    // true when all count bytes were read.
    bool Read(Files files, int64_t offset, std::span<uint8_t> buffer, int32_t bufferOffset, int32_t count,
              int32_t pieceLength, int64_t torrentSize);
    // The same from memory only (see the per-file ReadCached); false when any part is not there.
    bool ReadCached(Files files, int64_t offset, std::span<uint8_t> buffer, int32_t bufferOffset, int32_t count,
                    int64_t torrentSize);
    // Block blockIndex (of BlockSize bytes) of the piece, cut at the torrent's end.
    bool ReadBlock(Files files, int32_t piece, int32_t blockIndex, std::span<uint8_t> buffer, int32_t bufferOffset,
                   int32_t pieceLength, int64_t torrentSize);
    // Flushes each file (with the range made relative to it) and closes those whose every piece is
    // present in their BitField.
    void Flush(Files files, int64_t offset, int32_t count);
    void Close(Files files);
    void Move(const std::filesystem::path& newRoot, Files files, bool ignoreExisting);

protected:
    // The argument checks of the per-file transfers: "file", "buffer" and "offset" (and "count"
    // for a range that does not fit the buffer).
    static void CheckTransfer(const FilePtr& file, size_t bufferSize, const void* bufferData, int64_t offset,
                              int32_t bufferOffset, int32_t count);
};

}  // namespace Zelvano::Client::PieceWriters
