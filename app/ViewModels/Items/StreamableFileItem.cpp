/*
 * Serves one torrent file to a player, either as a plain disk read or as a stream that can wait
 * for pieces. GetStreamAsync is the entry point: it asks GetFileStream for the complete file and,
 * when there is none, builds a StreamableFileStream and wraps it in its adapter. fileReady_
 * carries the outcome between the two, since a null stream alone can't tell an incomplete file
 * from a failed one. StopStreaming and DisposeStream later reach the same stream through a weak
 * pointer, so they do nothing once it is gone.
 */
#include "app/ViewModels/Items/StreamableFileItem.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <system_error>

#include "ads/analytics/AppAnalytics.h"
#include "app/Model/StreamableRandomAccessStream.h"
#include "app/Model/TorrentData.h"
#include "engine/client/TorrentManager.h"
#include "engine/metainfo/Torrent.h"
#include "lib/utils/ui/UITools.h"

namespace Rivulo::ViewModels {

namespace {

using Rivulo::Platform::Media::Playback::IRandomAccessStream;

// A complete file on disk as the player reads it. Reads are plain positioned reads on the
// caller's thread.
class FileReadStream final : public IRandomAccessStream {
public:
    explicit FileReadStream(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) {
            throw std::system_error(errno, std::generic_category(), "open " + path.string());
        }
        size_ = static_cast<uint64_t>(std::filesystem::file_size(path));
    }
    ~FileReadStream() override { ::close(fd_); }

    uint64_t Size() const override { return size_; }
    void Seek(uint64_t position) override {
        std::lock_guard lock(mutex_);
        position_ = position;
    }
    uint64_t Position() const override {
        std::lock_guard lock(mutex_);
        return position_;
    }
    // Fills up to count bytes from position_ and advances it only after the last read, so a read
    // that throws leaves the position where it was. With 1000 bytes on disk, position 900 and
    // count 256, pread gives 100 bytes, then 0 at position 1000, and the result is cut to 100. An
    // empty result means the end, or a count of zero.
    Rivulo::Platform::Task<std::vector<uint8_t>> ReadAsync(uint32_t count, Rivulo::Platform::CancellationToken cancel) override {
        cancel.ThrowIfCancellationRequested();
        std::lock_guard lock(mutex_);
        std::vector<uint8_t> bytes(count);
        size_t done = 0;
        while (done < count) {
            const ssize_t got = ::pread(fd_, bytes.data() + done, count - done, static_cast<off_t>(position_ + done));
            // A signal interrupted the call before it read anything, so the same range is asked
            // for again.
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                throw std::system_error(errno, std::generic_category(), "read");
            }
            if (got == 0) {
                break;  // the end
            }
            done += static_cast<size_t>(got);
        }
        bytes.resize(done);
        position_ += done;
        return Rivulo::Platform::FromResult(std::move(bytes));
    }

private:
    int fd_;
    uint64_t size_ = 0;
    mutable std::mutex mutex_;
    uint64_t position_ = 0;
};

// Opens the file, making it (and its folders) empty when it is missing; an existing file is kept.
void EnsureFile(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "create " + path.string());
    }
    ::close(fd);
}

}  // namespace

Contract::RandomAccessStreamPtr MakeFileReadStream(const std::filesystem::path& path) {
    return std::make_shared<FileReadStream>(path);
}

// The base reads torrentData before torrentData_ takes it over: bases are initialised ahead of
// members, so the move can't empty it too early. A null torrentData is accepted and leaves the
// file without a manager.
StreamableFileItem::StreamableFileItem(FilePtr file, std::shared_ptr<Model::TorrentData> torrentData)
    : FileItem(std::move(file), torrentData ? torrentData->Manager() : nullptr), torrentData_(std::move(torrentData)) {}

std::string StreamableFileItem::GetContentType() {
    LoadInfo();
    return contentType_;
}

std::string StreamableFileItem::Duration() const {
    LoadInfo();
    return duration_;
}

std::string StreamableFileItem::GetBytesDownloaded() {
    const auto manager = torrentData_ ? torrentData_->Manager() : nullptr;
    int64_t bytes = 0;
    {
        std::unique_lock<std::mutex> lock;
        if (manager) {
            // Held while BytesDownloaded is read; with no manager the lock stays empty and the
            // read goes without one.
            lock = std::unique_lock(manager->Locker());
        }
        bytes = File()->BytesDownloaded();
    }
    return Orvel::UI::UITools::FormatBytes(bytes, false).toStdString();
}

StreamableFileItem::DownloadProgressRange StreamableFileItem::GetDownloadProgressRange(double offset) const {
    const auto torrent = torrentData_ ? torrentData_->Torrent() : nullptr;
    const auto manager = torrentData_ ? torrentData_->Manager() : nullptr;
    std::unique_lock<std::mutex> lock;
    if (manager) {
        lock = std::unique_lock(manager->Locker());
    }
    Rules::FilePieces pieces;
    // Bits points at the file's own bit field rather than at a copy, so the lock has to last until
    // the rule has worked out the range.
    pieces.Bits = &File()->BitField();
    pieces.Offset = File()->Offset();
    pieces.Length = File()->Length();
    pieces.PieceLength = torrent ? torrent->PieceLength() : 0;
    pieces.StartPieceIndex = File()->StartPieceIndex();
    return Rules::GetDownloadProgressRange(pieces, offset);
}

Contract::RandomAccessStreamPtr StreamableFileItem::GetFileStream() {
    try {
        const std::filesystem::path path = DiskPath();
        if (path.empty()) {
            throw std::runtime_error("The torrent has no folder.");
        }
        if (!fileReady_) {
            EnsureFile(path);
            fileReady_ = true;
        }
        if (ReadPieces().Completed) {
            return MakeFileReadStream(path);
        }
        return nullptr;
    } catch (...) {
        // Cleared so that GetStreamAsync knows this null came from an error and tries again; an
        // incomplete file also gives null but leaves the flag set.
        fileReady_ = false;
        return nullptr;
    }
}

StreamableFileItem::Task<Contract::RandomAccessStreamPtr> StreamableFileItem::GetStreamAsync() {
    const bool complete = ReadPieces().Completed;
    Orvel::Analytics::AppAnalytics::TrackEvent(Orvel::Analytics::EventLevel::Info, "Torrent", std::string("PlayFile"),
                                               std::string(complete ? "Completed" : "Stream"));
    if (auto stream = GetFileStream()) {
        co_return stream;
    }
    if (!fileReady_) {
        if (auto stream = GetFileStream()) {  // one more try of the file
            co_return stream;
        }
    }
    if (!torrentData_) {
        throw std::runtime_error("The file belongs to no torrent.");
    }
    auto self = std::static_pointer_cast<StreamableFileItem>(Self());
    std::weak_ptr<Model::IStreamableFileItem> item;
    if (self) {
        item = std::static_pointer_cast<Model::IStreamableFileItem>(self);
    }
    auto stream = std::make_shared<Model::StreamableFileStream>(File(), torrentData_, item);
    // The weak pointer is taken before the stream moves into the adapter, because the move leaves
    // the local pointer null.
    streamableFileStream_ = stream;
    co_return std::make_shared<Model::StreamableRandomAccessStream>(std::move(stream));
}

void StreamableFileItem::StopStreaming() {
    if (auto stream = streamableFileStream_.lock()) {
        stream->StopStreaming();
    }
}

void StreamableFileItem::DisposeStream() {
    if (auto stream = streamableFileStream_.lock()) {
        // Forgotten first, so CurrentStream and StopStreaming already find nothing while Dispose
        // runs.
        streamableFileStream_.reset();
        stream->Dispose();
    }
}

}  // namespace Rivulo::ViewModels
