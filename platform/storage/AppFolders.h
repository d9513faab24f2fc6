#pragma once

// The app's own folders:
//   local     = $XDG_DATA_HOME/rivulo   (default ~/.local/share/rivulo)
//   temporary = $XDG_CACHE_HOME/rivulo  (default ~/.cache/rivulo)
//   roaming   = $XDG_CONFIG_HOME/rivulo (default ~/.config/rivulo)
// When RIVULO_HOME is set (tests), all three live under it: $RIVULO_HOME/local, /temp, /roaming.
// The environment is read at every call, so a test can point RIVULO_HOME at a fresh folder.

#include <filesystem>

namespace Rivulo::Platform {

enum class AppFolder { Local, Temporary, Roaming };

// Where the folder is; nothing is created. StorageError when no home folder can be found.
std::filesystem::path AppFolderPath(AppFolder folder);

// As AppFolderPath, creating the folder (and its parents) when missing. StorageError when it
// cannot be created, for example because a regular file stands in the way.
std::filesystem::path EnsureAppFolder(AppFolder folder);

inline std::filesystem::path LocalFolder() { return EnsureAppFolder(AppFolder::Local); }
inline std::filesystem::path TemporaryFolder() { return EnsureAppFolder(AppFolder::Temporary); }
inline std::filesystem::path RoamingFolder() { return EnsureAppFolder(AppFolder::Roaming); }

// Creates the folder and its parents when missing; StorageError naming it otherwise.
void EnsureFolder(const std::filesystem::path& folder);

}  // namespace Rivulo::Platform
