#pragma once

// The engine's only way to storage. It queues block writes and range reads and performs them on
// the disk loop's schedule under the disk rate limits, at most four writes and four reads at a
// time, on pool threads (a batch of writes the limiter admits skips the disk loop); hashes pieces
// as their blocks are written, or else by reading them back in 16 KiB reads through the same
// queue; flushes verified pieces; closes, moves and checks a torrent's files; keeps read and write
// statistics; and turns storage failures into the torrent's error state (on the engine loop).
//
// Every queued transfer completes exactly once: true when it was done, false when it failed, was
// cancelled or the manager was disposed. The manager never frees or keeps a caller's buffer; the
// buffer must stay valid until the transfer's callback has run. Callbacks run on the disk side's
// threads and should return quickly (hand work on rather than wait): the next transfer may be
// waiting for the thread they run on.
//
// A torrent's flushes, closes and moves run one at a time, in the order they were asked for, each
// after the torrent's transfers in progress have finished. A flush that reports success means the
// piece's bytes are on disk. When the torrent is stopped (CancelPendingOperations) what is cached
// is written out; data that cannot be is dropped and its pieces are handed to the torrent's
// PiecesLost, so that nothing the torrent records as present is missing from the disk.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/DiskWriterLimiter.h"
#include "engine/core/MainLoop.h"
#include "engine/core/RateLimiter.h"
#include "engine/core/WaitHandle.h"
#include "engine/client/disk/BufferedIO.h"
#include "engine/client/disk/IDiskTorrent.h"
#include "engine/client/disk/PieceWriter.h"
#include "platform/core/Clock.h"

namespace Zelvano::Client {

class DiskManager final : public IDiskWriteQueue {
public:
    using TorrentPtr = std::shared_ptr<IDiskTorrent>;
    using FilePtr = std::shared_ptr<Common::TorrentFile>;
    using WriterPtr = std::shared_ptr<PieceWriters::PieceWriter>;
    using Sha1Value = std::array<uint8_t, 20>;
    // Runs on the engine loop: the piece's SHA-1, or nothing when it could not be read.
    using HashCallback = std::function<void(std::optional<Sha1Value> hash)>;

    static constexpr int32_t DefaultMaxQueuedWrites = 512;
    // Writes that can wait, held in one piece's lane before a pool thread takes them.
    static constexpr size_t LaneRun = 16;
    static constexpr int32_t MaxWritesInProgress = 4;
    static constexpr int32_t MaxReadsInProgress = 4;

    // The disk loop shared by every disk manager of the process, created on first use.
    static MainLoop& IOLoop();

    // engineLoop receives hash results and everything that touches a torrent; it must outlive the
    // manager's work. Head of the writer chain: usually a MemoryWriter.
    DiskManager(MainLoop& engineLoop, WriterPtr writer);
    // On another disk loop, with the clock of the limiters and monitors (tests drive both).
    DiskManager(MainLoop& engineLoop, WriterPtr writer, MainLoop& ioLoop,
                Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance());
    // Disposes.
    ~DiskManager() override;

    DiskManager(const DiskManager&) = delete;
    DiskManager& operator=(const DiskManager&) = delete;

    // offset is in the torrent, over all its files in order. A write's callback gets true once the
    // data is in the writer chain; a read's only when all count bytes were read into the buffer
    // (from its byte 0). Argument errors are thrown at once: a null manager ("manager"), a count
    // that does not fit the buffer ("count"), a range outside the torrent ("offset").
    void QueueWrite(const TorrentPtr& manager, int64_t offset, std::span<const uint8_t> buffer, int32_t count,
                    DiskIOCallback callback);
    void QueueRead(const TorrentPtr& manager, int64_t offset, std::span<uint8_t> buffer, int32_t count,
                   DiskIOCallback callback);
    // One block write of a batch: where in the torrent, and the bytes (valid until the batch's
    // callback has run). canWait: nothing waits for this write but its own result (its piece is
    // not complete yet), so it may wait for more blocks of its piece and go with them.
    struct WriteRequest {
        int64_t offset = 0;
        std::span<const uint8_t> buffer;
        bool canWait = false;
    };
    // Runs once, on the engine loop: one result per write of the batch, in its order.
    using BatchCallback = std::function<void(std::vector<bool> results)>;
    // The writes of one engine-loop task in one go: while nothing waits in the queue, the disk
    // has space and the write limiter is unlimited, they go straight to the writer chain on pool
    // threads (one write slot per piece they touch), else into the queue in order. Arguments are
    // checked as for QueueWrite before anything is queued ("done" when the callback is missing).
    // Writes that can wait stay in their piece's lane until it holds LaneRun of them, a write
    // that cannot wait joins it, a flush, close, move or stop of the torrent comes, or the next
    // disk tick (a second at most): one pool thread then takes them all, and the results of what
    // it wrote in one go reach the engine loop in one task. A block is hashed as it is written,
    // so BeginGetHash of a piece whose blocks were all written this way reads nothing back.
    void QueueWrites(const TorrentPtr& manager, std::vector<WriteRequest> writes, BatchCallback done);
    // One block read of a batch: where in the torrent, and the buffer it fills (valid until the
    // batch's callback has run).
    struct ReadRequest {
        int64_t offset = 0;
        std::span<uint8_t> buffer;
    };
    // The reads of one engine-loop task in one go: straight to the writer chain on one pool thread
    // while nothing waits in the queue and the read limiter is unlimited, else into the queue in
    // order. A read succeeds when its whole buffer was filled.
    void QueueReads(const TorrentPtr& manager, std::vector<ReadRequest> reads, BatchCallback done);
    // A prepared record (BufferedIO::Initialise).
    void QueueWrite(std::shared_ptr<BufferedIO> io, DiskIOCallback callback);
    void QueueRead(std::shared_ptr<BufferedIO> io, DiskIOCallback callback);

    // Delivers the piece's SHA-1: the one taken while its blocks were written when every block was
    // hashed that way, else read back in 16 KiB reads through the read queue (up to four of them
    // queued at once).
    void BeginGetHash(const TorrentPtr& manager, int32_t pieceIndex, HashCallback callback);
    // Writes the piece's cached blocks, syncs the files it spans and closes those of them that are
    // complete (as the torrent's file bit fields say on the engine loop). False when a part of the
    // piece is not on disk.
    void QueueFlush(const TorrentPtr& manager, int32_t index, DiskIOCallback callback);
    // Set once the work queued so far has been started and the torrent's files are closed. When
    // pieces of the torrent were lost it is set on the engine loop after PiecesLost ran there, so
    // do not wait for it on the engine loop.
    std::shared_ptr<Common::ManualResetEvent> CloseFileStreams(const TorrentPtr& manager);
    // The torrent's queued transfers complete as failed at once. Then, after its transfers in
    // progress: its cached data is written out, what cannot be is dropped (PiecesLost), and its
    // pending file operations are cancelled.
    void CancelPendingOperations(const TorrentPtr& manager);

    // Move the torrent's files below newRoot. The callback form returns at once; the blocking forms
    // wait. A failure also reaches the torrent's error state.
    void MoveFiles(const TorrentPtr& manager, const std::filesystem::path& newRoot, bool overWriteExisting,
                   DiskIOCallback callback);
    bool MoveFiles(const TorrentPtr& manager, const std::filesystem::path& newRoot, bool overWriteExisting);
    bool MoveFile(const TorrentPtr& manager, const FilePtr& file, const std::filesystem::path& newRoot);

    // On the calling thread. A failure reaches the torrent's error state (ReadFailure) and gives false.
    bool CheckAllFilesExist(const TorrentPtr& manager, std::span<const FilePtr> files);
    bool CheckAnyFilesExist(const TorrentPtr& manager);
    bool CheckFileExists(const TorrentPtr& manager, const FilePtr& file);

    // Writes queued and writes taken from the queue that have not finished. Any thread.
    int64_t QueuedWrites() const override;
    // min(QueuedWrites, MaxQueuedWrites) * 100 / MaxQueuedWrites: 0 to 100.
    int32_t Overload() const;
    int32_t MaxQueuedWrites() const noexcept;
    // Below 1: an out-of-range error naming "value".
    void SetMaxQueuedWrites(int32_t value);

    int64_t ReadRate() const;
    int64_t WriteRate() const;
    int64_t TotalRead() const;
    int64_t TotalWritten() const;

    // The engine updates these once a second with its maximum rates and ReadRate / WriteRate. A
    // transfer larger than a limiter's whole budget passes once the budget stops growing, and what
    // it overdrew is paid back before the next one passes.
    RateLimiter& ReadLimiter() noexcept;
    RateLimiter& WriteLimiter() noexcept;

    // False from a full disk until the end of the next pass over the write queue.
    bool HasDiskSpace() const;

    WriterPtr Writer() const;
    void SetWriter(WriterPtr writer);

    // Completes every queued transfer as failed, waits for the work in progress, and disposes the
    // writer chain on the disk loop. Later transfers fail at once.
    void Dispose();
    bool Disposed() const noexcept;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace Zelvano::Client
