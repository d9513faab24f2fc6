#pragma once

// The torrent details page: the figures of one torrent (name, state, sizes, progress, speeds,
// seeds and peers, ratio, times, comment, info hash, folder), refreshed from the model's
// EngineUpdated while the page is shown; its connected peers (one row per peer, kept by the
// model's connect and disconnect events); its piece map, rebuilt on the pool when pieces are
// hashed; its files as a list and a folder tree (built together on the pool, set together), with
// their priorities (streaming switches the piece picker), the page's selection and the file
// commands (viewer, launches, folder windows); and around them the panels, a side list of the
// torrents through the main list's filters, the folder change, the clipboard and the share
// request. The figures are TorrentInfoViewModel.cpp, the piece map TorrentInfoPieceMap.cpp, the
// peers TorrentInfoPeers.cpp, the files TorrentInfoFiles.cpp, the selection and file commands
// TorrentInfoCommands.cpp, the rest TorrentInfoPanels.cpp.
//
// Threads: UI thread, but for the model's events, which arrive on other threads and post. Map
// builds coalesce: one runs at a time, and the hashes that arrive meanwhile cost one more pass.
// Every event, build and post carries the number of the torrent shown when it began (`shown_`)
// and is dropped when another torrent has been shown since (a removed handler can still run once).

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/Model/TorrentData.h"
#include "app/ViewModels/AdsViewModel.h"
#include "app/ViewModels/Data/Bitfield.h"
#include "app/ViewModels/FiltersViewModel.h"
#include "app/ViewModels/Items/FileItem.h"
#include "app/ViewModels/Items/HierarchyConverter.h"
#include "app/ViewModels/Items/NavigationData.h"
#include "app/ViewModels/Items/PeerItem.h"
#include "app/ViewModels/Items/TorrentItem.h"
#include "lib/utils/bindable/RelayCommand.h"
#include "platform/appmodel/DataTransfer.h"
#include "app/ViewModels/ViewModelBase.h"
#include "app/ViewModels/rules/PieceMapRules.h"

namespace Rivulo::ViewModels {

class TorrentInfoViewModel : public ViewModelBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ Name NOTIFY nameChanged)
    Q_PROPERTY(double progressValue READ ProgressValue NOTIFY progressValueChanged)
    Q_PROPERTY(QString downloaded READ Downloaded NOTIFY downloadedChanged)
    Q_PROPERTY(QString downloadedBytes READ DownloadedBytes NOTIFY downloadedBytesChanged)
    Q_PROPERTY(QString uploadedBytes READ UploadedBytes NOTIFY uploadedBytesChanged)
    Q_PROPERTY(int downloadingSpeedValue READ DownloadingSpeedValue NOTIFY downloadingSpeedValueChanged)
    Q_PROPERTY(QString downloadingSpeed READ DownloadingSpeed NOTIFY downloadingSpeedChanged)
    Q_PROPERTY(int uploadingSpeedValue READ UploadingSpeedValue NOTIFY uploadingSpeedValueChanged)
    Q_PROPERTY(QString uploadingSpeed READ UploadingSpeed NOTIFY uploadingSpeedChanged)
    Q_PROPERTY(QString seeds READ Seeds NOTIFY seedsChanged)
    Q_PROPERTY(QString leeches READ Leeches NOTIFY leechesChanged)
    Q_PROPERTY(QString status READ Status NOTIFY statusChanged)
    Q_PROPERTY(QString timeEstimation READ TimeEstimation NOTIFY timeEstimationChanged)
    Q_PROPERTY(QString elapsedTime READ ElapsedTime NOTIFY elapsedTimeChanged)
    Q_PROPERTY(QString downloadRate READ DownloadRate NOTIFY downloadRateChanged)
    Q_PROPERTY(QString comment READ Comment NOTIFY commentChanged)
    Q_PROPERTY(bool hasComment READ HasComment NOTIFY hasCommentChanged)
    Q_PROPERTY(QString hash READ Hash NOTIFY hashChanged)
    Q_PROPERTY(QString destination READ Destination NOTIFY destinationChanged)
    Q_PROPERTY(bool canStart READ CanStart NOTIFY canStartChanged)
    Q_PROPERTY(bool canPause READ CanPause NOTIFY canPauseChanged)
    Q_PROPERTY(bool canStop READ CanStop NOTIFY canStopChanged)
    Q_PROPERTY(bool isPauseStartEnabled READ IsPauseStartEnabled NOTIFY isPauseStartEnabledChanged)
    Q_PROPERTY(QVariantList bitfield READ BitfieldChunks NOTIFY bitfieldChanged)
    Q_PROPERTY(QList<QObject*> peers READ PeerObjects NOTIFY peersChanged)
    Q_PROPERTY(QList<QObject*> files READ FileObjects NOTIFY filesChanged)
    Q_PROPERTY(QVariant hierarchy READ HierarchyValue NOTIFY hierarchyChanged)
    Q_PROPERTY(QString filesViewFilter READ FilesViewFilter NOTIFY filesViewFilterChanged)
    // Selection and the file commands' availability (TorrentInfoCommands.cpp).
    Q_PROPERTY(bool isSelectionOn READ IsSelectionOn WRITE SetIsSelectionOn NOTIFY isSelectionOnChanged)
    Q_PROPERTY(QList<QObject*> selectedItems READ SelectedItemObjects NOTIFY selectedItemsChanged)
    Q_PROPERTY(QString selectedItemsText READ SelectedItemsText NOTIFY selectedItemsTextChanged)
    Q_PROPERTY(QString size READ Size NOTIFY sizeChanged)
    Q_PROPERTY(QString selectedSizeCompact READ SelectedSizeCompact NOTIFY selectedSizeCompactChanged)
    Q_PROPERTY(bool isClearSelectionVisible READ IsClearSelectionVisible NOTIFY isClearSelectionVisibleChanged)
    Q_PROPERTY(bool isOpenFolderAvailable READ IsOpenFolderAvailable NOTIFY isOpenFolderAvailableChanged)
    Q_PROPERTY(bool isSelectAllVisible READ IsSelectAllVisible NOTIFY isSelectAllVisibleChanged)
    Q_PROPERTY(bool isCopyAvailable READ IsCopyAvailable NOTIFY isCopyAvailableChanged)
    Q_PROPERTY(bool isPriorityAvailable READ IsPriorityAvailable NOTIFY isPriorityAvailableChanged)
    Q_PROPERTY(bool isOpenWithAvailable READ IsOpenWithAvailable NOTIFY isOpenWithAvailableChanged)
    Q_PROPERTY(bool isViewAvailable READ IsViewAvailable NOTIFY isViewAvailableChanged)
    Q_PROPERTY(bool isStreamingPriorityAvaliable READ IsStreamingPriorityAvaliable NOTIFY isStreamingPriorityAvaliableChanged)
    Q_PROPERTY(int filesSelectedViewType READ FilesSelectedViewType WRITE SetFilesSelectedViewType NOTIFY filesViewModeChanged)
    Q_PROPERTY(int peersSelectedViewType READ PeersSelectedViewType WRITE SetPeersSelectedViewType NOTIFY peersViewModeChanged)
    // Panels, the side list and the folder (TorrentInfoPanels.cpp).
    Q_PROPERTY(bool isFilesVisible READ IsFilesVisible WRITE SetIsFilesVisible NOTIFY isFilesVisibleChanged)
    Q_PROPERTY(bool isPeersVisible READ IsPeersVisible WRITE SetIsPeersVisible NOTIFY isPeersVisibleChanged)
    Q_PROPERTY(QList<QObject*> itemViews READ ItemViewObjects CONSTANT)
    Q_PROPERTY(int selectedItemsView READ SelectedItemsView WRITE SetSelectedItemsView NOTIFY selectedItemsViewChanged)
    Q_PROPERTY(QList<QObject*> torrents READ TorrentObjects NOTIFY torrentsChanged)
    Q_PROPERTY(Rivulo::ViewModels::FiltersViewModel* filtersViewModel READ Filters CONSTANT)
    Q_PROPERTY(Rivulo::ViewModels::AdsViewModel* adsModel READ AdsModel CONSTANT)
    Q_PROPERTY(bool isFolderChangingInProgress READ IsFolderChangingInProgress NOTIFY isFolderChangingInProgressChanged)
    Q_PROPERTY(Orvel::UI::RelayCommand* changeFolderCommand READ ChangeFolderCommand CONSTANT)

public:
    using Map = std::shared_ptr<const Views::Controls::Data::Bitfield>;
    using PeerPtr = std::shared_ptr<PeerItem>;

    explicit TorrentInfoViewModel(QObject* parent = nullptr, std::shared_ptr<const ViewModelServices> services = nullptr);
    ~TorrentInfoViewModel() override;

    // ---- Figures -------------------------------------------------------------------------------
    const std::shared_ptr<Model::TorrentData>& TorrentData() const { return torrentData_; }
    bool IsSameTorrent(const std::shared_ptr<Model::TorrentData>& data) const { return data == torrentData_; }
    QString Name() const { return name_; }
    double ProgressValue() const { return progress_; }
    QString Downloaded() const;
    qint64 DownloadedBytesValue() const { return downloadedBytes_; }
    QString DownloadedBytes() const;
    qint64 UploadedBytesValue() const { return uploadedBytes_; }
    QString UploadedBytes() const;
    int DownloadingSpeedValue() const { return downloadingSpeed_; }
    QString DownloadingSpeed() const;
    int UploadingSpeedValue() const { return uploadingSpeed_; }
    QString UploadingSpeed() const;
    int SeedsValue() const { return seeds_; }
    QString Seeds() const { return QString::number(seeds_); }
    int LeechesValue() const { return leeches_; }
    QString Leeches() const { return QString::number(leeches_); }
    Zelvano::Common::TorrentState StatusValue() const { return status_; }
    QString Status() const;
    QString TimeEstimation() const;
    QString ElapsedTime() const;
    QString DownloadRate() const;
    QString Comment() const;
    bool HasComment() const { return !Comment().isEmpty(); }
    QString Hash() const;
    QString Destination() const { return destination_; }
    bool CanStart() const;
    bool CanPause() const;
    bool CanStop() const;
    bool IsPauseStartEnabled() const { return CanPause() || CanStart(); }

    void OnNavigatedTo(const QVariant& data, bool back) override;
    void OnNavigatedFrom() override;
    // Shows the torrent (none shows nothing); the same torrent again only refreshes.
    void SetTorrentToView(const std::shared_ptr<Model::TorrentData>& data);
    Q_INVOKABLE void update() { Update(); }
    void Update();
    Q_INVOKABLE void pauseStart();

    // ---- Piece map (TorrentInfoPieceMap.cpp) ---------------------------------------------------
    const Map& BitfieldValue() const { return bitfield_; }
    QVariantList BitfieldChunks() const;
    // Marks the map stale and starts a build on the pool unless one runs. Any thread.
    void RequestPieceMap();
    // Passes of map builds so far (each scans the bits once).
    uint64_t PieceMapPasses() const { return mapState_->passes.load(); }
    bool IsPieceMapBuilding() const { return mapState_->build.Running(); }

    // ---- Files (TorrentInfoFiles.cpp) ---------------------------------------------------------
    using FilePtr = std::shared_ptr<FileItem>;
    using FileList = std::shared_ptr<const std::vector<FilePtr>>;
    // None while a magnet's metadata is fetched and after a switch or filter until the next
    // refresh has built the list (on the pool, in natural order of the paths).
    const FileList& Files() const { return files_; }
    QList<QObject*> FileObjects() const;
    // The files as a folder tree, set together with Files (built with it on the pool); an empty
    // tree while Files is none.
    const HierarchyConverter::CollectionPtr& Hierarchy() const { return hierarchy_; }
    QVariant HierarchyValue() const;
    QString FilesViewFilter() const { return filesViewFilter_; }
    bool IsAcceptedByFileFilter(const Zelvano::Common::TorrentFile& file) const;
    Q_INVOKABLE void filterView(const QString& text) { FilterView(text); }
    void FilterView(const QString& text);
    // Gives the items the priority (streaming switches the torrent's piece picker) without saving.
    void SetPriorityImpl(const std::vector<FilePtr>& items, Zelvano::Common::Priority priority);
    // The same, then the torrent list is saved.
    void SetPriority(const std::vector<FilePtr>& items, Zelvano::Common::Priority priority);
    bool IsFilesBuilding() const { return waitingForFiles_; }
    // The items of the files in natural order of their paths, and their tree: what the pool builds
    // for Files and Hierarchy. Any thread; the items are moved to `ui`.
    static std::pair<FileList, HierarchyConverter::CollectionPtr> BuildFileList(
        const std::vector<std::shared_ptr<Zelvano::Common::TorrentFile>>& files, const std::shared_ptr<Model::TorrentData>& data,
        QThread* ui, const UiLink& link);

    // ---- Selection and file commands (TorrentInfoCommands.cpp) ----------------------------------
    bool IsSelectionOn() const { return isSelectionOn_; }
    void SetIsSelectionOn(bool value);
    const std::vector<FilePtr>& SelectedItems() const { return selectedItems_; }
    QList<QObject*> SelectedItemObjects() const;
    // The page's selection (file items or tree nodes; other values are left out).
    void SetSelectedItems(std::vector<FilePtr> items);
    Q_INVOKABLE void setSelectedItems(const QVariantList& items);
    QString SelectedItemsText() const;
    QString Size() const { return size_; }
    QString SelectedSizeCompact() const { return selectedSizeCompact_; }
    bool IsClearSelectionVisible() const { return !selectedItems_.empty() && isFilesVisible_; }
    bool IsOpenFolderAvailable() const { return !selectedItems_.empty() && isFilesVisible_; }
    bool IsSelectAllVisible() const { return isSelectionOn_ && isFilesVisible_; }
    bool IsCopyAvailable() const;
    bool IsPriorityAvailable() const;
    bool IsOpenWithAvailable() const;
    bool IsViewAvailable() const;
    bool IsStreamingPriorityAvaliable() const;
    int FilesSelectedViewType() const;
    // Values above 3 are ignored; else stored, and filesViewModeChanged.
    void SetFilesSelectedViewType(int mode);
    Q_INVOKABLE void setFilesView(int mode) { SetFilesSelectedViewType(mode); }
    int PeersSelectedViewType() const;
    // Values above 1 are ignored; else stored, and peersViewModeChanged.
    void SetPeersSelectedViewType(int mode);
    Q_INVOKABLE void setPeersView(int mode) { SetPeersSelectedViewType(mode); }
    void UpdateButtons();
    void UpdateSize();

    // The item alone, or the selection for none; the files under a folder node (its selection
    // when it has no children).
    std::vector<FilePtr> GetFileItemsForCommand(const FilePtr& item) const;
    std::vector<FilePtr> GetFileItemsForCommand(const HierarchyConverter::NodePtr& node) const;
    // SetPriorityImpl over those files, without saving.
    void SetPriorityOfItem(const FilePtr& item, Zelvano::Common::Priority priority);
    void SetPriorityOfNode(const HierarchyConverter::NodePtr& node, Zelvano::Common::Priority priority);
    void SetPriorityForSelectedItems(Zelvano::Common::Priority priority) { SetPriority(selectedItems_, priority); }
    // The name of a priority (case-sensitive) or its number sets the selection's priority; other
    // texts do nothing. False when nothing was done.
    bool SetPriorityCommand(const QString& text);
    Q_INVOKABLE bool setPriorityCommand(const QString& text) { return SetPriorityCommand(text); }

    bool IsViewFilePossible(const Zelvano::Common::TorrentFile& file) const;
    // Navigates the viewer to the item with the viewable files of its kind (none: nothing).
    Platform::Task<void> ViewFileAsync(FilePtr item);
    void ViewFile(const FilePtr& item);
    Q_INVOKABLE void viewItem();
    // A program's folder is opened instead; other files go to the default application.
    Platform::Task<void> LaunchFileAsync(FilePtr item);
    void LaunchFile(const FilePtr& item);
    Q_INVOKABLE void launchFile(QObject* item);
    Q_INVOKABLE void openWith();
    // One folder window per folder with the files selected.
    Platform::Task<void> OpenFolderAsync(std::vector<FilePtr> items);
    void OpenFolder(const std::vector<FilePtr>& items);
    // The item's folder, or the selection's for none.
    Q_INVOKABLE void openFolder(QObject* item);

    // ---- Panels, side list, folder, sharing (TorrentInfoPanels.cpp) ----------------------------
    bool IsFilesVisible() const { return isFilesVisible_; }
    void SetIsFilesVisible(bool value);
    bool IsPeersVisible() const { return isPeersVisible_; }
    void SetIsPeersVisible(bool value);
    QList<QObject*> ItemViewObjects();
    int SelectedItemsView() const { return selectedItemsView_; }
    void SetSelectedItemsView(int index);
    FiltersViewModel* Filters() const { return filters_; }
    AdsViewModel* AdsModel() const { return ads_; }
    const std::vector<TorrentItem*>& Torrents() const { return torrents_; }
    QList<QObject*> TorrentObjects() const;
    // The side list again through the filters, ordered by name.
    void FilterTorrents();
    Q_INVOKABLE void setTorrentToView(QObject* torrentItem);
    bool IsFolderChangingInProgress() const { return isFolderChangingInProgress_; }
    Q_INVOKABLE void start();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void stop();
    // The selected complete files onto the clipboard; a warning when some are not complete.
    Platform::Task<void> CopyToClipboardAsync();
    Q_INVOKABLE void copyToClipboard();
    // The folder picker, then the move; cancelling changes nothing.
    Platform::Task<void> ChangeFolderAsync();
    Q_INVOKABLE void changeFolder();
    // The save folder's control runs it (ChangeFolder).
    Orvel::UI::RelayCommand* ChangeFolderCommand();
    Platform::Task<void> SetTargetFolderAsync(std::optional<std::filesystem::path> targetFolder);
    Platform::Task<void> OpenTargetFolderAsync();
    Q_INVOKABLE void openTargetFolder();
    // The share request: the completed items' files, or without items the torrent's magnet link
    // and its .torrent copy.
    void OnDataRequested(Platform::AppModel::DataRequest& request, const std::vector<FilePtr>& items);

    // ---- Peers (TorrentInfoPeers.cpp) ----------------------------------------------------------
    const std::vector<PeerPtr>& Peers() const { return peers_; }
    QList<QObject*> PeerObjects() const;
    PeerItem* FindPeerItem(const Model::PeerData& data) const;
    Q_INVOKABLE void addPeer(const QString& text) { AddPeer(text); }
    void AddPeer(const QString& text);

signals:
    void torrentOpened();
    void nameChanged();
    void progressValueChanged();
    void downloadedChanged();
    void downloadedBytesChanged();
    void uploadedBytesChanged();
    void downloadingSpeedValueChanged();
    void downloadingSpeedChanged();
    void uploadingSpeedValueChanged();
    void uploadingSpeedChanged();
    void seedsChanged();
    void leechesChanged();
    void statusChanged();
    void timeEstimationChanged();
    void elapsedTimeChanged();
    void downloadRateChanged();
    void commentChanged();
    void hasCommentChanged();
    void hashChanged();
    void destinationChanged();
    void canStartChanged();
    void canPauseChanged();
    void canStopChanged();
    void isPauseStartEnabledChanged();
    void bitfieldChanged();
    void peersChanged();
    void filesChanged();
    void hierarchyChanged();
    void filesViewFilterChanged();
    void isSelectionOnChanged();
    void selectedItemsChanged();
    void selectedItemsTextChanged();
    void sizeChanged();
    void selectedSizeCompactChanged();
    void isClearSelectionVisibleChanged();
    void isOpenFolderAvailableChanged();
    void isSelectAllVisibleChanged();
    void isCopyAvailableChanged();
    void isPriorityAvailableChanged();
    void isOpenWithAvailableChanged();
    void isViewAvailableChanged();
    void isStreamingPriorityAvaliableChanged();
    void filesViewModeChanged();
    void peersViewModeChanged();
    void isFilesVisibleChanged();
    void isPeersVisibleChanged();
    void selectedItemsViewChanged();
    void torrentsChanged();
    void isFolderChangingInProgressChanged();

private:
    // What the pool's builds share with the view model (they may outlive it).
    struct MapState {
        std::mutex locker;  // guards temp, target and shown
        Map temp;
        std::weak_ptr<Zelvano::Client::TorrentManager> target;
        uint64_t shown = 0;
        Rules::CoalescedBuild build;
        std::atomic<uint64_t> passes{0};
    };

    void OpenTorrent(const std::shared_ptr<Model::TorrentData>& data);
    void CloseTorrent();
    void SetProgressValue(double value);
    void SetDownloadedBytesValue(qint64 value);
    void SetUploadedBytesValue(qint64 value);
    void SetDownloadingSpeedValue(int value);
    void SetUploadingSpeedValue(int value);
    void SetStatusValue(Zelvano::Common::TorrentState value);
    void SetDestination(const std::optional<std::filesystem::path>& folder);
    void SetName(QString value);
    void PublishPieceMap();
    // The opened torrent's map, built at once on this thread, so that the first frame shows it.
    void BuildOpenedPieceMap();
    void FillFilesCollection();
    // The item of the file's kind, made on the pool and moved to `ui`; its waits for streamed data
    // are shown on the UI thread.
    static FilePtr GetFileItem(const std::shared_ptr<Zelvano::Common::TorrentFile>& file,
                               const std::shared_ptr<Model::TorrentData>& data, QThread* ui, const UiLink& link);
    void SetFiles(FileList files, HierarchyConverter::CollectionPtr tree = nullptr);
    void SubscribeTorrent(const std::shared_ptr<Model::TorrentData>& data);
    void FillPeers();
    void OnPeerConnected(uint64_t shown, std::shared_ptr<Model::PeerData> data);
    void OnPeerDisconnected(uint64_t shown, const std::shared_ptr<Model::PeerData>& data);
    static void RequestBuild(const std::shared_ptr<MapState>& state, uint64_t shown);
    static void RunPieceMapBuild(const std::shared_ptr<MapState>& state);

    std::shared_ptr<Model::TorrentData> torrentData_;
    uint64_t shown_ = 0;  // counts the torrents shown; handlers compare the count they began with
    std::vector<std::function<void()>> torrentSubscriptions_;
    std::shared_ptr<MapState> mapState_ = std::make_shared<MapState>();
    Map bitfield_;
    std::vector<PeerPtr> peers_;
    FileList files_;
    HierarchyConverter::CollectionPtr hierarchy_ = Orvel::UI::UWP::Hierarchy::MakeCollection();
    QString filesViewFilter_;
    bool waitingForFiles_ = false;
    uint64_t filesBuild_ = 0;  // counts filters; a build for an earlier one is dropped
    QString name_;
    double progress_ = 0;
    qint64 downloadedBytes_ = 0;
    qint64 uploadedBytes_ = 0;
    int downloadingSpeed_ = 0;
    int uploadingSpeed_ = 0;
    int seeds_ = 0;
    int leeches_ = 0;
    Zelvano::Common::TorrentState status_ = Zelvano::Common::TorrentState::Stopped;
    QString destination_;
    CoalescedPost refresh_;
    bool isSelectionOn_ = false;
    std::vector<FilePtr> selectedItems_;
    QString size_;
    QString selectedSizeCompact_;
    bool isFilesVisible_ = true;
    bool isPeersVisible_ = false;
    std::vector<UICommand*> itemViews_;
    int selectedItemsView_ = 0;
    FiltersViewModel* filters_;
    AdsViewModel* ads_;
    std::vector<TorrentItem*> torrents_;  // children of this, replaced whole
    bool isFolderChangingInProgress_ = false;
    Orvel::UI::RelayCommand* changeFolderCommand_ = nullptr;
};

}  // namespace Rivulo::ViewModels
