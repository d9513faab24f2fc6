#pragma once

// A read-only, random-access stream over one file of a torrent that may still be downloading.
// A read waits until the piece at its position has passed its hash check and then returns only
// bytes of verified pieces, counting from there (a short read is normal: read again). The first
// seek switches the torrent to the streaming picker with a window of 6 pieces; each seek moves the
// window, and while reads wait every hashed piece pulls it back to the lowest awaited piece.
//
// Threads: any. No thread blocks while a read waits: each read has its own completion source,
// completed by the engine's events (which run off the engine loop, in order), by StopStreaming,
// Dispose, or the read's cancellation token. The stream's lock guards the position, the disposed
// flag, the picker and the list of waits.
//
// Lifetime: created with std::make_shared (reads keep the stream alive while they run). The item
// is held weakly: it owns the stream, not the reverse.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Model/IStreamableFileItem.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Task.h"

namespace Zelvano::Common {
class TorrentFile;
}
namespace Zelvano::Client {
class SlidingWindowPicker;
}

namespace Rivulo::Model {

class TorrentData;

// The failure of the stream's write members.
class NotImplementedException : public std::logic_error {
public:
    NotImplementedException() : std::logic_error("The method or operation is not implemented.") {}
};

// The read options of the random-access stream contract; the stream does not use them.
enum class InputStreamOptions : uint32_t { None = 0, Partial = 1, ReadAhead = 2 };

class StreamableFileStream : public std::enable_shared_from_this<StreamableFileStream> {
public:
    using FilePtr = std::shared_ptr<Zelvano::Common::TorrentFile>;
    // Receives 0 when a read starts, 50 once its piece is there and 100 when it ends, by any way.
    using ProgressHandler = std::function<void(uint32_t)>;
    using Buffer = std::vector<uint8_t>;

    static constexpr int32_t kWindowSize = 6;

    StreamableFileStream(FilePtr file, std::shared_ptr<TorrentData> data, std::weak_ptr<IStreamableFileItem> item);
    ~StreamableFileStream();

    StreamableFileStream(const StreamableFileStream&) = delete;
    StreamableFileStream& operator=(const StreamableFileStream&) = delete;

    const FilePtr& File() const noexcept { return file_; }
    std::string Path() const;
    uint64_t Size() const;
    // The stream cannot be resized: does nothing.
    void SetSize(uint64_t) noexcept {}
    bool CanRead() const noexcept { return true; }
    bool CanWrite() const noexcept { return false; }
    uint64_t Position() const;
    void SetPosition(uint64_t position);
    bool Disposed() const;
    // The streaming picker the first seek installed; null before.
    std::shared_ptr<Zelvano::Client::SlidingWindowPicker> Picker() const;

    // Moves to `position`. The first seek of the stream makes this file the torrent's one Immediate
    // file (another Immediate file becomes Normal) and installs a streaming picker; every seek puts
    // the window on the piece at the position (past the end: on the file's last piece). Nothing
    // after Dispose. A torrent without metadata fails.
    void Seek(uint64_t position);

    // Reads up to `count` bytes at the current position. The result holds exactly the bytes read
    // (empty at the end of the file); Position advances by its length. Fails with
    // ArgumentOutOfRangeException past the end, with OperationCanceledException after
    // StopStreaming, Dispose, a cancelled token, a stop of the torrent or its removal, and with the
    // torrent's own error when it enters Error while the read waits.
    Rivulo::Platform::Task<Buffer> ReadAsync(Buffer buffer, uint32_t count, InputStreamOptions options,
                                             ProgressHandler progress = {},
                                             Rivulo::Platform::CancellationToken token = {});

    // A new stream over the same file, entry and item: position 0, no picker, its own waits.
    std::shared_ptr<StreamableFileStream> CloneStream() const;

    // Not supported by this stream (std::logic_error kinds, at once).
    [[noreturn]] void GetInputStreamAt(uint64_t position) const;
    [[noreturn]] void GetOutputStreamAt(uint64_t position) const;
    Rivulo::Platform::Task<uint32_t> WriteAsync(Buffer buffer);
    Rivulo::Platform::Task<bool> FlushAsync();

    // Ends every read that waits now with OperationCanceledException; later reads work as usual.
    void StopStreaming();
    // Marks the stream disposed and ends the waiting reads as StopStreaming does; every later read
    // fails at once the same way. The picker and the Immediate priority stay on the torrent.
    void Dispose();

private:
    struct Wait;

    static Rivulo::Platform::Task<void> InstallPickerAsync(std::shared_ptr<TorrentData> data,
                                                           std::shared_ptr<Zelvano::Client::SlidingWindowPicker> picker,
                                                           std::weak_ptr<StreamableFileStream> weak);
    Rivulo::Platform::Task<void> WaitForPieceAsync(int64_t position, Rivulo::Platform::CancellationToken token);
    int32_t PieceAt(int64_t position) const;
    // Whether the file-local bit of `piece` is set, read under the torrent's lock.
    bool Verified(int32_t piece) const;
    // How many of the `count` bytes from `position` lie in verified pieces, counting from there.
    int64_t VerifiedLength(int64_t position, int64_t count) const;
    void PullWindowBack();
    void EndWaits();
    void SetRetrieving(bool retrieving) const;

    const FilePtr file_;
    const std::shared_ptr<TorrentData> data_;
    const std::weak_ptr<IStreamableFileItem> item_;

    mutable std::mutex lock_;
    int64_t position_ = 0;                                         // under lock_
    bool disposed_ = false;                                        // under lock_
    std::shared_ptr<Zelvano::Client::SlidingWindowPicker> picker_;  // under lock_
    std::vector<std::shared_ptr<Wait>> waits_;                     // under lock_
    int32_t windowStart_ = 0;  // the window start last asked for, under lock_
};

}  // namespace Rivulo::Model
