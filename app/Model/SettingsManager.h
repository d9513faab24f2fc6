#pragma once

// The app's options: one property per option, kept in the local or roaming settings by a key equal
// to the property's name, with device-dependent defaults (phone, Xbox), clamped numeric input, the
// speed-limit presets and the default download folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/utils/SettingsOption.h"
#include "platform/core/AsyncLock.h"
#include "platform/core/Task.h"

namespace Rivulo::Model {

enum class SpeedLimitPreset : int32_t {
    Unlimited = 0,
    Low = 1,
    Normal = 2,
    High = 3,
    Custom = 4,
};

// One usage event for the analytics sink.
struct UsageEvent {
    int32_t Level = 0;
    std::string Category;
    std::string Action;
    std::optional<std::string> Label;
};

class SettingsManager : public Orvel::Utils::SettingsOption {
public:
    // What the app hands in: its brand table and its analytics sink (none: no event is sent).
    struct Options {
        std::function<std::optional<std::string>(std::string_view key)> BrandString;
        std::function<void(const UsageEvent&)> TrackEvent;
    };

    static constexpr const char* DownloadsFolderToken = "DownloadsFolder";
    static constexpr const char* DefaultDownloadsFolderToken = "DefaultDownloadsFolder";

    // The app's own brand strings: "ShortAppName" "Rivulo", "DefaultThemeName" "FlashTheme".
    static std::optional<std::string> RivuloBrandString(std::string_view key);

    SettingsManager();
    explicit SettingsManager(Options options);

    // Device defaults, asked anew at every call.
    static int32_t DefaultMaxConnections();
    static int32_t DefaultNumUploadSlots();
    static int32_t DefaultMaxConnectedPeers();
    static int32_t DefaultMaxActiveTorrents();
    static int32_t DefaultDiskWriteCacheSize();
    static constexpr bool DefaultBackgroundDownloadEnabled = true;
    static bool DefaultBackgroundDownloadOnBatteryPowerEnabled();
    static bool IsMobile();
    static bool IsXBox();

    bool AutomaticallyStartTorrent() const;
    void SetAutomaticallyStartTorrent(bool value);
    bool IsDhtEnabled() const;
    void SetIsDhtEnabled(bool value);
    bool IsPexEnabled() const;
    void SetIsPexEnabled(bool value);
    bool RandomizePort() const;
    void SetRandomizePort(bool value);
    bool IsPreventSleepEnabled() const;
    void SetIsPreventSleepEnabled(bool value);
    bool IsOutgoingEncryptionEnabled() const;
    void SetIsOutgoingEncryptionEnabled(bool value);
    bool IsEnabledUPNP() const;
    void SetIsEnabledUPNP(bool value);
    bool IsSkipAddPageEnabled() const;
    void SetIsSkipAddPageEnabled(bool value);
    bool IsRepeatAllChecked() const;
    void SetIsRepeatAllChecked(bool value);
    bool DoNotShowAgainBackDisabledMessage() const;
    void SetDoNotShowAgainBackDisabledMessage(bool value);
    bool IsBackgroundDownloadEnabled() const;
    void SetIsBackgroundDownloadEnabled(bool value);
    bool IsBackgroundDownloadOnBatteryPowerEnabled() const;
    void SetIsBackgroundDownloadOnBatteryPowerEnabled(bool value);
    bool IsBackgroundDownloadEnabledFirstTime() const;
    void SetIsBackgroundDownloadEnabledFirstTime(bool value);
    bool IsGamepadControllerEnabled() const;
    void SetIsGamepadControllerEnabled(bool value);
    bool StopWhenCompleted() const;
    void SetStopWhenCompleted(bool value);
    bool IsHostBackDropEnabled() const;
    void SetIsHostBackDropEnabled(bool value);
    bool CheckHashAfterCompletion() const;
    void SetCheckHashAfterCompletion(bool value);
    bool DontUseWwan() const;
    void SetDontUseWwan(bool value);
    bool ShowSplitViewPane() const;
    void SetShowSplitViewPane(bool value);
    bool IsShowWhatsNewNeedV13150() const;
    void SetIsShowWhatsNewNeedV13150(bool value);

    int32_t MaxConnections() const;
    void SetMaxConnections(int32_t value);
    int32_t NumUploadSlots() const;
    void SetNumUploadSlots(int32_t value);
    int32_t MaxConnectedPeers() const;
    void SetMaxConnectedPeers(int32_t value);
    int32_t MaxActiveTorrents() const;
    void SetMaxActiveTorrents(int32_t value);
    int32_t ListenPort() const;
    void SetListenPort(int32_t value);
    int32_t DiskWriteCacheSize() const;
    void SetDiskWriteCacheSize(int32_t value);

    SpeedLimitPreset CurrentSpeedLimitPreset() const;
    void SetCurrentSpeedLimitPreset(SpeedLimitPreset value);
    int32_t GlobalMaxDownloadSpeed() const;
    void SetGlobalMaxDownloadSpeed(int32_t value);
    int32_t GlobalMaxUploadSpeed() const;
    void SetGlobalMaxUploadSpeed(int32_t value);

    double HostBackDropOpacity() const;
    void SetHostBackDropOpacity(double value);
    std::string Language() const;
    void SetLanguage(const std::string& value);

    int32_t TorrentFilter();
    void SetTorrentFilter(int32_t value);
    int32_t SortingMode();
    void SetSortingMode(int32_t value);
    int32_t ViewMode();
    void SetViewMode(int32_t value);
    int32_t FilesViewMode();
    void SetFilesViewMode(int32_t value);
    int32_t PeersViewMode();
    void SetPeersViewMode(int32_t value);

    std::optional<std::string> CurrentTheme();
    void SetCurrentTheme(const std::string& value);
    int32_t Background() const;
    void SetBackground(int32_t value);
    bool IsWarnigEnabled() const;
    void SetIsWarnigEnabled(bool value);
    int32_t CompleteTorrentsNumber() const;
    void SetCompleteTorrentsNumber(int32_t value);
    // One-shot: a true read clears the flag.
    bool IsShowRateNeed();
    void SetIsShowRateNeed(bool value);
    std::string SearchEngineUrl() const;
    void SetSearchEngineUrl(const std::string& value);
    int32_t RunsNumber() const;
    void SetRunsNumber(int32_t value);

    // Counts: true only on the very first read.
    bool IsFirstRun();
    bool ShouldShowWhatsNew() const { return IsShowWhatsNewNeedV13150(); }
    void WhatsNewDone() { SetIsShowWhatsNewNeedV13150(false); }

    bool ShutdownWhenCompleted() const noexcept { return shutdownWhenCompleted_; }
    void SetShutdownWhenCompleted(bool value) noexcept { shutdownWhenCompleted_ = value; }

    // The brand's theme name, fetched once; nullopt when the brand table has none.
    std::optional<std::string> DefaultThemeName();

    // The folder chosen in this run, else the stored "DownloadsFolder" while reachable, else the
    // default folder (made once, kept under "DefaultDownloadsFolder"). A stored choice that cannot
    // be reached now keeps its token.
    Rivulo::Platform::Task<std::filesystem::path> GetDownloadFolderAsync();
    // Never waits for a folder creation in progress.
    void SetDownloadFolder(const std::optional<std::filesystem::path>& folder);

private:
    int32_t CachedRoaming(std::optional<int32_t>& cache, int32_t defaultValue, std::string_view key);
    void SetCachedRoaming(std::optional<int32_t>& cache, int32_t value, std::string_view key);
    void SetBool(bool value, std::string_view key, bool notify);
    std::optional<std::filesystem::path> StoredDownloadFolder();

    Options options_;
    Rivulo::Platform::AsyncLock creationLock_;  // one default-folder creation at a time
    std::mutex folderMutex_;                     // the chosen folder and the token writes
    std::optional<int32_t> torrentFilter_;
    std::optional<int32_t> sortingMode_;
    std::optional<int32_t> viewMode_;
    std::optional<int32_t> filesViewMode_;
    std::optional<int32_t> peersViewMode_;
    std::optional<std::optional<std::string>> defaultThemeName_;
    bool shutdownWhenCompleted_ = false;
    std::optional<std::filesystem::path> chosenFolder_;  // under folderMutex_
};

}  // namespace Rivulo::Model
