/*
 * Stores options through the base class, in the local settings with SetOption or the roaming ones
 * with SetRoamingOption, and several setters correct out-of-range numbers before storing them. The
 * speed limits depend on one another: a fixed preset overrides the two stored numbers, and setting
 * one number switches to Custom and carries the other over. The download folder is the one chosen
 * in this run, then the stored token, then a default folder made under creationLock_. Where both
 * locks are needed, creationLock_ is taken before folderMutex_, and folderMutex_ is not held
 * across a co_await.
 */
#include "app/Model/SettingsManager.h"

#include <algorithm>
#include <array>

#include "lib/utils/uwp/Helper.h"
#include "platform/storage/DownloadsFolder.h"
#include "platform/storage/FutureAccessList.h"

namespace Rivulo::Model {

namespace {

using Orvel::Utils::UWP::Helper;

// One row of presetLimits; 0 stands for no limit, as the row for Unlimited shows.
struct PresetLimits {
    int32_t download;
    int32_t upload;
};

// Indexed by the preset's number, so the rows must stay in the order of the enum: Normal is 2 and
// gives 5000 down and 2500 up. Custom (4) has no row, so IsFixedPreset has to be asked before
// indexing.
constexpr std::array<PresetLimits, 4> presetLimits{{{0, 0}, {500, 250}, {5000, 2500}, {50000, 25000}}};

// Guards the index into presetLimits. It tests the number because a stored value can be cast to
// the enum without being one of its names: 4, 9 and -1 all give false.
bool IsFixedPreset(SpeedLimitPreset preset) {
    auto value = static_cast<int32_t>(preset);
    return value >= 0 && value <= 3;
}

}  // namespace

// The brand table used when Options brings none. An unknown key gives nullopt, not an empty
// string, and DefaultThemeName hands that on to its caller.
std::optional<std::string> SettingsManager::RivuloBrandString(std::string_view key) {
    if (key == "ShortAppName") {
        return "Rivulo";
    }
    if (key == "DefaultThemeName") {
        return "FlashTheme";
    }
    return std::nullopt;
}

SettingsManager::SettingsManager() : SettingsManager(Options{}) {}

SettingsManager::SettingsManager(Options options) : options_(std::move(options)) {
    // An empty std::function throws when called, so the fallback is put in here and
    // DefaultThemeName can call BrandString without a test. TrackEvent may stay empty and is
    // tested before its call.
    if (!options_.BrandString) {
        options_.BrandString = RivuloBrandString;
    }
}

// Setters also use these defaults for rejected input and store the resolved number:
// SetMaxConnections(-1) writes 100 on a phone and 500 elsewhere. A value stored that way no longer
// follows a later change of the default.
int32_t SettingsManager::DefaultMaxConnections() { return Helper::IsMobile() ? 100 : 500; }
int32_t SettingsManager::DefaultNumUploadSlots() { return Helper::IsMobile() ? 1 : 4; }
int32_t SettingsManager::DefaultMaxConnectedPeers() { return Helper::IsMobile() ? 50 : 100; }
int32_t SettingsManager::DefaultMaxActiveTorrents() { return Helper::IsMobile() ? 2 : 8; }
int32_t SettingsManager::DefaultDiskWriteCacheSize() { return Helper::IsMobile() ? 64 : 128; }
bool SettingsManager::DefaultBackgroundDownloadOnBatteryPowerEnabled() { return Helper::IsXBox(); }
bool SettingsManager::IsMobile() { return Helper::IsMobile(); }
bool SettingsManager::IsXBox() { return Helper::IsXBox(); }

// The value is stored before the notification, so a listener that reads the property back gets the
// new one. Nothing is compared here: setting the same value again notifies again.
void SettingsManager::SetBool(bool value, std::string_view key, bool notify) {
    SetOption(value, key);
    if (notify) {
        OnPropertyChanged(key);
    }
}

// #Name turns the property's name into its storage key, so renaming a property makes it read a new
// key and lose what was stored under the old one. This form raises no property change.
#define RIVULO_PLAIN_BOOL(Name, Default)                                          \
    bool SettingsManager::Name() const { return GetOption(Default, #Name); }      \
    void SettingsManager::Set##Name(bool value) { SetBool(value, #Name, false); }
#define RIVULO_NOTIFYING_BOOL(Name, Default)                                      \
    bool SettingsManager::Name() const { return GetOption(Default, #Name); }      \
    void SettingsManager::Set##Name(bool value) { SetBool(value, #Name, true); }

RIVULO_PLAIN_BOOL(AutomaticallyStartTorrent, true)
RIVULO_PLAIN_BOOL(IsDhtEnabled, true)
RIVULO_PLAIN_BOOL(IsPexEnabled, true)
RIVULO_PLAIN_BOOL(RandomizePort, false)
RIVULO_PLAIN_BOOL(IsPreventSleepEnabled, true)
RIVULO_PLAIN_BOOL(IsOutgoingEncryptionEnabled, false)
RIVULO_PLAIN_BOOL(IsEnabledUPNP, true)
RIVULO_NOTIFYING_BOOL(IsSkipAddPageEnabled, false)
RIVULO_NOTIFYING_BOOL(IsRepeatAllChecked, true)
RIVULO_PLAIN_BOOL(DoNotShowAgainBackDisabledMessage, false)
RIVULO_PLAIN_BOOL(IsBackgroundDownloadEnabledFirstTime, false)
RIVULO_PLAIN_BOOL(StopWhenCompleted, false)
RIVULO_NOTIFYING_BOOL(IsHostBackDropEnabled, false)
RIVULO_PLAIN_BOOL(CheckHashAfterCompletion, false)
RIVULO_PLAIN_BOOL(DontUseWwan, true)
RIVULO_PLAIN_BOOL(ShowSplitViewPane, true)
RIVULO_PLAIN_BOOL(IsShowWhatsNewNeedV13150, true)

#undef RIVULO_PLAIN_BOOL
#undef RIVULO_NOTIFYING_BOOL

bool SettingsManager::IsBackgroundDownloadEnabled() const {
    return GetOption(DefaultBackgroundDownloadEnabled, "IsBackgroundDownloadEnabled");
}

// Switching on has a side effect that switching off does not undo: on an Xbox the battery-power
// option becomes true as well and stays so.
void SettingsManager::SetIsBackgroundDownloadEnabled(bool value) {
    SetOption(value, "IsBackgroundDownloadEnabled");
    if (value) {
        if (IsXBox()) {
            SetIsBackgroundDownloadOnBatteryPowerEnabled(true);
        }
        // The usage event belongs to the first switch-on only. The flag is stored even when there
        // is no sink, so a sink supplied in a later run does not get the event.
        if (!IsBackgroundDownloadEnabledFirstTime()) {
            SetIsBackgroundDownloadEnabledFirstTime(true);
            if (options_.TrackEvent) {
                options_.TrackEvent(UsageEvent{2, "Settings", "BackgroundDownloadEnabled", std::nullopt});
            }
        }
    }
    OnPropertyChanged("IsBackgroundDownloadEnabled");
}

bool SettingsManager::IsBackgroundDownloadOnBatteryPowerEnabled() const {
    return GetOption(DefaultBackgroundDownloadOnBatteryPowerEnabled(), "IsBackgroundDownloadOnBatteryPowerEnabled");
}

void SettingsManager::SetIsBackgroundDownloadOnBatteryPowerEnabled(bool value) {
    SetBool(value, "IsBackgroundDownloadOnBatteryPowerEnabled", true);
}

bool SettingsManager::IsGamepadControllerEnabled() const {
    // Off Xbox the answer is false whatever is stored, although the setter stores the value on
    // every device.
    if (!IsXBox()) {
        return false;
    }
    return GetOption(true, "IsGamepadControllerEnabled");
}

void SettingsManager::SetIsGamepadControllerEnabled(bool value) { SetOption(value, "IsGamepadControllerEnabled"); }

int32_t SettingsManager::MaxConnections() const { return GetOption(DefaultMaxConnections(), "MaxConnections"); }
void SettingsManager::SetMaxConnections(int32_t value) {
    // Zero is kept; only a negative number falls back to the default.
    SetOption(value < 0 ? DefaultMaxConnections() : value, "MaxConnections");
}

int32_t SettingsManager::NumUploadSlots() const { return GetOption(DefaultNumUploadSlots(), "NumUploadSlots"); }
void SettingsManager::SetNumUploadSlots(int32_t value) {
    // Unlike the connection limits, zero is rejected as well: SetNumUploadSlots(0) stores 1 on a
    // phone and 4 elsewhere.
    SetOption(value <= 0 ? DefaultNumUploadSlots() : value, "NumUploadSlots");
}

int32_t SettingsManager::MaxConnectedPeers() const {
    return GetOption(DefaultMaxConnectedPeers(), "MaxConnectedPeers");
}
void SettingsManager::SetMaxConnectedPeers(int32_t value) {
    SetOption(value < 0 ? DefaultMaxConnectedPeers() : value, "MaxConnectedPeers");
}

int32_t SettingsManager::MaxActiveTorrents() const {
    return GetOption(DefaultMaxActiveTorrents(), "MaxActiveTorrents");
}
void SettingsManager::SetMaxActiveTorrents(int32_t value) {
    SetOption(value < 0 ? DefaultMaxActiveTorrents() : value, "MaxActiveTorrents");
}

int32_t SettingsManager::ListenPort() const { return GetOption(int32_t{6881}, "ListenPort"); }
void SettingsManager::SetListenPort(int32_t value) {
    // A port outside 1024 to 65535 is replaced, not moved to the nearest bound: 80 and 70000 both
    // store 6881.
    SetOption(value < 1024 || value > 65535 ? int32_t{6881} : value, "ListenPort");
}

int32_t SettingsManager::DiskWriteCacheSize() const {
    return GetOption(DefaultDiskWriteCacheSize(), "DiskWriteCacheSize");
}
void SettingsManager::SetDiskWriteCacheSize(int32_t value) {
    // Too large a size is cut to the bound, but a negative one goes to the device default: 5000
    // stores 4096, -1 stores 64 on a phone and 128 elsewhere, and 0 stays 0.
    int32_t stored = value >= 4096 ? 4096 : value < 0 ? DefaultDiskWriteCacheSize() : value;
    SetOption(stored, "DiskWriteCacheSize");
}

SpeedLimitPreset SettingsManager::CurrentSpeedLimitPreset() const {
    // The stored number is cast first and tested afterwards, so one outside the enum, say 9, reads
    // as Custom and never reaches presetLimits.
    auto preset = static_cast<SpeedLimitPreset>(
        GetOption(static_cast<int32_t>(SpeedLimitPreset::Custom), "CurrentSpeedLimitPreset"));
    return IsFixedPreset(preset) ? preset : SpeedLimitPreset::Custom;
}

void SettingsManager::SetCurrentSpeedLimitPreset(SpeedLimitPreset value) {
    SetOption(static_cast<int32_t>(value), "CurrentSpeedLimitPreset");
    OnPropertyChanged("CurrentSpeedLimitPreset");
    // Both limits are computed from the preset, so their listeners must hear of the change
    // although neither stored number was touched.
    OnPropertyChanged("GlobalMaxDownloadSpeed");
    OnPropertyChanged("GlobalMaxUploadSpeed");
}

int32_t SettingsManager::GlobalMaxDownloadSpeed() const {
    SpeedLimitPreset preset = CurrentSpeedLimitPreset();
    // Under a fixed preset the table wins; the stored number is ignored but kept, and counts again
    // once the preset is Custom.
    if (IsFixedPreset(preset)) {
        return presetLimits[static_cast<size_t>(preset)].download;
    }
    return GetOption(int32_t{0}, "GlobalMaxDownloadSpeed");
}

int32_t SettingsManager::GlobalMaxUploadSpeed() const {
    SpeedLimitPreset preset = CurrentSpeedLimitPreset();
    if (IsFixedPreset(preset)) {
        return presetLimits[static_cast<size_t>(preset)].upload;
    }
    return GetOption(int32_t{0}, "GlobalMaxUploadSpeed");
}

void SettingsManager::SetGlobalMaxDownloadSpeed(int32_t value) {
    SetOption(std::max(value, 0), "GlobalMaxDownloadSpeed");
    if (CurrentSpeedLimitPreset() != SpeedLimitPreset::Custom) {
        // The upload limit must be read before the switch: under Normal it is 2500 from the table,
        // while afterwards the getter returns the older stored number.
        // SetGlobalMaxDownloadSpeed(800) under Normal thus ends as Custom with 800 down and 2500
        // up.
        int32_t upload = GlobalMaxUploadSpeed();
        SetCurrentSpeedLimitPreset(SpeedLimitPreset::Custom);
        // The preset is Custom by now, so this call skips its own switching branch and the two
        // setters do not call each other without end.
        SetGlobalMaxUploadSpeed(upload);
    }
    OnPropertyChanged("GlobalMaxDownloadSpeed");
}

// Mirrors SetGlobalMaxDownloadSpeed, carrying the download limit over: setting 100 under Low ends
// as Custom with 500 down and 100 up.
void SettingsManager::SetGlobalMaxUploadSpeed(int32_t value) {
    SetOption(std::max(value, 0), "GlobalMaxUploadSpeed");
    if (CurrentSpeedLimitPreset() != SpeedLimitPreset::Custom) {
        int32_t download = GlobalMaxDownloadSpeed();
        SetCurrentSpeedLimitPreset(SpeedLimitPreset::Custom);
        SetGlobalMaxDownloadSpeed(download);
    }
    OnPropertyChanged("GlobalMaxUploadSpeed");
}

double SettingsManager::HostBackDropOpacity() const { return GetOption(0.2, "HostBackDropOpacity"); }
void SettingsManager::SetHostBackDropOpacity(double value) {
    SetOption(value, "HostBackDropOpacity");
    OnPropertyChanged("HostBackDropOpacity");
}

std::string SettingsManager::Language() const { return GetOption("", "Language"); }
void SettingsManager::SetLanguage(const std::string& value) { SetOption(value, "Language"); }

int32_t SettingsManager::CachedRoaming(std::optional<int32_t>& cache, int32_t defaultValue, std::string_view key) {
    // The store is read once per cache, so a roaming value that changes later by another route is
    // not seen by this object.
    if (!cache) {
        cache = GetRoamingOption(defaultValue, key);
    }
    return *cache;
}

void SettingsManager::SetCachedRoaming(std::optional<int32_t>& cache, int32_t value, std::string_view key) {
    // Cache and store are written together; a direct SetRoamingOption on one of these keys would
    // leave the getter returning the old cached number.
    cache = value;
    SetRoamingOption(value, key);
}

int32_t SettingsManager::TorrentFilter() { return CachedRoaming(torrentFilter_, 0, "TorrentFilter"); }
void SettingsManager::SetTorrentFilter(int32_t value) { SetCachedRoaming(torrentFilter_, value, "TorrentFilter"); }
int32_t SettingsManager::SortingMode() { return CachedRoaming(sortingMode_, 0, "SortingMode"); }
void SettingsManager::SetSortingMode(int32_t value) { SetCachedRoaming(sortingMode_, value, "SortingMode"); }
int32_t SettingsManager::ViewMode() { return CachedRoaming(viewMode_, 2, "ViewMode"); }
void SettingsManager::SetViewMode(int32_t value) { SetCachedRoaming(viewMode_, value, "ViewMode"); }
int32_t SettingsManager::FilesViewMode() { return CachedRoaming(filesViewMode_, 2, "FilesViewMode"); }
void SettingsManager::SetFilesViewMode(int32_t value) { SetCachedRoaming(filesViewMode_, value, "FilesViewMode"); }
int32_t SettingsManager::PeersViewMode() { return CachedRoaming(peersViewMode_, 0, "PeersViewMode"); }
void SettingsManager::SetPeersViewMode(int32_t value) { SetCachedRoaming(peersViewMode_, value, "PeersViewMode"); }

std::optional<std::string> SettingsManager::DefaultThemeName() {
    // The outer optional says whether the brand table was asked, the inner one whether it had a
    // name. A missing name is therefore remembered too and not looked up again.
    if (!defaultThemeName_) {
        defaultThemeName_ = options_.BrandString("DefaultThemeName");
    }
    return *defaultThemeName_;
}

std::optional<std::string> SettingsManager::CurrentTheme() {
    auto stored = RoamingSettings().TryGetValue("CurrentTheme");
    if (stored) {
        // A stored value of another type than string counts as absent, and the brand's theme is
        // used.
        if (const auto* text = std::get_if<std::string>(&*stored)) {
            return *text;
        }
    }
    return DefaultThemeName();
}

void SettingsManager::SetCurrentTheme(const std::string& value) { SetRoamingOption(value, "CurrentTheme"); }

int32_t SettingsManager::Background() const { return GetRoamingOption(int32_t{1}, "Background"); }
void SettingsManager::SetBackground(int32_t value) { SetRoamingOption(value, "Background"); }
bool SettingsManager::IsWarnigEnabled() const { return GetRoamingOption(true, "IsWarnigEnabled"); }
void SettingsManager::SetIsWarnigEnabled(bool value) { SetRoamingOption(value, "IsWarnigEnabled"); }

int32_t SettingsManager::CompleteTorrentsNumber() const {
    return GetRoamingOption(int32_t{0}, "CompleteTorrentsNumber");
}

void SettingsManager::SetCompleteTorrentsNumber(int32_t value) {
    SetRoamingOption(value, "CompleteTorrentsNumber");
    // Only the exact count 2 raises the flag; storing 1 or 3 leaves it as it is, so later
    // completions do not raise it again.
    if (value == 2) {
        SetRoamingOption(true, "IsShowRateNeed");
    }
}

bool SettingsManager::IsShowRateNeed() {
    bool value = GetRoamingOption(false, "IsShowRateNeed");
    // Written back only when it was true, so repeated reads of a false flag cause no write.
    if (value) {
        SetRoamingOption(false, "IsShowRateNeed");
    }
    return value;
}

void SettingsManager::SetIsShowRateNeed(bool value) { SetRoamingOption(value, "IsShowRateNeed"); }

std::string SettingsManager::SearchEngineUrl() const {
    return GetRoamingOption("https://www.bing.com/search?q=torrent {0}", "SearchEngineUrl");
}

void SettingsManager::SetSearchEngineUrl(const std::string& value) { SetRoamingOption(value, "SearchEngineUrl"); }

int32_t SettingsManager::RunsNumber() const { return GetOption(int32_t{0}, "RunsNumber"); }
void SettingsManager::SetRunsNumber(int32_t value) { SetOption(value, "RunsNumber"); }

bool SettingsManager::IsFirstRun() {
    // The key holds a count, not a flag: the first call reads 0, stores 1 and returns true; the
    // next reads 1, stores 2 and returns false. A caller that needs the answer twice has to keep
    // it.
    int32_t count = GetRoamingOption(int32_t{0}, "IsFirstRun");
    SetRoamingOption(count + 1, "IsFirstRun");
    return count == 0;
}

std::optional<std::filesystem::path> SettingsManager::StoredDownloadFolder() {
    std::lock_guard lock(folderMutex_);
    // The choice made in this run comes before the token, since SetDownloadFolder may have failed
    // to store it.
    if (chosenFolder_) {
        return chosenFolder_;
    }
    try {
        return Platform::FutureAccessList::Default().GetFolder(DownloadsFolderToken);
    } catch (const std::exception&) {
        return std::nullopt;  // an unreadable list counts as no choice
    }
}

Platform::Task<std::filesystem::path> SettingsManager::GetDownloadFolderAsync() {
    if (auto folder = StoredDownloadFolder()) {
        co_return *folder;
    }
    // One creation at a time, so the default folder is made once; SetDownloadFolder does not take
    // this lock.
    auto handle = co_await creationLock_.LockAsync();
    // Asked again under the creation lock: the call that held it before may have made the folder
    // and stored its token while this one waited.
    if (auto folder = StoredDownloadFolder()) {
        co_return *folder;
    }
    auto list = Platform::FutureAccessList::Default();
    std::optional<std::filesystem::path> folder = list.GetFolder(DefaultDownloadsFolderToken);
    // The default folder has a token of its own, so later calls find the same folder even when the
    // user's token points elsewhere or out of reach.
    if (!folder) {
        folder = Platform::CreateDownloadsFolder(IsXBox());
        list.AddOrReplace(DefaultDownloadsFolderToken, *folder);
    }
    {
        // The test and the token write share one lock with SetDownloadFolder; otherwise a folder
        // chosen between them could have its token overwritten by the default.
        std::lock_guard lock(folderMutex_);
        // A first run: the default is also the user's folder. A stored choice that is only out of
        // reach (an unplugged drive) keeps its token.
        if (!chosenFolder_ && !list.ContainsItem(DownloadsFolderToken)) {
            list.AddOrReplace(DownloadsFolderToken, *folder);
        }
        // A folder chosen while the default was being made wins over it.
        if (chosenFolder_) {
            co_return *chosenFolder_;
        }
    }
    co_return *folder;
}

void SettingsManager::SetDownloadFolder(const std::optional<std::filesystem::path>& folder) {
    // No folder means no change; it does not clear an earlier choice.
    if (!folder) {
        return;
    }
    std::lock_guard lock(folderMutex_);
    chosenFolder_ = *folder;
    try {
        Platform::FutureAccessList::Default().AddOrReplace(DownloadsFolderToken, *folder);
    } catch (const std::exception&) {
        // The choice still holds for this run.
    }
}

}  // namespace Rivulo::Model
