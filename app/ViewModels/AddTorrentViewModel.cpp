/*
 * Drives the page on which a user reviews a torrent and adds it to the client. Navigation data
 * picks the source: a file is only loaded and reaches the engine on Start, while a magnet link is
 * added to the engine at once, and its file list appears when its metadata arrives. Both sources
 * end in UpdateData and FillFiles, which build the flat list and the tree, and the ticks are kept
 * apart from that list in a set of engine file addresses. Further files wait in a queue that is
 * added one by one, skipped, or added in one go. The work runs in coroutines that can outlive the
 * page, so they hold a link and look the view model up again after they wait.
 */
#include "app/ViewModels/AddTorrentViewModel.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "ads/analytics/AppAnalytics.h"
#include "app/Model/SettingsManager.h"
#include "app/Model/TorrentsManager.h"
#include "app/ViewModels/CommonOperationsViewModel.h"
#include "app/ViewModels/TorrentInfoViewModel.h"
#include "app/ViewModels/rules/AddTorrentRules.h"
#include "app/ViewModels/rules/ErrorReport.h"
#include "app/shell/BrandLoader.h"
#include "engine/client/TorrentManager.h"
#include "engine/metainfo/Torrent.h"
#include "lib/utils/Tools.h"
#include "lib/utils/ui/UITools.h"

namespace Rivulo::ViewModels {

namespace {

namespace fs = std::filesystem;
using Orvel::Analytics::AppAnalytics;
using Orvel::Analytics::EventLevel;
using Zelvano::Common::Priority;
using Zelvano::Common::TorrentState;

// Gives null once the view model is gone. Coroutines ask again after a suspension, because a
// pointer obtained before it may dangle by then. The downcast holds because the links passed in
// come from this class's own Link().
AddTorrentViewModel* Alive(const UiLink& link) { return static_cast<AddTorrentViewModel*>(link.Get()); }

// The arguments are views, so their strings must live through the call. Temporaries such as
// std::to_string results do, since they last until the end of the calling expression.
QString Format(const QString& format, std::initializer_list<std::string_view> arguments) {
    return QString::fromStdString(Rules::FillFormat(format.toStdString(), arguments));
}

std::string Bytes(int64_t count) { return Orvel::UI::UITools::FormatBytes(count, false).toStdString(); }

}  // namespace

// The two format strings are fetched once here, and CalcSize fills them in on each call.
AddTorrentViewModel::AddTorrentViewModel(QObject* parent, std::shared_ptr<const ViewModelServices> services)
    : ViewModelBase(parent, std::move(services)),
      ads_(new AdsViewModel(this, ServicesPtr())),
      selectedFilesSize_(GetString("SelectedFilesSize")),
      countInfoText_(GetString("CountInfoText")) {}

// The engine's torrent can outlive this page, so the handler is taken off its event here.
AddTorrentViewModel::~AddTorrentViewModel() { UnsubscribeState(); }

// Emptying stateManager_ while reading it makes a second call do nothing, so navigation, metadata
// arrival, Start and the destructor can all call this in any order. If the manager has already
// gone, lock() gives null and there is nothing to remove.
void AddTorrentViewModel::UnsubscribeState() {
    if (auto manager = std::exchange(stateManager_, {}).lock()) {
        manager->TorrentStateChanged.Remove(stateToken_);
    }
}

// ---- Properties -----------------------------------------------------------------------------------

QList<QObject*> AddTorrentViewModel::FilesForQml() const {
    // The list holds bare pointers. Ownership stays with the entries of files_, so a list taken
    // before SetFiles replaces them must not be used afterwards.
    QList<QObject*> list;
    if (files_) {
        list.reserve(static_cast<qsizetype>(files_->size()));
        for (const FilePtr& item : *files_) {
            list.push_back(item.get());
        }
    }
    return list;
}

QString AddTorrentViewModel::FolderPath() const {
    // Until a folder is known, the text is the prompt to select one. A folder that
    // FixDownloadFolder gives no value for shows as empty text.
    if (!targetFolder_) {
        return GetString("SelectFolderButton");
    }
    static const BrandLoader brand;
    return QString::fromStdString(brand.FixDownloadFolder(targetFolder_->string()).value_or(std::string()));
}

// The Start command's predicate reads canStart_, so buttons bound to it would keep their old state
// without the explicit raise.
void AddTorrentViewModel::SetCanStart(bool value) {
    SetProperty(canStart_, value, "CanStart");
    StartCommand()->RaiseCanExecuteChanged();
}

// Busy is a counter, so that overlapping operations don't clear each other's state. Going 0, 1, 2,
// 1, 0 notifies on the first and last step alone, where the visible value flips. A surplus false
// at zero is ignored.
void AddTorrentViewModel::SetIsBusy(bool value) {
    const int before = isBusy_;
    if (value) {
        ++isBusy_;
    } else if (isBusy_ > 0) {
        --isBusy_;
    }
    if ((before > 0) != (isBusy_ > 0)) {
        OnPropertyChanged("IsBusy");
    }
}

QString AddTorrentViewModel::SelectedItemsText() const {
    if (!files_) {
        return {};
    }
    // Counts ticks among the shown files alone, because selected_ also keeps ticks on files the
    // filter hides. With 10 files, 4 ticked, and a filter showing 3 of which 1 is ticked, the text
    // gets 1 and 3, whereas CalcSize reports 4 and 10.
    size_t shownSelected = 0;
    for (const FilePtr& item : *files_) {
        shownSelected += selected_.count(item->File().get());
    }
    return Format(GetString("SelectionText"), {std::to_string(shownSelected), std::to_string(files_->size())});
}

int AddTorrentViewModel::FilesSelectedViewType() const { return SettingsManager().FilesViewMode(); }

// The mode lives in the settings and has no copy here, so it carries over to the next torrent
// added.
void AddTorrentViewModel::SetFilesSelectedViewType(int mode) {
    SettingsManager().SetFilesViewMode(mode);
    OnPropertyChanged("FilesSelectedViewType");
    emit FilesViewModeChanged();
}

// ---- Commands -------------------------------------------------------------------------------------

Orvel::UI::RelayCommand* AddTorrentViewModel::ChangeFolderCommand() {
    // Commands are created on first use and the same object is returned from then on, so that a
    // later RaiseCanExecuteChanged reaches the object the view is bound to.
    if (changeFolderCommand_ == nullptr) {
        changeFolderCommand_ = new Orvel::UI::RelayCommand(Orvel::UI::RelayCommand::Action([this] { ChangeFolder(); }), {}, this);
    }
    return changeFolderCommand_;
}

Orvel::UI::RelayCommand* AddTorrentViewModel::StartCommand() {
    if (startCommand_ == nullptr) {
        // The returned task can be dropped because StartTorrent catches and reports its own
        // errors.
        startCommand_ = new Orvel::UI::RelayCommand(Orvel::UI::RelayCommand::Action([this] { static_cast<void>(StartTorrent()); }),
                                                    Orvel::UI::RelayCommand::Predicate([this] { return canStart_; }), this);
    }
    return startCommand_;
}

// Enabled while files are queued and nothing is running. SetIsBusy doesn't raise this command's
// change, so StartAllTorrents does that itself.
Orvel::UI::RelayCommand* AddTorrentViewModel::StartAllCommand() {
    if (startAllCommand_ == nullptr) {
        startAllCommand_ = new Orvel::UI::RelayCommand(
            Orvel::UI::RelayCommand::Action([this] { static_cast<void>(StartAllTorrents()); }),
            Orvel::UI::RelayCommand::Predicate([this] { return !filesToAdd_.empty() && !IsBusy(); }), this);
    }
    return startAllCommand_;
}

Orvel::UI::RelayCommand* AddTorrentViewModel::SkipCommand() {
    if (skipCommand_ == nullptr) {
        skipCommand_ = new Orvel::UI::RelayCommand(Orvel::UI::RelayCommand::Action([this] { SkipTorrent(); }),
                                                   Orvel::UI::RelayCommand::Predicate([this] { return IsMultipleFileAddition(); }),
                                                   this);
    }
    return skipCommand_;
}

Orvel::UI::RelayCommand* AddTorrentViewModel::SetViewCommand() {
    if (setViewCommand_ == nullptr) {
        setViewCommand_ = new Orvel::UI::RelayCommand(
            Orvel::UI::RelayCommand::ParameterAction([this](const QVariant& parameter) { SetView(parameter); }), {}, this);
    }
    return setViewCommand_;
}

void AddTorrentViewModel::SetView(const QVariant& parameter) {
    // A parameter that doesn't convert to an integer is ignored. The text "2" converts and selects
    // mode 2.
    bool ok = false;
    const int mode = parameter.toInt(&ok);
    if (ok) {
        SetFilesSelectedViewType(mode);
    }
}

// Call this after each change to filesToAdd_, or the Skip and Start all buttons keep the state of
// the old queue.
void AddTorrentViewModel::RefreshQueueCommands() {
    SkipCommand()->RaiseCanExecuteChanged();
    StartAllCommand()->RaiseCanExecuteChanged();
    OnPropertyChanged("IsMultipleFileAddition");
}

// ---- Navigation -----------------------------------------------------------------------------------

void AddTorrentViewModel::OnNavigatedTo(const QVariant& data, bool back) {
    ads_->OnNavigatedTo(data, back);
    SetCanStart(false);
    // Coming back keeps the torrent, queue and folder already held. Continuing would load the data
    // a second time.
    if (back) {
        return;
    }
    // Both choices start from the stored settings, and StartTorrentAsync writes them back when the
    // user adds.
    StartAutomaticaly = SettingsManager().AutomaticallyStartTorrent();
    SkipPage = SettingsManager().IsSkipAddPageEnabled();
    // Runs alongside the torrent load. If Start is pressed before a folder is known, StartTorrent
    // shows the folder dialog and adds nothing.
    folderTask_ = SetDefaultTargetFolder();

    // The stored type of the data decides the source: a path is a torrent file, a URL is a magnet
    // link, and a string list is a set of files.
    if (data.metaType() == QMetaType::fromType<fs::path>()) {
        loadTask_ = AddTorrent(data.value<fs::path>());
    } else if (data.metaType() == QMetaType::fromType<QUrl>() && !data.toUrl().isEmpty()) {
        loadTask_ = OpenMagnet(data.toUrl());
    } else if (data.metaType() == QMetaType::fromType<QStringList>() && !data.toStringList().isEmpty()) {
        const QStringList list = data.toStringList();
        if (list.size() > 1) {
            // The first entry is loaded now and the rest are queued in order. For a, b, c the page
            // shows a while b and c wait.
            for (qsizetype i = 1; i < list.size(); ++i) {
                filesToAdd_.emplace_back(list[i].toStdString());
            }
            RefreshQueueCommands();
        }
        loadTask_ = AddTorrent(fs::path(list.front().toStdString()));
    } else {
        SetCanStart(true);
    }
}

void AddTorrentViewModel::OnNavigatedFrom() {
    ads_->OnNavigatedFrom();
    UnsubscribeAll();  // ends this navigation: a magnet entry made later subscribes nothing
    UnsubscribeState();
}

// ---- Loading --------------------------------------------------------------------------------------

QString AddTorrentViewModel::CreationDateText(std::chrono::time_point<std::chrono::system_clock, std::chrono::milliseconds> created) {
    // A torrent without "creation date" reads as the epoch: it has no date to show.
    if (created.time_since_epoch().count() == 0) {
        return {};
    }
    // The milliseconds are turned into local time, so the day shown can differ from the UTC day
    // stored in the torrent.
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(created.time_since_epoch().count()), QLocale::ShortFormat);
}

Platform::Task<void> AddTorrentViewModel::AddTorrent(fs::path file) {
    const UiLink link = Link();
    // Numbers this load so that a slower, earlier one can be recognised. If load 1 is still
    // running when Skip starts load 2, load 1 finds the counter at 2 and drops its result.
    const uint64_t generation = ++loadGeneration_;
    // Nothing of an earlier torrent stays addable while this one loads (or when it fails), and no
    // tick of its files is kept (the set holds their addresses).
    torrent_.reset();
    torrentFile_.reset();
    selected_.clear();
    try {
        std::shared_ptr<Zelvano::Common::Torrent> torrent = co_await CommonOperationsViewModel::LoadTorrentAsync(file);
        auto* self = Alive(link);
        if (self == nullptr || self->loadGeneration_ != generation) {
            co_return;
        }
        self->torrentFile_ = file;
        // Must be set before UpdateData, because FillFiles reads torrent_ to decide that the files
        // belong to no engine torrent yet.
        self->torrent_ = torrent;
        self->SetDisplayName(QString::fromStdString(torrent->Name()));
        self->SetProperty(self->date_, CreationDateText(torrent->CreationDate()), "Date");
        self->UpdateData(torrent);
        self->SetCanStart(true);
    } catch (...) {
        if (auto* self = Alive(link)) {
            self->OnError(std::current_exception(), false, "AddTorrent");
        }
    }
}

// A bare magnet link has no file list, so the entry is added to the engine right away to fetch
// one. From then on it exists in the engine even if the user cancels, which is why OnBack removes
// it.
Platform::Task<void> AddTorrentViewModel::OpenMagnet(QUrl uri) {
    const UiLink link = Link();
    // Taken before the wait, so that it can be told afterwards whether the user has left the page
    // in the meantime.
    const uint64_t epoch = NavigationEpoch();
    auto controller = AdditionController();
    Model::TorrentsManager* torrents = &TorrentsManager();
    std::exception_ptr failure;
    try {
        std::string magnet = uri.toString(QUrl::FullyEncoded).toStdString();
        std::shared_ptr<Model::TorrentData> data = co_await torrents->AddAsync(*controller, std::move(magnet));
        auto* self = Alive(link);
        if (self == nullptr) {
            co_return;
        }
        // Kept even when the page has been left, while the subscription below is made just for the
        // navigation that asked for it.
        self->data_ = data;
        if (self->IsNavigationCurrent(epoch)) {  // the page still shows it
            self->stateManager_ = data->Manager();
            // Subscribed before StartAsync, so that metadata arriving during the start isn't
            // missed. The handler captures the link and not this, and posts the work, looking the
            // view model up when that work runs.
            self->stateToken_ = data->Manager()->TorrentStateChanged.Add(
                [link](Zelvano::Client::TorrentManager&, const Zelvano::Client::TorrentStateChangedEventArgs& args) {
                    // Lets through just the step out of the Metadata state, the moment when the
                    // file list can be read.
                    if (args.OldState() != TorrentState::Metadata || args.NewState() == TorrentState::Metadata) {
                        return;
                    }
                    link.Post([link] {
                        if (auto* vm = Alive(link)) {
                            vm->OnTorrentStateChanged();
                        }
                    });
                });
        }
        co_await data->StartAsync(false);
        self = Alive(link);
        if (self == nullptr) {
            co_return;
        }
        self->SetDisplayName(QString::fromStdString(data->Name()));
        self->OnPropertyChanged("IsSelectVisible");
        self->SetCanStart(true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (auto* self = Alive(link)) {
            // An entry that couldn't be added or started leaves nothing to review, so the error is
            // reported and the user is sent back to the list.
            self->OnError(failure, false, "OpenMagnet");
            self->GoToList();
        }
    }
}

void AddTorrentViewModel::OnTorrentStateChanged() {
    if (!data_ || !data_->Manager()) {
        return;
    }
    // One transition is enough. Later state changes must not refill the page and reset what the
    // user is looking at.
    UnsubscribeState();
    try {
        if (auto torrent = data_->Manager()->Torrent()) {
            UpdateData(torrent);
            SetTargetFolder(data_->SaveFolder());
            // If there is still no name to show, the first file's name and extension stand in for
            // it.
            if (displayName_.isEmpty() && !torrent->Files().empty()) {
                const auto [stem, extension] = Orvel::Utils::Tools::SplitFileName(torrent->Files().front()->Path());
                SetDisplayName(QString::fromStdString(stem + extension));
            }
        }
    } catch (...) {
        OnError(std::current_exception(), false, "OnTorrentStateChanged");
    }
    // UpdateData has already emitted this on success. Emitting it here too lets listeners go on
    // when there was no torrent or filling the page failed.
    emit MetadataLoaded();
}

// A loaded file wins over a magnet entry. The result is null when there is neither, and also while
// a magnet entry has no metadata, so callers must check it.
std::shared_ptr<const Zelvano::Common::Torrent> AddTorrentViewModel::ShownTorrent() const {
    if (torrent_) {
        return torrent_;
    }
    if (data_ && data_->Manager()) {
        return data_->Manager()->Torrent();
    }
    return nullptr;
}

void AddTorrentViewModel::UpdateData(const std::shared_ptr<const Zelvano::Common::Torrent>& torrent) {
    SetProperty(description_, QString::fromStdString(torrent->Comment()), "Description");
    // Shows the size of the whole torrent until CalcSize replaces it with the selected and total
    // sizes.
    SetSizeText(Orvel::UI::UITools::FormatBytes(torrent->Size(), false));
    FillFiles(torrent);
    emit MetadataLoaded();
}

// Rebuilds the items on each filter change. Ticks survive this because selected_ holds the
// addresses of the torrent's files, which stay the same, and not those of the items.
void AddTorrentViewModel::FillFiles(const std::shared_ptr<const Zelvano::Common::Torrent>& torrent) {
    std::vector<std::shared_ptr<TorrentFile>> accepted;
    for (const auto& file : torrent->Files()) {
        // The filter is matched against the whole path, ignoring case, so "sub" finds
        // "Subs/en.srt" by its folder. An empty filter accepts all files.
        if (viewFilter_.isEmpty() || QString::fromUtf8(file->Path().data(), static_cast<qsizetype>(file->Path().size())).contains(viewFilter_, Qt::CaseInsensitive)) {
            accepted.push_back(file);
        }
    }
    // The details page's build: natural order, the items of their kinds, the tree. A magnet entry's
    // files belong to its engine torrent; a loaded file's to no manager yet.
    const std::shared_ptr<Model::TorrentData> owner = torrent_ ? nullptr : data_;
    auto [files, tree] = TorrentInfoViewModel::BuildFileList(accepted, owner, thread(), Link());
    SetFiles(std::move(files), std::move(tree));
}

void AddTorrentViewModel::SetFiles(FileList files, HierarchyConverter::CollectionPtr tree) {
    files_ = std::move(files);
    OnPropertyChanged("Files");
    // Without a ready tree one is built from the flat list, so files_ has to be assigned first.
    hierarchy_ = tree ? std::move(tree) : HierarchyConverter::ConvertToHierarchy(files_.get());
    OnPropertyChanged("Hierarchy");
    OnPropertyChanged("IsSelectVisible");
    OnPropertyChanged("SelectedItemsText");
}

// ---- Ticks ----------------------------------------------------------------------------------------

void AddTorrentViewModel::SetSelectedItems(const std::vector<FileItem*>& items) {
    // Replaces the ticks of the shown files and leaves hidden ones alone. If A is ticked but
    // filtered out and B is ticked and shown, passing just C leaves A and C ticked.
    if (files_) {
        for (const FilePtr& shown : *files_) {
            selected_.erase(shown->File().get());
        }
    }
    for (FileItem* item : items) {
        if (item != nullptr) {
            selected_.insert(item->File().get());
        }
    }
    OnPropertyChanged("SelectedItemsText");
}

void AddTorrentViewModel::setSelectedItems(const QList<QObject*>& items) {
    std::vector<FileItem*> files;
    for (QObject* object : items) {
        if (auto* item = qobject_cast<FileItem*>(object)) {
            files.push_back(item);
        }
    }
    SetSelectedItems(files);
}

void AddTorrentViewModel::setSelected(QObject* object, bool selected) {
    auto* item = qobject_cast<FileItem*>(object);
    if (item == nullptr) {
        return;
    }
    // insert and erase both tell whether the set really changed, so ticking a ticked file sends no
    // notification.
    const bool changed = selected ? selected_.insert(item->File().get()).second : selected_.erase(item->File().get()) > 0;
    if (changed) {
        OnPropertyChanged("SelectedItemsText");
    }
}

bool AddTorrentViewModel::isSelected(QObject* object) const {
    auto* item = qobject_cast<FileItem*>(object);
    return item != nullptr && selected_.count(item->File().get()) != 0;
}

void AddTorrentViewModel::selectAll() {
    // Adds the files that pass the current filter. Ticks on hidden files stay as they were.
    if (files_) {
        for (const FilePtr& item : *files_) {
            selected_.insert(item->File().get());
        }
    }
    OnPropertyChanged("SelectedItemsText");
}

void AddTorrentViewModel::CalcSize() {
    const auto torrent = data_ && data_->Manager() ? data_->Manager()->Torrent() : std::shared_ptr<const Zelvano::Common::Torrent>(torrent_);
    if (!torrent) {
        return;
    }
    // Sums over the whole torrent, whatever the filter shows. With files of 100, 200 and 300 bytes
    // and the first two ticked, the sizes are 300 and 600 and the counts 2 and 3.
    int64_t selectedBytes = 0;
    for (const auto& file : torrent->Files()) {
        if (selected_.count(file.get()) != 0) {
            selectedBytes += file->Length();
        }
    }
    SetSizeText(Format(selectedFilesSize_, {Bytes(selectedBytes), Bytes(torrent->Size())}));
    SetProperty(countInfo_,
                Format(countInfoText_, {std::to_string(selected_.size()), std::to_string(torrent->Files().size())}),
                "CountInfo");
}

void AddTorrentViewModel::FilterView(const QString& text) {
    if (text == viewFilter_) {
        return;
    }
    // Blanks around the text are dropped, so text of blanks alone clears the filter.
    viewFilter_ = text.trimmed();
    try {
        if (const auto torrent = ShownTorrent()) {
            FillFiles(torrent);
        }
    } catch (...) {
        OnError(std::current_exception(), false, "FilterView");
    }
}

// ---- Adding ---------------------------------------------------------------------------------------

Platform::Task<void> AddTorrentViewModel::StartTorrent() {
    if (IsBusy() || !canStart_) {
        co_return;  // a second Start while the first runs, or nothing loaded to add
    }
    const UiLink link = Link();
    SetIsBusy(true);
    bool stay = false;
    try {
        if (!targetFolder_) {
            // Asking for a folder adds nothing, so the page must stay open and neither the queue
            // nor the navigation may move on.
            stay = true;
            // A named value: GCC 12 loses a class temporary made for a co_await operand's call.
            std::function<void()> pick = [link] {
                if (auto* self = Alive(link)) {
                    self->ChangeFolder();
                }
            };
            Platform::Task<void> dialog = ShowSelectFolderDialogAsync(std::move(pick));
            co_await std::move(dialog);
        } else if (SkipPage) {
            co_await StartAllTorrentsAsync();
        } else {
            co_await StartTorrentAsync();
        }
    } catch (...) {
        if (auto* self = Alive(link)) {
            self->OnError(std::current_exception(), false, "StartTorrent");
        }
    }
    auto* self = Alive(link);
    if (self == nullptr) {
        co_return;
    }
    self->SetIsBusy(false);
    if (stay) {
        co_return;  // nothing added; the page stays
    }
    // A failed add comes through here too: the error has been reported, and the page moves on to
    // the next file or the list. After StartAllTorrentsAsync the queue is empty, so that path ends
    // at the list.
    if (!self->filesToAdd_.empty()) {
        self->AddNextTorrent();
    } else {
        self->GoToList();
    }
}

Platform::Task<void> AddTorrentViewModel::StartTorrentAsync() {
    const UiLink link = Link();
    Model::TorrentsManager* torrentList = &TorrentsManager();
    // Blocks another Start for this torrent. The next successful load turns it on again.
    SetCanStart(false);
    const auto torrent = ShownTorrent();
    // The plan is made over all files of the torrent, including those hidden by the filter, so
    // that hiding a file doesn't change whether it is downloaded.
    std::vector<const TorrentFile*> all;
    if (torrent) {
        for (const auto& file : torrent->Files()) {
            all.push_back(file.get());
        }
    }
    const auto plan = Rules::PlanSelection(all, files_ != nullptr, selected_);
    if (torrent) {
        // A set: a search of the list per file made an Add of 100 000 files with half unticked
        // take billions of comparisons.
        const std::unordered_set<const TorrentFile*> skipped(plan.DoNotDownload.begin(), plan.DoNotDownload.end());
        for (const auto& file : torrent->Files()) {
            if (skipped.count(file.get()) != 0) {
                // Set before the add below, so that a loaded torrent reaches the engine with its
                // skipped files already marked. The other files keep their priority.
                file->SetPriority(Priority::DoNotDownload);
            }
        }
    }
    if (!data_ && !torrent_) {
        throw std::logic_error("no torrent to add");
    }
    // Read before SetName below overwrites it. The analytics compare against this original name,
    // and the tile uses it after the wait, when the members may be gone.
    const std::string name = data_ ? data_->Name() : torrent_->Name();
    Rules::AdditionFacts facts;
    facts.StartAutomatically = StartAutomaticaly;
    facts.SkipPage = SkipPage;
    facts.OriginalName = name;
    // Null means no name was set, which differs from a name that was set but is empty. The latter
    // is still passed on.
    if (!displayName_.isNull()) {
        facts.DisplayName = displayName_.toStdString();
    }
    facts.SelectionChanged = plan.SelectionChanged;
    AppAnalytics::TrackEvents(EventLevel::Info, Rules::AdditionEvents(facts));
    // The choices are stored before the add, so they become the next defaults even if it fails.
    SettingsManager().SetIsSkipAddPageEnabled(SkipPage);
    SettingsManager().SetAutomaticallyStartTorrent(StartAutomaticaly);

    std::shared_ptr<Model::TorrentData> data;
    // A local copy, because it is needed after the wait, when this object may no longer exist.
    const bool start = StartAutomaticaly;
    if (data_) {
        // A magnet entry is already in the engine, so it needs no second add. Unsubscribing keeps
        // late metadata from refilling a page that is finished with it.
        UnsubscribeState();
        data = data_;
    } else {
        const std::string displayName = displayName_.toStdString();
        torrent_->SetName(displayName);
        auto controller = AdditionController();
        std::shared_ptr<Zelvano::Common::Torrent> loaded = torrent_;
        fs::path file = torrentFile_.value_or(fs::path());
        fs::path folder = *targetFolder_;
        std::optional<std::string> chosenName = displayName;
        data = co_await torrentList->AddAsync(*controller, std::move(loaded), std::move(file), std::move(chosenName),
                                           std::move(folder), start);
    }
    data->SetStartAutomaticaly(start);
    auto* self = Alive(link);
    if (self == nullptr) {
        // The engine already has the torrent even though the page has gone, so the addition is
        // completed through the pointer taken before the wait.
        torrentList->FinishTorrentAddition(data);
        co_return;
    }
    self->TorrentsManager().FinishTorrentAddition(data);
    if (auto tiles = self->Services().LiveTiles) {
        tiles->SetLastAddedTorrentTile(name);
    }
}

Platform::Task<void> AddTorrentViewModel::StartAllTorrents() {
    if (IsBusy()) {
        co_return;
    }
    const UiLink link = Link();
    SetIsBusy(true);
    // The predicate reads the busy state, so the button has to be told that it changed.
    StartAllCommand()->RaiseCanExecuteChanged();
    try {
        co_await StartAllTorrentsAsync();
    } catch (...) {
        if (auto* self = Alive(link)) {
            self->OnError(std::current_exception(), false, "StartAllTorrents");
        }
    }
    if (auto* self = Alive(link)) {
        self->SetIsBusy(false);
        self->GoToList();
    }
}

Platform::Task<void> AddTorrentViewModel::StartAllTorrentsAsync() {
    const UiLink link = Link();
    // A shared hold on the services, so that the queue can be worked through after the page is
    // destroyed.
    auto services = ServicesPtr();
    std::exception_ptr first;
    try {
        co_await StartTorrentAsync();
    } catch (...) {
        // Held back and rethrown at the end, so that the queue is cleared first. The queued files
        // are not tried when the shown torrent fails.
        first = std::current_exception();
    }
    std::optional<std::string> lastName;
    auto* self = Alive(link);
    // A copy, because the loop waits between files and the member may change or vanish meanwhile.
    std::vector<fs::path> queued = self != nullptr ? self->filesToAdd_ : std::vector<fs::path>{};
    if (first == nullptr) {
        auto controller = self->AdditionController();
        for (const fs::path& file : queued) {
            std::exception_ptr failure;
            try {
                auto torrent = co_await CommonOperationsViewModel::LoadTorrentAsync(file);
                // Queued files get no review: the page's display name and ticks are not passed on
                // and apply to the shown torrent alone.
                auto data = co_await services->Torrents->AddAsync(*controller, torrent, file);
                services->Torrents->FinishTorrentAddition(data);
                // Ends up as the last file that succeeded. If the second of three works and the
                // third fails, the tile shows the second.
                lastName = torrent->Name();
            } catch (...) {
                failure = std::current_exception();
            }
            // A bad file is reported and the loop goes on, so it doesn't hold up the files behind
            // it.
            if (failure) {
                if (auto* alive = Alive(link)) {
                    alive->OnError(failure, false, "StartAllTorrentsAsync");
                }
            }
        }
    }
    if (lastName && services->LiveTiles) {
        services->LiveTiles->SetLastAddedTorrentTile(*lastName);
    }
    if (auto* alive = Alive(link)) {
        alive->filesToAdd_.clear();
        alive->RefreshQueueCommands();
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

void AddTorrentViewModel::AddNextTorrent() {
    if (filesToAdd_.empty()) {
        return;
    }
    // Copied out first, because erase destroys the element.
    fs::path next = filesToAdd_.front();
    filesToAdd_.erase(filesToAdd_.begin());
    RefreshQueueCommands();
    loadTask_ = AddTorrent(std::move(next));
}

// The current torrent is dropped without being added. With an empty queue this does nothing, so
// the last one stays on the page.
void AddTorrentViewModel::SkipTorrent() {
    if (!filesToAdd_.empty()) {
        AddNextTorrent();
    }
}

void AddTorrentViewModel::GoToList() {
    if (const auto& navigator = Services().Navigator) {
        navigator->Navigate(QStringLiteral("MainPage"), QVariant());
        // Keeps Back on the main page from returning to an add page that is already finished.
        navigator->ClearBackStack();
    }
}

Platform::Task<void> AddTorrentViewModel::OnBack() {
    AppAnalytics::TrackEvent(EventLevel::Info, "Torrent", std::string("AddTorrent"), std::string("CancelTorrent"));
    // Cancelling matters to the engine just for a magnet entry, which was added on opening. A
    // loaded file hasn't been handed over yet, so there is nothing to undo.
    if (data_) {
        std::vector<std::shared_ptr<Model::TorrentData>> list{data_};
        co_await TorrentsManager().RemoveAsync(std::move(list), false);
    }
}

// ---- Target folder --------------------------------------------------------------------------------

Platform::Task<void> AddTorrentViewModel::SetDefaultTargetFolder() {
    const UiLink link = Link();
    // Fetched before the wait, since this object must not be touched afterwards without a new
    // lookup.
    Model::SettingsManager* settings = Services().Settings;
    std::optional<fs::path> folder;
    try {
        folder = co_await settings->GetDownloadFolderAsync();
    } catch (...) {
        if (auto* self = Alive(link)) {
            self->OnError(std::current_exception(), true, "SetDefaultTargetFolder");
        }
        // The folder stays unset after a failure, and the next Start asks for one.
        co_return;
    }
    if (auto* self = Alive(link)) {
        self->SetTargetFolder(folder);
    }
}

void AddTorrentViewModel::SetTargetFolder(const std::optional<fs::path>& folder) {
    // No folder means no choice was made, so the current one is kept.
    if (!folder) {
        return;
    }
    // The first folder the page gets is also saved as the download folder. A later change applies
    // to this page and leaves the setting alone.
    if (!targetFolder_) {
        SettingsManager().SetDownloadFolder(folder);
    }
    // Compared before the assignment, so that choosing the same folder again sends neither a
    // notification nor an analytics event.
    const bool changed = targetFolder_ != folder;
    targetFolder_ = folder;
    if (changed) {
        OnPropertyChanged("FolderPath");
        AppAnalytics::TrackEvent(EventLevel::Info, "Torrent", std::string("AddTorrent"), std::string("ChangeFolder"));
    }
}

void AddTorrentViewModel::ChangeFolder() {
    const UiLink link = Link();
    // Nobody waits for this task, so the callback is where its errors surface, including the
    // missing picker that ChangeFolderAsync throws for.
    Platform::FireAndForget(ChangeFolderAsync(), [link](std::exception_ptr error) {
        if (auto* self = link.Get()) {
            self->OnError(error, false, "ChangeFolder");
        }
    });
}

Platform::Task<void> AddTorrentViewModel::ChangeFolderAsync() {
    const UiLink link = Link();
    auto picker = Services().Picker;
    if (!picker) {
        throw std::runtime_error("no folder picker");
    }
    const QString pickerId = QStringLiteral("AddTorrentPageDownloadFolderPickerId");  // named: see StartTorrent
    auto folder = co_await picker->PickFolderAsync(pickerId);
    if (auto* self = Alive(link)) {
        self->SetTargetFolder(folder);
    }
}

}  // namespace Rivulo::ViewModels
