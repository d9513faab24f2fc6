#pragma once

// The preferences flyout's model: each property reads or writes one option of the settings
// manager and, where a running engine cares, applies the stored (clamped) value at once through
// the torrent list's appliers, the port mapper or the background manager. It also shows and
// changes the default download folder, restores the defaults (Reset), deletes the downloaded files
// (RemoveAllFiles) and switches the start at login, which here is our XDG autostart entry
// "$XDG_CONFIG_HOME/autostart/rivulo.desktop" starting the helper program.
//
// UI thread. The numeric limits announce their change through a post, so it arrives after the
// setter returned. Engine values are applied only once the engine exists; before that the stored
// option is what the engine starts with.

#include <QString>
#include <QtQml/qqmlregistration.h>

#include <filesystem>
#include <optional>

#include "app/ViewModels/ViewModelBase.h"
#include "app/ViewModels/rules/PreferencesRules.h"
#include "lib/utils/bindable/RelayCommand.h"

namespace Rivulo::ViewModels {

class PreferencesViewModel : public ViewModelBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool startDownload READ StartDownload WRITE SetStartDownload NOTIFY startDownloadChanged)
    Q_PROPERTY(bool enableDHT READ EnableDHT WRITE SetEnableDHT NOTIFY enableDHTChanged)
    Q_PROPERTY(bool enablePEX READ EnablePEX WRITE SetEnablePEX NOTIFY enablePEXChanged)
    Q_PROPERTY(bool encryptOutgoingConnection READ EncryptOutgoingConnection WRITE SetEncryptOutgoingConnection NOTIFY encryptOutgoingConnectionChanged)
    Q_PROPERTY(bool checkHashAfterCompletion READ CheckHashAfterCompletion WRITE SetCheckHashAfterCompletion NOTIFY checkHashAfterCompletionChanged)
    Q_PROPERTY(bool preventSleep READ PreventSleep WRITE SetPreventSleep NOTIFY preventSleepChanged)
    Q_PROPERTY(int maxConnections READ MaxConnections WRITE SetMaxConnections NOTIFY maxConnectionsChanged)
    Q_PROPERTY(int maxConnectedPeers READ MaxConnectedPeers WRITE SetMaxConnectedPeers NOTIFY maxConnectedPeersChanged)
    Q_PROPERTY(int maxActiveTorrents READ MaxActiveTorrents WRITE SetMaxActiveTorrents NOTIFY maxActiveTorrentsChanged)
    Q_PROPERTY(int numUploadSlots READ NumUploadSlots WRITE SetNumUploadSlots NOTIFY numUploadSlotsChanged)
    Q_PROPERTY(int listenPort READ ListenPort WRITE SetListenPort NOTIFY listenPortChanged)
    Q_PROPERTY(bool randomizePort READ RandomizePort WRITE SetRandomizePort NOTIFY randomizePortChanged)
    Q_PROPERTY(bool enableUPNP READ EnableUPNP WRITE SetEnableUPNP NOTIFY enableUPNPChanged)
    Q_PROPERTY(int diskWriteCacheSize READ DiskWriteCacheSize WRITE SetDiskWriteCacheSize NOTIFY diskWriteCacheSizeChanged)
    Q_PROPERTY(bool isBackgroundDownloadEnabled READ IsBackgroundDownloadEnabled WRITE SetIsBackgroundDownloadEnabled NOTIFY isBackgroundDownloadEnabledChanged)
    Q_PROPERTY(bool isBackgroundDownloadOnBatteryPowerEnabled READ IsBackgroundDownloadOnBatteryPowerEnabled WRITE SetIsBackgroundDownloadOnBatteryPowerEnabled NOTIFY isBackgroundDownloadOnBatteryPowerEnabledChanged)
    Q_PROPERTY(bool stopWhenCompleted READ StopWhenCompleted WRITE SetStopWhenCompleted NOTIFY stopWhenCompletedChanged)
    Q_PROPERTY(bool shutdownWhenCompleted READ ShutdownWhenCompleted WRITE SetShutdownWhenCompleted NOTIFY shutdownWhenCompletedChanged)
    Q_PROPERTY(bool dontUseWwan READ DontUseWwan WRITE SetDontUseWwan NOTIFY dontUseWwanChanged)
    Q_PROPERTY(bool isDesktopBridgeEnabled READ IsDesktopBridgeEnabled CONSTANT)
    Q_PROPERTY(bool isDesktopBridgeDisabled READ IsDesktopBridgeDisabled CONSTANT)
    Q_PROPERTY(bool launchAtStartup READ LaunchAtStartup WRITE SetLaunchAtStartup NOTIFY launchAtStartupChanged)
    Q_PROPERTY(bool launchAtStartupEnabled READ LaunchAtStartupEnabled NOTIFY launchAtStartupEnabledChanged)
    Q_PROPERTY(QString folderPath READ FolderPath NOTIFY folderPathChanged)
    Q_PROPERTY(Orvel::UI::RelayCommand* changeFolderCommand READ ChangeFolderCommand CONSTANT)
    Q_PROPERTY(int defaultDiskWriteCacheSize READ DefaultDiskWriteCacheSize CONSTANT)
    Q_PROPERTY(int defaultListenPort READ DefaultListenPort CONSTANT)
    Q_PROPERTY(int defaultMaxConnections READ DefaultMaxConnections CONSTANT)
    Q_PROPERTY(int defaultMaxConnectedPeers READ DefaultMaxConnectedPeers CONSTANT)
    Q_PROPERTY(int defaultMaxActiveTorrents READ DefaultMaxActiveTorrents CONSTANT)
    Q_PROPERTY(int defaultNumUploadSlots READ DefaultNumUploadSlots CONSTANT)
    Q_PROPERTY(int defaultGlobalMaxDownloadSpeed READ DefaultGlobalMaxDownloadSpeed CONSTANT)
    Q_PROPERTY(int defaultGlobalMaxUploadSpeed READ DefaultGlobalMaxUploadSpeed CONSTANT)

public:
    explicit PreferencesViewModel(QObject* parent = nullptr, std::shared_ptr<const ViewModelServices> services = nullptr);

    bool StartDownload() const;
    void SetStartDownload(bool value);
    bool EnableDHT() const;
    void SetEnableDHT(bool value);
    bool EnablePEX() const;
    void SetEnablePEX(bool value);
    bool EncryptOutgoingConnection() const;
    void SetEncryptOutgoingConnection(bool value);
    bool CheckHashAfterCompletion() const;
    void SetCheckHashAfterCompletion(bool value);
    bool PreventSleep() const;
    void SetPreventSleep(bool value);
    int MaxConnections() const;
    void SetMaxConnections(int value);
    int MaxConnectedPeers() const;
    void SetMaxConnectedPeers(int value);
    int MaxActiveTorrents() const;
    void SetMaxActiveTorrents(int value);
    int NumUploadSlots() const;
    void SetNumUploadSlots(int value);
    int ListenPort() const;
    void SetListenPort(int value);
    bool RandomizePort() const;
    void SetRandomizePort(bool value);
    bool EnableUPNP() const;
    void SetEnableUPNP(bool value);
    int DiskWriteCacheSize() const;
    void SetDiskWriteCacheSize(int value);
    bool IsBackgroundDownloadEnabled() const;
    void SetIsBackgroundDownloadEnabled(bool value);
    bool IsBackgroundDownloadOnBatteryPowerEnabled() const;
    void SetIsBackgroundDownloadOnBatteryPowerEnabled(bool value);
    bool StopWhenCompleted() const;
    void SetStopWhenCompleted(bool value);
    bool ShutdownWhenCompleted() const;
    void SetShutdownWhenCompleted(bool value);
    bool DontUseWwan() const;
    void SetDontUseWwan(bool value);

    // The helper program beside ours (App::IsDesktopBridgeEnabled).
    bool IsDesktopBridgeEnabled() const;
    bool IsDesktopBridgeDisabled() const { return !IsDesktopBridgeEnabled(); }
    bool LaunchAtStartup() const;
    void SetLaunchAtStartup(bool value);
    bool LaunchAtStartupEnabled() const;

    QString FolderPath() const;
    const std::optional<std::filesystem::path>& TargetFolder() const { return targetFolder_; }
    Orvel::UI::RelayCommand* ChangeFolderCommand();

    static int DefaultDiskWriteCacheSize();
    static int DefaultListenPort() { return 6881; }
    static int DefaultMaxConnections();
    static int DefaultMaxConnectedPeers();
    static int DefaultMaxActiveTorrents();
    static int DefaultNumUploadSlots();
    static int DefaultGlobalMaxDownloadSpeed() { return 0; }
    static int DefaultGlobalMaxUploadSpeed() { return 0; }

    void OnNavigatedTo(const QVariant&, bool) override {}
    void OnNavigatedFrom() override {}
    void ResetDownloadFolder() {}

    // Posts the change notification (it arrives after the caller returned).
    void SendUpdateProperty(const char* name);
    void UpdateProperty(const char* name) { OnPropertyChanged(name); }

    // Writes or removes the autostart entry; failures go to OnError. Returns the work for tests.
    Platform::Task<void> EnableStartupTask(bool enable);
    Platform::Task<void> SetTorrentFolder();
    void ChangeFolder();
    Platform::Task<void> ChangeFolderAsync();
    void ChangeDownloadFolder(const std::optional<std::filesystem::path>& folder);

    Q_INVOKABLE void reset() { Reset(); }
    void Reset();
    // Deletes the downloaded files of every torrent, then sweeps the target folder into the trash
    // when it is the app's own default folder. Failures go to the caller.
    Platform::Task<void> RemoveAllFiles();
    Q_INVOKABLE void removeAllFiles();

    // The autostart entry's path and the helper program it starts.
    static std::filesystem::path AutostartEntry() { return Rules::AutostartEntryPath(); }

signals:
    void startDownloadChanged();
    void enableDHTChanged();
    void enablePEXChanged();
    void encryptOutgoingConnectionChanged();
    void checkHashAfterCompletionChanged();
    void preventSleepChanged();
    void maxConnectionsChanged();
    void maxConnectedPeersChanged();
    void maxActiveTorrentsChanged();
    void numUploadSlotsChanged();
    void listenPortChanged();
    void randomizePortChanged();
    void enableUPNPChanged();
    void diskWriteCacheSizeChanged();
    void isBackgroundDownloadEnabledChanged();
    void isBackgroundDownloadOnBatteryPowerEnabledChanged();
    void stopWhenCompletedChanged();
    void shutdownWhenCompletedChanged();
    void dontUseWwanChanged();
    void launchAtStartupChanged();
    void launchAtStartupEnabledChanged();
    void folderPathChanged();

private:
    // The engine's torrent list when its engine exists.
    Model::TorrentsManager* RunningList() const;
    Rules::StartupTaskState StartupState() const;

    std::optional<std::filesystem::path> targetFolder_;
    Orvel::UI::RelayCommand* changeFolderCommand_ = nullptr;
};

}  // namespace Rivulo::ViewModels
