#pragma once

// One file of a torrent as the pages list it and as the viewer receives it (the viewer's IItem):
// name, type, size, progress, priority text, completion, thumbnails and a detail load (the file's
// creation date; the kinds add theirs), the text content and the launch of the file. The file on
// disk is TorrentPath::Resolve(TargetFolder, FullPath). The kinds (FileItemKinds.h) are picked by
// MakeFileItem from the extension; audio and video derive from StreamableFileItem.
//
// Threads: UI thread. Work on the file (details, text, thumbnails) runs on the pool and resumes on
// the UI thread; the item keeps itself alive for it through its shared_ptr (items are always held
// by one, deleter deleteLater; one made on a pool thread is moved to the UI thread there). The bit
// fields are read under the torrent manager's lock. OnRetrievingContentChanged alone is called from
// any thread: it raises RetrievingContentChanged there, and listeners move to their thread.
//
// Failures: detail and thumbnail loads drop theirs (the next read tries again); GetTextContentAsync
// and the launches fail with the file's error.

#include <QImage>
#include <QString>
#include <QThread>
#include <QtQml/qqmlregistration.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/metainfo/TorrentFile.h"
#include "lib/utils/Event.h"
#include "lib/utils/bindable/BindableBase.h"
#include "platform/core/Cancellation.h"
#include "viewer/helper/ItemContract.h"

namespace Zelvano::Client {
class TorrentManager;
}
namespace Rivulo::Model {
class TorrentData;
}

namespace Rivulo::ViewModels {

namespace Contract = Orvel::UI::Controls::ViewerControl;

struct RetrievingContentChangedEventArgs {
    bool Retrieving = false;
};

class FileItem : public Orvel::UI::BindableBase,
                 public virtual Contract::IItem,
                 public std::enable_shared_from_this<FileItem> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the torrent details")
    Q_PROPERTY(QString name READ NameText NOTIFY nameChanged)
    Q_PROPERTY(QString path READ PathText CONSTANT)
    Q_PROPERTY(QString displayType READ DisplayTypeText NOTIFY displayTypeChanged)
    Q_PROPERTY(QString size READ SizeText NOTIFY sizeChanged)
    Q_PROPERTY(QString itemDate READ ItemDateText NOTIFY itemDateChanged)
    Q_PROPERTY(double progress READ Progress NOTIFY progressChanged)
    Q_PROPERTY(QString downloaded READ Downloaded NOTIFY downloadedChanged)
    Q_PROPERTY(QString priority READ Priority NOTIFY priorityChanged)
    Q_PROPERTY(bool completed READ Completed NOTIFY completedChanged)
    Q_PROPERTY(double completedOrStreamableOpacity READ CompletedOrStreamableOpacity NOTIFY completedOrStreamableOpacityChanged)
    Q_PROPERTY(bool isStreamable READ IsStreamable NOTIFY isStreamableChanged)
    Q_PROPERTY(bool canPlay READ CanPlay NOTIFY canPlayChanged)
    Q_PROPERTY(bool retrievingContent READ RetrievingContent NOTIFY retrievingContentChanged)

public:
    using FilePtr = std::shared_ptr<Zelvano::Common::TorrentFile>;
    using RetrievingEvent = Orvel::Utils::Event<FileItem, RetrievingContentChangedEventArgs>;
    template <typename T = void>
    using Task = Rivulo::Platform::Task<T>;

    // A manager-less item (a torrent not added yet) reads its bit fields without a lock.
    explicit FileItem(FilePtr file, std::weak_ptr<Zelvano::Client::TorrentManager> manager = {});
    ~FileItem() override;

    const FilePtr& File() const { return file_; }
    // The file on disk; empty while the torrent has no folder.
    std::filesystem::path DiskPath() const;

    QString NameText() const { return QString::fromStdString(Name()); }
    QString PathText() const { return QString::fromStdString(Path()); }
    QString DisplayTypeText() const { return QString::fromStdString(DisplayType()); }
    QString SizeText() const { return QString::fromStdString(Size()); }
    QString ItemDateText() const { return QString::fromStdString(ItemDate()); }
    double Progress() const { return progress_; }
    QString Downloaded() const;
    Zelvano::Common::Priority PriorityValue() const { return priority_; }
    QString Priority() const;
    bool Completed() const { return completed_; }
    virtual double CompletedOrStreamableOpacity() const { return completed_ ? 1.0 : 0.6; }
    virtual bool IsStreamable() const { return false; }
    virtual bool CanPlay() const { return false; }

    // Reads the file again: progress, priority, completion (a change reloads the thumbnails).
    void Update();
    // Stores the priority in the file and announces "Priority" (the caller updates afterwards).
    void SetPriority(Zelvano::Common::Priority priority);
    // Announces "Priority" after the file's priority was written elsewhere.
    void RaisePriority() { OnPropertyChanged("Priority"); }

    // The file's progress and completion, read under the manager's lock when there is one.
    struct Pieces {
        double Progress = 0;
        bool Completed = false;
        bool Downloaded = false;  // every piece present (stored or not)
        bool Any = false;         // some piece present
    };
    static Pieces ReadPieces(const Zelvano::Common::TorrentFile& file, const Zelvano::Client::TorrentManager* manager);
    Pieces ReadPieces() const;

    // ---- IItem
    Task<void> OpenWithAsync() override;
    Task<std::filesystem::path> GetFileAsync() override;
    // The text, cached; "File is too large." from 1 MiB on.
    Task<std::optional<std::string>> GetTextContentAsync() override;
    std::string Path() const override { return std::string(file_->Path()); }
    // Starts the detail load; empty until it has run.
    std::string ItemDate() const override;
    Task<bool> IsAllowedAsync() override;
    void RefreshLabels() override {}
    void UpdateThumbnailAsync() override {}
    std::string Name() const override;
    std::string DisplayType() const override;
    bool RetrievingContent() const override { return retrievingContent_; }
    void SetRetrievingContent(bool value) override { SetProperty(retrievingContent_, value, "RetrievingContent"); }
    std::string Size() const override;
    // Start their load when none is held (32 and 172 pixels wide); a null picture until then.
    QImage Thumbnail() const override { return SmallImage(); }
    QImage LargeThumbnail() const override { return LargeImage(); }
    QImage SmallImage() const;
    QImage NormalImage() const;
    QImage LargeImage() const;

    // Reads the file as text on the pool: 1 MiB or more gives "File is too large."; UTF-8, else the
    // OEM code page of the interface language without NULs.
    static Task<std::string> ReadTextContentAsync(std::filesystem::path file, Rivulo::Platform::CancellationToken token = {});

    // The detail load runs once it succeeded, one at a time, and only for a file with a folder,
    // a present piece and a length.
    bool ShouldLoadInfo() const;
    void LoadInfo() const;
    bool IsInfoLoaded() const { return infoLoaded_; }

    // Raised on the thread of the call (the stream's reads run on the player's threads).
    void OnRetrievingContentChanged(bool value);
    RetrievingEvent RetrievingContentChanged;

signals:
    void nameChanged();
    void displayTypeChanged();
    void sizeChanged();
    void itemDateChanged();
    void progressChanged();
    void downloadedChanged();
    void priorityChanged();
    void completedChanged();
    void completedOrStreamableOpacityChanged();
    void isStreamableChanged();
    void canPlayChanged();
    void retrievingContentChanged();
    void detailsLoaded();

protected:
    // The details of the kind, read on the pool (the file may be incomplete); the base reads the
    // creation date. Runs on the UI thread up to its first await.
    virtual Task<void> LoadInfoImplAsync();
    void SetItemDate(std::string date) { SetProperty(date_, std::move(date), "ItemDate"); }
    // The item, kept alive while work on it runs (none when no shared_ptr holds it).
    std::shared_ptr<FileItem> Self() { return weak_from_this().lock(); }

private:
    enum class Slot { Small, Normal, Large };
    static Task<void> LoadInfoAsync(std::shared_ptr<FileItem> self);
    static Task<void> LoadImageAsync(std::shared_ptr<FileItem> self, Slot slot);
    static Task<std::optional<std::string>> TextContentAsync(std::shared_ptr<FileItem> self);
    QImage Image(Slot slot) const;
    void SetCompleted(bool completed);

    FilePtr file_;
    std::weak_ptr<Zelvano::Client::TorrentManager> manager_;
    double progress_ = 0;
    Zelvano::Common::Priority priority_ = Zelvano::Common::Priority::Normal;
    bool completed_ = false;
    bool retrievingContent_ = false;
    mutable bool infoLoaded_ = false;
    mutable bool infoLoading_ = false;
    mutable bool imageLoading_[3] = {false, false, false};
    QImage images_[3];
    std::string date_;
    std::optional<std::string> textContent_;
    std::shared_ptr<Rivulo::Platform::CancellationTokenSource> retrievingContentCancellation_;
};

// The item of the file's kind (picture, video, audio, document, else a plain file), made on any
// thread and moved to `ui`; held with deleteLater. Audio and video items stream through `data`.
std::shared_ptr<FileItem> MakeFileItem(FileItem::FilePtr file, const std::shared_ptr<Model::TorrentData>& data, QThread* ui);

}  // namespace Rivulo::ViewModels
