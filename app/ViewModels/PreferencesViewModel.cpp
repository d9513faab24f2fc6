/*
 * Backs the preferences page: it reads options from the settings and carries each change through
 * to the parts of the program that are already running. A typical setter stores the value, passes
 * it to the torrent list if there is one, and then notifies the page. Numeric limits are announced
 * through a posted call, the switches directly. The start at login is not kept in the settings but
 * read from an autostart file, and the download folder arrives asynchronously after construction.
 * Coroutines that need the model after an await look it up again through a link, because the page
 * may have closed in the meantime.
 */
#include "app/ViewModels/PreferencesViewModel.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ads/analytics/AppAnalytics.h"
#include "app/Model/NatManager.h"
#include "app/Model/SettingsManager.h"
#include "app/Model/TorrentsManager.h"
#include "app/shell/App.h"
#include "app/shell/AppHost.h"
#include "app/shell/BrandLoader.h"
#include "platform/ipc/PackageNames.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/TransactedFile.h"
#include "platform/storage/Trash.h"

namespace Rivulo::ViewModels {

namespace {

using Model::SettingsManager;
namespace fs = std::filesystem;

// An entry that cannot be opened gives nullopt, while an empty file gives an empty string, so the
// caller can tell the two apart.
std::optional<std::string> ReadEntry(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Files straight in the folder first, one after another, then each subfolder the same way; the
// folders themselves stay.
void TrashFilesRecursively(const fs::path& folder) {
    // Subfolders are collected and entered only after the iteration has ended, so the walk of one
    // folder is finished before the next begins.
    std::vector<fs::path> subfolders;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // The link test must come first, because is_directory follows links. A link to a folder is
        // moved to the trash as a link and never entered, which keeps the walk inside the starting
        // folder.
        if (entry.is_symlink() || !entry.is_directory()) {
            Platform::MoveToTrash(entry.path());
        } else {
            subfolders.push_back(entry.path());
        }
    }
    for (const auto& subfolder : subfolders) {
        TrashFilesRecursively(subfolder);
    }
}

}  // namespace

// The folder is loaded in the background. Until it arrives targetFolder_ is empty and FolderPath
// returns the text of the select button.
PreferencesViewModel::PreferencesViewModel(QObject* parent, std::shared_ptr<const ViewModelServices> services)
    : ViewModelBase(parent, std::move(services)) {
    const UiLink link = Link();
    Platform::FireAndForget(SetTorrentFolder(), [link](std::exception_ptr error) {
        if (auto* self = link.Get()) {
            self->OnError(error, false, "SetTorrentFolder");
        }
    });
}

// Returns the list only when its engine exists, otherwise null. Callers have stored their setting
// before asking, so a null result skips just the live update and loses nothing.
Model::TorrentsManager* PreferencesViewModel::RunningList() const {
    Model::TorrentsManager* list = Services().Torrents;
    return list != nullptr && list->TorrentEngine() ? list : nullptr;
}

// ---- Plain options --------------------------------------------------------------------------------

bool PreferencesViewModel::StartDownload() const { return SettingsManager().AutomaticallyStartTorrent(); }
void PreferencesViewModel::SetStartDownload(bool value) {
    SettingsManager().SetAutomaticallyStartTorrent(value);
    OnPropertyChanged("StartDownload");
}

bool PreferencesViewModel::EnableDHT() const { return SettingsManager().IsDhtEnabled(); }
void PreferencesViewModel::SetEnableDHT(bool value) {
    SettingsManager().SetIsDhtEnabled(value);
    // Needs only the list, not a running engine, unlike the setters that go through RunningList.
    if (Model::TorrentsManager* list = Services().Torrents) {
        value ? list->StartDht() : list->StopDht();
    }
    OnPropertyChanged("EnableDHT");
}

bool PreferencesViewModel::EnablePEX() const { return SettingsManager().IsPexEnabled(); }
void PreferencesViewModel::SetEnablePEX(bool value) {
    SettingsManager().SetIsPexEnabled(value);
    if (Model::TorrentsManager* list = Services().Torrents) {
        // Reads the setting back instead of passing value on, so the list gets exactly what was
        // stored.
        list->EnablePEX(SettingsManager().IsPexEnabled());
    }
    OnPropertyChanged("EnablePEX");
}

bool PreferencesViewModel::EncryptOutgoingConnection() const { return SettingsManager().IsOutgoingEncryptionEnabled(); }
void PreferencesViewModel::SetEncryptOutgoingConnection(bool value) {
    SettingsManager().SetIsOutgoingEncryptionEnabled(value);
    if (auto* list = RunningList()) {
        list->EnableOutgoingEncryption(SettingsManager().IsOutgoingEncryptionEnabled());
    }
    OnPropertyChanged("EncryptOutgoingConnection");
}

bool PreferencesViewModel::CheckHashAfterCompletion() const { return SettingsManager().CheckHashAfterCompletion(); }
void PreferencesViewModel::SetCheckHashAfterCompletion(bool value) {
    SettingsManager().SetCheckHashAfterCompletion(value);
    if (auto* list = RunningList()) {
        list->EnableCheckHashAfterCompletion(SettingsManager().CheckHashAfterCompletion());
    }
    OnPropertyChanged("CheckHashAfterCompletion");
}

bool PreferencesViewModel::PreventSleep() const { return SettingsManager().IsPreventSleepEnabled(); }
void PreferencesViewModel::SetPreventSleep(bool value) {
    SettingsManager().SetIsPreventSleepEnabled(value);
    OnPropertyChanged("PreventSleep");
}

bool PreferencesViewModel::RandomizePort() const { return SettingsManager().RandomizePort(); }
void PreferencesViewModel::SetRandomizePort(bool value) {
    SettingsManager().SetRandomizePort(value);
    OnPropertyChanged("RandomizePort");
}

bool PreferencesViewModel::StopWhenCompleted() const { return SettingsManager().StopWhenCompleted(); }
void PreferencesViewModel::SetStopWhenCompleted(bool value) { SettingsManager().SetStopWhenCompleted(value); }

bool PreferencesViewModel::ShutdownWhenCompleted() const { return SettingsManager().ShutdownWhenCompleted(); }
void PreferencesViewModel::SetShutdownWhenCompleted(bool value) { SettingsManager().SetShutdownWhenCompleted(value); }

bool PreferencesViewModel::DontUseWwan() const { return SettingsManager().DontUseWwan(); }
void PreferencesViewModel::SetDontUseWwan(bool value) {
    SettingsManager().SetDontUseWwan(value);
    if (auto* list = RunningList()) {
        list->EnableDontUseWwan(SettingsManager().DontUseWwan());
    }
    OnPropertyChanged("DontUseWwan");
}

// ---- Limits (stored clamped, then the stored value applied) ----------------------------------------

int PreferencesViewModel::MaxConnections() const { return SettingsManager().MaxConnections(); }
void PreferencesViewModel::SetMaxConnections(int value) {
    SettingsManager().SetMaxConnections(value);
    if (auto* list = RunningList()) {
        // The stored number is passed, not value: a request beyond the limits was clamped on the
        // line above, and the list must not receive the original.
        list->SetMaxConnections(SettingsManager().MaxConnections());
    }
    SendUpdateProperty("MaxConnections");
}

int PreferencesViewModel::MaxConnectedPeers() const { return SettingsManager().MaxConnectedPeers(); }
void PreferencesViewModel::SetMaxConnectedPeers(int value) {
    SettingsManager().SetMaxConnectedPeers(value);
    if (Model::TorrentsManager* list = Services().Torrents) {
        list->SetMaxConectedPeers(SettingsManager().MaxConnectedPeers());
    }
    SendUpdateProperty("MaxConnectedPeers");
}

int PreferencesViewModel::MaxActiveTorrents() const { return SettingsManager().MaxActiveTorrents(); }
void PreferencesViewModel::SetMaxActiveTorrents(int value) {
    SettingsManager().SetMaxActiveTorrents(value);
    if (auto* list = RunningList()) {
        list->SetMaxActiveTorrents(SettingsManager().MaxActiveTorrents());
    }
    SendUpdateProperty("MaxActiveTorrents");
}

int PreferencesViewModel::NumUploadSlots() const { return SettingsManager().NumUploadSlots(); }
void PreferencesViewModel::SetNumUploadSlots(int value) {
    SettingsManager().SetNumUploadSlots(value);
    if (Model::TorrentsManager* list = Services().Torrents) {
        list->SetUploadSlotsNumber(SettingsManager().NumUploadSlots());
    }
    SendUpdateProperty("NumUploadSlots");
}

int PreferencesViewModel::ListenPort() const { return SettingsManager().ListenPort(); }
void PreferencesViewModel::SetListenPort(int value) {
    SettingsManager().SetListenPort(value);
    if (auto* list = RunningList()) {
        list->SetListenPort(SettingsManager().ListenPort());
    }
    SendUpdateProperty("ListenPort");
}

bool PreferencesViewModel::EnableUPNP() const { return SettingsManager().IsEnabledUPNP(); }
void PreferencesViewModel::SetEnableUPNP(bool value) {
    // Only a real change touches the mapper. Writing true while mapping is already on, as Reset
    // may do, starts nothing again and just sends the notification.
    if (value != SettingsManager().IsEnabledUPNP()) {
        SettingsManager().SetIsEnabledUPNP(value);
        if (value) {
            // An engine started with mapping off has no mapper yet: it gets one now.
            if (auto* list = RunningList()) {
                list->EnsureNatManager()->Start();
            }
        } else if (Model::TorrentsManager* list = Services().Torrents) {
            // Stops a mapper only if one exists and does not create one for the purpose, so
            // turning the option off before a mapper was made is just a stored setting.
            if (auto nat = list->GetNatManager()) {
                nat->Stop();
            }
        }
    }
    OnPropertyChanged("EnableUPNP");
}

int PreferencesViewModel::DiskWriteCacheSize() const { return SettingsManager().DiskWriteCacheSize(); }
void PreferencesViewModel::SetDiskWriteCacheSize(int value) {
    SettingsManager().SetDiskWriteCacheSize(value);
    if (Model::TorrentsManager* list = Services().Torrents) {
        list->SetDiskWriteCacheSize(SettingsManager().DiskWriteCacheSize());
    }
    SendUpdateProperty("DiskWriteCacheSize");
}

int PreferencesViewModel::DefaultDiskWriteCacheSize() { return SettingsManager::DefaultDiskWriteCacheSize(); }
int PreferencesViewModel::DefaultMaxConnections() { return SettingsManager::DefaultMaxConnections(); }
int PreferencesViewModel::DefaultMaxConnectedPeers() { return SettingsManager::DefaultMaxConnectedPeers(); }
int PreferencesViewModel::DefaultMaxActiveTorrents() { return SettingsManager::DefaultMaxActiveTorrents(); }
int PreferencesViewModel::DefaultNumUploadSlots() { return SettingsManager::DefaultNumUploadSlots(); }

// Queues the notification instead of raising it inside the setter. A control that wrote a number
// beyond the limits then hears of the change after its own write has returned, and reads back the
// clamped value.
void PreferencesViewModel::SendUpdateProperty(const char* name) {
    const UiLink link = Link();
    // Copied into a string because the posted call runs later and must not depend on the caller's
    // pointer.
    std::string property(name);
    try {
        if (!link.Post([link, property] {
                // Looked up when the call runs, since the model may have been destroyed while it
                // was queued.
                if (auto* self = link.Get()) {
                    self->OnPropertyChanged(property);
                }
            })) {
            // Thrown only to reach the catch below, so a refused post and an exception from
            // posting are reported in the same way.
            throw std::runtime_error("the dispatcher refused the notification");
        }
    } catch (...) {
        OnError(std::current_exception(), false, "SendUpdateProperty");
    }
}

// ---- Background -----------------------------------------------------------------------------------

bool PreferencesViewModel::IsBackgroundDownloadEnabled() const { return SettingsManager().IsBackgroundDownloadEnabled(); }
// Turning this off also turns off the battery option, while turning it on leaves the battery
// option as it was. Without a background service the settings are still stored and the page is
// still notified.
void PreferencesViewModel::SetIsBackgroundDownloadEnabled(bool value) {
    SettingsManager().SetIsBackgroundDownloadEnabled(value);
    const auto background = Services().Background;
    const bool downloading = Services().Torrents != nullptr && Services().Torrents->IsDownloading();
    if (value) {
        if (background) {
            background->UpdateBackgroundExecution(downloading);
        }
    } else {
        if (background) {
            background->StopBackgroundPlayback();
            background->EndExtendedExecution();
        }
        // Runs after the main setting is already false. This setter calls
        // UpdateBackgroundExecution once more, and by then both settings are off.
        SetIsBackgroundDownloadOnBatteryPowerEnabled(false);
    }
    if (background) {
        background->EnableBackgroundModeViaDesktopBridge(value);
    }
    OnPropertyChanged("IsBackgroundDownloadEnabled");
    // The battery option is announced as well, because switching this one off changes it.
    OnPropertyChanged("IsBackgroundDownloadOnBatteryPowerEnabled");
}

bool PreferencesViewModel::IsBackgroundDownloadOnBatteryPowerEnabled() const {
    return SettingsManager().IsBackgroundDownloadOnBatteryPowerEnabled();
}
void PreferencesViewModel::SetIsBackgroundDownloadOnBatteryPowerEnabled(bool value) {
    SettingsManager().SetIsBackgroundDownloadOnBatteryPowerEnabled(value);
    // Raised on the settings object too, so that its listeners hear of the change and not only
    // those bound to this model.
    SettingsManager().OnPropertyChanged("IsBackgroundDownloadOnBatteryPowerEnabled");
    if (const auto background = Services().Background) {
        background->UpdateBackgroundExecution(Services().Torrents != nullptr && Services().Torrents->IsDownloading());
    }
    OnPropertyChanged("IsBackgroundDownloadOnBatteryPowerEnabled");
}

// ---- Start at login -------------------------------------------------------------------------------

bool PreferencesViewModel::IsDesktopBridgeEnabled() const { return App::IsDesktopBridgeEnabled(); }

// The file is read again on each call and nothing is cached, so a change made in the desktop's own
// settings shows at the next read.
Rules::StartupTaskState PreferencesViewModel::StartupState() const {
    return Rules::StartupStateOf(ReadEntry(AutostartEntry()));
}

// Tells whether the switch is on, while LaunchAtStartupEnabled tells whether it can be used. With
// the bridge available, Enabled gives true for both, Disabled gives false and true, and
// DisabledByUser gives false for both. A failed read counts as false.
bool PreferencesViewModel::LaunchAtStartup() const {
    try {
        return IsDesktopBridgeEnabled() && StartupState() == Rules::StartupTaskState::Enabled;
    } catch (...) {
        return false;
    }
}

bool PreferencesViewModel::LaunchAtStartupEnabled() const {
    try {
        return IsDesktopBridgeEnabled() && StartupState() != Rules::StartupTaskState::DisabledByUser;
    } catch (...) {
        return false;
    }
}

void PreferencesViewModel::SetLaunchAtStartup(bool value) {
    if (!IsDesktopBridgeEnabled()) {
        return;
    }
    // The error handler is empty because EnableStartupTask catches and reports its own failures.
    Platform::FireAndForget(EnableStartupTask(value), [](std::exception_ptr) {});
}

Platform::Task<void> PreferencesViewModel::EnableStartupTask(bool enable) {
    try {
        const fs::path entry = AutostartEntry();
        const auto state = StartupState();
        if (enable) {
            // The desktop's own switch wins: an entry the user turned off there stays off.
            if (state == Rules::StartupTaskState::Disabled) {
                // The folder for autostart entries may not exist yet, and the write below needs
                // it.
                fs::create_directories(entry.parent_path());
                const fs::path helper = AppHost::HelperFolder() / Platform::Ipc::kHelperProgramName;
                Platform::WriteFileTransacted(entry, Rules::AutostartEntryText(helper));
            }
        } else if (state != Rules::StartupTaskState::Disabled) {
            // Removes the entry both when it is Enabled and when it is DisabledByUser. A file that
            // has vanished in the meantime is no error, since fs::remove just returns false for
            // it.
            fs::remove(entry);
        }
    } catch (...) {
        OnError(std::current_exception(), false, "EnableStartupTask");
    }
    // Sent after a failure as well, so the page reads the real state of the entry and a switch
    // that did not take effect falls back.
    OnPropertyChanged("LaunchAtStartup");
    OnPropertyChanged("LaunchAtStartupEnabled");
    co_return;
}

// ---- Download folder ------------------------------------------------------------------------------

QString PreferencesViewModel::FolderPath() const {
    // An empty targetFolder_ means the folder is still loading or there were no settings to load
    // it from.
    if (!targetFolder_) {
        return GetString("SelectFolderButton");
    }
    // Static, so it is built on the first call that has a folder and then shared by all instances.
    static const BrandLoader brand;
    return QString::fromStdString(brand.FixDownloadFolder(targetFolder_->string()).value_or(std::string()));
}

Orvel::UI::RelayCommand* PreferencesViewModel::ChangeFolderCommand() {
    if (changeFolderCommand_ == nullptr) {
        changeFolderCommand_ = new Orvel::UI::RelayCommand(Orvel::UI::RelayCommand::Action([this] { ChangeFolder(); }), {}, this);
    }
    return changeFolderCommand_;
}

Platform::Task<void> PreferencesViewModel::SetTorrentFolder() {
    const UiLink link = Link();
    Model::SettingsManager* settings = Services().Settings;
    if (settings == nullptr) {
        co_return;
    }
    fs::path folder = co_await settings->GetDownloadFolderAsync();
    // The model may have gone while the folder was being looked up. The result is then dropped.
    if (auto* self = static_cast<PreferencesViewModel*>(link.Get())) {
        self->targetFolder_ = std::move(folder);
        self->OnPropertyChanged("FolderPath");
    }
}

void PreferencesViewModel::ChangeFolder() {
    const UiLink link = Link();
    Platform::FireAndForget(ChangeFolderAsync(), [link](std::exception_ptr error) {
        if (auto* self = link.Get()) {
            self->OnError(error, false, "ChangeFolder");
        }
    });
}

Platform::Task<void> PreferencesViewModel::ChangeFolderAsync() {
    const UiLink link = Link();
    auto picker = Services().Picker;
    if (!picker) {
        // Leaves through the coroutine, so it reaches the handler in ChangeFolder and is reported
        // there.
        throw std::runtime_error("no folder picker");
    }
    const QString pickerId = QStringLiteral("PreferencesDownloadFolderPickerId");  // a named value: GCC 12 loses temporaries of a co_await operand
    auto folder = co_await picker->PickFolderAsync(pickerId);
    if (auto* self = static_cast<PreferencesViewModel*>(link.Get())) {
        self->ChangeDownloadFolder(folder);
    }
}

// An empty folder means nothing was picked. The method then returns early, leaving the current
// folder and the setting untouched and sending no event.
void PreferencesViewModel::ChangeDownloadFolder(const std::optional<fs::path>& folder) {
    if (!folder) {
        return;
    }
    targetFolder_ = folder;
    SettingsManager().SetDownloadFolder(folder);
    OnPropertyChanged("FolderPath");
    Orvel::Analytics::AppAnalytics::TrackEvent(Orvel::Analytics::EventLevel::Info, "Settings", std::string("ChangeFolder"));
}

// ---- Reset and removal ----------------------------------------------------------------------------

void PreferencesViewModel::Reset() {
    // Most defaults go through the setters, so they reach the running list and the page just as a
    // change by the user would. The download folder is not part of the reset and keeps its value.
    SetIsBackgroundDownloadEnabled(true);
    SetIsBackgroundDownloadOnBatteryPowerEnabled(SettingsManager::DefaultBackgroundDownloadOnBatteryPowerEnabled());
    SetStartDownload(true);
    SetDontUseWwan(true);
    // Written out step by step, with the same effect as SetEnableDHT(true).
    SettingsManager().SetIsDhtEnabled(true);
    if (Model::TorrentsManager* list = Services().Torrents) {
        list->StartDht();
    }
    OnPropertyChanged("EnableDHT");
    SetEnablePEX(true);
    SetEncryptOutgoingConnection(false);
    SetPreventSleep(true);
    // The speed limits have no setter among those above, so they are written straight to the
    // settings.
    SettingsManager().SetGlobalMaxDownloadSpeed(0);
    SettingsManager().SetGlobalMaxUploadSpeed(0);
    SetMaxConnections(DefaultMaxConnections());
    SetMaxConnectedPeers(DefaultMaxConnectedPeers());
    SetMaxActiveTorrents(DefaultMaxActiveTorrents());
    SetNumUploadSlots(DefaultNumUploadSlots());
    SetListenPort(DefaultListenPort());
    SetRandomizePort(false);
    SetEnableUPNP(true);
    SetDiskWriteCacheSize(DefaultDiskWriteCacheSize());
    SetCheckHashAfterCompletion(false);
    SetStopWhenCompleted(false);
    SetShutdownWhenCompleted(false);
    if (IsDesktopBridgeEnabled()) {
        // Removes the autostart entry if there is one. It is skipped without the bridge, just as
        // SetLaunchAtStartup ignores changes then.
        Platform::FireAndForget(EnableStartupTask(false), [](std::exception_ptr) {});
    }
}

// Works in two stages: the torrent list deletes what it downloaded, then the files left in the
// target folder go to the trash. The second stage is skipped if the model is gone, if no folder
// has been loaded, or if the rule below rejects the folder.
Platform::Task<void> PreferencesViewModel::RemoveAllFiles() {
    const UiLink link = Link();
    co_await TorrentsManager().RemoveAllDownloadedFilesAsync();
    auto* self = static_cast<PreferencesViewModel*>(link.Get());
    if (self == nullptr || !self->targetFolder_) {
        co_return;
    }
    // Only the app's own folder is swept: a folder the user chose holds other programs' files.
    const auto defaultFolder = Platform::FutureAccessList::Default().GetFolder(SettingsManager::DefaultDownloadsFolderToken);
    // Copied while the model is known to exist, because the code after the thread switch must not
    // touch it.
    fs::path target = *self->targetFolder_;
    if (!Rules::SweepsTargetFolder(target, defaultFolder)) {
        co_return;
    }
    // Walking the folder and moving files can take long, so the rest runs on a pool thread. From
    // here on only the local path is used.
    co_await Platform::ResumeOn(Platform::PoolExecutor());
    TrashFilesRecursively(target);
}

// Starts the removal and returns at once. An error from either stage is reported only if the model
// still exists by then.
void PreferencesViewModel::removeAllFiles() {
    const UiLink link = Link();
    Platform::FireAndForget(RemoveAllFiles(), [link](std::exception_ptr error) {
        if (auto* self = link.Get()) {
            self->OnError(error, false, "RemoveAllFiles");
        }
    });
}

}  // namespace Rivulo::ViewModels
