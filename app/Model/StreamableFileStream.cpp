/*
 * Serves one torrent file as a seekable, read-only stream while the torrent may still be
 * downloading. Seek moves the position and points a sliding-window picker, made on the first Seek,
 * at the piece under it. ReadAsync returns verified bytes from the position; when there are none
 * it waits in WaitForPieceAsync, which starts the torrent and ends on the piece's hash pass, a
 * cancellation, a stopped or failed torrent, or EndWaits. lock_ guards the position, picker,
 * window start, waits and disposed flag, while the file's piece bits are read under the manager's
 * Locker.
 */
#include "app/Model/StreamableFileStream.h"

#include <algorithm>
#include <utility>

#include "app/Model/TorrentData.h"
#include "engine/client/TorrentErrors.h"
#include "engine/client/TorrentManager.h"
#include "engine/client/pickers/SlidingWindowPicker.h"
#include "engine/core/EventArgs.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/InvalidOperationException.h"
#include "engine/metainfo/Torrent.h"
#include "engine/metainfo/TorrentException.h"
#include "engine/metainfo/TorrentFile.h"

namespace Rivulo::Model {

using Rivulo::Platform::CancellationToken;
using Rivulo::Platform::OperationCanceledException;
using Rivulo::Platform::Task;
using Rivulo::Platform::TaskCompletionSource;
using Zelvano::Common::Priority;
using Zelvano::Common::TorrentState;

// One read's wait for one piece.
struct StreamableFileStream::Wait {
    explicit Wait(int32_t p) : piece(p) {}
    const int32_t piece;
    // Completed by whichever comes first: the hash pass, the token, a torrent at rest, a failed
    // start or EndWaits. Several of these can happen for one wait, hence the TrySet calls.
    TaskCompletionSource<void> done;
};

namespace {

// Reports to the caller's progress handler; a handler that throws is the caller's fault, not the
// read's, and must not change the read's outcome.
void Report(const StreamableFileStream::ProgressHandler& progress, uint32_t value) noexcept {
    if (!progress) {
        return;
    }
    try {
        progress(value);
    } catch (...) {
    }
}

// In any other state a wait stays open, since the piece may still arrive.
bool AtRest(TorrentState state) { return state == TorrentState::Stopped || state == TorrentState::Error; }

// The failure that ends a wait on a torrent standing at rest: its error, or a cancellation.
std::exception_ptr RestFailure(const Zelvano::Client::TorrentManager& manager) {
    if (manager.State() == TorrentState::Error) {
        // The Error state can come without an error object or without an exception in it; the
        // general TorrentException below covers both.
        if (auto error = manager.Error(); error && error->Exception()) {
            return error->Exception();
        }
        return std::make_exception_ptr(Zelvano::TorrentException("The torrent stopped with an error"));
    }
    return std::make_exception_ptr(OperationCanceledException());
}

}  // namespace

StreamableFileStream::StreamableFileStream(FilePtr file, std::shared_ptr<TorrentData> data,
                                           std::weak_ptr<IStreamableFileItem> item)
    : file_(std::move(file)), data_(std::move(data)), item_(std::move(item)) {
    // The other methods use file_ and data_ without a test, so both are required here. item_ may
    // be empty or expire, and is locked at each use.
    if (!file_) {
        throw Zelvano::ArgumentNullException("file");
    }
    if (!data_) {
        throw Zelvano::ArgumentNullException("torrentData");
    }
}

StreamableFileStream::~StreamableFileStream() = default;

std::string StreamableFileStream::Path() const { return file_->FullPath(); }

uint64_t StreamableFileStream::Size() const { return static_cast<uint64_t>(file_->Length()); }

uint64_t StreamableFileStream::Position() const {
    std::lock_guard lock(lock_);
    return static_cast<uint64_t>(position_);
}

// Moves the position only; Seek also moves the download window. The cap keeps a huge unsigned
// value from turning negative in the signed position_.
void StreamableFileStream::SetPosition(uint64_t position) {
    std::lock_guard lock(lock_);
    position_ = static_cast<int64_t>(std::min<uint64_t>(position, INT64_MAX));
}

bool StreamableFileStream::Disposed() const {
    std::lock_guard lock(lock_);
    return disposed_;
}

std::shared_ptr<Zelvano::Client::SlidingWindowPicker> StreamableFileStream::Picker() const {
    std::lock_guard lock(lock_);
    return picker_;
}

int32_t StreamableFileStream::PieceAt(int64_t position) const {
    const auto torrent = data_->Torrent();
    if (!torrent) {
        throw Zelvano::InvalidOperationException("The torrent has no metadata yet");
    }
    // Past the end (and in an empty file) the last piece of the file.
    const int64_t last = std::max<int64_t>(file_->Length() - 1, 0);
    position = std::clamp<int64_t>(position, 0, last);
    // Pieces run across the whole torrent, so the file's offset is added first: with offset 100
    // and piece length 1000, position 950 is byte 1050 of the torrent, in piece 1.
    const auto piece = static_cast<int32_t>((file_->Offset() + position) / torrent->PieceLength());
    return std::clamp(piece, file_->StartPieceIndex(), file_->EndPieceIndex());
}

void StreamableFileStream::Seek(uint64_t position) {
    if (Disposed()) {
        return;
    }
    const int64_t target = static_cast<int64_t>(std::min<uint64_t>(position, INT64_MAX));
    // Throws while there is no metadata, before anything has been changed. A target past the end
    // gets the last piece for the window, but the position is still set to the target.
    const int32_t piece = PieceAt(target);
    std::shared_ptr<Zelvano::Client::SlidingWindowPicker> picker;
    bool install = false;
    {
        std::lock_guard lock(lock_);
        // The picker is made once per stream; only the call that makes it installs it, and later
        // seeks just move its window.
        if (!picker_) {
            picker_ = data_->CreateStreamingPicker(piece, kWindowSize);
            install = true;
        }
        picker = picker_;
    }
    if (install) {
        const auto torrent = data_->Torrent();
        // The search ends at the first Immediate file, which is lowered to Normal unless it is
        // this one, so that the streamed file takes over that priority.
        for (const auto& other : torrent->Files()) {
            if (other->Priority() == Priority::Immediate) {
                if (other != file_) {
                    other->SetPriority(Priority::Normal);
                }
                break;
            }
        }
        file_->SetPriority(Priority::Immediate);
        // The engine installs the picker later on its loop and then puts the window on the
        // Immediate file's first missing piece: the window start asked for meanwhile is set again.
        try {
            // Not awaited, and its failure is dropped: the seek still records the window start and
            // the position.
            Rivulo::Platform::FireAndForget(InstallPickerAsync(data_, picker, weak_from_this()),
                                            [](std::exception_ptr) {});
        } catch (...) {
        }
    }
    {
        // Recorded before the picker is told, so an install that finishes in between sets this
        // same start and not an older one.
        std::lock_guard lock(lock_);
        windowStart_ = piece;
    }
    picker->SetHighPrioritySetStart(piece);
    SetPosition(static_cast<uint64_t>(target));
}

// Owns the data and the picker but holds the stream weakly, so a pending install does not keep a
// released stream alive. With the stream gone the window start is left alone.
Task<void> StreamableFileStream::InstallPickerAsync(std::shared_ptr<TorrentData> data,
                                                    std::shared_ptr<Zelvano::Client::SlidingWindowPicker> picker,
                                                    std::weak_ptr<StreamableFileStream> weak) {
    co_await data->ChangePickerAsync(picker);
    if (auto stream = weak.lock()) {
        std::lock_guard lock(stream->lock_);
        picker->SetHighPrioritySetStart(stream->windowStart_);
    }
}

bool StreamableFileStream::Verified(int32_t piece) const {
    const auto& manager = data_->Manager();
    if (!manager) {
        return false;
    }
    std::lock_guard lock(manager->Locker());
    const auto& bits = file_->BitField();
    // The bit field counts from the file's first piece: in a file that starts at piece 7, piece 9
    // is bit 2.
    const int32_t local = piece - file_->StartPieceIndex();
    return local >= 0 && local < bits.Length() && bits.Get(local);
}

// Counts the verified bytes that follow position without a gap, up to count or the end of the
// file; 0 means the piece under position is missing. With offset 100, piece length 1000, position
// 950 and count 2000, the walk starts at piece 1, which reaches file position 1900; if piece 2 is
// missing, the result is 950.
int64_t StreamableFileStream::VerifiedLength(int64_t position, int64_t count) const {
    const auto torrent = data_->Torrent();
    const auto& manager = data_->Manager();
    if (!torrent || !manager) {
        return 0;
    }
    const int64_t pieceLength = torrent->PieceLength();
    const int64_t end = std::min(position + count, file_->Length());
    int64_t reach = position;
    std::lock_guard lock(manager->Locker());
    const auto& bits = file_->BitField();
    for (int64_t piece = (file_->Offset() + position) / pieceLength; reach < end; ++piece) {
        const int64_t local = piece - file_->StartPieceIndex();
        if (local < 0 || local >= bits.Length() || !bits.Get(static_cast<int32_t>(local))) {
            break;
        }
        // The piece's end is turned back into a file position, and cut so that the last piece does
        // not count past the requested range.
        reach = std::min(end, (piece + 1) * pieceLength - file_->Offset());
    }
    return reach - position;
}

// Nothing may escape from here: WaitForPieceAsync calls this outside its try blocks while its
// handlers are attached, and an exception would skip their removal.
void StreamableFileStream::SetRetrieving(bool retrieving) const {
    if (auto item = item_.lock()) {
        try {
            item->OnRetrievingContentChanged(retrieving);
        } catch (...) {
        }
    }
}

Task<StreamableFileStream::Buffer> StreamableFileStream::ReadAsync(Buffer buffer, uint32_t count, InputStreamOptions,
                                                                   ProgressHandler progress, CancellationToken token) {
    // Keeps the stream alive across the co_awaits even if the caller lets go of it.
    auto self = shared_from_this();
    int64_t p = 0;
    bool disposed = false;
    {
        std::lock_guard lock(lock_);
        p = position_;
        disposed = disposed_;
    }
    Report(progress, 0);
    try {
        if (disposed) {
            throw OperationCanceledException();
        }
        token.ThrowIfCancellationRequested();
        // A position exactly at the end is allowed and reads nothing; only one beyond it is an
        // error.
        if (p > file_->Length()) {
            throw Zelvano::ArgumentOutOfRangeException("position");
        }
        int64_t n = 0;
        if (count > 0 && p < file_->Length()) {
            // A piece can lose its check again (its files removed): then wait once more.
            while ((n = VerifiedLength(p, count)) == 0) {
                co_await WaitForPieceAsync(p, token);
            }
        }
        Report(progress, 50);
        // Tested again because Dispose can come during the wait, after the test at the top.
        if (Disposed()) {
            throw OperationCanceledException();
        }
        auto result = co_await data_->ReadAsync(file_, p, std::move(buffer), static_cast<uint32_t>(n));
        SetPosition(static_cast<uint64_t>(p) + result.size());
        Report(progress, 100);
        co_return result;
    } catch (...) {
        // 100 marks the end of the read, not its success. Report swallows exceptions, so the
        // original failure is the one rethrown.
        Report(progress, 100);
        throw;
    }
}

Task<void> StreamableFileStream::WaitForPieceAsync(int64_t position, CancellationToken token) {
    const int32_t piece = PieceAt(position);
    if (Verified(piece)) {
        co_return;
    }
    auto manager = data_->Manager();
    if (!manager) {
        throw Zelvano::InvalidOperationException("The torrent is not loaded");
    }
    auto wait = std::make_shared<Wait>(piece);
    {
        std::lock_guard lock(lock_);
        // Tested under the same lock that adds the wait. Dispose sets the flag before it ends the
        // waits, so a wait is either refused here or already in the list EndWaits copies.
        if (disposed_) {
            throw OperationCanceledException();
        }
        waits_.push_back(wait);
    }
    std::weak_ptr<StreamableFileStream> weak = weak_from_this();
    // Runs for every piece hashed in the torrent. A failed hash leaves the wait open, and in
    // either case the window goes back to the lowest piece still awaited. The stream is held
    // weakly, so the handler does not keep it alive.
    const auto hashedToken = manager->PieceHashed.Add(
        [wait, weak](Zelvano::Client::TorrentManager&, const Zelvano::Client::PieceHashedEventArgs& e) {
            if (e.HashPassed() && e.PieceIndex() == wait->piece) {
                wait->done.TrySetResult();
            }
            if (auto stream = weak.lock()) {
                stream->PullWindowBack();
            }
        });
    auto registration = token.Register([wait, token] { wait->done.TrySetCanceled(token); });
    // A piece that passed before the handler was in place.
    if (Verified(piece)) {
        wait->done.TrySetResult();
    }

    SetRetrieving(true);
    std::exception_ptr failure;
    uint64_t stateToken = 0;  // the engine's event tokens start at 1
    try {
        co_await data_->StartAsync(false);
        // Watched only from the start on, so that the report of a stop made before it does not
        // count (the handler also reads the state again); a stop or an error that comes before
        // the handler is in place is seen by the test below it.
        std::weak_ptr<Zelvano::Client::TorrentManager> weakManager = manager;
        // The manager holds this handler, so a strong pointer to the manager inside it would be a
        // reference cycle.
        stateToken = manager->TorrentStateChanged.Add(
            [wait, weakManager](Zelvano::Client::TorrentManager&, const Zelvano::Client::TorrentStateChangedEventArgs& e) {
                auto m = weakManager.lock();
                if (m && AtRest(e.NewState()) && AtRest(m->State())) {
                    wait->done.TrySetException(RestFailure(*m));
                }
            });
        if (AtRest(manager->State())) {
            wait->done.TrySetException(RestFailure(*manager));
        }
    } catch (...) {
        // Put into the wait, not thrown, so that the cleanup below still runs. If the piece has
        // passed already, the failed start does not matter.
        wait->done.TrySetException(std::current_exception());
    }
    try {
        co_await wait->done.GetTask();
    } catch (...) {
        // Kept until the handlers are removed and the wait is off the list, then rethrown to
        // ReadAsync.
        failure = std::current_exception();
    }
    registration.Dispose();
    manager->PieceHashed.Remove(hashedToken);
    // Still 0 when StartAsync threw, as no state handler was added then.
    if (stateToken != 0) {
        manager->TorrentStateChanged.Remove(stateToken);
    }
    {
        std::lock_guard lock(lock_);
        std::erase(waits_, wait);
    }
    SetRetrieving(false);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void StreamableFileStream::PullWindowBack() {
    std::shared_ptr<Zelvano::Client::SlidingWindowPicker> picker;
    int32_t lowest = INT32_MAX;
    {
        std::lock_guard lock(lock_);
        picker = picker_;
        for (const auto& wait : waits_) {
            // A completed wait stays in waits_ until its read resumes, so it is skipped: with
            // piece 12 done and 15 and 20 open, the window goes to 15.
            if (!wait->done.GetTask().IsCompleted()) {
                lowest = std::min(lowest, wait->piece);
            }
        }
    }
    if (picker && lowest != INT32_MAX && picker->HighPrioritySetStart() != lowest) {
        {
            // Recorded as well, so that a picker install finishing later does not put the window
            // back on the older start.
            std::lock_guard lock(lock_);
            windowStart_ = lowest;
        }
        picker->SetHighPrioritySetStart(lowest);
    }
}

void StreamableFileStream::EndWaits() {
    std::vector<std::shared_ptr<Wait>> waits;
    {
        std::lock_guard lock(lock_);
        // Copied so that the waits are cancelled outside the lock: a read that resumes at once
        // takes lock_ itself and erases its wait from waits_.
        waits = waits_;
    }
    for (const auto& wait : waits) {
        wait->done.TrySetCanceled();
    }
}

std::shared_ptr<StreamableFileStream> StreamableFileStream::CloneStream() const {
    // The clone shares the file, the torrent data and the item, but not the position, the picker
    // or the waits.
    return std::make_shared<StreamableFileStream>(file_, data_, item_);
}

void StreamableFileStream::GetInputStreamAt(uint64_t) const { throw Zelvano::NotSupportedException(); }

void StreamableFileStream::GetOutputStreamAt(uint64_t) const { throw Zelvano::NotSupportedException(); }

Task<uint32_t> StreamableFileStream::WriteAsync(Buffer) {
    // The failure travels in the task and shows when it is awaited, unlike GetInputStreamAt, which
    // throws at the call.
    return Rivulo::Platform::FromException<uint32_t>(std::make_exception_ptr(NotImplementedException()));
}

Task<bool> StreamableFileStream::FlushAsync() {
    return Rivulo::Platform::FromException<bool>(std::make_exception_ptr(NotImplementedException()));
}

// Cancels the reads waiting now but does not dispose: the stream can be read again afterwards.
void StreamableFileStream::StopStreaming() { EndWaits(); }

void StreamableFileStream::Dispose() {
    {
        std::lock_guard lock(lock_);
        if (disposed_) {
            return;
        }
        // Set before EndWaits, and outside its lock scope afterwards, because EndWaits takes lock_
        // again.
        disposed_ = true;
    }
    EndWaits();
}

}  // namespace Rivulo::Model
