#pragma once

// The app's default download folder.

#include <filesystem>

namespace Rivulo::Platform {

// Where the user's downloads go: $RIVULO_HOME/downloads under RIVULO_HOME, else XDG_DOWNLOAD_DIR
// (when absolute), else ~/Downloads. Nothing is created.
std::filesystem::path UserDownloadsFolder();

// Elsewhere than on a console: a new folder "Downloads" in <downloads>/Rivulo, named
// "Downloads (2)", "Downloads (3)", ... when that name is taken; every call makes a new one.
// On a console (onXbox): "Downloads" in the local folder's "Local Storage", opened or made.
// StorageError when the folder cannot be made.
std::filesystem::path CreateDownloadsFolder(bool onXbox);

}  // namespace Rivulo::Platform
