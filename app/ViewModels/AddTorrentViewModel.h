#pragma once

// The add-torrent page's model. It loads what the page was opened for (a `.torrent` file, a list of
// them shown one after another, or a magnet link that is added at once and followed until its
// metadata arrives), shows the name, comment, size, date and files, keeps which files are ticked,
// filters and orders the file list (and its folder tree), chooses the target folder, and finally hands the torrent to the
// torrent list.
//
// The ticks are kept per torrent file, not per shown item: a filter hides items without unticking
// them, a refilter (which makes new items) keeps them, and the addition sets DoNotDownload on
// every file of the torrent that is not ticked, shown or not. `.torrent` files are read and parsed
// on the pool (over 64 MiB is refused unread). For a magnet link, a name typed and a folder chosen
// on the page are counted but not applied: the list entry exists already and the model moves it
// into its own folder when the metadata arrives.
//
// UI thread. The engine's state change of a magnet link arrives on the engine's threads and is
// posted here; the page leaving (OnNavigatedFrom) ends the subscription.

#include <QList>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "app/Model/TorrentData.h"
#include "app/ViewModels/AdsViewModel.h"
#include "app/ViewModels/Items/FileItem.h"
#include "app/ViewModels/Items/HierarchyConverter.h"
#include "app/ViewModels/ViewModelBase.h"
#include "lib/utils/bindable/RelayCommand.h"

namespace Zelvano::Common {
class Torrent;
}
namespace Zelvano::Client {
class TorrentManager;
}

namespace Rivulo::ViewModels {

class AddTorrentViewModel : public ViewModelBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QList<QObject*> files READ FilesForQml NOTIFY filesChanged)
    Q_PROPERTY(QVariant hierarchy READ HierarchyValue NOTIFY hierarchyChanged)
    Q_PROPERTY(QString displayName READ DisplayName WRITE SetDisplayName NOTIFY displayNameChanged)
    Q_PROPERTY(bool isTorrentNameEditMode READ IsTorrentNameEditMode WRITE SetIsTorrentNameEditMode NOTIFY isTorrentNameEditModeChanged)
    Q_PROPERTY(QString folderPath READ FolderPath NOTIFY folderPathChanged)
    Q_PROPERTY(QString description READ Description NOTIFY descriptionChanged)
    Q_PROPERTY(QString size READ Size NOTIFY sizeChanged)
    Q_PROPERTY(QString date READ Date NOTIFY dateChanged)
    Q_PROPERTY(QString countInfo READ CountInfo NOTIFY countInfoChanged)
    Q_PROPERTY(bool startAutomaticaly MEMBER StartAutomaticaly)
    Q_PROPERTY(bool skipPage MEMBER SkipPage)
    Q_PROPERTY(bool canStart READ CanStart NOTIFY canStartChanged)
    Q_PROPERTY(bool isBusy READ IsBusy NOTIFY isBusyChanged)
    Q_PROPERTY(bool isSelectVisible READ IsSelectVisible NOTIFY isSelectVisibleChanged)
    Q_PROPERTY(bool isMultipleFileAddition READ IsMultipleFileAddition NOTIFY isMultipleFileAdditionChanged)
    Q_PROPERTY(QString selectedItemsText READ SelectedItemsText NOTIFY selectedItemsTextChanged)
    Q_PROPERTY(int filesSelectedViewType READ FilesSelectedViewType WRITE SetFilesSelectedViewType NOTIFY filesSelectedViewTypeChanged)
    Q_PROPERTY(Orvel::UI::RelayCommand* changeFolderCommand READ ChangeFolderCommand CONSTANT)
    Q_PROPERTY(Orvel::UI::RelayCommand* startCommand READ StartCommand CONSTANT)
    Q_PROPERTY(Orvel::UI::RelayCommand* startAllCommand READ StartAllCommand CONSTANT)
    Q_PROPERTY(Orvel::UI::RelayCommand* skipCommand READ SkipCommand CONSTANT)
    Q_PROPERTY(Orvel::UI::RelayCommand* setViewCommand READ SetViewCommand CONSTANT)
    Q_PROPERTY(Rivulo::ViewModels::AdsViewModel* adsModel READ AdsModel CONSTANT)

public:
    using FilePtr = std::shared_ptr<FileItem>;
    using FileList = std::shared_ptr<const std::vector<FilePtr>>;
    using TorrentFile = Zelvano::Common::TorrentFile;
    explicit AddTorrentViewModel(QObject* parent = nullptr, std::shared_ptr<const ViewModelServices> services = nullptr);
    ~AddTorrentViewModel() override;

    bool StartAutomaticaly = true;
    bool SkipPage = false;

    const std::vector<FilePtr>* Files() const { return files_.get(); }
    QList<QObject*> FilesForQml() const;
    const HierarchyConverter::CollectionPtr& Hierarchy() const { return hierarchy_; }
    QVariant HierarchyValue() const { return QVariant::fromValue(hierarchy_); }
    QString DisplayName() const { return displayName_; }
    void SetDisplayName(const QString& value) { SetProperty(displayName_, value, "DisplayName"); }
    bool IsTorrentNameEditMode() const { return isTorrentNameEditMode_; }
    void SetIsTorrentNameEditMode(bool value) { SetProperty(isTorrentNameEditMode_, value, "IsTorrentNameEditMode"); }
    QString FolderPath() const;
    const std::optional<std::filesystem::path>& TargetFolder() const { return targetFolder_; }
    QString Description() const { return description_; }
    QString Size() const { return size_; }
    QString Date() const { return date_; }
    // The creation date as the page shows it; none for a torrent without one (the epoch).
    static QString CreationDateText(std::chrono::time_point<std::chrono::system_clock, std::chrono::milliseconds> created);
    QString CountInfo() const { return countInfo_; }
    bool CanStart() const { return canStart_; }
    void SetCanStart(bool value);
    bool IsBusy() const { return isBusy_ > 0; }
    void SetIsBusy(bool value);
    bool IsSelectVisible() const { return files_ && !files_->empty(); }
    bool IsMultipleFileAddition() const { return !filesToAdd_.empty(); }
    QString SelectedItemsText() const;
    int FilesSelectedViewType() const;
    void SetFilesSelectedViewType(int mode);
    const std::shared_ptr<Model::TorrentData>& Data() const { return data_; }
    size_t QueuedFiles() const { return filesToAdd_.size(); }

    // ---- Ticks ----------------------------------------------------------------------------------
    // The page's selection of the shown items: the ticks of the shown files become exactly these;
    // files the filter hides keep theirs.
    void SetSelectedItems(const std::vector<FileItem*>& items);
    Q_INVOKABLE void setSelectedItems(const QList<QObject*>& items);
    Q_INVOKABLE void setSelected(QObject* item, bool selected);
    Q_INVOKABLE bool isSelected(QObject* item) const;
    // Ticks every shown file (the page does it when the metadata is there).
    Q_INVOKABLE void selectAll();
    size_t SelectedCount() const { return selected_.size(); }
    bool IsFileSelected(const TorrentFile* file) const { return selected_.count(file) != 0; }
    // Size and count texts of the ticked files; the page calls it after every tick.
    Q_INVOKABLE void calcSize() { CalcSize(); }
    void CalcSize();

    Q_INVOKABLE void filterView(const QString& text) { FilterView(text); }
    void FilterView(const QString& text);

    Orvel::UI::RelayCommand* ChangeFolderCommand();
    Orvel::UI::RelayCommand* StartCommand();
    Orvel::UI::RelayCommand* StartAllCommand();
    Orvel::UI::RelayCommand* SkipCommand();
    Orvel::UI::RelayCommand* SetViewCommand();
    AdsViewModel* AdsModel() const { return ads_; }

    void OnNavigatedTo(const QVariant& data, bool back) override;
    void OnNavigatedFrom() override;

    // The page's actions; each reports its own failures. The tasks are returned for tests.
    Q_INVOKABLE void startTorrent() { static_cast<void>(StartTorrent()); }
    Platform::Task<void> StartTorrent();
    Platform::Task<void> StartAllTorrents();
    void SkipTorrent();
    void ChangeFolder();
    Platform::Task<void> ChangeFolderAsync();
    Platform::Task<void> OnBack();
    void SetView(const QVariant& parameter);

    // The loading of the shown torrent (file or magnet) and the default folder; for tests.
    const std::optional<Platform::Task<void>>& LoadTask() const { return loadTask_; }
    const std::optional<Platform::Task<void>>& FolderTask() const { return folderTask_; }

signals:
    void filesChanged();
    void hierarchyChanged();
    void displayNameChanged();
    void isTorrentNameEditModeChanged();
    void folderPathChanged();
    void descriptionChanged();
    void sizeChanged();
    void dateChanged();
    void countInfoChanged();
    void canStartChanged();
    void isBusyChanged();
    void isSelectVisibleChanged();
    void isMultipleFileAdditionChanged();
    void selectedItemsTextChanged();
    void filesSelectedViewTypeChanged();
    void MetadataLoaded();
    void FilesViewModeChanged();

private:
    Platform::Task<void> AddTorrent(std::filesystem::path file);
    Platform::Task<void> OpenMagnet(QUrl uri);
    void UpdateData(const std::shared_ptr<const Zelvano::Common::Torrent>& torrent);
    void FillFiles(const std::shared_ptr<const Zelvano::Common::Torrent>& torrent);
    void SetFiles(FileList files, HierarchyConverter::CollectionPtr tree);
    void OnTorrentStateChanged();
    Platform::Task<void> StartTorrentAsync();
    Platform::Task<void> StartAllTorrentsAsync();
    void AddNextTorrent();
    void RefreshQueueCommands();
    Platform::Task<void> SetDefaultTargetFolder();
    void SetTargetFolder(const std::optional<std::filesystem::path>& folder);
    void GoToList();
    // The torrent shown: the loaded file's, else the magnet entry's once its metadata is there.
    std::shared_ptr<const Zelvano::Common::Torrent> ShownTorrent() const;
    void SetSizeText(const QString& value) { SetProperty(size_, value, "Size"); }
    void UnsubscribeState();

    FileList files_;  // none before the metadata
    HierarchyConverter::CollectionPtr hierarchy_ = HierarchyConverter::ConvertToHierarchy(nullptr);
    QString displayName_;
    bool isTorrentNameEditMode_ = false;
    std::optional<std::filesystem::path> targetFolder_;
    QString description_;
    QString size_;
    QString date_;
    QString countInfo_;
    bool canStart_ = true;
    int isBusy_ = 0;
    std::unordered_set<const TorrentFile*> selected_;
    std::optional<std::filesystem::path> torrentFile_;
    std::shared_ptr<Zelvano::Common::Torrent> torrent_;
    std::shared_ptr<Model::TorrentData> data_;
    std::weak_ptr<Zelvano::Client::TorrentManager> stateManager_;  // the magnet entry's, while followed
    uint64_t stateToken_ = 0;
    std::vector<std::filesystem::path> filesToAdd_;
    AdsViewModel* ads_ = nullptr;
    QString selectedFilesSize_;
    QString countInfoText_;
    QString viewFilter_;
    uint64_t loadGeneration_ = 0;  // a newer load makes an older one's result stale
    std::optional<Platform::Task<void>> loadTask_;
    std::optional<Platform::Task<void>> folderTask_;
    Orvel::UI::RelayCommand* changeFolderCommand_ = nullptr;
    Orvel::UI::RelayCommand* startCommand_ = nullptr;
    Orvel::UI::RelayCommand* startAllCommand_ = nullptr;
    Orvel::UI::RelayCommand* skipCommand_ = nullptr;
    Orvel::UI::RelayCommand* setViewCommand_ = nullptr;
};

}  // namespace Rivulo::ViewModels
