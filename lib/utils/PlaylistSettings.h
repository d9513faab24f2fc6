#pragma once

// The state of a media playlist and the resume positions of played media. Options live in the
// sub-container "PlaylistSettings" of the local settings, resume positions in the one of the
// roaming settings; the playlist's two texts are the files "sources.data" and "names.data" in the
// app's local folder, written whole through the transacted write. The file operations of one
// object run one at a time, off the caller's thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/utils/SettingsOption.h"
#include "platform/core/AsyncLock.h"
#include "platform/core/Task.h"

namespace Orvel::Utils {

class PlaylistSettings : public SettingsOption {
public:
    PlaylistSettings() = default;

    Container LocalSettings() const override;
    Container RoamingSettings() const override;

    int32_t CurrentTrack() const { return GetOption(int32_t{0}, "CurrentTrack"); }
    void SetCurrentTrack(int32_t value) { SetOption(value, "CurrentTrack"); }
    std::string Position() const { return GetOption("", "Position"); }
    void SetPosition(std::string value) { SetOption(std::move(value), "Position"); }
    std::string CurrentTrackName() const { return GetOption("", "CurrentTrackName"); }
    void SetCurrentTrackName(std::string value) { SetOption(std::move(value), "CurrentTrackName"); }
    std::string CurrentTrackPath() const { return GetOption("", "CurrentTrackPath"); }
    void SetCurrentTrackPath(std::string value) { SetOption(std::move(value), "CurrentTrackPath"); }
    std::string CurrentFolderPath() const { return GetOption("", "CurrentFolderPath"); }
    void SetCurrentFolderPath(std::string value) { SetOption(std::move(value), "CurrentFolderPath"); }
    bool IsRepeatAllChecked() const { return GetOption(true, "IsRepeatAllChecked"); }
    void SetIsRepeatAllChecked(bool value) { SetOption(value, "IsRepeatAllChecked"); }

    Rivulo::Platform::Task<void> SaveSources(std::string text) { return Save(std::move(text), "sources.data"); }
    Rivulo::Platform::Task<void> SaveNames(std::string text) { return Save(std::move(text), "names.data"); }
    Rivulo::Platform::Task<std::string> LoadSources() { return Load("sources.data"); }
    Rivulo::Platform::Task<std::string> LoadNames() { return Load("names.data"); }

    // Replaces the file in the local folder with the text (StorageError through the task).
    Rivulo::Platform::Task<void> Save(std::string text, std::string fileName);
    // The file's text; FileNotFoundError through the task when there is none.
    Rivulo::Platform::Task<std::string> Load(std::string fileName);

    // Stores the position under the key in the roaming container, 3 seconds earlier (not below
    // zero) with stepBack. An empty key stores nothing.
    void SavePosition(TimeSpan position, std::string_view key, bool stepBack);
    // The stored position, or zero.
    TimeSpan LoadPosition(std::string_view key) const;
    // Deletes the position; an empty or unknown key changes nothing. StorageError when the roaming
    // settings cannot be written.
    void RemoveResumePosition(std::string_view key);

private:
    Rivulo::Platform::AsyncLock fileLock_;
};

}  // namespace Orvel::Utils
