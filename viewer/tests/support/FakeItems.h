/*
 * Stands in for the files and media a viewer opens, with no disk or network behind them. FakeItem
 * holds what the kinds share, and the stream, audio, video, image and document fakes build on it
 * by inheritance. Streams, covers and subtitles come from a Script, which the test fills before
 * the viewer asks; other answers are plain fields read at the time of the call. Those plain fields
 * have no lock, so set them before another thread can read them. Picture bytes travel in a circle:
 * FakeImageItem copies them into a MemoryStream, a RecordingWriteStream gathers new ones, and its
 * flush puts them back for the next reader.
 */
#pragma once

// Application items for the viewer's tests: every member of the item contract answers with a field
// the test sets; the asynchronous ones complete from a script (a result, a failure, or a task the
// test completes later). Calls are counted (atomics: the viewer may call from the pool). The items
// derive from BindableBase, as the app's do, so they can raise change notifications.

#include <QImage>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lib/utils/bindable/BindableBase.h"
#include "platform/core/Task.h"
#include "viewer/helper/ItemContract.h"

namespace Orvel::UI::Viewer::Testing {

namespace Contract = Orvel::UI::Controls::ViewerControl;
using Rivulo::Platform::Task;

// A queue of answers for one asynchronous member; the last answer repeats once the queue is empty.
template <typename T>
class Script {
public:
    using Answer = std::function<Task<T>()>;

    // Adds an answer behind those still queued. The answer that repeats stays at the front, so a
    // push after it was used does not replace it at once: with B repeating, Push(C) gives B once
    // more and then C. Use Set to switch immediately.
    void Push(Answer answer) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
    }
    // Drops the answers left and answers with this one from now on.
    void Set(Answer answer) {
        // Clearing and adding happen under one lock, so a Next on another thread cannot find the
        // queue empty in between.
        std::lock_guard lock(mutex_);
        answers_.clear();
        answers_.push_back(std::move(answer));
    }
    // The value is copied into the answer and again into each task, so T must be copyable and the
    // answer can repeat. With a shared pointer the copies name the same object: a stream given out
    // twice keeps the position its first reader left.
    void PushResult(T value) {
        Push([value] { return Rivulo::Platform::FromResult(value); });
    }
    void PushFailure(std::string message = "fake failure") {
        // A new exception is made at each call, so a repeated failure does not share one exception
        // object between its tasks.
        Push([message] { return Rivulo::Platform::FromException<T>(std::make_exception_ptr(std::runtime_error(message))); });
    }
    // Gives the front answer and drops it unless it is the last: after pushing A and B, four calls
    // give A, B, B, B. With nothing pushed the caller gets a failed task rather than a throw, so a
    // forgotten script shows up as a "not scripted" failure.
    Task<T> Next() {
        // Counted before the answer runs, and also when nothing is scripted, so a test can wait
        // for the call while its task is still pending.
        calls.fetch_add(1);
        Answer answer;
        {
            std::lock_guard lock(mutex_);
            if (answers_.empty()) {
                return Rivulo::Platform::FromException<T>(std::make_exception_ptr(std::runtime_error("not scripted")));
            }
            // Copied, not moved, because the last answer stays in the queue for later calls.
            answer = answers_.front();
            if (answers_.size() > 1) answers_.pop_front();
        }
        // Runs after the lock is released, so an answer may itself call Push, Set or Next on this
        // script without deadlocking.
        return answer();
    }

    std::atomic<int> calls{0};

private:
    std::mutex mutex_;
    std::deque<Answer> answers_;
};

// The contract is a virtual base so that derived fakes, which add further interfaces virtually,
// can share one IItem where those interfaces bring it in virtually too.
class FakeItem : public Orvel::UI::BindableBase, public virtual Contract::IItem {
public:
    explicit FakeItem(std::string path = "/media/item.bin") : path_(std::move(path)) {}

    Task<void> OpenWithAsync() override {
        openWith.fetch_add(1);
        return Rivulo::Platform::CompletedTask();
    }
    Task<std::filesystem::path> GetFileAsync() override {
        // Checked first, so failFile wins when noFile is set as well. The two differ for the
        // caller: one is a failed task, the other a successful task with an empty path.
        if (failFile) {
            return Rivulo::Platform::FromException<std::filesystem::path>(std::make_exception_ptr(std::runtime_error("gone")));
        }
        return Rivulo::Platform::FromResult(noFile ? std::filesystem::path() : std::filesystem::path(path_));
    }
    Task<std::optional<std::string>> GetTextContentAsync() override {
        // The optional holds a value even when text is empty, so this fake does not produce the
        // "no content" answer.
        return Rivulo::Platform::FromResult(std::optional<std::string>(text));
    }
    std::string Path() const override { return path_; }
    std::string ItemDate() const override { return "2026-12-19"; }
    Task<bool> IsAllowedAsync() override { return Rivulo::Platform::FromResult(true); }
    void RefreshLabels() override { refreshLabels.fetch_add(1); }
    void UpdateThumbnailAsync() override { updateThumbnail.fetch_add(1); }
    std::string Name() const override { return std::filesystem::path(path_).filename().string(); }
    std::string DisplayType() const override { return "File"; }
    bool RetrievingContent() const override { return retrieving_.load(); }
    void SetRetrievingContent(bool value) override {
        // Counts the calls with true, repeated ones included, and not the changes: true, true,
        // false leaves the count at 2 and the flag off. The count lets a test see that the flag
        // was on even after it went off again.
        if (value) retrievingOn.fetch_add(1);
        retrieving_.store(value);
    }
    std::string Size() const override { return "1 KB"; }
    QImage Thumbnail() const override { return {}; }
    QImage LargeThumbnail() const override { return {}; }

    // Raises a change notification, as the app's item does when its texts change.
    void Touch(std::string_view name = "Size") { OnPropertyChanged(name); }

    std::string text = "text";
    bool noFile = false;    // GetFileAsync gives none
    bool failFile = false;  // GetFileAsync fails
    std::atomic<int> openWith{0};
    std::atomic<int> refreshLabels{0};
    std::atomic<int> updateThumbnail{0};
    std::atomic<int> retrievingOn{0};

private:
    std::string path_;
    std::atomic<bool> retrieving_{false};
};

// The base of the audio and video fakes. Until a test scripts streams, GetStreamAsync fails; the
// source address is empty until set, and the content type is that of a Matroska video unless
// changed.
class FakeStreamItem : public FakeItem, public virtual Contract::IStreamItem {
public:
    using FakeItem::FakeItem;

    std::string AdditionalInfo() const override { return additionalInfo; }
    void SetAdditionalInfo(std::string value) override { additionalInfo = std::move(value); }
    Task<Contract::RandomAccessStreamPtr> GetStreamAsync() override { return streams.Next(); }
    Task<std::string> GetSourceAsync() override { return Rivulo::Platform::FromResult(source); }
    std::string GetContentType() override { return contentType; }
    std::string GetBytesDownloaded() override { return "5 of 10 MB"; }
    std::string Duration() const override { return "0:06"; }

    Script<Contract::RandomAccessStreamPtr> streams;
    std::string additionalInfo;
    std::string source;
    std::string contentType = "video/x-matroska";
};

// Title, album and the other tags are plain strings that the setters overwrite, so a test can read
// back what was written to the item. GetCoverAsync needs its own script and fails without one.
class FakeAudioItem : public FakeStreamItem, public virtual Contract::IAudioItem {
public:
    using FakeStreamItem::FakeStreamItem;

    Task<QImage> GetCoverAsync() override { return covers.Next(); }
    std::string Title() const override { return title; }
    void SetTitle(std::string value) override { title = std::move(value); }
    std::string Album() const override { return album; }
    void SetAlbum(std::string value) override { album = std::move(value); }
    std::string Artist() const override { return artist; }
    void SetArtist(std::string value) override { artist = std::move(value); }
    std::string TrackNumber() const override { return trackNumber; }
    void SetTrackNumber(std::string value) override { trackNumber = std::move(value); }
    std::string TrackYear() const override { return trackYear; }
    void SetTrackYear(std::string value) override { trackYear = std::move(value); }

    Script<QImage> covers;
    std::string title, album, artist, trackNumber, trackYear;
};

class FakeVideoItem : public FakeStreamItem, public virtual Contract::IVideoItem {
public:
    using FakeStreamItem::FakeStreamItem;

    // An optional list lets a test script three different outcomes: no value, an empty list, or a
    // failed task.
    Task<std::optional<std::vector<Contract::ExternalSubtitle>>> GetExternalSubtitlesAsync() override {
        return subtitles.Next();
    }
    std::string Resolution() const override { return resolution; }
    void SetResolution(std::string value) override { resolution = std::move(value); }

    Script<std::optional<std::vector<Contract::ExternalSubtitle>>> subtitles;
    std::string resolution = "320 x 240";
};

// A video whose address can expire and be renewed, possibly adaptive, with its own audio track.
class FakeProtectedVideoItem : public FakeVideoItem, public Contract::IProtectedItem,
                               public Contract::IAdaptiveStreamingItem, public Contract::IMultiAudioItem {
public:
    using FakeVideoItem::FakeVideoItem;
    bool HasPlayReadyProtection() const override { return playReady; }
    Task<void> RefreshSourceAsync() override {
        // Counted before refresh runs, so a refresh that fails or stays pending is counted too.
        refreshes.fetch_add(1);
        return refresh();
    }
    bool UseAdaptiveStreaming() const override { return adaptive; }
    std::int32_t DefaultAudioTrackIndex() const override { return defaultAudioTrack; }

    // Replace it to make a renewal fail, wait, or change source or streams before it completes. It
    // must stay callable, as calling an empty std::function throws instead of giving a task.
    std::function<Task<void>()> refresh = [] { return Rivulo::Platform::CompletedTask(); };
    std::atomic<int> refreshes{0};
    bool playReady = false;
    bool adaptive = false;
    std::int32_t defaultAudioTrack = 0;
};

// A stream over bytes in memory.
class MemoryStream final : public Rivulo::Platform::Media::Playback::IRandomAccessStream {
public:
    explicit MemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    // Clamped to the end, which keeps position_ at or below the size: in 10 bytes, Seek(50) leaves
    // the position at 10. ReadAsync relies on this, since its unsigned subtraction would otherwise
    // wrap round.
    void Seek(std::uint64_t position) override { position_ = std::min<std::uint64_t>(position, bytes_.size()); }
    std::uint64_t Position() const override { return position_; }
    Task<std::vector<std::uint8_t>> ReadAsync(std::uint32_t count, Rivulo::Platform::CancellationToken) override {
        // A read near the end is short, and one at the end is empty: with 10 bytes and the
        // position at 8, asking for 4 gives 2 and the next read gives none.
        auto n = std::min<std::uint64_t>(count, bytes_.size() - position_);
        std::vector<std::uint8_t> part(bytes_.begin() + static_cast<std::ptrdiff_t>(position_),
                                       bytes_.begin() + static_cast<std::ptrdiff_t>(position_ + n));
        position_ += n;
        return Rivulo::Platform::FromResult(std::move(part));
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t position_ = 0;
};

// Collects what the viewer writes; the item's file bytes become them once flushed.
class RecordingWriteStream final : public Contract::IWritableStream {
public:
    explicit RecordingWriteStream(std::function<void(std::vector<std::uint8_t>)> flushed) : flushed_(std::move(flushed)) {}
    // Writes append after whatever this leaves, so a size of 0 starts afresh, while a larger size
    // pads with zero bytes that come before the next write.
    void SetSize(std::uint64_t size) override { bytes_.resize(size); }
    Task<void> WriteAsync(std::vector<std::uint8_t> bytes) override {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return Rivulo::Platform::CompletedTask();
    }
    Task<void> FlushAsync() override {
        // Hands over a copy of everything gathered so far and keeps its own, so a second flush
        // delivers the earlier bytes again together with the new ones. Without a flush the item
        // keeps its old content.
        flushed_(bytes_);
        return Rivulo::Platform::CompletedTask();
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::function<void(std::vector<std::uint8_t>)> flushed_;
};

// A picture file in memory; writes replace it unless they are set to fail.
class FakeImageItem : public FakeItem, public virtual Contract::IImageItem {
public:
    FakeImageItem(std::string path, std::vector<std::uint8_t> bytes) : FakeItem(std::move(path)), bytes_(std::move(bytes)) {}

    Task<QImage> GetContentAsync() override { return Rivulo::Platform::FromResult(QImage()); }
    Task<Contract::RandomAccessStreamPtr> GetStreamAsync() override {
        streams.fetch_add(1);
        std::lock_guard lock(mutex_);
        // The stream gets its own copy of the bytes, so one opened before a write goes on reading
        // the old picture, and each new stream starts at position 0.
        return Rivulo::Platform::FromResult(Contract::RandomAccessStreamPtr(std::make_shared<MemoryStream>(bytes_)));
    }
    Task<Contract::WritableStreamPtr> GetWriteStreamAsync() override {
        // Counts the attempts to open for writing, refused ones included.
        writes.fetch_add(1);
        // Looked at on opening only: a stream handed out before failWrites was set can still flush
        // into the item.
        if (failWrites) {
            return Rivulo::Platform::FromException<Contract::WritableStreamPtr>(
                std::make_exception_ptr(std::runtime_error("read-only")));
        }
        // The callback holds a plain pointer to this item, so the item must outlive any flush of
        // the stream.
        return Rivulo::Platform::FromResult(Contract::WritableStreamPtr(std::make_shared<RecordingWriteStream>(
            [this](std::vector<std::uint8_t> written) {
                std::lock_guard lock(mutex_);
                bytes_ = std::move(written);
            })));
    }
    std::string Resolution() const override { return resolution; }
    void SetResolution(std::string value) override { resolution = std::move(value); }
    bool ShowOriginalResolution() const override { return showOriginal; }

    std::vector<std::uint8_t> Bytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

    // A count of the streams opened, unlike the script of the same name in FakeStreamItem.
    std::atomic<int> streams{0};
    std::atomic<int> writes{0};
    std::atomic<bool> failWrites{false};
    bool showOriginal = false;
    std::string resolution;

private:
    std::mutex mutex_;
    std::vector<std::uint8_t> bytes_;
};

class FakeDocItem : public FakeItem, public virtual Contract::IDocItem {
public:
    using FakeItem::FakeItem;
    Task<std::filesystem::path> GetContentAsync() override { return Rivulo::Platform::FromResult(std::filesystem::path(Path())); }
    Task<void> SaveAsync(std::filesystem::path tmpFile) override {
        // Keeps the path of the last save and touches no file, so the temporary file's content is
        // not checked or copied here.
        saved = std::move(tmpFile);
        return Rivulo::Platform::CompletedTask();
    }
    std::filesystem::path saved;
};

}  // namespace Orvel::UI::Viewer::Testing
