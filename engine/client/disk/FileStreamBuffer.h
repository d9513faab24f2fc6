#pragma once

// The open-file cache: keeps the streams of torrents' files open between transfers, up to a limit,
// closing the least recently used one (never one of a file of Immediate priority) when another is
// needed. It creates a file on its first write and grows it to its full length, retries opening,
// serialises opening, closing and moving per file, and lets pending opens of a file be cancelled.
//
// Files are known by their folder and full path together, so two torrents that hold files of the
// same relative name in different folders never share a stream.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/client/disk/FileLayer.h"
#include "engine/client/disk/StorageFile.h"
#include "engine/client/disk/TorrentFileStream.h"
#include "engine/metainfo/TorrentFile.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"

namespace Zelvano::Client::PieceWriters {

using FileAccessMode = Storage::FileAccessMode;

class FileStreamBuffer {
public:
    using FilePtr = std::shared_ptr<Common::TorrentFile>;
    using StreamPtr = std::shared_ptr<TorrentFileStream>;

    // Opening is tried this often, this far apart, when the failure may pass (descriptors used up,
    // memory short, the file busy).
    static constexpr int OpenAttempts = 10;
    static constexpr std::chrono::milliseconds OpenRetryDelay{100};

    // maxStreams 0: no limit.
    explicit FileStreamBuffer(int32_t maxStreams, Storage::IFileLayer& layer = Storage::IFileLayer::Posix(),
                              Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance());
    ~FileStreamBuffer();

    FileStreamBuffer(const FileStreamBuffer&) = delete;
    FileStreamBuffer& operator=(const FileStreamBuffer&) = delete;

    // The file's stream, opened when it is not open; the caller holds one reference. ReadWrite
    // creates the file and grows it to its length; Read opens only a file that is there, and gives
    // null (and marks the file absent) when it is not. A cancelled file fails with
    // OperationCanceledException.
    StreamPtr GetStream(const FilePtr& file, FileAccessMode access);
    // The open stream of the file, or null.
    StreamPtr FindStream(const Common::TorrentFile& file);
    // Syncs and closes the file's stream; true when one was open. Forgets the file's context.
    bool CloseStream(const Common::TorrentFile& file);
    // Closes the file's stream and moves the file below newRoot (creating its folders there); on
    // success, and when there was nothing to move (FileNotFoundException, passed on), the file's
    // target folder becomes newRoot before any other thread can open the file again.
    void MoveStream(const FilePtr& file, const std::filesystem::path& newRoot, bool ignoreExisting);
    // Cancels the pending and next opens of the file, or of every file for null.
    void CancelOperations(const Common::TorrentFile* file);
    // Lets go of every open stream (each closes, synced, when its last user is done).
    void Dispose();

    // Where the file's data is: its folder and full path, with ".forbidden" appended when the file
    // system refused the plain name. Nothing when the file has no folder or no usable path.
    std::optional<std::filesystem::path> DiskPath(const Common::TorrentFile& file) const;
    // For a file whose plain name is absent: when its ".forbidden" name exists, remembers that the
    // data is there and answers true.
    bool FindForbidden(const Common::TorrentFile& file);
    // A sync failure of the file that nobody has reported yet is thrown (once).
    void RethrowDeferred(const Common::TorrentFile& file);

    size_t OpenStreams() const;
    // Paths that have a context (opened, closing or moving, and not closed since).
    size_t FileContexts() const;
    // Threads that hold or wait for the file's turn to open, close or move it.
    size_t PendingOperations(const Common::TorrentFile& file) const;
    // The number of streams after which the least recently used one is closed. Starts at the limit
    // and doubles each time only files of Immediate priority are open when it is reached.
    size_t Capacity() const;

private:
    class Semaphore {
    public:
        void Acquire();
        void Release();
        // The holder and the waiters.
        size_t Users();

    private:
        std::mutex mutex_;
        std::condition_variable cv_;
        bool taken_ = false;
        size_t waiting_ = 0;
    };

    struct FileContext {
        Semaphore semaphore;
        Rivulo::Platform::CancellationTokenSource tokenSource;
    };
    using ContextPtr = std::shared_ptr<FileContext>;

    static std::optional<std::string> KeyOf(const Common::TorrentFile& file);
    static std::string RequireKey(const Common::TorrentFile& file);

    // Waits for the path's semaphore. acceptCancelled: a context that was cancelled and dropped
    // while we waited is handed out (so that the caller fails); otherwise we wait for the new one.
    ContextPtr GrabFileContext(const std::string& path, bool acceptCancelled);
    static void ReleaseFileContext(const ContextPtr& context) { context->semaphore.Release(); }
    // Drops the map's context of path when it is `context` and nobody else waits for it (or it is
    // cancelled).
    void RemoveFileContext(const std::string& path, const ContextPtr& context);

    StreamPtr FindStream(const std::string& path);
    void Touch(const StreamPtr& stream);
    // Adds the stream; returns the streams that were closed to make room (to be dropped by the
    // caller outside every lock).
    std::vector<StreamPtr> Add(StreamPtr stream);
    // Takes the stream out of the list; the list's reference goes back to the caller.
    StreamPtr CloseAndRemove(const StreamPtr& stream);
    bool CloseStream(const std::string& path);
    // Waits until every user of a stream that left the list has let go of it.
    static void AwaitRelease(StreamPtr stream);
    void FinishGet(const ContextPtr& context, const std::string& path);

    StreamPtr CreateFileStream(const FilePtr& file, FileAccessMode access, FileContext& context,
                               const std::string& path);
    bool IsForbidden(const std::string& path) const;
    void Wait(std::chrono::milliseconds delay);

    Storage::IFileLayer& layer_;
    Rivulo::Platform::IClock& clock_;
    std::shared_ptr<DeferredFailures> failures_ = std::make_shared<DeferredFailures>();

    mutable std::mutex streamsLocker_;
    std::list<StreamPtr> streams_;  // least recently used first
    std::unordered_map<std::string, std::list<StreamPtr>::iterator> index_;
    size_t capacity_;
    const int32_t maxStreams_;

    mutable std::mutex filesLock_;  // guards filesInProgress_ and forbidden_
    std::unordered_map<std::string, ContextPtr> filesInProgress_;
    std::unordered_set<std::string> forbidden_;
};

}  // namespace Zelvano::Client::PieceWriters
