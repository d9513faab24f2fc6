#pragma once

// The write cache at the head of the writer chain. Written blocks are kept in memory and passed on
// to the next writer later, coalesced into sequential writes of up to FlushBufferSize bytes: when
// the cache needs room, when a verified piece is flushed, or when the file is closed. A read is
// answered from memory as far as the cache holds the range; only the rest comes from the next
// writer, so a partly cached range never shows older bytes from the disk.
//
// Data the cache accepted and could not pass on (discarded by CancelOperations, or a write-through
// that failed) is remembered as lost until that range is written again. A flush of a range that
// holds lost data fails with DataLostException after writing what it can, so nobody records a
// piece as stored that is not on disk. A flush returns only once every block of its range that was
// cached when it began is in the next writer: it waits for a block another thread is writing out,
// and writes it itself if that write failed.
//
// Any number of threads may call the cache at once. Data is copied under the cache's lock and
// written to the next writer outside it, so slow storage never holds up other threads' cache work.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/BufferManager.h"
#include "engine/client/disk/PieceWriter.h"
#include "engine/metainfo/TorrentException.h"

namespace Zelvano::Client::PieceWriters {

// A flush found data in its range that was taken into the cache and never reached the next writer.
class DataLostException : public TorrentException {
public:
    DataLostException(const std::string& path, int64_t offset, int64_t count)
        : TorrentException("Data of \"" + path + "\" (" + std::to_string(count) + " bytes at " +
                           std::to_string(offset) + ") was lost before it reached the disk"),
          path_(path), offset_(offset), count_(count) {}

    const std::string& Path() const noexcept { return path_; }
    int64_t Offset() const noexcept { return offset_; }
    int64_t Count() const noexcept { return count_; }

private:
    std::string path_;
    int64_t offset_;
    int64_t count_;
};

class MemoryWriter : public PieceWriter {
public:
    static constexpr int64_t DefaultCapacity = 2 * 1024 * 1024;
    static constexpr int32_t DefaultFlushBufferSize = 512 * 1024;

    // Told when making room for a new block failed to write out another cached block (of `file`,
    // possibly another torrent's). With a handler the new block is then written straight through;
    // without one the failure reaches the writer of the new block.
    using FlushFailureHandler = std::function<void(const FilePtr& file, std::exception_ptr failure)>;
    // Which cached blocks a flush takes: (offset in the file, count).
    using BlockPredicate = std::function<bool(int64_t offset, int32_t count)>;

    // writer may be null: everything then stays in memory. A negative capacity is an
    // out-of-range error naming "capacity".
    explicit MemoryWriter(std::shared_ptr<PieceWriter> writer);
    MemoryWriter(std::shared_ptr<PieceWriter> writer, int64_t capacity);
    MemoryWriter(std::shared_ptr<PieceWriter> writer, int64_t capacity, BufferManager& buffers);
    ~MemoryWriter() override;

    MemoryWriter(const MemoryWriter&) = delete;
    MemoryWriter& operator=(const MemoryWriter&) = delete;

    using PieceWriter::Close;
    using PieceWriter::Flush;
    using PieceWriter::Move;
    using PieceWriter::Read;
    using PieceWriter::Write;

    int64_t Capacity() const noexcept { return capacity_.load(std::memory_order_relaxed); }
    void SetCapacity(int64_t capacity);
    // Bytes held.
    int64_t Used() const;
    // The size of the buffer flushes coalesce into (at least one block's worth is sensible).
    static int32_t FlushBufferSize() noexcept { return flushBufferSize_.load(std::memory_order_relaxed); }
    // A size below 1 is an out-of-range error naming "value".
    static void SetFlushBufferSize(int32_t value);

    void SetFlushFailureHandler(FlushFailureHandler handler);

    // The next writer's answer; false without one.
    bool Exists(const FilePtr& file) override;
    // Flushes the file's blocks, then closes it in the next writer.
    void Close(const FilePtr& file) override;
    // Discards the file's cached blocks (they count as lost), then cancels in the next writer.
    void CancelOperations(const FilePtr& file) override;
    // Flushes everything, then disposes the next writer.
    void Dispose() override;
    // Writes the file's blocks out and flushes the next writer; DataLostException when the file
    // holds lost data.
    void Flush(const FilePtr& file) override;
    // The same for the blocks that lie wholly inside the range, and lost data inside it.
    void Flush(const FilePtr& file, int64_t offset, int32_t count) override;
    // Moves the file in the next writer, then flushes its blocks into the moved file.
    void Move(const FilePtr& file, const std::filesystem::path& newRoot, bool ignoreExisting) override;
    int32_t Read(const FilePtr& file, int64_t offset, std::span<uint8_t> buffer, int32_t bufferOffset,
                 int32_t count) override;
    void Write(const FilePtr& file, int64_t offset, std::span<const uint8_t> buffer, int32_t bufferOffset,
               int32_t count) override;
    // forceWrite (or a block larger than the capacity) passes the data straight to the next writer.
    void Write(const FilePtr& file, int64_t offset, std::span<const uint8_t> buffer, int32_t bufferOffset,
               int32_t count, bool forceWrite);

    // Flushes every cached block of every file; the first failure is passed on after all were tried.
    void FlushAllCache();
    // Coalesces the file's blocks that match the predicate into sequential writes to the next
    // writer, then flushes the next writer when any block was taken. On a failure the blocks stay.
    void FlushFileBlocks(const FilePtr& file, const BlockPredicate& predicate);
    // Writes the first cached block (of the first file that has one) through to the next writer.
    void FlushFirst();

    // Whether part of the range was lost (see above).
    bool HasLostData(const FilePtr& file, int64_t offset, int64_t count) const;

private:
    struct CachedBlock {
        FilePtr File;
        int64_t Offset = 0;
        Buffer Data;  // empty once discarded or replaced
        int32_t Count = 0;
        bool IsStoring = false;
    };
    using BlockPtr = std::shared_ptr<CachedBlock>;

    struct FileEntry {
        FilePtr file;
        std::vector<BlockPtr> blocks;     // sorted by Offset, no two with one offset
        std::map<int64_t, int64_t> lost;  // start -> end, disjoint
        bool Empty() const noexcept { return blocks.empty() && lost.empty(); }
    };
    using FileMap = std::map<const Common::TorrentFile*, FileEntry>;

    void AddToCache(BlockPtr block);
    // Takes a block marked as being stored out of the cache; false when it is not in it any more.
    // Its buffer goes to `freed`, to be given back outside the lock.
    bool RemoveFromCacheLocked(const BlockPtr& block, std::vector<Buffer>& freed);
    void RemoveFileFromCacheLocked(FileMap::iterator it);
    // Blocks of the file matching the predicate, in offset order; true when any was taken. The next
    // writer is not flushed.
    bool FlushBlocks(const FilePtr& file, const BlockPredicate& predicate);
    // FlushFirst's work: the failure and the file it was about, or nothing.
    std::pair<FilePtr, std::exception_ptr> TryFlushFirst();
    void WriteThrough(const FilePtr& file, int64_t offset, std::span<const uint8_t> buffer, int32_t bufferOffset,
                      int32_t count);
    void ThrowIfLost(const FilePtr& file, int64_t offset, int64_t count) const;
    // Flushes the blocks of the range until none is left in the cache, waiting for those another
    // thread is writing out. True when any block was taken.
    bool FlushRange(const FilePtr& file, int64_t offset, int64_t end);
    // Whether the file has cached blocks within [offset, end); those being written out are counted
    // in `storing`.
    bool CachedInRangeLocked(const FilePtr& file, int64_t offset, int64_t end, bool& storing) const;

    static void AddRange(std::map<int64_t, int64_t>& ranges, int64_t start, int64_t end);
    static void SubtractRange(std::map<int64_t, int64_t>& ranges, int64_t start, int64_t end);
    static std::map<int64_t, int64_t>::const_iterator FindOverlap(const std::map<int64_t, int64_t>& ranges,
                                                                  int64_t start, int64_t end);
    // Lost range bookkeeping under the lock; the entry is created or dropped as needed.
    void MarkLostLocked(const FilePtr& file, int64_t start, int64_t end);
    void ClearLostLocked(const FilePtr& file, int64_t start, int64_t end);

    std::shared_ptr<PieceWriter> writer_;
    BufferManager& buffers_;
    std::atomic<int64_t> capacity_;

    mutable std::mutex cacheLock_;  // guards everything below and every cached block
    std::condition_variable stored_;  // a block's IsStoring was cleared
    FileMap cachedBlocks_;
    int64_t used_ = 0;
    FlushFailureHandler failureHandler_;

    static std::atomic<int32_t> flushBufferSize_;
};

}  // namespace Zelvano::Client::PieceWriters
