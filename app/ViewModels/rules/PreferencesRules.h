#pragma once

// The preferences' rules that need no Qt: the start-at-login entry (an XDG autostart file that
// stands in for the platform's startup task) and which folder "remove all files" may sweep.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Rivulo::ViewModels::Rules {

// The startup task's states as the preferences read them.
enum class StartupTaskState { Disabled, DisabledByUser, Enabled };

// The state of our autostart entry: none (no file) is Disabled; a file whose desktop entry says
// "Hidden=true" or "X-GNOME-Autostart-enabled=false" was switched off by the user's desktop
// (DisabledByUser); any other file is Enabled.
StartupTaskState StartupStateOf(const std::optional<std::string>& entryText);

// The autostart entry that starts the helper program (with no option it launches the app with
// "launchatstartup:"). The program's path is quoted as desktop entries require (spaces, quotes).
std::string AutostartEntryText(const std::filesystem::path& helperProgram);

// "$XDG_CONFIG_HOME/autostart/rivulo.desktop" (~/.config when the variable is unset or relative).
std::filesystem::path AutostartEntryPath();

// Whether every file under the target folder may go: only when it is the app's own default
// download folder (a folder the user chose, such as ~/Downloads, holds other programs' files).
bool SweepsTargetFolder(const std::filesystem::path& target, const std::optional<std::filesystem::path>& defaultFolder);

}  // namespace Rivulo::ViewModels::Rules
