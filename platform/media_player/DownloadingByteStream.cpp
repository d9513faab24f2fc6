/*
 * Turns an asynchronous random access stream into a blocking byte stream. ReadAt starts a task
 * and, unless it is already complete, waits on a condition variable until a watcher coroutine
 * reports the task finished or OnClose marks the stream closed. Both sides meet in a shared block
 * under one mutex, and read numbers tell the waiting read which task has ended.
 */
#include "platform/media_player/DownloadingByteStream.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/media/MediaLog.h"

namespace Rivulo::Platform::Media::Playback {

// What a waiting read and the task's watcher share; outlives the stream if the task ends late.
struct DownloadingByteStream::Shared {
    // Guards closed and completedRead; changed is signalled after either is written.
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    // Number of the read that finished last. Read numbers start at 1, so 0 matches none of them.
    std::uint64_t completedRead = 0;
    CancellationTokenSource cancel;
};

namespace {

// Wakes the waiting read when the task finishes, however it finishes.
Task<void> WatchRead(Task<std::vector<std::uint8_t>> read, std::shared_ptr<void> sharedAny, std::uint64_t number) {
    auto shared = std::static_pointer_cast<DownloadingByteStream::Shared>(sharedAny);
    try {
        co_await read;
    } catch (...) {
        // The reader takes the failure from the task itself.
    }
    std::lock_guard lock(shared->mutex);
    shared->completedRead = number;
    shared->changed.notify_all();
}

}  // namespace

Ref<DownloadingByteStream> DownloadingByteStream::Create(std::shared_ptr<IRandomAccessStream> stream,
                                                         WaitListener listener) {
    return Ref<DownloadingByteStream>(new DownloadingByteStream(std::move(stream), std::move(listener)));
}

DownloadingByteStream::DownloadingByteStream(std::shared_ptr<IRandomAccessStream> stream, WaitListener listener)
    : stream_(std::move(stream)), listener_(std::move(listener)), shared_(std::make_shared<Shared>()) {}

// Does nothing more if the stream was closed before.
DownloadingByteStream::~DownloadingByteStream() {
    OnClose();
}

HRESULT DownloadingByteStream::GetCapabilities(std::uint32_t* capabilities) {
    if (capabilities == nullptr) return E_POINTER;
    *capabilities = MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE | MFBYTESTREAM_IS_PARTIALLY_DOWNLOADED;
    return S_OK;
}

HRESULT DownloadingByteStream::GetLength(std::uint64_t* length) {
    if (length == nullptr) return E_POINTER;
    if (Closed()) return MF_E_SHUTDOWN;
    *length = stream_->Size();
    return S_OK;
}

void DownloadingByteStream::OnClose() {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->closed) return;
        shared_->closed = true;
        shared_->changed.notify_all();
    }
    // Cancelled after the lock is released: if that resumes WatchRead on this thread, it needs the
    // same mutex.
    shared_->cancel.Cancel();
}

HRESULT DownloadingByteStream::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::uint32_t count,
                                      std::uint32_t* read) {
    *read = 0;
    std::uint64_t size = stream_->Size();
    // Reading at or past the end is a success with zero bytes, not an error.
    if (offset >= size) {
        return S_OK;
    }
    // One counter for all streams, atomic because they may read on different threads.
    static std::atomic<std::uint64_t> numbers{0};
    std::uint64_t number = ++numbers;
    Task<std::vector<std::uint8_t>> task;
    try {
        stream_->Seek(offset);
        task = stream_->ReadAsync(count, shared_->cancel.Token());
    } catch (const std::exception& e) {
        MediaLog("media", "stream read failed: {}", e.what());
        return E_IO;
    }
    // Bytes that are already there skip the wait, so the listener does not hear of reads that
    // never block.
    if (!task.IsCompleted()) {
        if (listener_) listener_(true);
        // The watcher gets its own copy of the task, while this read keeps one to take the bytes
        // or the failure from.
        FireAndForget(WatchRead(task, shared_, number), [](std::exception_ptr) {});
        {
            std::unique_lock lock(shared_->mutex);
            shared_->changed.wait(lock, [&] { return shared_->closed || shared_->completedRead == number; });
        }
        if (listener_) listener_(false);
    }
    // Closing wins even if the bytes arrived at the same moment.
    if (Closed()) {
        // The task may still finish; its failure or bytes are nobody's now.
        if (task.IsCompleted()) (void)task.Exception();
        return MF_E_SHUTDOWN;
    }
    try {
        // Rethrows the task's failure, which the handler below turns into E_IO.
        std::vector<std::uint8_t> bytes = std::move(task).Get();
        // The copy is capped at the caller's buffer size, however much the task returns.
        std::size_t n = std::min<std::size_t>(bytes.size(), count);
        std::memcpy(buffer, bytes.data(), n);
        *read = static_cast<std::uint32_t>(n);
        return S_OK;
    } catch (const std::exception& e) {
        MediaLog("media", "stream read failed: {}", e.what());
        return E_IO;
    }
}

}  // namespace Rivulo::Platform::Media::Playback
