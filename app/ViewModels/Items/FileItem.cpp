/*
 * Presents one torrent file to the pages and the viewer from values cached in the item. Update
 * copies progress, priority and completion out of the file and announces what changed. The date
 * and the pictures load lazily: their getters return what is held now, start a load if needed, and
 * the finished load announces the property so that it is read again. Such a load needs the item to
 * be held by a shared_ptr already, because Self() supplies the reference that keeps it alive. Text
 * and launches obtain their path through GetFileAsync, which fails while there is no folder.
 */
#include "app/ViewModels/Items/FileItem.h"

#include <QDateTime>
#include <QLocale>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "app/ViewModels/Items/FileLauncher.h"
#include "app/ViewModels/ViewModelBase.h"
#include "app/ViewModels/rules/FileRules.h"
#include "app/ViewModels/rules/ItemRules.h"
#include "app/shell/common/OEMCodePages.h"
#include "engine/client/TorrentManager.h"
#include "engine/metainfo/TorrentPath.h"
#include "lib/utils/ui/UITools.h"
#include "app/ViewModels/Items/PoolWork.h"

namespace Rivulo::ViewModels {

namespace {

// The creation time (birth time where the file system keeps one, else the last change of its
// content), or none.
std::optional<QDateTime> CreationTime(const std::filesystem::path& path) {
    struct statx info {};
    // An empty path, as DiskPath gives without a folder, fails here too and yields no date.
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0) {
        return std::nullopt;
    }
    // The mask tells which fields were really filled; without the test a file system that keeps no
    // birth time would give a date in 1970.
    const auto& time = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_mtime;
    // Seconds and nanoseconds become milliseconds: 1700000000 s and 250000000 ns give
    // 1700000000250.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(time.tv_sec) * 1000 + time.tv_nsec / 1000000);
}

std::string LegacyDecode(std::string_view bytes) {
    const Rivulo::Common::OEMCodePages pages;
    const auto encoding = pages.GetEncodingForUILanguage();
    // The explicit length keeps NUL bytes inside the text, where a bare pointer would end at the
    // first one.
    const QByteArray raw(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // Without a page for the language the bytes are taken as Latin-1, which never fails.
    return (encoding ? encoding->GetString(raw) : QString::fromLatin1(raw)).toStdString();
}

}  // namespace

FileItem::FileItem(FilePtr file, std::weak_ptr<Zelvano::Client::TorrentManager> manager)
    : file_(std::move(file)), manager_(std::move(manager)) {
    // Reads file_ at once, so it must not be null. No shared_ptr holds the item yet, so nothing
    // called from here can start a load.
    Update();
}

FileItem::~FileItem() = default;

std::filesystem::path FileItem::DiskPath() const {
    const auto folder = file_->TargetFolder();
    if (!folder) {
        return {};
    }
    return Zelvano::TorrentPath::Resolve(*folder, file_->FullPath());
}

std::string FileItem::Name() const { return Rules::FileNameText(file_->Path()); }
std::string FileItem::DisplayType() const { return Rules::DisplayTypeText(file_->Path()); }
std::string FileItem::Size() const { return Orvel::UI::UITools::FormatBytes(file_->Length(), false).toStdString(); }
QString FileItem::Downloaded() const { return QString::fromStdString(Rules::PercentText(progress_)); }

QString FileItem::Priority() const {
    // The key depends on completion as well as priority, which is why SetCompleted announces
    // "Priority" too.
    const std::string key(Rules::PriorityTextKey(priority_, completed_));
    return key.empty() ? QString() : ViewModelBase::GetString(key.c_str());
}

FileItem::Pieces FileItem::ReadPieces(const Zelvano::Common::TorrentFile& file, const Zelvano::Client::TorrentManager* manager) {
    // Owns nothing without a manager. With one, the lock covers all the reads below, so the values
    // belong to the same moment; the caller must not hold it already, as a std::mutex cannot be
    // locked twice by one thread.
    std::unique_lock<std::mutex> lock;
    if (manager != nullptr) {
        lock = std::unique_lock(manager->Locker());
    }
    const auto& bits = file.BitField();
    Pieces pieces;
    // With 3 of 8 bits set this is 37.5, Any is true and Downloaded false; an empty bit field
    // gives 0 instead of a division by zero.
    pieces.Progress = bits.Length() > 0 ? static_cast<double>(bits.TrueCount()) / bits.Length() * 100.0 : 0.0;
    pieces.Downloaded = bits.AllTrue();
    pieces.Any = bits.TrueCount() > 0;
    pieces.Completed = file.Completed();
    return pieces;
}

FileItem::Pieces FileItem::ReadPieces() const {
    // Holds the manager for the whole read; if it is already gone, the read goes on without a
    // lock.
    const auto manager = manager_.lock();
    return ReadPieces(*file_, manager.get());
}

void FileItem::Update() {
    const Pieces pieces = ReadPieces();
    // The "Downloaded" text is made from progress_, so it changes along with it.
    if (SetProperty(progress_, pieces.Progress, "Progress")) {
        OnPropertyChanged("Downloaded");
    }
    SetProperty(priority_, file_->Priority(), "Priority");
    SetCompleted(pieces.Completed);
}

void FileItem::SetCompleted(bool completed) {
    if (completed == completed_) {
        return;
    }
    completed_ = completed;
    // The thumbnails of a complete file are made from the file itself: drop the generic ones.
    for (QImage& image : images_) {
        image = QImage();
    }
    for (const char* name : {"SmallImage", "NormalImage", "LargeImage", "CompletedOrStreamableOpacity", "IsStreamable",
                             "Priority", "Completed", "CanPlay"}) {
        OnPropertyChanged(name);
    }
}

void FileItem::SetPriority(Zelvano::Common::Priority priority) {
    // Only the file is written; priority_ keeps the old value until Update compares the two.
    file_->SetPriority(priority);
    OnPropertyChanged("Priority");
}

// ---- details

bool FileItem::ShouldLoadInfo() const { return file_->TargetFolder().has_value() && file_->Length() > 0 && ReadPieces().Any; }

void FileItem::LoadInfo() const {
    // The flags come first because ShouldLoadInfo takes the manager's lock, and this runs on every
    // read of the date.
    if (infoLoading_ || infoLoaded_ || !ShouldLoadInfo()) {
        return;
    }
    auto self = const_cast<FileItem*>(this)->Self();
    if (self == nullptr) {
        return;
    }
    // Set before the start: the load may finish inside the call and clear the flag, and setting it
    // afterwards would block later loads.
    infoLoading_ = true;
    Rivulo::Platform::FireAndForget(LoadInfoAsync(std::move(self)));
}

FileItem::Task<void> FileItem::LoadInfoAsync(std::shared_ptr<FileItem> self) {
    try {
        co_await self->LoadInfoImplAsync();
        self->infoLoaded_ = true;
    } catch (...) {
        // dropped: the next read of a detail tries again
    }
    // Reached after a failure as well, so detailsLoaded means the attempt is over; IsInfoLoaded
    // tells whether it succeeded.
    self->infoLoading_ = false;
    emit self->detailsLoaded();
}

FileItem::Task<void> FileItem::LoadInfoImplAsync() {
    // Taken here and copied into the pool work, which then touches no member of the item.
    const std::filesystem::path path = DiskPath();
    // Named tasks throughout: GCC 12 mishandles a class temporary in the operand of co_await.
    auto read = RunOnPool([path] { return CreationTime(path); });
    const auto created = co_await read;
    if (!created) {
        // Ends the load as failed, so infoLoaded_ stays false and a later read tries again.
        throw std::runtime_error("the file has no date");
    }
    SetItemDate(QLocale().toString(*created, QLocale::ShortFormat).toStdString());
}

std::string FileItem::ItemDate() const {
    LoadInfo();
    return date_;
}

// ---- thumbnails

QImage FileItem::SmallImage() const { return Image(Slot::Small); }
QImage FileItem::NormalImage() const { return Image(Slot::Normal); }
QImage FileItem::LargeImage() const { return Image(Slot::Large); }

QImage FileItem::Image(Slot slot) const {
    const auto index = static_cast<size_t>(slot);
    // Each size has its own flag, so repeated reads during a load do not start another one for the
    // same picture.
    if (images_[index].isNull() && !imageLoading_[index]) {
        if (auto self = const_cast<FileItem*>(this)->Self()) {
            imageLoading_[index] = true;
            Rivulo::Platform::FireAndForget(LoadImageAsync(std::move(self), slot));
        }
    }
    return images_[index];
}

FileItem::Task<void> FileItem::LoadImageAsync(std::shared_ptr<FileItem> self, Slot slot) {
    // Both tables are indexed by Slot, as are images_ and imageLoading_: a new slot needs an entry
    // in all four, in the order of the enum.
    static constexpr uint32_t kWidths[] = {32, 50, 172};
    static constexpr const char* kNames[] = {"SmallImage", "NormalImage", "LargeImage"};
    const auto index = static_cast<size_t>(slot);
    const uint32_t width = kWidths[index];
    QImage image;
    try {
        if (self->completed_) {
            auto load = Orvel::UI::UITools::GetStorageItemThumbnailAsync(QString::fromStdString(self->DiskPath().string()),
                                                                          Orvel::UI::ThumbnailMode::SingleItem, width);
            image = co_await load;
        } else {
            auto load = Orvel::UI::UITools::GetTempThumbnailImageAsync(QString::fromStdString(self->file_->FullPath()), width);
            image = co_await load;
        }
    } catch (...) {
        image = QImage();  // the next read tries again
    }
    self->imageLoading_[index] = false;
    // A null picture is not announced: the bindings would read it again and start the same load at
    // once.
    if (!image.isNull()) {
        self->images_[index] = std::move(image);
        self->OnPropertyChanged(kNames[index]);
        // The viewer reads the small and large pictures under names of their own, which need their
        // own notice.
        if (slot == Slot::Small) {
            self->OnPropertyChanged("Thumbnail");
        } else if (slot == Slot::Large) {
            self->OnPropertyChanged("LargeThumbnail");
        }
    }
}

// ---- contents and launches

FileItem::Task<std::filesystem::path> FileItem::GetFileAsync() {
    std::filesystem::path path = DiskPath();
    // Only the folder is checked; whether the file exists shows when it is used.
    if (path.empty()) {
        throw std::runtime_error("The torrent has no folder.");
    }
    co_return path;
}

FileItem::Task<void> FileItem::OpenWithAsync() {
    const std::filesystem::path path = co_await GetFileAsync();
    auto launch = FileLauncher::LaunchAsync(path, true);
    co_await launch;
}

FileItem::Task<bool> FileItem::IsAllowedAsync() { return Rivulo::Platform::FromResult(true); }

FileItem::Task<std::string> FileItem::ReadTextContentAsync(std::filesystem::path file, Rivulo::Platform::CancellationToken token) {
    auto read = RunOnPool([file, token] {
        token.ThrowIfCancellationRequested();
        const auto size = std::filesystem::file_size(file);
        // Tested before the buffer is allocated, and the limit itself is already too large:
        // 1048575 bytes are read, 1048576 are not.
        if (size >= static_cast<uintmax_t>(Rules::MaxTextBytes)) {
            return std::string(Rules::TooLargeText);
        }
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            throw std::runtime_error("The file cannot be read.");
        }
        std::string bytes(static_cast<size_t>(size), '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(size));
        // The file may have shrunk since its size was taken: if 60 of 100 bytes arrive, the other
        // 40 would remain as NULs.
        bytes.resize(static_cast<size_t>(in.gcount()));
        // Cancellation is noticed only here and at the start, not during the read.
        token.ThrowIfCancellationRequested();
        return Rules::DecodeTextContent(bytes, LegacyDecode);
    });
    co_return co_await read;
}

FileItem::Task<std::optional<std::string>> FileItem::GetTextContentAsync() {
    // Whatever the first successful read gave is kept, the too-large message included, so later
    // changes of the file do not show.
    if (textContent_) {
        return Rivulo::Platform::FromResult(textContent_);
    }
    auto self = Self();
    if (self == nullptr) {
        return Rivulo::Platform::FromResult(std::optional<std::string>());
    }
    return TextContentAsync(std::move(self));
}

FileItem::Task<std::optional<std::string>> FileItem::TextContentAsync(std::shared_ptr<FileItem> self) {
    self->SetRetrievingContent(true);
    const std::filesystem::path path = co_await self->GetFileAsync();
    self->retrievingContentCancellation_ = std::make_shared<Rivulo::Platform::CancellationTokenSource>();
    auto read = ReadTextContentAsync(path, self->retrievingContentCancellation_->Token());
    std::string text = co_await read;
    // Stored before the flag falls, so a listener to that change already gets the text from the
    // cache.
    self->textContent_ = text;
    self->SetRetrievingContent(false);
    co_return text;
}

// Leaves retrievingContent_ alone: the event and the property are separate signals.
void FileItem::OnRetrievingContentChanged(bool value) { RetrievingContentChanged.Raise(*this, RetrievingContentChangedEventArgs{value}); }

}  // namespace Rivulo::ViewModels
