/*
 * Creates the item class that fits a torrent file's kind and fills in its details from the file on
 * disk. MakeFileItem picks the class; a detail load awaits the base load, reads the file through
 * RunOnPool and passes the results to the setters once the coroutine has resumed. The detail
 * getters call LoadInfo and then return the field as it stands. Work sent to the pool captures
 * paths by value and never the item, so the item's state is touched only outside the pool work.
 */
#include "app/ViewModels/Items/FileItemKinds.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QMimeDatabase>
#include <QThread>

#include <chrono>

#include "app/Model/TorrentData.h"
#include "app/ViewModels/Items/PoolWork.h"
#include "app/ViewModels/rules/FileRules.h"
#include "engine/metainfo/Exceptions.h"
#include "platform/media_player/MediaTags.h"
#include "viewer/helper/SubtitleTools.h"

namespace Rivulo::ViewModels {

namespace {

using Rivulo::Platform::Media::Playback::MediaTags;

QString QtPath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

std::string ContentTypeOf(const std::filesystem::path& path) {
    return QMimeDatabase().mimeTypeForFile(QtPath(path)).name().toStdString();
}

struct Probe {
    std::optional<MediaTags> tags;
    std::string contentType;
};

// Blocking, so it runs only inside RunOnPool. The content type is worked out even when no tags
// could be read.
Probe ProbeMedia(const std::filesystem::path& path) {
    return Probe{Rivulo::Platform::Media::Playback::ReadMediaTags(path.string()), ContentTypeOf(path)};
}

// The cast cuts fractions off: 59.9 s counts as 59, and 0.4 s becomes 0 and gives an empty text.
// Callers take empty as unknown and keep the duration they have.
std::string DurationOf(const MediaTags& tags) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(tags.Duration).count();
    return seconds > 0 ? Rules::DurationText(seconds) : std::string();
}

}  // namespace

// ---- picture

std::string ImageFileItem::Resolution() const {
    LoadInfo();
    return resolution_;
}

FileItem::Task<void> ImageFileItem::LoadInfoImplAsync() {
    co_await FileItem::LoadInfoImplAsync();
    // The path is taken before the switch to the pool, so the work there need not read the item.
    const std::filesystem::path path = DiskPath();
    // Named tasks throughout: GCC 12 mishandles a class temporary in the operand of co_await.
    auto read = RunOnPool([path] { return QImageReader(QtPath(path)).size(); });
    const QSize size = co_await read;
    // QImageReader reports an invalid size of -1 by -1 when it cannot tell. Without this check the
    // casts would turn -1 into 4294967295.
    if (size.width() > 0 && size.height() > 0) {
        SetResolution(Rules::ResolutionText(static_cast<uint32_t>(size.width()), static_cast<uint32_t>(size.height())));
    }
}

FileItem::Task<QImage> ImageFileItem::GetContentAsync() {
    // The coroutine gets an owning pointer to the item, which keeps it alive until the decode has
    // finished. Without one, a finished task with a null picture is returned and no flag is
    // touched.
    auto self = Self();
    if (self == nullptr) {
        return Rivulo::Platform::FromResult(QImage());
    }
    return ContentAsync(std::move(self));
}

// Static, so that the coroutine frame holds the item through self instead of a bare this that
// could dangle across the await.
FileItem::Task<QImage> ImageFileItem::ContentAsync(std::shared_ptr<FileItem> self) {
    self->SetRetrievingContent(true);
    QImage image;
    try {
        const std::filesystem::path path = self->DiskPath();
        auto read = RunOnPool([path] {
            QImageReader reader(QtPath(path));
            // Applies the orientation recorded in the file, which QImageReader leaves off by
            // default.
            reader.setAutoTransform(true);
            return reader.read();
        });
        image = co_await read;
    } catch (...) {
        image = QImage();
    }
    // Reached after success and failure alike, because the catch above swallows every exception;
    // the retrieving flag would otherwise stay set after a failed read.
    self->SetRetrievingContent(false);
    co_return image;
}

FileItem::Task<Contract::RandomAccessStreamPtr> ImageFileItem::GetStreamAsync() {
    const std::filesystem::path path = co_await GetFileAsync();
    co_return MakeFileReadStream(path);
}

FileItem::Task<Contract::WritableStreamPtr> ImageFileItem::GetWriteStreamAsync() {
    // The refusal travels inside the task, so a caller meets it on awaiting and not as a throw
    // from the call itself.
    return Rivulo::Platform::FromException<Contract::WritableStreamPtr>(
        std::make_exception_ptr(Zelvano::NotSupportedException("The pictures of a torrent are not rewritten.")));
}

// ---- document

FileItem::Task<void> DocFileItem::SaveAsync(std::filesystem::path tmpFile) {
    const std::filesystem::path path = co_await GetFileAsync();
    auto copy = RunOnPool([tmpFile, path] {
        // Without overwrite_existing, copy_file would fail on a document that is already there.
        // Any failure of the copy reaches whoever awaits SaveAsync.
        std::filesystem::copy_file(tmpFile, path, std::filesystem::copy_options::overwrite_existing);
    });
    co_await copy;
}

// ---- audio

std::string AudioFileItem::Title() const {
    LoadInfo();
    return title_;
}
std::string AudioFileItem::Album() const {
    LoadInfo();
    return album_;
}
std::string AudioFileItem::Artist() const {
    LoadInfo();
    return artist_;
}

FileItem::Task<void> AudioFileItem::LoadInfoImplAsync() {
    co_await FileItem::LoadInfoImplAsync();
    const std::filesystem::path path = DiskPath();
    auto read = RunOnPool([path] { return ProbeMedia(path); });
    const Probe probe = co_await read;
    if (probe.tags) {
        // An empty duration is skipped, so an unreadable length does not wipe a value set earlier.
        if (std::string duration = DurationOf(*probe.tags); !duration.empty()) {
            SetDuration(std::move(duration));
        }
    }
    SetContentType(probe.contentType);
    if (probe.tags) {
        // Unlike the duration, these are set even when empty: a file that has tags but no artist
        // clears the artist.
        SetArtist(probe.tags->Artist);
        SetAlbum(probe.tags->Album);
        SetTitle(probe.tags->Title);
    }
}

FileItem::Task<QImage> AudioFileItem::GetCoverAsync() {
    // An incomplete file gets a null picture before GetFileAsync is asked for anything.
    if (!ReadPieces().Completed) {
        co_return QImage();
    }
    const std::filesystem::path path = co_await GetFileAsync();
    auto read = RunOnPool([path] {
        const auto tags = Rivulo::Platform::Media::Playback::ReadMediaTags(path.string());
        if (!tags || tags->Cover.empty()) {
            return QImage();
        }
        // Bytes that do not decode give a null picture too, so a broken cover looks to the caller
        // like a missing one.
        return QImage::fromData(tags->Cover.data(), static_cast<int>(tags->Cover.size()));
    });
    co_return co_await read;
}

// ---- video

std::string VideoFileItem::Resolution() const {
    LoadInfo();
    return resolution_;
}

FileItem::Task<void> VideoFileItem::LoadInfoImplAsync() {
    co_await FileItem::LoadInfoImplAsync();
    const std::filesystem::path path = DiskPath();
    auto read = RunOnPool([path] { return ProbeMedia(path); });
    const Probe probe = co_await read;
    SetContentType(probe.contentType);
    if (probe.tags) {
        if (std::string duration = DurationOf(*probe.tags); !duration.empty()) {
            SetDuration(std::move(duration));
        }
        // An empty text means no usable frame size, and the present resolution is then kept.
        if (std::string resolution = Rules::ResolutionText(probe.tags->Width, probe.tags->Height); !resolution.empty()) {
            SetResolution(std::move(resolution));
        }
    }
}

FileItem::Task<std::optional<std::vector<Contract::ExternalSubtitle>>> VideoFileItem::GetExternalSubtitlesAsync() {
    // The target folder is optional; when there is none, the search is given an empty path.
    const auto folder = File()->TargetFolder();
    // The name with its extension, without folders; only the torrent's top folder is searched.
    const std::string name = std::filesystem::path(DiskPath()).filename().string();
    auto find = Orvel::UI::SubtitleTools::GetExternalSubtitles(name, folder.value_or(std::filesystem::path()));
    auto found = co_await find;
    co_return std::optional<std::vector<Contract::ExternalSubtitle>>(std::move(found));
}

// ---- the kind by extension

std::shared_ptr<FileItem> MakeFileItem(FileItem::FilePtr file, const std::shared_ptr<Model::TorrentData>& data, QThread* ui) {
    // Stays empty without torrent data. Picture, document and plain items are given this weak
    // pointer, which does not itself keep the manager alive; the streamable kinds are given the
    // data.
    std::weak_ptr<Zelvano::Client::TorrentManager> manager;
    if (data) {
        manager = data->Manager();
    }
    FileItem* item = nullptr;
    // The kind is read before a branch moves file away, so nothing after the switch may use file.
    switch (Rules::KindOf(file->Path())) {
        case Rules::FileKind::Image:
            item = new ImageFileItem(std::move(file), manager);
            break;
        case Rules::FileKind::Video:
            item = new VideoFileItem(std::move(file), data);
            break;
        case Rules::FileKind::Audio:
            item = new AudioFileItem(std::move(file), data);
            break;
        case Rules::FileKind::Doc:
            item = new DocFileItem(std::move(file), manager);
            break;
        case Rules::FileKind::Plain:
            item = new FileItem(std::move(file), manager);
            break;
    }
    if (ui != nullptr) {
        // Qt lets an object be moved only from the thread it currently lives in, so the creating
        // thread does it here, before anyone else holds the item.
        item->moveToThread(ui);
    }
    // The last reference may be dropped on any thread. deleteLater leaves the destruction to the
    // event loop of the thread the item lives in.
    return std::shared_ptr<FileItem>(item, [](FileItem* made) {
        // Once the application is gone nothing runs deferred deletions, and a list released while
        // Qt clears the posted events (a build still queued at exit) would post into that list
        // under its own lock: the exit hung.
        if (QCoreApplication::instance() == nullptr && made->thread() == QThread::currentThread()) {
            delete made;
        } else {
            made->deleteLater();
        }
    });
}

}  // namespace Rivulo::ViewModels
